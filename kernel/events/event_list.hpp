// The kernel's event list: events ordered by (time, scheduling sequence),
// over a slot table that holds the payloads. Events at equal times run in
// the order they were scheduled.
//
// Up to some 8,000 pending events the list is one 4-ary min-heap. Past
// that a heap's cost grows with its depth, and once it outgrows the caches
// each level costs a miss, so the list turns into a calendar: time is cut
// into days of equal width, each holding about a hundred events; the
// events of the current day (and of earlier ones) sit in the heap, which
// stays small enough for the L1 cache, the next days' events in
// a ring of buckets, unsorted, and later ones in a second heap, the far
// list. Scheduling into a bucket is an append; when the heap runs dry, the
// next non-empty day's bucket is loaded into it. Both forms take events in
// exactly the same order: a day is a monotone function of the time, so no
// event of a later day comes before one of an earlier day, and within the
// heap the order is (time, sequence) as always. The list goes back to a
// single heap when the pending events fall below an eighth of that size,
// and builds the calendar anew when the events per day drift far from
// their aim.
//
// Two shortcuts keep the common cases cheap:
// - an event for the current time (a packet sent "now") goes to a FIFO in
//   front of the heap and costs no sift; the current time is the time of
//   the event last taken, and no event may be scheduled before it. Every
//   event in the heap at the current time was scheduled before the clock
//   got there, so it runs before the FIFO's;
// - the event being run keeps its heap entry until the next schedule,
//   which takes its place with one sift-down instead of a pop and a push:
//   a process that re-schedules itself costs one sift.
//
// Cancellation is O(1): the slot is marked and its entry skipped when it
// surfaces; the list is compacted when cancelled entries outnumber live
// ones.
//
// An entry is 16 bytes: the time as an unsigned integer of the same order
// (integer compares are cheaper and shorter on the sift's dependency chain
// than floating-point ones), and one word holding the sequence (high 40
// bits) and the slot (low 24 bits). That bounds the pending events at 2^24
// (schedule then fails); sequences are renumbered, order kept, before they
// wrap. Tests build lists with fewer bits to reach both limits, and with a
// smaller calendar threshold to reach the calendar with few events.
//
// The heap is 4-ary: half as deep as a binary one, and the four children of
// an entry share one 64-byte cache line, so a level of a sift costs one
// miss at most once the heap outgrows the caches. A pop fills the top with
// the last leaf's entry, which belongs near the bottom, so the hole goes
// down to a leaf along the smaller children and the entry rises from
// there; a re-scheduled event does the same in a large heap, and in a small
// one goes down only as far as it must.
//
// The payloads live apart from the entries, so taking an event from a large
// list would miss on its slot: in a large heap the slot of the event after
// it is fetched a whole event ahead (see take_next); in the calendar, the
// slots of a whole day are fetched when the day is loaded.
//
// Handles carry the slot's generation, which changes on every reuse, so a
// handle stays safe to ask about after its event ran.
#ifndef KESTROM_EVENT_LIST_HPP
#define KESTROM_EVENT_LIST_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kestrom {

template <class Payload, int SlotBits = 24, int SeqBits = 64 - SlotBits, int CalendarBits = 13>
class EventList {
  static_assert(SlotBits > 0 && SeqBits > 0 && SlotBits + SeqBits <= 64);
  static_assert(CalendarBits >= 6 && CalendarBits <= 30);

 public:
  struct Handle {
    uint32_t slot = 0;
    uint32_t generation = 0;  // 0 is never issued
  };

  static constexpr uint32_t kMaxPending = 1u << SlotBits;

  EventList() = default;
  EventList(const EventList&) = delete;
  EventList& operator=(const EventList&) = delete;

  // An invalid handle (generation 0) when kMaxPending events are pending.
  Handle schedule(double time, const Payload& payload) {
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() >= kMaxPending) return Handle{};
      slot = static_cast<uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    Slot& s = slots_[slot];
    if (++s.generation == 0) s.generation = 1;
    s.state = kPending;
    s.payload = payload;
    ++live_;
    if (time == now_) {
      s.in_fifo = true;
      fifo_.push_back(slot);
      return Handle{slot, s.generation};
    }
    s.in_fifo = false;
    if (next_seq_ == kSeqLimit) renumber();
    const Entry e{order_of(time), (next_seq_++ << kSlotBits) | slot};
    if (calendar_) {
      schedule_in_calendar(e, time);
    } else if (top_open_) {
      top_open_ = false;
      near_.replace_top(e);
    } else {
      push_in_heap(e);
    }
    return Handle{slot, s.generation};
  }

  bool valid(Handle h) const {
    return h.generation != 0 && h.slot < slots_.size() &&
           slots_[h.slot].generation == h.generation && slots_[h.slot].state == kPending;
  }

  bool cancel(Handle h) {
    if (!valid(h)) return false;
    Slot& s = slots_[h.slot];
    s.state = kCancelled;
    --live_;
    if (s.in_fifo) return true;  // skipped when the FIFO reaches it
    ++cancelled_;
    if (cancelled_ > 1024 && cancelled_ > live_) compact();
    return true;
  }

  bool empty() const { return live_ == 0; }
  size_t size() const { return live_; }
  // Whether the list runs as a calendar at the moment (for tests and
  // benchmarks; the order of events is the same either way).
  bool uses_calendar() const { return calendar_; }

  // Time of the next live event; the list must not be empty.
  double next_time() {
    settle();
    skip_cancelled_fifo();
    if (cancelled_ != 0) skip_cancelled();
    return fifo_first() ? now_ : near_.top().time();
  }

  // Takes the next live event when it is not later than `limit`: the event
  // loop's one call per event, inlined there.
  [[gnu::always_inline]] bool pop_until(double limit, double* time, Payload* payload) {
    if (live_ == 0) return false;
    settle();
    if (fifo_head_ < fifo_.size()) skip_cancelled_fifo();
    if (cancelled_ != 0) skip_cancelled();
    if (fifo_first() ? now_ > limit : near_.top().time() > limit) return false;
    auto [t, p] = take_next();
    *time = t;
    *payload = std::move(p);
    return true;
  }

  // Removes the next live event; the list must not be empty.
  std::pair<double, Payload> pop() {
    settle();
    skip_cancelled_fifo();
    if (cancelled_ != 0) skip_cancelled();
    return take_next();
  }

  // Visits the payload of every event still in the list, cancelled or not
  // (for clean-up at the end of a run).
  template <class F>
  void for_each_live(F&& f) {
    for (Slot& s : slots_) {
      if (s.state != kFree) f(s.payload);
    }
  }

 private:
  enum State : uint8_t { kFree = 0, kPending = 1, kCancelled = 2 };
  // Aligned so that a slot of 32 bytes or less never straddles two cache
  // lines.
  struct alignas(32) Slot {
    Payload payload{};
    uint32_t generation = 0;
    State state = kFree;
    bool in_fifo = false;
  };
  struct Entry {
    uint64_t order;  // order_of(time)
    uint64_t key;    // sequence << kSlotBits | slot
    double time() const { return time_of(order); }
  };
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
  static constexpr int kSlotBits = SlotBits;
  static constexpr size_t kLargeHeap = 4096;                // entries: 64 KiB, beyond the L1 cache
  static constexpr size_t kCachedHeap = size_t{1} << 17;    // entries: 2 MiB, about the L2 cache
  static constexpr size_t kPrefetchHeap = size_t{1} << 15;  // entries: 512 KiB
  static constexpr uint64_t kSeqLimit = SeqBits == 64 ? ~uint64_t{0} : uint64_t{1} << SeqBits;

  static uint32_t slot_of(const Entry& e) {
    return static_cast<uint32_t>(e.key & ((uint64_t{1} << kSlotBits) - 1));
  }
  // Heap order: the earliest (time, sequence) on top.
  static bool before(const Entry& a, const Entry& b) {
    return a.order < b.order || (a.order == b.order && a.key < b.key);
  }
  // The same order as one 128-bit number, for compares that should become
  // selects rather than branches.
  __extension__ typedef unsigned __int128 Rank;
  static Rank rank(const Entry& e) { return static_cast<Rank>(e.order) << 64 | e.key; }

  // A 4-ary min-heap of entries: `size` entries from h[0], children of i at
  // 4i+1 .. 4i+4. h lies 3 entries past a 64-byte boundary, so each group
  // of children starts on one.
  class Heap {
   public:
    Heap() = default;
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;
    ~Heap() { std::free(store_); }

    size_t size = 0;
    size_t capacity = 0;
    Entry* h = nullptr;

    const Entry& top() const { return h[0]; }
    bool full() const { return size == capacity; }
    void push(const Entry& e) {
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
    void replace_top(const Entry e) {
      Entry* const hh = h;
      const size_t n = size;
      if (n >= kLargeHeap) return sift_down(0, e);
      size_t i = 0;
      for (size_t c = 1; c < n; c = 4 * i + 1) {
        const size_t best = smallest<true>(hh, n, c);
        if (!before(hh[best], e)) break;
        hh[i] = hh[best];
        i = best;
      }
      hh[i] = e;
    }
    void sift_up(size_t i, const Entry e) {
      Entry* const hh = h;
      while (i > 0) {
        const size_t p = (i - 1) / 4;
        if (!before(e, hh[p])) break;
        hh[i] = hh[p];
        i = p;
      }
      hh[i] = e;
    }
    // Fills the hole at i with e, an entry from a leaf: the hole goes down
    // to a leaf along the smaller children, then e rises from there.
    void sift_down(size_t i, const Entry e) {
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
    static size_t smallest(const Entry* hh, size_t n, size_t c) {
      size_t best = c;
      if (c + 3 < n) [[likely]] {
        if (kSelect) {
          Rank low = rank(hh[c]);
#pragma GCC unroll 3
          for (size_t k = c + 1; k < c + 4; ++k) {
            const Rank r = rank(hh[k]);
            const bool lt = r < low;
            best = lt ? k : best;
            low = lt ? r : low;
          }
        } else {
          if (before(hh[c + 1], hh[best])) best = c + 1;
          if (before(hh[c + 2], hh[best])) best = c + 2;
          if (before(hh[c + 3], hh[best])) best = c + 3;
        }
      } else {
        for (size_t k = c + 1; k < n; ++k) {
          if (before(hh[k], hh[best])) best = k;
        }
      }
      return best;
    }

   private:
    template <bool kSelect>
    void sift_down_by(size_t i, const Entry e) {
      Entry* const hh = h;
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
        if (!before(e, hh[p])) break;
        hh[i] = hh[p];
        i = p;
      }
      hh[i] = e;
    }
    void reallocate(size_t cap) {
      const size_t bytes = (cap + 3) * sizeof(Entry);  // a multiple of 64
      void* p = std::aligned_alloc(64, bytes);
      if (p == nullptr) throw std::bad_alloc();
      Entry* nh = static_cast<Entry*>(p) + 3;
      if (size != 0) std::memcpy(nh, h, size * sizeof(Entry));
      std::free(store_);
      store_ = p;
      h = nh;
      capacity = cap;
    }
    void* store_ = nullptr;  // 64-byte aligned; h lies 3 entries into it
  };

  // Inline: the event loop's one call per event comes here.
  [[gnu::always_inline]] std::pair<double, Payload> take_next() {
    if (fifo_first()) {
      const uint32_t slot = fifo_[fifo_head_++];
      if (fifo_head_ == fifo_.size()) {
        fifo_.clear();
        fifo_head_ = 0;
      }
      return {now_, take(slot)};
    }
    const Entry top = near_.top();
    const uint32_t slot = slot_of(top);
    // The event after this one is the smallest of the top's children, or
    // one this event schedules (whose slot is the one just freed, and hot):
    // once the slots outgrow the caches, start the child's slot miss now, a
    // whole event before it is read.
    if (near_.size >= kPrefetchHeap) {
      __builtin_prefetch(
          &slots_[slot_of(near_.h[Heap::template smallest<true>(near_.h, near_.size, 1)])], 1);
    }
    top_open_ = true;  // removed by the next schedule or settle
    now_ = top.time();
    return {now_, take(slot)};
  }

  Payload take(uint32_t slot) {
    Slot& s = slots_[slot];
    s.state = kFree;
    free_.push_back(slot);
    --live_;
    return std::move(s.payload);
  }

  // The FIFO goes first unless the heap holds an event that is not later.
  // In the calendar the heap holds the earliest of all entries whenever
  // there are any (see refill).
  bool fifo_first() const {
    return fifo_head_ < fifo_.size() && (near_.size == 0 || near_.top().time() > now_);
  }

  // Drops the entry of the event last run, when no schedule took its place.
  void settle() {
    if (!top_open_) return;
    top_open_ = false;
    pop_near();
  }

  // Removes the heap's top; in the calendar, an empty heap takes the next
  // day's events.
  void pop_near() {
    near_.pop_top();
    if (near_.size == 0 && calendar_) [[unlikely]]
      refill();
  }

  // A push while the list is one heap; a heap that would outgrow the
  // threshold turns into the calendar instead.
  [[gnu::always_inline]] void push_in_heap(const Entry& e) {
    if (near_.full()) [[unlikely]] {
      if (near_.capacity + 3 >= switch_at_) {
        gather();
        scratch_.push_back(e);
        build(true);
        return;
      }
      near_.reserve(near_.size + 1);
    }
    near_.sift_up(near_.size++, e);
  }

  void skip_cancelled_fifo() {
    while (fifo_head_ < fifo_.size() && slots_[fifo_[fifo_head_]].state == kCancelled) {
      const uint32_t slot = fifo_[fifo_head_++];
      slots_[slot].state = kFree;
      free_.push_back(slot);
    }
    if (fifo_head_ == fifo_.size() && fifo_head_ != 0) {
      fifo_.clear();
      fifo_head_ = 0;
    }
  }

  void skip_cancelled() {
    while (near_.size != 0 && slots_[slot_of(near_.top())].state == kCancelled) {
      uint32_t slot = slot_of(near_.top());
      pop_near();
      slots_[slot].state = kFree;
      free_.push_back(slot);
      --cancelled_;
    }
  }

  [[gnu::noinline]] void compact() {
    settle();
    if (calendar_) {
      gather();
      size_t out = 0;
      for (const Entry& e : scratch_) {
        const uint32_t slot = slot_of(e);
        if (slots_[slot].state == kCancelled) {
          slots_[slot].state = kFree;
          free_.push_back(slot);
        } else {
          scratch_[out++] = e;
        }
      }
      scratch_.resize(out);
      cancelled_ = 0;
      build(true);
      return;
    }
    size_t out = 0;
    for (size_t i = 0; i < near_.size; ++i) {
      const Entry e = near_.h[i];
      uint32_t slot = slot_of(e);
      if (slots_[slot].state == kCancelled) {
        slots_[slot].state = kFree;
        free_.push_back(slot);
      } else {
        near_.h[out++] = e;
      }
    }
    near_.size = out;
    near_.heapify();
    cancelled_ = 0;
  }

  // Fresh sequence numbers 0.. for the pending entries, in their order (a
  // sorted array is a heap).
  [[gnu::noinline]] void renumber() {
    settle();
    if (calendar_) {
      gather();
      std::sort(scratch_.begin(), scratch_.end(), before);
      uint64_t seq = 0;
      for (Entry& e : scratch_) e.key = (seq++ << kSlotBits) | slot_of(e);
      next_seq_ = seq;
      build(true);
      return;
    }
    std::sort(near_.h, near_.h + near_.size, before);
    uint64_t seq = 0;
    for (size_t i = 0; i < near_.size; ++i) {
      near_.h[i].key = (seq++ << kSlotBits) | slot_of(near_.h[i]);
    }
    next_seq_ = seq;
  }

  // ---- The calendar ----------------------------------------------------
  //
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

  // Aim: the events of one day, which the heap holds at a time. Lists made
  // small for tests aim at small days.
  static constexpr size_t kCalendarFrom = size_t{1} << CalendarBits;
  static constexpr size_t kHeapBelow = kCalendarFrom / 8;
  static constexpr size_t kPerDay = std::clamp<size_t>(kCalendarFrom / 64, 4, 128);
  // The ring covers kHorizon times the days in which kPerDay-sized days
  // would hold every pending event at the density of the earliest ones.
  static constexpr size_t kHorizon = 4;
  static constexpr size_t kMinRing = 16;
  static constexpr size_t kMaxRing = size_t{1} << 20;
  // Days are counted in doubles, exact to 2^53; a jump further than this
  // from the origin builds the calendar anew.
  static constexpr double kMaxDay = 4503599627370496.0;  // 2^52
  static constexpr uint32_t kChunkEntries = 16;
  // The calendar's shape is checked every kWindow loaded days.
  static constexpr uint32_t kWindow = 64;

  struct Chunk {
    Entry e[kChunkEntries];
  };
  static constexpr uint32_t kBlockChunks = 1024;  // 256 KiB
  Chunk& chunk(uint32_t c) {
    return blocks_[c / kBlockChunks][c % kBlockChunks];
  }
  struct Bucket {
    uint32_t last = 0;  // chunk holding the latest entries, when size > 0
    uint32_t size = 0;
  };

  void schedule_in_calendar(const Entry& e, double time) {
    const double x = (time - origin_) * inv_width_;
    if (x < near_limit_) {
      if (top_open_) {
        top_open_ = false;
        near_.replace_top(e);
      } else {
        near_.push(e);
      }
      return;
    }
    // Dropping the running event's entry may load the next day, or turn
    // the list back into one heap: place e after it.
    settle();
    if (!calendar_) return push_in_heap(e);
    if (near_.size + ring_count_ + far_.size >= grow_limit_) [[unlikely]] {
      gather();
      scratch_.push_back(e);
      build(true);
      return;
    }
    place(e, time);
    if (near_.size == 0) refill();
  }

  // Files an entry of the calendar by its day.
  void place(const Entry& e, double time) {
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

  void append(uint64_t day, const Entry& e) {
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
          if (!calendar_ || near_.size != 0) return;
          continue;
        }
        set_day(static_cast<int64_t>(x) - 1);
      }
      set_day(day_ + 1);
      ++scanned_;
      while (far_.size != 0) {
        const Entry e = far_.top();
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
        if (!calendar_ || near_.size != 0) return;
        continue;
      }
      return;
    }
  }

  // A bucket's entries into the heap, whose slots are fetched meanwhile:
  // the day's events will read them.
  void load(Bucket& b) {
    const uint32_t n = b.size;
    const size_t first = near_.size;
    near_.reserve(first + n);
    Entry* out = near_.h + first;
    uint32_t c = b.last;
    uint32_t k = (n - 1) % kChunkEntries + 1;
    for (uint32_t left = n;;) {
      std::memcpy(out, chunk(c).e, k * sizeof(Entry));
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
    if (n <= 4 * kPerDay) {
      for (size_t i = first; i < near_.size; ++i) {
        __builtin_prefetch(&slots_[slot_of(near_.h[i])], 1);
      }
    }
    near_.heapify();
  }

  // Every kWindow loads: builds the calendar anew when the days have grown
  // far too full or too sparse, or the far list holds too much, or the list
  // has shrunk well below the size it was built for. True when it did.
  bool review() {
    const size_t entries = near_.size + ring_count_ + far_.size;
    const bool wide = loaded_ > size_t{kWindow} * 4 * kPerDay;
    const bool narrow = loaded_ * 4 < scanned_ * kPerDay;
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
    if (reshape && calendar_ && inv_width_ < 2 * old && old < 2 * inv_width_) {
      if (backoff_ < 16) ++backoff_;
    } else {
      backoff_ = 0;
    }
  }

  // Every entry outside the FIFO into scratch_, the calendar and the heap
  // left empty. The running event's entry must have been dropped.
  [[gnu::noinline]] void gather() {
    scratch_.reserve(near_.size + ring_count_ + far_.size + 1);  // and one to come, maybe
    scratch_.assign(near_.h, near_.h + near_.size);
    near_.size = 0;
    if (!calendar_) return;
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
      calendar_ = true;
      set_day(-1);
      for (const Entry& e : scratch_) place(e, e.time());
      built_n_ = n;
      grow_limit_ = 2 * n;
      loads_ = 0;
      loaded_ = 0;
      scanned_ = 0;
      since_build_ = 0;
      std::vector<Entry>().swap(scratch_);
      if (near_.size == 0) refill();
      return;
    }
    // One heap. A heap too large for the calendar to have helped (its times
    // do not spread) may grow to four times its size before trying again.
    calendar_ = false;
    switch_at_ = kCalendarFrom;
    while (switch_at_ < 4 * n && n >= kCalendarFrom / 2) switch_at_ *= 2;
    near_.reset_capacity(2 * n);
    if (n != 0) std::memcpy(near_.h, scratch_.data(), n * sizeof(Entry));
    near_.size = n;
    near_.heapify();
    std::vector<Entry>().swap(scratch_);
    std::vector<Bucket>().swap(ring_);
    std::vector<std::unique_ptr<Chunk[]>>().swap(blocks_);
    std::vector<uint32_t>().swap(chunk_before_);
    std::vector<uint32_t>().swap(free_chunks_);
    far_.reset_capacity(0);
  }

  // Width of a day and size of the ring for the entries of scratch_, from
  // the spread of the earliest ones. False when their times give no usable
  // width: an infinite or NaN first time, or all times equal.
  bool shape() {
    const size_t n = scratch_.size();
    uint64_t lo = ~uint64_t{0}, hi = 0;
    for (const Entry& e : scratch_) {
      lo = std::min(lo, e.order);
      hi = std::max(hi, e.order);
    }
    const double t0 = time_of(lo), t1 = time_of(hi);
    if (!std::isfinite(t0)) return false;
    // The time 32 days' worth of entries in, or failing that the last.
    const size_t j = std::min(n - 1, 32 * kPerDay);
    std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(j),
                     scratch_.end(),
                     [](const Entry& a, const Entry& b) { return a.order < b.order; });
    double width = (scratch_[j].time() - t0) * kPerDay / static_cast<double>(j);
    if (!(width > 0) || !std::isfinite(width)) {
      if (!std::isfinite(t1)) return false;
      width = (t1 - t0) * kPerDay / static_cast<double>(n - 1);
    }
    const double inv = 1 / width;
    if (!(width > 0) || !std::isfinite(inv) || !(inv > 0)) return false;
    double days = static_cast<double>(kHorizon * n / kPerDay);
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

  Heap near_;                   // the whole list's entries, or in the calendar those up to day_
  std::vector<uint32_t> fifo_;  // slots of events at now_, in scheduling order
  size_t fifo_head_ = 0;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  // Time of the event last taken. Before the first, no time is "now": an
  // event scheduled then at any time, however early, goes to the heap.
  double now_ = -std::numeric_limits<double>::infinity();
  bool top_open_ = false;
  uint64_t next_seq_ = 0;
  size_t live_ = 0;
  size_t cancelled_ = 0;  // outside the FIFO

  // The calendar (see above).
  bool calendar_ = false;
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
  Heap far_;
  size_t built_n_ = 0;     // entries the calendar was shaped for
  size_t grow_limit_ = 0;  // entries that have it shaped anew
  uint32_t loads_ = 0;     // days loaded, entries loaded, days passed: this window
  size_t loaded_ = 0;
  size_t scanned_ = 0;
  size_t since_build_ = 0;  // entries loaded since the calendar was shaped
  int backoff_ = 0;
  std::vector<Entry> scratch_;
};

}  // namespace kestrom

#endif  // KESTROM_EVENT_LIST_HPP
