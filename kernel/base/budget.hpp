// What a run holds in memory for its models — packets with their fields and
// transmission data, memory blocks, pool objects, and the rings of its
// queues — counted where it is taken from the system and given back, and
// held against the run's limit. A packet or ring reused costs nothing here:
// only the way to malloc and free adds, and compares once. Each run keeps
// its own (Memory), as each thread runs its own.
#ifndef KESTROM_BASE_BUDGET_HPP
#define KESTROM_BASE_BUDGET_HPP

#include <cstddef>
#include <cstdint>

namespace kestrom::mem {

struct Budget {
  int64_t used = 0;
  int64_t limit = INT64_MAX;  // INT64_MAX: none
};

// To the current run's budget (none: nothing counts), out of line: only
// the way to malloc and free comes here. Past the limit, the run ends as a
// model error (kernel/core/memory_limit.cpp), once: the limit is lifted, so
// that the rest of the run's last event, and its end, go on.
// Exported: the kernel's own tests build the Fifo from its header.
[[gnu::visibility("default")]] void charge(size_t bytes);
[[gnu::visibility("default")]] void refund(size_t bytes);

}  // namespace kestrom::mem

#endif  // KESTROM_BASE_BUDGET_HPP
