#include "scenario/units.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "text/number_text.hpp"

namespace ksrun {

namespace {

// A unit is `times` * 10^`exp` seconds.
struct TimeUnit {
  const char* name;
  int64_t times;
  int exp;
};
constexpr TimeUnit kTimeUnits[] = {{"s", 1, 0},   {"sec", 1, 0},  {"ms", 1, -3},
                                   {"us", 1, -6}, {"min", 60, 0}, {"h", 3600, 0}};

}  // namespace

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
  if (unit.empty()) return v;
  for (const TimeUnit& u : kTimeUnits) {
    // In decimals: 0.9 ms is 0.0009 s, where a product with 1e-3 is not.
    if (unit == u.name) return decimal_scaled(v, u.times, u.exp);
  }
  return std::nullopt;
}

std::string time_unit_names() {
  std::string names;
  for (const TimeUnit& u : kTimeUnits) names += (names.empty() ? "" : ", ") + std::string(u.name);
  return names;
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

std::optional<MemoryLimit> parse_memory_limit(std::string_view text) {
  std::string s(text);
  if (s == "none") return MemoryLimit{MemoryLimit::kNone, 0};
  const char* begin = s.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(begin, &end);
  if (end == begin || errno != 0 || !std::isfinite(v) || !(v > 0)) return std::nullopt;
  std::string unit(end);
  unit.erase(0, unit.find_first_not_of(" \t"));
  if (unit == "%") {
    if (v > 100) return std::nullopt;
    return MemoryLimit{MemoryLimit::kShare, v / 100};
  }
  constexpr struct {
    const char* name;
    double bytes;
  } kSizeUnits[] = {{"", 1},         {"B", 1},       {"kB", 1e3},     {"MB", 1e6},
                    {"GB", 1e9},     {"TB", 1e12},   {"KiB", 0x1p10}, {"MiB", 0x1p20},
                    {"GiB", 0x1p30}, {"TiB", 0x1p40}};
  for (const auto& u : kSizeUnits) {
    if (unit != u.name) continue;
    const double bytes = std::floor(v * u.bytes);
    if (bytes < 1 || bytes > 9.2e18) return std::nullopt;
    return MemoryLimit{MemoryLimit::kBytes, bytes};
  }
  return std::nullopt;
}

}  // namespace ksrun
