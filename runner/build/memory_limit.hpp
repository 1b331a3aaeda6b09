// The memory a run may hold: what its scenario or --set says, or by default
// half of the machine's memory shared among the runs side by side on it.
#ifndef KESTROM_RUNNER_MEMORY_LIMIT_HPP
#define KESTROM_RUNNER_MEMORY_LIMIT_HPP

#include <cstdint>
#include <optional>
#include <string>

#include "scenario/units.hpp"

namespace ksrun {

// The default share of the machine's memory, over the runs side by side.
constexpr double kDefaultMemoryShare = 0.5;

// The machine's memory in bytes: the physical memory, or less where this
// process's control group (cgroup v2 memory.max, v1
// memory.limit_in_bytes) allows less.
uint64_t machine_memory();

// The limit in bytes for the kernel (0: none): a size as it stands, a share
// of machine_memory(), and the default share divided among
// `side_by_side` runs.
uint64_t memory_limit_bytes(const std::optional<MemoryLimit>& set, unsigned side_by_side);

// How the run's limit of `bytes` came about and how to set another, for
// the message of a run that outgrew its memory.
std::string memory_limit_text(const std::optional<MemoryLimit>& set, uint64_t bytes);

}  // namespace ksrun

#endif
