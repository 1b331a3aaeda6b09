// The event list's slot table: the payloads of pending events, apart from
// their entries in the order (so a sift moves 16 bytes, not the payload),
// each slot with a generation that changes on every reuse, so that a
// handle stays safe to ask about after its event ran.
#ifndef KESTROM_EVENTS_SLOT_TABLE_HPP
#define KESTROM_EVENTS_SLOT_TABLE_HPP

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "events/entry.hpp"

namespace kestrom {

template <class Payload, int SlotBits>
class SlotTable {
 public:
  static constexpr int kSlotBits = SlotBits;
  static constexpr uint32_t kMaxSlots = 1u << SlotBits;

  enum State : uint8_t { kFree = 0, kPending = 1, kCancelled = 2 };
  // Aligned so that a slot of 32 bytes or less never straddles two cache
  // lines.
  struct alignas(32) Slot {
    Payload payload{};
    uint32_t generation = 0;  // 0 is never issued
    State state = kFree;
    bool in_fifo = false;
  };

  static uint32_t slot_of(const EventEntry& e) {
    return static_cast<uint32_t>(e.key & ((uint64_t{1} << kSlotBits) - 1));
  }

  // A free slot, pending with a new generation, or false when kMaxSlots
  // are in use.
  bool acquire(uint32_t* slot) {
    if (!free_.empty()) {
      *slot = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() >= kMaxSlots) return false;
      *slot = static_cast<uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    Slot& s = slots_[*slot];
    if (++s.generation == 0) s.generation = 1;
    s.state = kPending;
    return true;
  }
  // The slot back to the free list.
  void release(uint32_t slot) {
    slots_[slot].state = kFree;
    free_.push_back(slot);
  }
  // The payload of a slot whose event is taken; the slot is free.
  Payload take(uint32_t slot) {
    Slot& s = slots_[slot];
    s.state = kFree;
    free_.push_back(slot);
    return std::move(s.payload);
  }

  Slot& operator[](uint32_t slot) { return slots_[slot]; }
  const Slot& operator[](uint32_t slot) const { return slots_[slot]; }
  bool cancelled(uint32_t slot) const { return slots_[slot].state == kCancelled; }
  bool pending(uint32_t slot, uint32_t generation) const {
    return generation != 0 && slot < slots_.size() && slots_[slot].generation == generation &&
           slots_[slot].state == kPending;
  }
  // Starts the miss on a slot whose event comes soon.
  void prefetch(uint32_t slot) const { __builtin_prefetch(&slots_[slot], 1); }

  // Every slot in use, cancelled or not.
  template <class F>
  void for_each_used(F&& f) {
    for (Slot& s : slots_) {
      if (s.state != kFree) f(s.payload);
    }
  }

 private:
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
};

}  // namespace kestrom

#endif  // KESTROM_EVENTS_SLOT_TABLE_HPP
