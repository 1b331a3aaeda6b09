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

struct Event {
  uint8_t type = 0;  // interrupt type, or kEventClient
  int32_t module = -1;
  int32_t arg = 0;  // stream or code
  Packet* pk = nullptr;
  EventClient* client = nullptr;
};

}  // namespace kestrom

#endif  // KESTROM_EVENT_HPP
