// Numbers as the runner prints and records them.
#ifndef KESTROM_RUNNER_NUMBER_TEXT_HPP
#define KESTROM_RUNNER_NUMBER_TEXT_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ksrun {

// 979990 as "979,990".
std::string grouped(uint64_t n);

// Six significant digits, and 0 as "0": for people to read (the report,
// the status line), never for a model or the result file.
std::string number_text(double v);

// The shortest text that reads back as exactly `v` ("0.1", "2.000001",
// "1e+20", "inf"): for what a model or the result file is given.
std::string exact_text(double v);

// The points of a range, worked in the decimals its numbers are written in
// (their shortest texts), so that 0.1 + 2 * 0.1 is 0.3, not
// 0.30000000000000004; as exact_text of the double nearest that decimal.
// Where the decimal needs more digits than a double holds (1/3), the
// double arithmetic's result.
// from + i * step:
std::string step_point_text(double from, double step, int64_t i);
// from + (to - from) * i / n, for i from 0 to n:
std::string share_point_text(double from, double to, int64_t i, int64_t n);

// v * times * 10^exp, worked on v's shortest decimal: "0.1 us" gives the
// double nearest 1e-7, where 0.1 / 1e6 does not. Infinity past the largest
// double.
double decimal_scaled(double v, int64_t times, int exp);

// A run's fingerprint as sixteen hex digits.
std::string fingerprint_text(uint64_t fp);
// An expected fingerprint as written (sixteen hex digits, either case) in
// the form fingerprint_text prints; none when it is not one.
std::optional<std::string> fingerprint_form(std::string_view text);

}  // namespace ksrun

#endif
