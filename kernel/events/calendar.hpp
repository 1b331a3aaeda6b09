// The event list's calendar, which it turns into past some hundreds of
// pending events: a heap's cost grows with its depth, and once it outgrows
// the caches each level costs a miss. Time is cut into days of equal width,
// each holding one in 128 of the pending events (4 to 128); the events of the current day (and
// of earlier ones) sit in the list's heap, which stays small enough for
// the L1 cache, the next days' events in a ring of buckets, unsorted, and
// later ones in a second heap, the far list. Scheduling into a bucket is
// an append; when the heap runs dry, the next non-empty day's bucket is
// loaded into it, and the slots of its events are fetched meanwhile. Both
// forms take events in exactly the same order: a day is a monotone
// function of the time, so no event of a later day comes before one of an
// earlier day, and within the heap the order is (time, sequence) as
// always. The list goes back to a single heap when the pending events fall
// below an eighth of that size, and the calendar is built anew when the
// events per day drift far from their aim.
#ifndef KESTROM_EVENTS_CALENDAR_HPP
#define KESTROM_EVENTS_CALENDAR_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "events/entry.hpp"
#include "events/heap.hpp"

namespace kestrom {

// Works on the list's heap (`near`) and prefetches from its slot table,
// both given at construction.
template <class Slots, int CalendarBits, int PerDay>
class Calendar {
  static_assert(CalendarBits >= 6 && CalendarBits <= 30);

 public:
  // Day of a time: floor((t - origin_) / width), computed as
  // x = (t - origin_) * inv_width_ everywhere, the same expression in
  // the same rounding, so a time always falls on the same day and a later
  // time never on an earlier day. The heap holds every entry of days up
  // to day_ (x < near_limit_ = day_ + 1, times before the origin included),
  // the ring those of days day_ + 1 .. day_ + ring size - 1 (x <
  // ring_limit_), bucket day & ring_mask_, and the far list the rest.
  // A NaN time has no day: one with the sign bit sorts before every other
  // time and goes to the heap, any other after every other and goes far.
  //
  // A bucket is a chain of chunks of 16 entries from a shared pool, linked
  // from the last one back: appends fill the last chunk, and a loaded
  // bucket's chunks go back to the pool, last in first out, so the next
  // appends reuse lines still in the cache. The pool is allocated in blocks
  // of 1,024 chunks, and the scratch array of a rebuild at its final size:
  // at a million pending events the list's peak memory stays within a tenth
  // of the heap's.

  Calendar(EventHeap& near, const Slots& slots) : near_(near), slots_(slots) {}
  Calendar(const Calendar&) = delete;
  Calendar& operator=(const Calendar&) = delete;

  // Whether the list runs as a calendar; else its heap holds every entry.
  bool active() const { return active_; }
  // Heap capacity that turns the list into the calendar.
  size_t switch_at() const { return switch_at_; }
  // Whether an entry at `time` belongs in the heap (active calendar only).
  bool in_near(double time) const { return (time - origin_) * inv_width_ < near_limit_; }
  // Whether the calendar has grown to twice the entries it was shaped for.
  bool outgrown() const { return near_.size + ring_count_ + far_.size >= grow_limit_; }
  // The entries to file anew between gather() and build().
  std::vector<EventEntry>& scratch() { return scratch_; }

  // An entry beyond the heap's day, into the calendar; a calendar that
  // has outgrown its shape is built anew with it.
  void schedule_later(const EventEntry& e, double time) {
    if (outgrown()) [[unlikely]] {
      gather();
      scratch_.push_back(e);
      build(true);
      return;
    }
    place(e, time);
    if (near_.size == 0) refill();
  }
  // The heap is full and at the threshold: every entry and e filed anew,
  // in the calendar when they suit one.
  void switch_with(const EventEntry& e) {
    gather();
    scratch_.push_back(e);
    build(true);
  }

  // The heap has run dry: loads the next day that holds events, moving far
  // entries into the ring as its days come within reach. Afterwards the
  // heap holds the earliest entry, or the calendar is empty.
  [[gnu::noinline]] void refill() {
    for (;;) {
      if (ring_count_ == 0) {
        if (far_.size == 0) return;
        // Nothing in the ring's days: go straight to the first far day.
        const double x = (far_.top().time() - origin_) * inv_width_;
        if (!(x < kMaxDay)) {
          rebuild(false);
          if (!active_ || near_.size != 0) return;
          continue;
        }
        set_day(static_cast<int64_t>(x) - 1);
      }
      set_day(day_ + 1);
      ++scanned_;
      while (far_.size != 0) {
        const EventEntry e = far_.top();
        const double t = e.time();
        if (!((t - origin_) * inv_width_ < ring_limit_)) break;
        far_.pop_top();
        place(e, t);
      }
      Bucket& b = ring_[static_cast<uint64_t>(day_) & ring_mask_];
      if (b.size != 0) load(b);
      if (near_.size == 0) continue;
      if (near_.size + ring_count_ + far_.size < kHeapBelow) return rebuild(false);
      if (++loads_ == kWindow && review()) {
        if (!active_ || near_.size != 0) return;
        continue;
      }
      return;
    }
  }

  // Every entry outside the FIFO into scratch_, the calendar and the heap
  // left empty. The running event's entry must have been dropped.
  [[gnu::noinline]] void gather() {
    scratch_.reserve(near_.size + ring_count_ + far_.size + 1);  // and one to come, maybe
    scratch_.assign(near_.h, near_.h + near_.size);
    near_.size = 0;
    if (!active_) return;
    for (Bucket& b : ring_) {
      if (b.size == 0) continue;
      uint32_t c = b.last;
      uint32_t k = (b.size - 1) % kChunkEntries + 1;
      for (uint32_t left = b.size;;) {
        scratch_.insert(scratch_.end(), chunk(c).e, chunk(c).e + k);
        left -= k;
        if (left == 0) break;
        c = chunk_before_[c];
        k = kChunkEntries;
      }
      b.size = 0;
    }
    ring_count_ = 0;
    blocks_.clear();
    chunk_before_.clear();
    free_chunks_.clear();
    scratch_.insert(scratch_.end(), far_.h, far_.h + far_.size);
    far_.size = 0;
  }

  // Files the entries of scratch_ anew: in a calendar shaped for them when
  // `calendar` is asked for and they suit one, else in the heap alone.
  [[gnu::noinline]] void build(bool calendar) {
    const size_t n = scratch_.size();
    if (calendar && n >= kHeapBelow && shape()) {
      active_ = true;
      set_day(-1);
      for (const EventEntry& e : scratch_) place(e, e.time());
      built_n_ = n;
      grow_limit_ = 2 * n;
      loads_ = 0;
      loaded_ = 0;
      scanned_ = 0;
      since_build_ = 0;
      std::vector<EventEntry>().swap(scratch_);
      if (near_.size == 0) refill();
      return;
    }
    // One heap. A heap too large for the calendar to have helped (its times
    // do not spread) may grow to four times its size before trying again.
    active_ = false;
    switch_at_ = kCalendarFrom;
    while (switch_at_ < 4 * n && n >= kCalendarFrom / 2) switch_at_ *= 2;
    near_.reset_capacity(2 * n);
    if (n != 0) std::memcpy(near_.h, scratch_.data(), n * sizeof(EventEntry));
    near_.size = n;
    near_.heapify();
    std::vector<EventEntry>().swap(scratch_);
    std::vector<Bucket>().swap(ring_);
    std::vector<std::unique_ptr<Chunk[]>>().swap(blocks_);
    std::vector<uint32_t>().swap(chunk_before_);
    std::vector<uint32_t>().swap(free_chunks_);
    far_.reset_capacity(0);
  }

 private:
  // Aim: the events of one day, which the heap holds at a time. Lists made
  // small for tests aim at small days.
  static constexpr size_t kCalendarFrom = size_t{1} << CalendarBits;
  static constexpr size_t kHeapBelow = kCalendarFrom / 8;
  // The events a day aims at, set when the calendar is shaped: a day's
  // heap of up to PerDay entries, but a small calendar has small days, or
  // it would hold only a few of them and load each as a heap of its own.
  static constexpr size_t kMinDay = std::min(4, PerDay);
  size_t per_day_ = PerDay;
  // The ring covers kHorizon times the days in which per_day_-sized days
  // would hold every pending event at the density of the earliest ones.
  static constexpr size_t kHorizon = 4;
  static constexpr size_t kDayOf = 128;
  static constexpr size_t kMinRing = 16;
  static constexpr size_t kMaxRing = size_t{1} << 20;
  // Days are counted in doubles, exact to 2^53; a jump further than this
  // from the origin builds the calendar anew.
  static constexpr double kMaxDay = 4503599627370496.0;  // 2^52
  static constexpr uint32_t kChunkEntries = 16;
  // The calendar's shape is checked every kWindow loaded days.
  static constexpr uint32_t kWindow = 64;

  struct Chunk {
    EventEntry e[kChunkEntries];
  };
  static constexpr uint32_t kBlockChunks = 1024;  // 256 KiB
  Chunk& chunk(uint32_t c) { return blocks_[c / kBlockChunks][c % kBlockChunks]; }
  struct Bucket {
    uint32_t last = 0;  // chunk holding the latest entries, when size > 0
    uint32_t size = 0;
  };

  // Files an entry of the calendar by its day.
  void place(const EventEntry& e, double time) {
    const double x = (time - origin_) * inv_width_;
    if (x < near_limit_) {
      near_.push(e);
    } else if (x < ring_limit_) {
      append(static_cast<uint64_t>(x), e);
    } else if (x != x && std::signbit(time)) {
      near_.push(e);
    } else {
      far_.push(e);
    }
  }

  void append(uint64_t day, const EventEntry& e) {
    Bucket& b = ring_[day & ring_mask_];
    const uint32_t pos = b.size % kChunkEntries;
    if (pos == 0) [[unlikely]] {
      const uint32_t c = new_chunk();
      chunk_before_[c] = b.last;
      b.last = c;
    }
    chunk(b.last).e[pos] = e;
    ++b.size;
    ++ring_count_;
  }

  uint32_t new_chunk() {
    if (!free_chunks_.empty()) {
      const uint32_t c = free_chunks_.back();
      free_chunks_.pop_back();
      return c;
    }
    // A new block of chunks: blocks never move, so the pool grows without
    // copying, and holds little more than it uses.
    const uint32_t c = static_cast<uint32_t>(chunk_before_.size());
    if (c % kBlockChunks == 0) blocks_.emplace_back(new Chunk[kBlockChunks]);
    chunk_before_.push_back(0);
    return c;
  }

  void set_day(int64_t day) {
    day_ = day;
    near_limit_ = static_cast<double>(day + 1);
    ring_limit_ = static_cast<double>(day + static_cast<int64_t>(ring_mask_ + 1));
  }

  // A bucket's entries into the heap, whose slots are fetched meanwhile:
  // the day's events will read them.
  void load(Bucket& b) {
    const uint32_t n = b.size;
    const size_t first = near_.size;
    near_.reserve(first + n);
    EventEntry* out = near_.h + first;
    uint32_t c = b.last;
    uint32_t k = (n - 1) % kChunkEntries + 1;
    for (uint32_t left = n;;) {
      std::memcpy(out, chunk(c).e, k * sizeof(EventEntry));
      out += k;
      free_chunks_.push_back(c);
      left -= k;
      if (left == 0) break;
      c = chunk_before_[c];
      k = kChunkEntries;
    }
    b.size = 0;
    ring_count_ -= n;
    near_.size = first + n;
    loaded_ += n;
    if (n <= 4 * per_day_) {
      for (size_t i = first; i < near_.size; ++i) {
        slots_.prefetch(Slots::slot_of(near_.h[i]));
      }
    }
    near_.heapify();
  }

  // Every kWindow loads: builds the calendar anew when the days have grown
  // far too full or too sparse, or the far list holds too much, or the list
  // has shrunk well below the size it was built for. True when it did.
  bool review() {
    const size_t entries = near_.size + ring_count_ + far_.size;
    const bool wide = loaded_ > size_t{kWindow} * 4 * per_day_;
    const bool narrow = loaded_ * 4 < scanned_ * per_day_;
    const bool far_heavy = far_.size * 4 > entries;
    since_build_ += loaded_;
    loads_ = 0;
    loaded_ = 0;
    scanned_ = 0;
    if (entries < built_n_ / 4) {
      rebuild(false);
      return true;
    }
    if ((wide || narrow || far_heavy) && since_build_ >= (built_n_ << backoff_)) {
      rebuild(true);
      return true;
    }
    return false;
  }

  // `reshape`: built for the days' sizes, not the list's. A new width close
  // to the old one means the times do not spread any better into days (a
  // few instants holding many events, say): wait longer before trying
  // again.
  void rebuild(bool reshape) {
    const double old = inv_width_;
    gather();
    build(true);
    if (reshape && active_ && inv_width_ < 2 * old && old < 2 * inv_width_) {
      if (backoff_ < 16) ++backoff_;
    } else {
      backoff_ = 0;
    }
  }

  // Width of a day and size of the ring for the entries of scratch_, from
  // the spread of the earliest ones. False when their times give no usable
  // width: an infinite or NaN first time, or all times equal.
  bool shape() {
    const size_t n = scratch_.size();
    uint64_t lo = ~uint64_t{0}, hi = 0;
    for (const EventEntry& e : scratch_) {
      lo = std::min(lo, e.order);
      hi = std::max(hi, e.order);
    }
    const double t0 = EventEntry::time_of(lo), t1 = EventEntry::time_of(hi);
    if (!std::isfinite(t0)) return false;
    per_day_ = std::clamp<size_t>(n / kDayOf, kMinDay, PerDay);
    // The time 32 days' worth of entries in, or failing that the last.
    const size_t j = std::min(n - 1, 32 * per_day_);
    std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(j),
                     scratch_.end(),
                     [](const EventEntry& a, const EventEntry& b) { return a.order < b.order; });
    double width = (scratch_[j].time() - t0) * per_day_ / static_cast<double>(j);
    if (!(width > 0) || !std::isfinite(width)) {
      if (!std::isfinite(t1)) return false;
      width = (t1 - t0) * per_day_ / static_cast<double>(n - 1);
    }
    const double inv = 1 / width;
    if (!(width > 0) || !std::isfinite(inv) || !(inv > 0)) return false;
    double days = static_cast<double>(kHorizon * n / per_day_);
    const double span = (t1 - t0) * inv + 2;  // inf for an infinite last time
    if (span < days) days = span;
    size_t ring = kMinRing;
    while (ring < kMaxRing && static_cast<double>(ring) < days) ring *= 2;
    origin_ = t0;
    inv_width_ = inv;
    ring_mask_ = ring - 1;
    ring_.assign(ring, Bucket{});
    return true;
  }

  EventHeap& near_;
  const Slots& slots_;
  bool active_ = false;
  size_t switch_at_ = kCalendarFrom;  // heap capacity that turns into the calendar
  double origin_ = 0;
  double inv_width_ = 0;
  double near_limit_ = 0;
  double ring_limit_ = 0;
  int64_t day_ = -1;
  uint64_t ring_mask_ = 0;
  size_t ring_count_ = 0;
  std::vector<Bucket> ring_;
  std::vector<std::unique_ptr<Chunk[]>> blocks_;  // of kBlockChunks chunks
  std::vector<uint32_t> chunk_before_;            // of each chunk, the one filled before it
  std::vector<uint32_t> free_chunks_;
  EventHeap far_;
  size_t built_n_ = 0;     // entries the calendar was shaped for
  size_t grow_limit_ = 0;  // entries that have it shaped anew
  uint32_t loads_ = 0;     // days loaded, entries loaded, days passed: this window
  size_t loaded_ = 0;
  size_t scanned_ = 0;
  size_t since_build_ = 0;  // entries loaded since the calendar was shaped
  int backoff_ = 0;
  std::vector<EventEntry> scratch_;
};

}  // namespace kestrom

#endif  // KESTROM_EVENTS_CALENDAR_HPP
