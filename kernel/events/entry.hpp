// One entry of the event list's order: 16 bytes, the time as an unsigned
// integer of the same order (integer compares are cheaper and shorter on
// the sift's dependency chain than floating-point ones), and one word
// holding the scheduling sequence (high bits) and the event's slot (low
// bits, as many as the slot table is built with).
#ifndef KESTROM_EVENTS_ENTRY_HPP
#define KESTROM_EVENTS_ENTRY_HPP

#include <cstdint>
#include <cstring>

namespace kestrom {

struct EventEntry {
  uint64_t order;  // order_of(time)
  uint64_t key;    // sequence << slot bits | slot

  // A time as an unsigned integer that sorts as the time: the sign bit set
  // for a time >= 0, every bit flipped for a negative one. -0 becomes +0
  // first, so the two stay equal.
  static uint64_t order_of(double t) {
    t += 0.0;
    uint64_t b;
    std::memcpy(&b, &t, sizeof b);
    return (b >> 63) != 0 ? ~b : b | (uint64_t{1} << 63);
  }
  static double time_of(uint64_t order) {
    const uint64_t b = (order >> 63) != 0 ? order & ~(uint64_t{1} << 63) : ~order;
    double t;
    std::memcpy(&t, &b, sizeof t);
    return t;
  }
  double time() const { return time_of(order); }

  // Heap order: the earliest (time, sequence) first.
  static bool before(const EventEntry& a, const EventEntry& b) {
    return a.order < b.order || (a.order == b.order && a.key < b.key);
  }
  // The same order as one 128-bit number, for compares that should become
  // selects rather than branches.
  __extension__ typedef unsigned __int128 Rank;
  static Rank rank(const EventEntry& e) { return static_cast<Rank>(e.order) << 64 | e.key; }
};

}  // namespace kestrom

#endif  // KESTROM_EVENTS_ENTRY_HPP
