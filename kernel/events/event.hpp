// What the kernel's event list holds: an interrupt for a process, or an
// event of a kernel part (a link direction, say) that handles its own.
#ifndef KESTROM_EVENT_HPP
#define KESTROM_EVENT_HPP

#include <cstdint>

#include "kestrom.h"

namespace kestrom {

class Kernel;
struct Event;

struct EventClient {
  virtual ~EventClient() = default;
  virtual void fire(Kernel& k, const Event& ev) = 0;
};

constexpr uint8_t kEventClient = 100;  // Event::type for EventClient events

// 24 bytes, so that a slot of the event list, with its generation and
// state, fills 32: a process's events name a module, a kernel part's name
// the part, never both.
struct Event {
  Packet* pk = nullptr;
  union {
    int32_t module;       // the process's, for an interrupt
    EventClient* client;  // for kEventClient
  };
  int32_t arg = 0;   // stream or code
  uint8_t type = 0;  // interrupt type, or kEventClient

  Event() : client(nullptr) {}
  Event(uint8_t t, int32_t m, int32_t a, Packet* p) : pk(p), module(m), arg(a), type(t) {}
  Event(EventClient* c, int32_t a, Packet* p) : pk(p), client(c), arg(a), type(kEventClient) {}
  // The module, or -1 for a kernel part's event.
  int32_t module_or_none() const { return type == kEventClient ? -1 : module; }
};
static_assert(sizeof(Event) == 24);

}  // namespace kestrom

#endif  // KESTROM_EVENT_HPP
