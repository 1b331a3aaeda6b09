/*
 * Turns a run's memory setting into a number of bytes and words that number for a message. The
 * base is the physical memory, lowered by any smaller control group limit. Shares, set or default,
 * are multiplied by that base, while a size in bytes or "none" bypasses it. Nothing is cached:
 * each call reads the system again.
 */
#include "build/memory_limit.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace ksrun {

namespace {

// A control group's limit: a number of bytes, or nothing ("max", absent).
std::optional<uint64_t> cgroup_limit(const char* path) {
  std::ifstream in(path);
  std::string text;
  // Digits only: stoull would accept "-1" and wrap it to a huge number.
  if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  try {
    return std::stoull(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string gib(double bytes) {
  return fmt::format("{:.3g} GiB", bytes / (1024.0 * 1024 * 1024));
}

}  // namespace

uint64_t machine_memory() {
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  uint64_t m = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page)
                                     : uint64_t{4} << 30;
  for (const char* p :
       {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
    // A limit of 0 is ignored, and one above the physical memory changes nothing.
    if (std::optional<uint64_t> c = cgroup_limit(p); c && *c > 0) m = std::min(m, *c);
  }
  return m;
}

uint64_t memory_limit_bytes(const std::optional<MemoryLimit>& set, unsigned side_by_side) {
  if (set && set->kind == MemoryLimit::kNone) return 0;
  if (set && set->kind == MemoryLimit::kBytes) return static_cast<uint64_t>(set->value);
  // With 2 runs side by side the default is 0.5 / 2 = 0.25, so 4 GiB of 16 GiB; a count of 0 is
  // taken as 1. A share that was set is not divided.
  double share = set ? set->value : kDefaultMemoryShare / std::max(side_by_side, 1u);
  // At least 1 byte, because 0 would mean no limit.
  return std::max<uint64_t>(static_cast<uint64_t>(share * static_cast<double>(machine_memory())),
                            1);
}

std::string memory_limit_text(const std::optional<MemoryLimit>& set, uint64_t bytes) {
  std::string limit = bytes == 0 ? "none" : gib(static_cast<double>(bytes));
  const std::string machine = gib(static_cast<double>(machine_memory()));
  if (!set) {
    limit +=
        ", the default: half of this machine's " + machine + ", shared by the runs side by side";
  } else if (set->kind == MemoryLimit::kShare) {
    limit += fmt::format(", {:g}% of this machine's {}", set->value * 100, machine);
  }
  return "memory_limit: " + limit +
         "; [simulation] memory_limit or --set memory_limit=SIZE sets another (\"4 GiB\", "
         "\"25%\", \"none\")";
}

}  // namespace ksrun
