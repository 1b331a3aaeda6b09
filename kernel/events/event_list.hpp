// The kernel's event list: events ordered by (time, scheduling sequence),
// over a slot table that holds the payloads (events/slot_table.hpp). Events
// at equal times run in the order they were scheduled.
//
// Up to 512 pending events the list is one 4-ary min-heap
// (events/heap.hpp); past that it turns into a calendar of days
// (events/calendar.hpp), whose current day sits in the same heap. Both
// take events in exactly the same order. The hold model through the frame
// measured the calendar faster from some 600 pending events on (a heap of
// 1,200 entries, 19 KiB, is already slower than days of ten), and the
// same at 300 (bench/README.md).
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
// An entry (events/entry.hpp) holds the sequence in its high 40 bits and
// the slot in its low 24. That bounds the pending events at 2^24 (schedule
// then fails); sequences are renumbered, order kept, before they wrap.
// Tests build lists with fewer bits to reach both limits, and with a
// smaller calendar threshold to reach the calendar with few events.
//
// The payloads live apart from the entries, so taking an event from a large
// list would miss on its slot: in a large heap the slot of the event after
// it is fetched a whole event ahead (see take_next); in the calendar, the
// slots of a whole day are fetched when the day is loaded.
#ifndef KESTROM_EVENT_LIST_HPP
#define KESTROM_EVENT_LIST_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "events/calendar.hpp"
#include "events/entry.hpp"
#include "events/heap.hpp"
#include "events/slot_table.hpp"

namespace kestrom {

template <class Payload, int SlotBits = 24, int SeqBits = 64 - SlotBits, int CalendarBits = 9,
          int PerDay = 128>
class EventList {
  static_assert(SlotBits > 0 && SeqBits > 0 && SlotBits + SeqBits <= 64);

 public:
  struct Handle {
    uint32_t slot = 0;
    uint32_t generation = 0;  // 0 is never issued
  };

  static constexpr uint32_t kMaxPending = SlotTable<Payload, SlotBits>::kMaxSlots;

  EventList() = default;
  EventList(const EventList&) = delete;
  EventList& operator=(const EventList&) = delete;

  // An invalid handle (generation 0) when kMaxPending events are pending.
  Handle schedule(double time, const Payload& payload) {
    uint32_t slot;
    if (!slots_.acquire(&slot)) return Handle{};
    typename Slots::Slot& s = slots_[slot];
    s.payload = payload;
    ++live_;
    if (time == now_) {
      s.in_fifo = true;
      fifo_.push_back(slot);
      return Handle{slot, s.generation};
    }
    s.in_fifo = false;
    if (next_seq_ == kSeqLimit) renumber();
    const Entry e{Entry::order_of(time), (next_seq_++ << kSlotBits) | slot};
    if (calendar_.active()) {
      schedule_in_calendar(e, time);
    } else if (top_open_) {
      top_open_ = false;
      near_.replace_top(e);
    } else {
      push_in_heap(e);
    }
    return Handle{slot, s.generation};
  }

  bool valid(Handle h) const { return slots_.pending(h.slot, h.generation); }

  bool cancel(Handle h) {
    if (!valid(h)) return false;
    typename Slots::Slot& s = slots_[h.slot];
    s.state = Slots::kCancelled;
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
  bool uses_calendar() const { return calendar_.active(); }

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
    slots_.for_each_used(f);
  }

 private:
  using Slots = SlotTable<Payload, SlotBits>;
  using Entry = EventEntry;
  static constexpr int kSlotBits = SlotBits;
  static constexpr uint64_t kSeqLimit = SeqBits == 64 ? ~uint64_t{0} : uint64_t{1} << SeqBits;
  static uint32_t slot_of(const Entry& e) { return Slots::slot_of(e); }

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
    if (near_.size >= EventHeap::kPrefetchHeap) {
      slots_.prefetch(slot_of(near_.h[EventHeap::smallest<true>(near_.h, near_.size, 1)]));
    }
    top_open_ = true;  // removed by the next schedule or settle
    now_ = top.time();
    return {now_, take(slot)};
  }

  Payload take(uint32_t slot) {
    --live_;
    return slots_.take(slot);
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
    if (near_.size == 0 && calendar_.active()) [[unlikely]]
      calendar_.refill();
  }

  // A push while the list is one heap; a heap that would outgrow the
  // threshold turns into the calendar instead.
  [[gnu::always_inline]] void push_in_heap(const Entry& e) {
    if (near_.full()) [[unlikely]] {
      if (near_.capacity + 3 >= calendar_.switch_at()) return calendar_.switch_with(e);
      near_.reserve(near_.size + 1);
    }
    near_.sift_up(near_.size++, e);
  }

  void skip_cancelled_fifo() {
    while (fifo_head_ < fifo_.size() && slots_.cancelled(fifo_[fifo_head_])) {
      slots_.release(fifo_[fifo_head_++]);
    }
    if (fifo_head_ == fifo_.size() && fifo_head_ != 0) {
      fifo_.clear();
      fifo_head_ = 0;
    }
  }

  void skip_cancelled() {
    while (near_.size != 0 && slots_.cancelled(slot_of(near_.top()))) {
      uint32_t slot = slot_of(near_.top());
      pop_near();
      slots_.release(slot);
      --cancelled_;
    }
  }

  [[gnu::noinline]] void compact() {
    settle();
    if (calendar_.active()) {
      calendar_.gather();
      std::vector<Entry>& scratch = calendar_.scratch();
      size_t out = 0;
      for (const Entry& e : scratch) {
        const uint32_t slot = slot_of(e);
        if (slots_.cancelled(slot)) {
          slots_.release(slot);
        } else {
          scratch[out++] = e;
        }
      }
      scratch.resize(out);
      cancelled_ = 0;
      calendar_.build(true);
      return;
    }
    size_t out = 0;
    for (size_t i = 0; i < near_.size; ++i) {
      const Entry e = near_.h[i];
      uint32_t slot = slot_of(e);
      if (slots_.cancelled(slot)) {
        slots_.release(slot);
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
    if (calendar_.active()) {
      calendar_.gather();
      std::vector<Entry>& scratch = calendar_.scratch();
      std::sort(scratch.begin(), scratch.end(), Entry::before);
      uint64_t seq = 0;
      for (Entry& e : scratch) e.key = (seq++ << kSlotBits) | slot_of(e);
      next_seq_ = seq;
      calendar_.build(true);
      return;
    }
    std::sort(near_.h, near_.h + near_.size, Entry::before);
    uint64_t seq = 0;
    for (size_t i = 0; i < near_.size; ++i) {
      near_.h[i].key = (seq++ << kSlotBits) | slot_of(near_.h[i]);
    }
    next_seq_ = seq;
  }

  void schedule_in_calendar(const Entry& e, double time) {
    if (calendar_.in_near(time)) {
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
    if (!calendar_.active()) return push_in_heap(e);
    calendar_.schedule_later(e, time);
  }

  EventHeap near_;              // the whole list's entries, or in the calendar those up to day_
  std::vector<uint32_t> fifo_;  // slots of events at now_, in scheduling order
  size_t fifo_head_ = 0;
  Slots slots_;
  // Time of the event last taken. Before the first, no time is "now": an
  // event scheduled then at any time, however early, goes to the heap.
  double now_ = -std::numeric_limits<double>::infinity();
  bool top_open_ = false;
  uint64_t next_seq_ = 0;
  size_t live_ = 0;
  size_t cancelled_ = 0;  // outside the FIFO

  Calendar<Slots, CalendarBits, PerDay> calendar_{near_, slots_};
};

}  // namespace kestrom

#endif  // KESTROM_EVENT_LIST_HPP
