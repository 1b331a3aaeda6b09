// The read-only segments of the loaded objects, kept until the loader's
// count of objects added or removed changes.
#include "base/read_only.hpp"

#include <link.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kestrom {

namespace {

struct Range {
  uintptr_t lo, hi;
};

struct Segments {
  std::mutex mutex;
  bool known = false;
  unsigned long long adds = 0, subs = 0;
  std::vector<Range> ranges;  // sorted by start
};

Segments& segments() {
  static Segments s;
  return s;
}

struct Counts {
  bool seen = false;
  unsigned long long adds = 0, subs = 0;
};

int read_counts(dl_phdr_info* info, size_t, void* data) {
  auto* c = static_cast<Counts*>(data);
  c->seen = true;
  c->adds = info->dlpi_adds;
  c->subs = info->dlpi_subs;
  return 1;  // the counts are the same in every object's record
}

int collect(dl_phdr_info* info, size_t, void* data) {
  auto* out = static_cast<std::vector<Range>*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0 || ph.p_memsz == 0) continue;
    uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    out->push_back(Range{lo, lo + ph.p_memsz});
  }
  return 0;
}

}  // namespace

unsigned long long objects_unloaded() {
  Counts now;
  dl_iterate_phdr(read_counts, &now);
  return now.subs;
}

bool in_read_only_image(const void* p) {
  Segments& s = segments();
  std::lock_guard<std::mutex> lock(s.mutex);
  Counts now;
  dl_iterate_phdr(read_counts, &now);
  if (!now.seen) return false;
  if (!s.known || now.adds != s.adds || now.subs != s.subs) {
    s.ranges.clear();
    dl_iterate_phdr(collect, &s.ranges);
    std::sort(s.ranges.begin(), s.ranges.end(),
              [](const Range& a, const Range& b) { return a.lo < b.lo; });
    // An object loaded or unloaded between the two walks is caught by
    // the next call's counts.
    s.adds = now.adds;
    s.subs = now.subs;
    s.known = true;
  }
  const auto a = reinterpret_cast<uintptr_t>(p);
  auto it = std::upper_bound(s.ranges.begin(), s.ranges.end(), a,
                             [](uintptr_t x, const Range& r) { return x < r.lo; });
  if (it == s.ranges.begin()) return false;
  --it;
  return a < it->hi;
}

}  // namespace kestrom
