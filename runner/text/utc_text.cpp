/*
 * Formats the system clock in UTC, to whole seconds; gmtime_r fills a local tm.
 */
#include "text/utc_text.hpp"

#include <ctime>

namespace ksrun {

std::string utc_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace ksrun
