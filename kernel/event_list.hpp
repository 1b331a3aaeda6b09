// The kernel's event list: a binary min-heap keyed by (time, scheduling
// sequence), over a slot table that holds the payloads. Events at equal
// times run in the order they were scheduled.
//
// Two shortcuts keep the common cases cheap:
// - an event for the current time (a packet sent "now") goes to a FIFO in
//   front of the heap and costs no sift. Every event in the heap at the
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
// A heap entry is 16 bytes: the time, and one word holding the sequence
// (high 40 bits) and the slot (low 24 bits). That bounds the pending events
// at 2^24 (schedule then fails); sequences are renumbered, order kept,
// before they wrap. Tests build lists with fewer bits to reach both limits.
// Handles carry the slot's generation, which changes on every reuse, so a
// handle stays safe to ask about after its event ran.
#ifndef KESTROM_EVENT_LIST_HPP
#define KESTROM_EVENT_LIST_HPP

#include <algorithm>
#include <cstdint>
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
    const Entry e{time, (next_seq_++ << kSlotBits) | slot};
    if (top_open_) {
      top_open_ = false;
      replace_top(e);
    } else {
      heap_.push_back(e);
      std::push_heap(heap_.begin(), heap_.end(), after);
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
    return fifo_first() ? now_ : heap_.front().time;
  }

  // Takes the next live event when it is not later than `limit`: the event
  // loop's one call per event.
  bool pop_until(double limit, double* time, Payload* payload) {
    if (live_ == 0) return false;
    settle();
    if (fifo_head_ < fifo_.size()) skip_cancelled_fifo();
    if (cancelled_ != 0) skip_cancelled();
    if ((fifo_first() ? now_ : heap_.front().time) > limit) return false;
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
    const Entry top = heap_.front();
    const uint32_t slot = slot_of(top);
    __builtin_prefetch(&slots_[slot]);  // the payload's miss overlaps the next work
    top_open_ = true;                   // removed by the next schedule or settle
    now_ = top.time;
    return {top.time, take(slot)};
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
  struct Slot {
    Payload payload{};
    uint32_t generation = 0;
    State state = kFree;
    bool in_fifo = false;
  };
  struct Entry {
    double time;
    uint64_t key;  // sequence << kSlotBits | slot
  };
  static constexpr int kSlotBits = SlotBits;
  static constexpr uint64_t kSeqLimit = SeqBits == 64 ? ~uint64_t{0} : uint64_t{1} << SeqBits;

  static uint32_t slot_of(const Entry& e) {
    return static_cast<uint32_t>(e.key & ((uint64_t{1} << kSlotBits) - 1));
  }
  // Heap order: the earliest (time, sequence) on top. A function object,
  // so that the heap algorithms inline it.
  struct After {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.time > b.time || (a.time == b.time && a.key > b.key);
    }
  };
  static constexpr After after{};

  Payload take(uint32_t slot) {
    Slot& s = slots_[slot];
    s.state = kFree;
    free_.push_back(slot);
    --live_;
    return std::move(s.payload);
  }

  // The FIFO goes first unless the heap holds an event that is not later.
  bool fifo_first() const {
    return fifo_head_ < fifo_.size() && (heap_.empty() || heap_.front().time > now_);
  }

  // Drops the entry of the event last run, when no schedule took its place.
  void settle() {
    if (!top_open_) return;
    top_open_ = false;
    std::pop_heap(heap_.begin(), heap_.end(), after);
    heap_.pop_back();
  }

  void replace_top(const Entry& e) {
    const size_t n = heap_.size();
    size_t i = 0;
    for (;;) {
      size_t c = 2 * i + 1;
      if (c >= n) break;
      if (c + 1 < n && after(heap_[c], heap_[c + 1])) ++c;
      if (!after(e, heap_[c])) break;
      heap_[i] = heap_[c];
      i = c;
    }
    heap_[i] = e;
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
    while (!heap_.empty() && slots_[slot_of(heap_.front())].state == kCancelled) {
      uint32_t slot = slot_of(heap_.front());
      std::pop_heap(heap_.begin(), heap_.end(), after);
      heap_.pop_back();
      slots_[slot].state = kFree;
      free_.push_back(slot);
      --cancelled_;
    }
  }

  void compact() {
    settle();
    size_t out = 0;
    for (const Entry& e : heap_) {
      uint32_t slot = slot_of(e);
      if (slots_[slot].state == kCancelled) {
        slots_[slot].state = kFree;
        free_.push_back(slot);
      } else {
        heap_[out++] = e;
      }
    }
    heap_.resize(out);
    std::make_heap(heap_.begin(), heap_.end(), after);
    cancelled_ = 0;
  }

  // Fresh sequence numbers 0.. for the pending entries, in their order.
  void renumber() {
    settle();
    std::sort(heap_.begin(), heap_.end(),
              [](const Entry& a, const Entry& b) { return After{}(b, a); });
    uint64_t seq = 0;
    for (Entry& e : heap_) e.key = (seq++ << kSlotBits) | slot_of(e);
    std::make_heap(heap_.begin(), heap_.end(), after);
    next_seq_ = seq;
  }

  std::vector<Entry> heap_;
  std::vector<uint32_t> fifo_;  // slots of events at now_, in scheduling order
  size_t fifo_head_ = 0;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  double now_ = 0;  // time of the event last taken
  bool top_open_ = false;
  uint64_t next_seq_ = 0;
  size_t live_ = 0;
  size_t cancelled_ = 0;  // in the heap
};

}  // namespace kestrom

#endif  // KESTROM_EVENT_LIST_HPP
