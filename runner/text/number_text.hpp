// Numbers as the runner prints and records them.
#ifndef KESTROM_RUNNER_NUMBER_TEXT_HPP
#define KESTROM_RUNNER_NUMBER_TEXT_HPP

#include <cstdint>
#include <string>

namespace ksrun {

// 979990 as "979,990".
std::string grouped(uint64_t n);

// Six significant digits, and 0 as "0".
std::string number_text(double v);

// A run's fingerprint as sixteen hex digits.
std::string fingerprint_text(uint64_t fp);

}  // namespace ksrun

#endif
