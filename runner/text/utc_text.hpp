// The wall-clock time as the result file keeps it: "2027-01-04T15:09:49Z".
#ifndef KESTROM_RUNNER_UTC_TEXT_HPP
#define KESTROM_RUNNER_UTC_TEXT_HPP

#include <string>

namespace ksrun {

std::string utc_now();

}  // namespace ksrun

#endif
