// The stall watch: a run whose clock stops while events go on (a source
// whose interarrival time fell back to 0, two modules that answer each
// other at once) would spin at one instant with ever more memory. After a
// bounded number of events in a row at one time the run ends as a model
// error naming the modules that schedule at that instant.
#ifndef KESTROM_STALL_HPP
#define KESTROM_STALL_HPP

#include <cstdint>
#include <set>

namespace kestrom {

struct StallWatch {
  // The schedulers are noted over this many events before the limit.
  static constexpr uint64_t kWindow = 1000;

  uint64_t limit = 10'000'000;  // events in a row at one time
  uint64_t watch_from = limit - kWindow;
  double time = -1;          // the time of the events counted
  uint64_t events = 0;       // in a row at it
  bool watching = false;     // noting schedulers
  std::set<int> schedulers;  // module indices; -1: the kernel (a link)

  void set_limit(uint64_t n) {
    limit = n;
    watch_from = n > kWindow ? n - kWindow : 1;
  }
  // Counts an event at `t`: the events in a row at that time so far.
  uint64_t at(double t) {
    if (t == time) return ++events;
    time = t;
    events = 1;
    if (watching) [[unlikely]] {
      watching = false;
      schedulers.clear();
    }
    return 1;
  }
};

}  // namespace kestrom

#endif  // KESTROM_STALL_HPP
