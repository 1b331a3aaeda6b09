#include "text/number_text.hpp"

#include <fmt/format.h>

namespace ksrun {

std::string grouped(uint64_t n) {
  // Appended, not inserted: g++ 12 warns of a false overlap in
  // std::string::insert here.
  std::string digits = std::to_string(n);
  std::string s;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

std::string number_text(double v) {
  if (v == 0) return "0";
  return fmt::format("{:.6g}", v);
}

std::string fingerprint_text(uint64_t fp) {
  return fmt::format("{:016x}", fp);
}

}  // namespace ksrun
