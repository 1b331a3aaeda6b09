// Times and seeds as a scenario and the command line write them.
#ifndef KESTROM_RUNNER_UNITS_HPP
#define KESTROM_RUNNER_UNITS_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ksrun {

// "10", "2.5s", "500 ms", "3 min", "1h": seconds, or nothing. A number
// that its unit takes past the largest double gives infinity, for the
// caller to refuse.
std::optional<double> parse_seconds(std::string_view text);
// The units parse_seconds takes, "s, sec, ms, ...", for messages.
std::string time_unit_names();

// The largest seed, in the scenario and on the command line alike: the
// result file holds it as a signed 64-bit integer.
constexpr uint64_t kMaxSeed = 9223372036854775807u;
// A seed written in decimal digits, 0 to kMaxSeed; nothing otherwise.
std::optional<uint64_t> parse_seed(std::string_view text);

// A run's memory limit as written: a size ("2 GiB", "512 MB", "64 kB",
// bytes as an integer), a share of the machine's memory ("25%"), or
// "none".
struct MemoryLimit {
  enum Kind { kBytes, kShare, kNone } kind = kShare;
  double value = 0;  // bytes, or the share from 0 to 1
};
std::optional<MemoryLimit> parse_memory_limit(std::string_view text);

}  // namespace ksrun

#endif
