// Quantities and seeds as a scenario and the command line write them: a
// number in the unit the model reads, or a number with a unit of its kind
// ("500 ms", "64 kbps", "1500 B", "3.5 km"), converted to that unit.
#ifndef KESTROM_RUNNER_UNITS_HPP
#define KESTROM_RUNNER_UNITS_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ksrun {

// The kinds of quantity that take a unit, each read in one base unit:
// seconds, bits, bits/sec, metres, metres/sec.
enum class Quantity { kTime, kSize, kRate, kLength, kSpeed };

// The kind a model's declared unit names ("seconds", "bits", "bits/sec",
// "metres", "metres/sec"), or none: an attribute in another unit takes
// numbers alone.
std::optional<Quantity> quantity_of_unit(std::string_view declared_unit);
// "time", "size", "rate", "length", "speed".
const char* quantity_name(Quantity q);
// The units of a kind, for messages and the docs: "s, sec, ms, ...".
std::string unit_names(Quantity q);
// Two texts of the kind with units, for messages and the docs: "\"500
// ms\", \"2 min\"".
std::string unit_examples(Quantity q);
// What a setting of that kind may be: "a rate in bits/sec (a number, or a
// text such as ...)".
std::string quantity_expected(Quantity q);

// The number a text starts with, as written, and the text after it, both
// trimmed; nothing when it starts with no finite number.
struct NumberAndUnit {
  double number = 0;
  std::string number_text;
  std::string unit;
};
std::optional<NumberAndUnit> split_number(std::string_view text);

// A text read as a quantity of one kind.
struct QuantityText {
  enum Status {
    kOk,         // value holds it in the base unit
    kNoNumber,   // the text does not start with a finite number
    kBadUnit,    // a number, then a text that is no unit of the kind
    kNotFinite,  // a number that its unit takes past the largest double
  };
  Status status = kNoNumber;
  double value = 0;         // kOk; infinity for kNotFinite
  bool unit_given = false;  // kOk: a unit followed the number
  std::string number;       // the number as written, before the unit
  std::string unit;         // the unit as written
  std::string error;        // kBadUnit, kNotFinite: why, in words
};
QuantityText read_quantity(std::string_view text, Quantity q);

// "10", "2.5s", "500 ms", "3 min", "1h": seconds, or nothing. A number
// that its unit takes past the largest double gives infinity, for the
// caller to refuse.
std::optional<double> parse_seconds(std::string_view text);

// The largest seed, in the scenario and on the command line alike: the
// result file holds it as a signed 64-bit integer.
constexpr uint64_t kMaxSeed = 9223372036854775807u;
// A seed written in decimal digits, 0 to kMaxSeed; nothing otherwise.
std::optional<uint64_t> parse_seed(std::string_view text);

// A run's memory limit as written: a size ("2 GiB", "512 MB", "64 kB",
// bytes as a number alone), a share of the machine's memory ("25%"), or
// "none".
struct MemoryLimit {
  enum Kind { kBytes, kShare, kNone } kind = kShare;
  double value = 0;  // bytes, or the share from 0 to 1
};
std::optional<MemoryLimit> parse_memory_limit(std::string_view text);

}  // namespace ksrun

#endif
