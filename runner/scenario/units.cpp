#include "scenario/units.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

namespace ksrun {

std::optional<double> parse_seconds(std::string_view text) {
  std::string s(text);
  const char* begin = s.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(begin, &end);
  if (end == begin || errno != 0 || !std::isfinite(v)) return std::nullopt;
  std::string unit(end);
  unit.erase(0, unit.find_first_not_of(" \t"));
  unit.erase(unit.find_last_not_of(" \t") + 1);
  static const std::map<std::string, double> kUnits = {
      {"", 1}, {"s", 1}, {"sec", 1}, {"ms", 1e-3}, {"us", 1e-6}, {"min", 60}, {"h", 3600}};
  auto it = kUnits.find(unit);
  if (it == kUnits.end()) return std::nullopt;
  return v * it->second;
}

std::optional<uint64_t> parse_seed(std::string_view text) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != text.npos) {
    return std::nullopt;
  }
  uint64_t v = 0;
  for (char c : text) v = v * 10 + static_cast<uint64_t>(c - '0');
  if (v > kMaxSeed) return std::nullopt;
  return v;
}

}  // namespace ksrun
