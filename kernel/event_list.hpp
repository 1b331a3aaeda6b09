// The kernel's event list: a binary min-heap keyed by (time, scheduling
// sequence), over a slot table that holds the payloads. Events at equal
// times run in the order they were scheduled.
//
// Insertion and removal of the next event are O(log n); cancellation is
// O(1): the slot is marked and its heap entry skipped when it surfaces; the
// heap is compacted when cancelled entries outnumber live ones.
//
// A heap entry is 16 bytes: the time, and one word holding the sequence
// (high 40 bits) and the slot (low 24 bits). That bounds the pending events
// at 2^24 (schedule then fails); sequences are renumbered, order kept,
// before they wrap. Tests build lists with fewer bits to reach both limits. Handles carry the
// slot's generation, which changes on every reuse, so a handle stays safe to ask about after its
// event ran.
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
    if (next_seq_ == kSeqLimit) renumber();
    heap_.push_back(Entry{time, (next_seq_++ << kSlotBits) | slot});
    std::push_heap(heap_.begin(), heap_.end(), after);
    ++live_;
    return Handle{slot, s.generation};
  }

  bool valid(Handle h) const {
    return h.generation != 0 && h.slot < slots_.size() &&
           slots_[h.slot].generation == h.generation && slots_[h.slot].state == kPending;
  }

  bool cancel(Handle h) {
    if (!valid(h)) return false;
    slots_[h.slot].state = kCancelled;
    --live_;
    ++cancelled_;
    if (cancelled_ > 1024 && cancelled_ > live_) compact();
    return true;
  }

  bool empty() const { return live_ == 0; }
  size_t size() const { return live_; }

  // Time of the next live event; the list must not be empty.
  double next_time() {
    if (cancelled_ != 0) skip_cancelled();
    return heap_.front().time;
  }

  // Removes the next live event; the list must not be empty.
  std::pair<double, Payload> pop() {
    if (cancelled_ != 0) skip_cancelled();
    const Entry top = heap_.front();
    const uint32_t slot = slot_of(top);
    __builtin_prefetch(&slots_[slot]);  // the payload's miss overlaps the sift
    std::pop_heap(heap_.begin(), heap_.end(), after);
    heap_.pop_back();
    Slot& s = slots_[slot];
    s.state = kFree;
    free_.push_back(slot);
    --live_;
    return {top.time, std::move(s.payload)};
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
  struct Slot {
    Payload payload{};
    uint32_t generation = 0;
    State state = kFree;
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
    std::sort(heap_.begin(), heap_.end(),
              [](const Entry& a, const Entry& b) { return After{}(b, a); });
    uint64_t seq = 0;
    for (Entry& e : heap_) e.key = (seq++ << kSlotBits) | slot_of(e);
    std::make_heap(heap_.begin(), heap_.end(), after);
    next_seq_ = seq;
  }

  std::vector<Entry> heap_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  uint64_t next_seq_ = 0;
  size_t live_ = 0;
  size_t cancelled_ = 0;
};

}  // namespace kestrom

#endif  // KESTROM_EVENT_LIST_HPP
