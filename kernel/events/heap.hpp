// The event list's heap: a 4-ary min-heap of entries, half as deep as a
// binary one, with the four children of an entry in one 64-byte cache
// line, so a level of a sift costs one miss at most once the heap outgrows
// the caches. A pop fills the top with the last leaf's entry, which belongs
// near the bottom, so the hole goes down to a leaf along the smaller
// children and the entry rises from there; a re-scheduled event does the
// same in a large heap, and in a small one goes down only as far as it
// must.
#ifndef KESTROM_EVENTS_HEAP_HPP
#define KESTROM_EVENTS_HEAP_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "events/entry.hpp"

namespace kestrom {

// A 4-ary min-heap of entries: `size` entries from h[0], children of i at
// 4i+1 .. 4i+4. h lies 3 entries past a 64-byte boundary, so each group
// of children starts on one.
class EventHeap {
 public:
  static constexpr size_t kLargeHeap = 4096;                // entries: 64 KiB, beyond the L1 cache
  static constexpr size_t kCachedHeap = size_t{1} << 17;    // entries: 2 MiB, about the L2 cache
  static constexpr size_t kPrefetchHeap = size_t{1} << 15;  // entries: 512 KiB

  EventHeap() = default;
  EventHeap(const EventHeap&) = delete;
  EventHeap& operator=(const EventHeap&) = delete;
  ~EventHeap() { std::free(store_); }

  size_t size = 0;
  size_t capacity = 0;
  EventEntry* h = nullptr;

  const EventEntry& top() const { return h[0]; }
  bool full() const { return size == capacity; }
  void push(const EventEntry& e) {
    if (size == capacity) reserve(size + 1);
    sift_up(size++, e);
  }
  void pop_top() {
    if (--size != 0) sift_down(0, h[size]);
  }
  // Room for at least n entries, the entries kept.
  void reserve(size_t n) {
    if (n <= capacity) return;
    size_t cap = capacity == 0 ? 64 - 3 : capacity;
    while (cap < n) cap = 2 * (cap + 3) - 3;
    reallocate(cap);
  }
  // Room for n entries and not much more; the heap must hold at most n.
  void reset_capacity(size_t n) {
    size_t cap = 64 - 3;
    while (cap < n) cap = 2 * (cap + 3) - 3;
    if (cap != capacity) reallocate(cap);
  }
  // The running event's entry gives its place to e. In a small heap, where
  // compares cost more than loads, e goes down only as far as it must: a
  // new event often comes soon (a link's next stage, a reply). In a large
  // one the hole goes to a leaf first, which saves a compare per level,
  // and e rises from there.
  void replace_top(const EventEntry e) {
    EventEntry* const hh = h;
    const size_t n = size;
    if (n >= kLargeHeap) return sift_down(0, e);
    size_t i = 0;
    for (size_t c = 1; c < n; c = 4 * i + 1) {
      const size_t best = smallest<true>(hh, n, c);
      if (!EventEntry::before(hh[best], e)) break;
      hh[i] = hh[best];
      i = best;
    }
    hh[i] = e;
  }
  void sift_up(size_t i, const EventEntry e) {
    EventEntry* const hh = h;
    while (i > 0) {
      const size_t p = (i - 1) / 4;
      if (!EventEntry::before(e, hh[p])) break;
      hh[i] = hh[p];
      i = p;
    }
    hh[i] = e;
  }
  // Fills the hole at i with e, an entry from a leaf: the hole goes down
  // to a leaf along the smaller children, then e rises from there.
  void sift_down(size_t i, const EventEntry e) {
    if (size < kCachedHeap) return sift_down_by<true>(i, e);
    sift_down_by<false>(i, e);
  }
  void heapify() {
    if (size < 2) return;
    for (size_t i = (size - 2) / 4 + 1; i-- > 0;) sift_down(i, h[i]);
  }

  // The smallest of the children from c, of which there are at least one
  // and at most four before n. The sifts pass h and size as locals: the
  // entries' stores could otherwise alias them and reload them at every
  // level.
  //
  // kSelect picks by selects, for a heap in the caches: which child is
  // the smallest is a coin toss, and each mispredicted branch costs more
  // than the loads. Beyond the caches, branches: a predicted one lets the
  // next level's loads start before these compares resolve, which matters
  // more than the odd misprediction.
  template <bool kSelect>
  static size_t smallest(const EventEntry* hh, size_t n, size_t c) {
    size_t best = c;
    if (c + 3 < n) [[likely]] {
      if (kSelect) {
        EventEntry::Rank low = EventEntry::rank(hh[c]);
#pragma GCC unroll 3
        for (size_t k = c + 1; k < c + 4; ++k) {
          const EventEntry::Rank r = EventEntry::rank(hh[k]);
          const bool lt = r < low;
          best = lt ? k : best;
          low = lt ? r : low;
        }
      } else {
        if (EventEntry::before(hh[c + 1], hh[best])) best = c + 1;
        if (EventEntry::before(hh[c + 2], hh[best])) best = c + 2;
        if (EventEntry::before(hh[c + 3], hh[best])) best = c + 3;
      }
    } else {
      for (size_t k = c + 1; k < n; ++k) {
        if (EventEntry::before(hh[k], hh[best])) best = k;
      }
    }
    return best;
  }

 private:
  template <bool kSelect>
  void sift_down_by(size_t i, const EventEntry e) {
    EventEntry* const hh = h;
    const size_t n = size;
    const size_t start = i;
    for (size_t c = 4 * i + 1; c < n; c = 4 * i + 1) {
      if (n >= kPrefetchHeap) {
        // The next level is one of four groups of children, 256 bytes in
        // a row: load them all while this level's compares run, so that
        // a level costs bandwidth rather than a miss in turn.
        for (size_t g = 4 * c + 1; g < n && g < 4 * c + 17; g += 4) __builtin_prefetch(hh + g);
      }
      const size_t best = smallest<kSelect>(hh, n, c);
      hh[i] = hh[best];
      i = best;
    }
    while (i > start) {
      const size_t p = (i - 1) / 4;
      if (!EventEntry::before(e, hh[p])) break;
      hh[i] = hh[p];
      i = p;
    }
    hh[i] = e;
  }
  void reallocate(size_t cap) {
    const size_t bytes = (cap + 3) * sizeof(EventEntry);  // a multiple of 64
    void* p = std::aligned_alloc(64, bytes);
    if (p == nullptr) throw std::bad_alloc();
    EventEntry* nh = static_cast<EventEntry*>(p) + 3;
    if (size != 0) std::memcpy(nh, h, size * sizeof(EventEntry));
    std::free(store_);
    store_ = p;
    h = nh;
    capacity = cap;
  }
  void* store_ = nullptr;  // 64-byte aligned; h lies 3 entries into it
};

}  // namespace kestrom

#endif  // KESTROM_EVENTS_HEAP_HPP
