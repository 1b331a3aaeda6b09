// The kernel's event list: a 4-ary min-heap keyed by (time, scheduling
// sequence), over a slab of event records addressed by generation-checked
// handles. Events at equal times run in the order they were scheduled.
//
// Insertion and removal of the next event are O(log n). Cancellation is
// O(1): the record is marked and its heap entry skipped when it surfaces;
// the heap is compacted when cancelled entries outnumber live ones.
#ifndef KESTROM_EVENT_LIST_HPP
#define KESTROM_EVENT_LIST_HPP

#include <cstdint>
#include <utility>
#include <vector>

namespace kestrom {

template <class Payload>
class EventList {
 public:
  struct Handle {
    uint32_t slot = 0;
    uint32_t generation = 0;  // 0 is never issued
  };

  Handle schedule(double time, const Payload& payload) {
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      slot = static_cast<uint32_t>(recs_.size());
      recs_.push_back(Rec{});
    }
    Rec& r = recs_[slot];
    r.payload = payload;
    r.state = kPending;
    r.time = time;
    push_heap_entry(Entry{time, next_seq_++, slot});
    ++live_;
    return Handle{slot, r.generation};
  }

  bool valid(Handle h) const {
    return h.generation != 0 && h.slot < recs_.size() && recs_[h.slot].generation == h.generation &&
           recs_[h.slot].state == kPending;
  }

  bool cancel(Handle h) {
    if (!valid(h)) return false;
    recs_[h.slot].state = kCancelled;
    --live_;
    ++cancelled_;
    if (cancelled_ > 1024 && cancelled_ > live_) compact();
    return true;
  }

  bool empty() const { return live_ == 0; }
  size_t size() const { return live_; }

  // Time of the next live event; the list must not be empty.
  double next_time() {
    skip_cancelled();
    return heap_[0].time;
  }

  // Removes the next live event; the list must not be empty.
  std::pair<double, Payload> pop() {
    skip_cancelled();
    Entry top = heap_[0];
    pop_heap_entry();
    Rec& r = recs_[top.slot];
    std::pair<double, Payload> out{top.time, std::move(r.payload)};
    release(top.slot);
    --live_;
    return out;
  }

  // Visits every live payload (for clean-up at the end of a run).
  template <class F>
  void for_each_live(F&& f) {
    for (Rec& r : recs_) {
      if (r.state == kPending) f(r.payload);
    }
  }

  void clear() {
    heap_.clear();
    for (uint32_t i = 0; i < recs_.size(); ++i) {
      if (recs_[i].state != kFree) release(i);
    }
    live_ = 0;
    cancelled_ = 0;
  }

 private:
  enum State : uint8_t { kFree = 0, kPending = 1, kCancelled = 2 };
  struct Rec {
    Payload payload{};
    double time = 0;
    uint32_t generation = 1;
    State state = kFree;
  };
  struct Entry {
    double time;
    uint64_t seq;
    uint32_t slot;
  };
  static bool before(const Entry& a, const Entry& b) {
    return a.time < b.time || (a.time == b.time && a.seq < b.seq);
  }

  void release(uint32_t slot) {
    Rec& r = recs_[slot];
    r.state = kFree;
    if (++r.generation == 0) r.generation = 1;
    free_.push_back(slot);
  }

  void skip_cancelled() {
    while (recs_[heap_[0].slot].state == kCancelled) {
      uint32_t slot = heap_[0].slot;
      pop_heap_entry();
      release(slot);
      --cancelled_;
    }
  }

  void push_heap_entry(Entry e) {
    size_t i = heap_.size();
    heap_.push_back(e);
    while (i > 0) {
      size_t parent = (i - 1) / 4;
      if (!before(e, heap_[parent])) break;
      heap_[i] = heap_[parent];
      i = parent;
    }
    heap_[i] = e;
  }

  void pop_heap_entry() {
    Entry last = heap_.back();
    heap_.pop_back();
    size_t n = heap_.size();
    if (n == 0) return;
    size_t i = 0;
    for (;;) {
      size_t c = 4 * i + 1;
      if (c >= n) break;
      size_t best = c;
      size_t end = c + 4 < n ? c + 4 : n;
      for (size_t k = c + 1; k < end; ++k) {
        if (before(heap_[k], heap_[best])) best = k;
      }
      if (!before(heap_[best], last)) break;
      heap_[i] = heap_[best];
      i = best;
    }
    heap_[i] = last;
  }

  void compact() {
    std::vector<Entry> keep;
    keep.reserve(live_);
    for (const Entry& e : heap_) {
      if (recs_[e.slot].state == kCancelled) {
        release(e.slot);
      } else {
        keep.push_back(e);
      }
    }
    heap_.clear();
    for (const Entry& e : keep) push_heap_entry(e);
    cancelled_ = 0;
  }

  std::vector<Entry> heap_;
  std::vector<Rec> recs_;
  std::vector<uint32_t> free_;
  uint64_t next_seq_ = 0;
  size_t live_ = 0;
  size_t cancelled_ = 0;
};

}  // namespace kestrom

#endif  // KESTROM_EVENT_LIST_HPP
