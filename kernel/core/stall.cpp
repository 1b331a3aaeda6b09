// The stall watch's verdict (stall.hpp).
#include "core/kernel.hpp"

namespace kestrom {

// Below the limit a call only starts the noting of schedulers, which schedule() then does. With
// the default limit of 10,000,000 that begins at 9,999,000 events; at the limit the names are
// reported.
void Kernel::watch_stall() {
  if (stall.events < stall.limit) {
    stall.watching = true;
    return;
  }
  std::string names;
  for (int m : stall.schedulers) {
    std::string name = m >= 0 ? modules[static_cast<size_t>(m)].name : "the kernel (a link)";
    names += (names.empty() ? "" : ", ") + name;
  }
  model_error("no progress in simulated time: " + std::to_string(stall.events) +
              " events in a row at time " + format_time(now) +
              "; the modules scheduling at that instant: " + (names.empty() ? "none" : names));
  stall.watching = false;
}

}  // namespace kestrom
