/*
 * Reads texts such as "2.5 min" into a number in the base unit of a kind of quantity, and words
 * the errors when that fails. split_number cuts the leading number from the unit, units_of holds
 * the table of units for a kind, and read_quantity joins the two into a value with a status.
 * parse_seconds and parse_memory_limit build on that result, while parse_seed reads its digits by
 * itself. Unit names must match in case, as b and B differ by a factor of eight; case is ignored
 * just to suggest a spelling.
 */
#include "scenario/units.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/number_text.hpp"
#include "text/suggest.hpp"

namespace ksrun {

namespace {

// A unit is `times` * 10^`exp` / `per` of its kind's base unit.
struct Unit {
  std::string name;
  int64_t times;
  // Kept apart from `times` so that read_quantity can shift the decimal point instead of
  // multiplying by an inexact 1e-3.
  int exp;
  // For units that are no whole multiple: km/h is 1000 / 3600, so 36 km/h gives 36000 / 3600 = 10
  // m/s.
  int64_t per = 1;
};

// The kinds read_quantity searches for a unit given to the wrong quantity. A kind left out here
// would lose that message.
constexpr Quantity kKinds[] = {Quantity::kTime, Quantity::kSize, Quantity::kRate, Quantity::kLength,
                               Quantity::kSpeed};

// SI and binary prefixes of sizes and rates.
const std::vector<Unit>& prefixes() {
  // The empty prefix keeps the bare units in what prefixed() returns. Ti needs the 64-bit 1, as
  // shifting an int by 40 is undefined.
  static const std::vector<Unit> p = {
      {"", 1, 0},         {"k", 1, 3},        {"M", 1, 6},
      {"G", 1, 9},        {"T", 1, 12},       {"Ki", 1024, 0},
      {"Mi", 1 << 20, 0}, {"Gi", 1 << 30, 0}, {"Ti", int64_t{1} << 40, 0}};
  return p;
}

// Every prefix before every one of `bases`.
std::vector<Unit> prefixed(const std::vector<Unit>& bases) {
  std::vector<Unit> out;
  for (const Unit& p : prefixes()) {
    // The base's own `exp` and `per` are not carried over, so bases must have 0 and 1 there. "k"
    // with "B" gives 8 * 10^3 bits, "Ki" with "B" gives 1024 * 8 = 8192.
    for (const Unit& b : bases) out.push_back({p.name + b.name, p.times * b.times, p.exp, 1});
  }
  return out;
}

const std::vector<Unit>& size_bases() {
  static const std::vector<Unit> b = {{"b", 1, 0}, {"bit", 1, 0},  {"bits", 1, 0},
                                      {"B", 8, 0}, {"byte", 8, 0}, {"bytes", 8, 0}};
  return b;
}

// The tables are built once, on the first call, and stay for the life of the program, so the
// pointers find_unit returns into them remain valid.
const std::vector<Unit>& units_of(Quantity q) {
  static const std::vector<Unit> time = {{"s", 1, 0},    {"sec", 1, 0}, {"seconds", 1, 0},
                                         {"ms", 1, -3},  {"us", 1, -6}, {"ns", 1, -9},
                                         {"min", 60, 0}, {"h", 3600, 0}};
  static const std::vector<Unit> size = prefixed(size_bases());
  static const std::vector<Unit> rate = [] {
    std::vector<Unit> bases = {{"bps", 1, 0}, {"Bps", 8, 0}};
    // Each size unit becomes two rates, such as B/s and B/sec, and keeps its factor of 8 where it
    // counts bytes.
    for (const Unit& b : size_bases()) {
      for (const char* per : {"/s", "/sec"}) bases.push_back({b.name + per, b.times, 0});
    }
    return prefixed(bases);
  }();
  static const std::vector<Unit> length = {{"m", 1, 0}, {"km", 1, 3}, {"metres", 1, 0}};
  static const std::vector<Unit> speed = {
      {"m/s", 1, 0}, {"km/s", 1, 3}, {"km/h", 1000, 0, 3600}, {"metres/sec", 1, 0}};
  switch (q) {
    case Quantity::kTime:
      return time;
    case Quantity::kSize:
      return size;
    case Quantity::kRate:
      return rate;
    case Quantity::kLength:
      return length;
    case Quantity::kSpeed:
      return speed;
  }
  return time;
}

const Unit* find_unit(Quantity q, const std::string& name) {
  for (const Unit& u : units_of(q)) {
    if (u.name == name) return &u;
  }
  return nullptr;
}

bool fold_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string trimmed(std::string s) {
  // A text of blanks alone is emptied here; the next line then finds npos, and npos + 1 wraps to
  // 0, which is harmless on an empty text.
  s.erase(0, s.find_first_not_of(" \t"));
  s.erase(s.find_last_not_of(" \t") + 1);
  return s;
}

// Two words of the same letters in another order give the same result: "kpbs" and "kbps" both
// become "bkps".
std::string folded_letters(const std::string& s) {
  std::string out;
  for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::sort(out.begin(), out.end());
  return out;
}

// The units a misspelt one may have meant: those it equals but for case
// ("KB": "kb" or "kB"), else those of its letters in another order
// ("kpbs": "kbps"), else the closest, when they are few.
std::string unit_suggestion(const std::string& unit, Quantity q) {
  std::vector<std::string> names, same, shuffled;
  for (const Unit& u : units_of(q)) {
    names.push_back(u.name);
    if (fold_equal(u.name, unit)) same.push_back(u.name);
    if (folded_letters(u.name) == folded_letters(unit)) shuffled.push_back(u.name);
  }
  if (!same.empty()) return did_you_mean(unit, same);
  if (!shuffled.empty()) return did_you_mean(unit, shuffled);
  const std::string closest = did_you_mean(unit, names);
  // The size of the suggestion is judged by its quote marks: with more than six, nothing is
  // suggested.
  return std::count(closest.begin(), closest.end(), '"') <= 6 ? closest : "";
}

}  // namespace

// Matches these full spellings alone, not the short units of units_of: "seconds" has a kind here,
// "s" has none.
std::optional<Quantity> quantity_of_unit(std::string_view declared_unit) {
  if (declared_unit == "seconds") return Quantity::kTime;
  if (declared_unit == "bits") return Quantity::kSize;
  if (declared_unit == "bits/sec") return Quantity::kRate;
  if (declared_unit == "metres") return Quantity::kLength;
  if (declared_unit == "metres/sec") return Quantity::kSpeed;
  return std::nullopt;
}

const char* quantity_name(Quantity q) {
  switch (q) {
    case Quantity::kTime:
      return "time";
    case Quantity::kSize:
      return "size";
    case Quantity::kRate:
      return "rate";
    case Quantity::kLength:
      return "length";
    case Quantity::kSpeed:
      return "speed";
  }
  return "";
}

// Written by hand for the error messages, so a unit or prefix added to the tables above must be
// added here too.
std::string unit_names(Quantity q) {
  static const char* const kPrefixed = ", each alone or after k, M, G, T, Ki, Mi, Gi or Ti";
  switch (q) {
    case Quantity::kTime:
      return "s, sec, seconds, ms, us, ns, min, h";
    case Quantity::kSize:
      return std::string("b, bit, bits, B, byte, bytes") + kPrefixed;
    case Quantity::kRate:
      return std::string("bps, b/s, bit/s, Bps, B/s, byte/s (or /sec)") + kPrefixed;
    case Quantity::kLength:
      return "m, km, metres";
    case Quantity::kSpeed:
      return "m/s, km/s, km/h, metres/sec";
  }
  return "";
}

std::string unit_examples(Quantity q) {
  switch (q) {
    case Quantity::kTime:
      return "\"90 s\", \"5 min\", \"1 h\"";
    case Quantity::kSize:
      return "\"1500 B\", \"64 kbit\", \"1 KiB\"";
    case Quantity::kRate:
      return "\"64 kbps\", \"2 Mbit/s\", \"1 MB/s\"";
    case Quantity::kLength:
      return "\"250 m\", \"3.5 km\"";
    case Quantity::kSpeed:
      return "\"2e8 m/s\", \"200000 km/s\"";
  }
  return "";
}

std::string quantity_expected(Quantity q) {
  // Indexed by the value of Quantity, so the order must follow that enum.
  static const char* const kBase[] = {"seconds", "bits", "bits/sec", "metres", "metres/sec"};
  return fmt::format("a {} in {} (a number, or a text such as {})", quantity_name(q),
                     kBase[static_cast<int>(q)], unit_examples(q));
}

std::optional<NumberAndUnit> split_number(std::string_view text) {
  std::string s(text);
  const char* begin = s.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it, so an old value would refuse a good
  // number.
  errno = 0;
  const double v = std::strtod(begin, &end);
  // Refuses a text that starts with no number, one out of range such as "1e999", and "inf" or
  // "nan", which strtod does read.
  if (end == begin || errno != 0 || !std::isfinite(v)) return std::nullopt;
  return NumberAndUnit{v, trimmed(std::string(begin, static_cast<size_t>(end - begin))),
                       trimmed(end)};
}

QuantityText read_quantity(std::string_view text, Quantity q) {
  QuantityText r;
  std::optional<NumberAndUnit> split = split_number(text);
  if (!split) return r;
  const double v = split->number;
  r.number = split->number_text;
  r.unit = split->unit;
  // A bare number is taken to be in the base unit already. unit_given is set further down, so that
  // parse_memory_limit can tell "64" from "64 b".
  if (r.unit.empty()) {
    r.status = QuantityText::kOk;
    r.value = v;
    return r;
  }
  r.unit_given = true;
  if (const Unit* u = find_unit(q, r.unit)) {
    // In decimals: 0.9 ms is 0.0009 s, where a product with 1e-3 is not.
    r.value = decimal_scaled(v, u->times, u->exp) / static_cast<double>(u->per);
    // A finite number can still leave the range of double once scaled, as 1e308 h does at 3.6e311
    // s. The value is kept with the status, because some callers accept an infinite one.
    if (std::isfinite(r.value)) {
      r.status = QuantityText::kOk;
    } else {
      r.status = QuantityText::kNotFinite;
      r.error = fmt::format("{} {} is not a finite {}", r.number, r.unit, quantity_name(q));
    }
    return r;
  }
  r.status = QuantityText::kBadUnit;
  for (Quantity other : kKinds) {
    // A known unit of another kind gets its own message: "5 km" read as a time is told that km is
    // a unit of length. Spelling suggestions are left for units that no kind has.
    if (other != q && find_unit(other, r.unit) != nullptr) {
      r.error = fmt::format("\"{}\" after {} is a unit of {}, not of {} ({})", r.unit, r.number,
                            quantity_name(other), quantity_name(q), unit_names(q));
      return r;
    }
  }
  r.error = fmt::format("\"{}\" after {} is not a unit of {} ({}){}", r.unit, r.number,
                        quantity_name(q), unit_names(q), unit_suggestion(r.unit, q));
  return r;
}

// An infinite result is passed on, so a caller that needs a finite time must test for it.
std::optional<double> parse_seconds(std::string_view text) {
  QuantityText r = read_quantity(text, Quantity::kTime);
  if (r.status == QuantityText::kOk || r.status == QuantityText::kNotFinite) return r.value;
  return std::nullopt;
}

std::optional<uint64_t> parse_seed(std::string_view text) {
  // Nineteen digits reach at most 10^19 - 1, below 2^64, so the sum below cannot overflow before
  // it is compared with kMaxSeed. Signs and blanks are refused with the other non-digits.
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
  if (!s.empty() && s.back() == '%') {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // "50%" and "50 %" both give a share of 0.5. A lone "%" leaves v at 0 and is refused, and !(v
    // > 0) also catches NaN.
    if (trimmed(end) != "%" || !(v > 0) || v > 100) return std::nullopt;
    return MemoryLimit{MemoryLimit::kShare, v / 100};
  }
  QuantityText r = read_quantity(s, Quantity::kSize);
  if (r.status != QuantityText::kOk || !(r.value > 0)) return std::nullopt;
  // A number alone is bytes, as it always was; a unit gives bits.
  const double bytes = std::floor(r.unit_given ? r.value / 8 : r.value);
  // "1 KiB" is 8192 bits, so 1024 bytes, while "4 b" rounds down to 0 and is refused. The upper
  // bound lies just under 2^63, so the count fits a signed 64-bit integer.
  if (bytes < 1 || bytes > 9.2e18) return std::nullopt;
  return MemoryLimit{MemoryLimit::kBytes, bytes};
}

}  // namespace ksrun
