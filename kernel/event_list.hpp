// The kernel's event list: a 4-ary min-heap keyed by (time, scheduling
// sequence), over a slot table that holds the payloads. Events at equal
// times run in the order they were scheduled.
//
// Two shortcuts keep the common cases cheap:
// - an event for the current time (a packet sent "now") goes to a FIFO in
//   front of the heap and costs no sift; the current time is the time of
//   the event last taken, and no event may be scheduled before it. Every event in the heap at the
//   current time was scheduled before the clock got there, so it runs
//   before the FIFO's;
// - the event being run keeps its heap entry until the next schedule,
//   which takes its place with one sift-down instead of a pop and a push:
//   a process that re-schedules itself costs one sift.
//
// Cancellation is O(1): the slot is marked and its entry skipped when it
// surfaces; the heap is compacted when cancelled entries outnumber live
// ones.
//
// A heap entry is 16 bytes: the time as an unsigned integer of the same
// order (integer compares are cheaper and shorter on the sift's dependency
// chain than floating-point ones), and one word holding the sequence
// (high 40 bits) and the slot (low 24 bits). That bounds the pending events
// at 2^24 (schedule then fails); sequences are renumbered, order kept,
// before they wrap. Tests build lists with fewer bits to reach both limits.
//
// The heap is 4-ary: half as deep as a binary one, and the four children of
// an entry share one 64-byte cache line, so a level of a sift costs one
// miss at most once the heap outgrows the caches. A pop fills the top with
// the last leaf's entry, which belongs near the bottom, so the hole goes
// down to a leaf along the smaller children and the entry rises from
// there; a re-scheduled event does the same in a large heap, and in a small
// one goes down only as far as it must.
//
// The payloads live apart from the heap, so taking an event from a large
// list would miss on its slot: the slot of the event after it is fetched a
// whole event ahead (see take_next).
//
// Handles carry the slot's generation, which changes on every reuse, so a
// handle stays safe to ask about after its event ran.
#ifndef KESTROM_EVENT_LIST_HPP
#define KESTROM_EVENT_LIST_HPP

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace kestrom {

template <class Payload, int SlotBits = 24, int SeqBits = 64 - SlotBits>
class EventList {
  static_assert(SlotBits > 0 && SeqBits > 0 && SlotBits + SeqBits <= 64);

 public:
  struct Handle {
    uint32_t slot = 0;
    uint32_t generation = 0;  // 0 is never issued
  };

  static constexpr uint32_t kMaxPending = 1u << SlotBits;

  EventList() = default;
  EventList(const EventList&) = delete;
  EventList& operator=(const EventList&) = delete;
  ~EventList() { std::free(store_); }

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
    if (top_open_) {
      top_open_ = false;
      replace_top(e);
    } else {
      push(e);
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

  // Time of the next live event; the list must not be empty.
  double next_time() {
    settle();
    skip_cancelled_fifo();
    if (cancelled_ != 0) skip_cancelled();
    return fifo_first() ? now_ : heap_[0].time();
  }

  // Takes the next live event when it is not later than `limit`: the event
  // loop's one call per event.
  bool pop_until(double limit, double* time, Payload* payload) {
    if (live_ == 0) return false;
    settle();
    if (fifo_head_ < fifo_.size()) skip_cancelled_fifo();
    if (cancelled_ != 0) skip_cancelled();
    if (fifo_first() ? now_ > limit : heap_[0].time() > limit) return false;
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

 private:
  std::pair<double, Payload> take_next() {
    if (fifo_first()) {
      const uint32_t slot = fifo_[fifo_head_++];
      if (fifo_head_ == fifo_.size()) {
        fifo_.clear();
        fifo_head_ = 0;
      }
      return {now_, take(slot)};
    }
    const Entry top = heap_[0];
    const uint32_t slot = slot_of(top);
    // The event after this one is the smallest of the top's children, or
    // one this event schedules (whose slot is the one just freed, and hot):
    // once the slots outgrow the caches, start the child's slot miss now, a
    // whole event before it is read.
    if (size_ >= kPrefetchHeap) {
      __builtin_prefetch(&slots_[slot_of(heap_[smallest<true>(heap_, size_, 1)])], 1);
    }
    top_open_ = true;  // removed by the next schedule or settle
    now_ = top.time();
    return {now_, take(slot)};
  }

 public:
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

  Payload take(uint32_t slot) {
    Slot& s = slots_[slot];
    s.state = kFree;
    free_.push_back(slot);
    --live_;
    return std::move(s.payload);
  }

  // The FIFO goes first unless the heap holds an event that is not later.
  bool fifo_first() const {
    return fifo_head_ < fifo_.size() && (size_ == 0 || heap_[0].time() > now_);
  }

  // Drops the entry of the event last run, when no schedule took its place.
  void settle() {
    if (!top_open_) return;
    top_open_ = false;
    pop_top();
  }

  // The heap: size_ entries from heap_[0], children of i at 4i+1 .. 4i+4.
  // heap_ lies 3 entries past a 64-byte boundary, so each group of
  // children starts on one.
  void push(const Entry& e) {
    if (size_ == capacity_) grow();
    sift_up(size_++, e);
  }
  void pop_top() {
    if (--size_ != 0) sift_down(0, heap_[size_]);
  }
  void sift_up(size_t i, const Entry e) {
    Entry* const h = heap_;
    while (i > 0) {
      const size_t p = (i - 1) / 4;
      if (!before(e, h[p])) break;
      h[i] = h[p];
      i = p;
    }
    h[i] = e;
  }
  // The smallest of the children from c, of which there are at least one
  // and at most four before n. The sifts pass heap_ and size_ as locals:
  // the entries' stores could otherwise alias them and reload them at every
  // level.
  //
  // kSelect picks by selects, for a heap in the caches: which child is the
  // smallest is a coin toss, and each mispredicted branch costs more than
  // the loads. Beyond the caches, branches: a predicted one lets the next
  // level's loads start before these compares resolve, which matters more
  // than the odd misprediction.
  template <bool kSelect>
  static size_t smallest(const Entry* h, size_t n, size_t c) {
    size_t best = c;
    if (c + 3 < n) [[likely]] {
      if (kSelect) {
        Rank low = rank(h[c]);
#pragma GCC unroll 3
        for (size_t k = c + 1; k < c + 4; ++k) {
          const Rank r = rank(h[k]);
          const bool lt = r < low;
          best = lt ? k : best;
          low = lt ? r : low;
        }
      } else {
        if (before(h[c + 1], h[best])) best = c + 1;
        if (before(h[c + 2], h[best])) best = c + 2;
        if (before(h[c + 3], h[best])) best = c + 3;
      }
    } else {
      for (size_t k = c + 1; k < n; ++k) {
        if (before(h[k], h[best])) best = k;
      }
    }
    return best;
  }
  // The running event's entry gives its place to e. In a small heap, where
  // compares cost more than loads, e goes down only as far as it must: a new
  // event often comes soon (a link's next stage, a reply). In a large one
  // the hole goes to a leaf first, which saves a compare per level, and e
  // rises from there.
  void replace_top(const Entry e) {
    Entry* const h = heap_;
    const size_t n = size_;
    if (n >= kLargeHeap) return sift_down(0, e);
    size_t i = 0;
    for (size_t c = 1; c < n; c = 4 * i + 1) {
      const size_t best = smallest<true>(h, n, c);
      if (!before(h[best], e)) break;
      h[i] = h[best];
      i = best;
    }
    h[i] = e;
  }
  // Fills the hole at i with e, an entry from a leaf: the hole goes down to
  // a leaf along the smaller children, then e rises from there.
  void sift_down(size_t i, const Entry e) {
    if (size_ < kCachedHeap) return sift_down_by<true>(i, e);
    sift_down_by<false>(i, e);
  }
  template <bool kSelect>
  void sift_down_by(size_t i, const Entry e) {
    Entry* const h = heap_;
    const size_t n = size_;
    const size_t start = i;
    for (size_t c = 4 * i + 1; c < n; c = 4 * i + 1) {
      if (n >= kPrefetchHeap) {
        // The next level is one of four groups of children, 256 bytes in
        // a row: load them all while this level's compares run, so that a
        // level costs bandwidth rather than a miss in turn.
        for (size_t g = 4 * c + 1; g < n && g < 4 * c + 17; g += 4) __builtin_prefetch(h + g);
      }
      const size_t best = smallest<kSelect>(h, n, c);
      h[i] = h[best];
      i = best;
    }
    while (i > start) {
      const size_t p = (i - 1) / 4;
      if (!before(e, h[p])) break;
      h[i] = h[p];
      i = p;
    }
    h[i] = e;
  }
  void heapify() {
    if (size_ < 2) return;
    for (size_t i = (size_ - 2) / 4 + 1; i-- > 0;) sift_down(i, heap_[i]);
  }
  void grow() {
    const size_t cap = capacity_ == 0 ? 64 - 3 : 2 * (capacity_ + 3) - 3;
    const size_t bytes = (cap + 3) * sizeof(Entry);  // a multiple of 64
    void* p = std::aligned_alloc(64, bytes);
    if (p == nullptr) throw std::bad_alloc();
    Entry* h = static_cast<Entry*>(p) + 3;
    if (size_ != 0) std::memcpy(h, heap_, size_ * sizeof(Entry));
    std::free(store_);
    store_ = p;
    heap_ = h;
    capacity_ = cap;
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
    while (size_ != 0 && slots_[slot_of(heap_[0])].state == kCancelled) {
      uint32_t slot = slot_of(heap_[0]);
      pop_top();
      slots_[slot].state = kFree;
      free_.push_back(slot);
      --cancelled_;
    }
  }

  void compact() {
    settle();
    size_t out = 0;
    for (size_t i = 0; i < size_; ++i) {
      const Entry e = heap_[i];
      uint32_t slot = slot_of(e);
      if (slots_[slot].state == kCancelled) {
        slots_[slot].state = kFree;
        free_.push_back(slot);
      } else {
        heap_[out++] = e;
      }
    }
    size_ = out;
    heapify();
    cancelled_ = 0;
  }

  // Fresh sequence numbers 0.. for the pending entries, in their order (a
  // sorted array is a heap).
  void renumber() {
    settle();
    std::sort(heap_, heap_ + size_, before);
    uint64_t seq = 0;
    for (size_t i = 0; i < size_; ++i) heap_[i].key = (seq++ << kSlotBits) | slot_of(heap_[i]);
    next_seq_ = seq;
  }

  void* store_ = nullptr;  // 64-byte aligned; heap_ lies 3 entries into it
  Entry* heap_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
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
  size_t cancelled_ = 0;  // in the heap
};

}  // namespace kestrom

#endif  // KESTROM_EVENT_LIST_HPP
