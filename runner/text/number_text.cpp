/*
 * Formats numbers for display and for exact storage, and computes range points and scaled values
 * in decimal. The decimal paths take a double's shortest text apart into an integer and a power of
 * ten, work in 128-bit integers, and read the result back as the nearest double. Where an operand
 * is not finite or would outgrow kLimit, they fall back to plain double arithmetic.
 */
#include "text/number_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace ksrun {

std::string grouped(uint64_t n) {
  // Appended, not inserted: g++ 12 warns of a false overlap in
  // std::string::insert here.
  std::string digits = std::to_string(n);
  std::string s;
  for (size_t i = 0; i < digits.size(); ++i) {
    // 979990 has six digits, so the comma goes before index 3, where three remain.
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

std::string number_text(double v) {
  // Negative zero equals 0 too, so it loses its sign here.
  if (v == 0) return "0";
  return fmt::format("{:.6g}", v);
}

std::string exact_text(double v) {
  return fmt::format("{}", v);
}

namespace {

__extension__ typedef __int128 Wide;
// What a Wide may hold in the sums below, with room for two such and a
// tenfold.
constexpr Wide kLimit = static_cast<Wide>(1000000000000000000) * 1000000000000000000;

// A finite double's shortest decimal, digits * 10^exp.
struct Decimal {
  Wide digits = 0;
  int exp = 0;
};

// "-1.25e-07" gives digits -125 and exp -7 - 2 = -9. The result means nothing for an infinity or
// NaN, so callers test isfinite before they use it.
Decimal decimal_of(double v) {
  const std::string t = exact_text(v);  // "-1.25e-07", "12345678.9", "0"
  Decimal d;
  size_t i = t[0] == '-' ? 1 : 0;
  int fraction = 0;
  bool point = false;
  for (; i < t.size() && t[i] != 'e'; ++i) {
    if (t[i] == '.') {
      point = true;
      continue;
    }
    d.digits = d.digits * 10 + (t[i] - '0');
    fraction += point ? 1 : 0;
  }
  d.exp = (i < t.size() ? std::atoi(t.c_str() + i + 1) : 0) - fraction;
  if (t[0] == '-') d.digits = -d.digits;
  return d;
}

Wide magnitude(Wide w) {
  return w < 0 ? -w : w;
}

// Brings both to the smaller exponent; false when a number grows too long.
bool align(Decimal& a, Decimal& b) {
  // Only the number with the larger exponent changes: 5 and 0.1 become 50 and 1, both times 10^-1.
  // After false it may be partly scaled.
  Decimal& high = a.exp > b.exp ? a : b;
  const int low = std::min(a.exp, b.exp);
  for (; high.exp > low; --high.exp) {
    if (magnitude(high.digits) > kLimit / 10) return false;
    high.digits *= 10;
  }
  return true;
}

std::string decimal_text(Decimal d) {
  std::string digits;
  Wide m = magnitude(d.digits);
  // Runs once even for 0, which would otherwise give no digit.
  do {
    digits += static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  std::reverse(digits.begin(), digits.end());
  return (d.digits < 0 ? "-" : "") + digits + "e" + std::to_string(d.exp);
}

std::string text_of(Decimal d) {
  return exact_text(std::strtod(decimal_text(d).c_str(), nullptr));
}

}  // namespace

double decimal_scaled(double v, int64_t times, int exp) {
  Decimal d = decimal_of(v);
  // Dividing the limit tests the product before it is formed.
  if (!std::isfinite(v) || magnitude(d.digits) > kLimit / std::max<int64_t>(times, 1)) {
    return v * static_cast<double>(times) * std::pow(10.0, exp);
  }
  d.digits *= times;
  d.exp += exp;
  return std::strtod(decimal_text(d).c_str(), nullptr);
}

std::string step_point_text(double from, double step, int64_t i) {
  Decimal a = decimal_of(from), b = decimal_of(step);
  if (std::isfinite(from) && std::isfinite(step) && i >= 0 && align(a, b) &&
      magnitude(b.digits) <= kLimit / std::max<int64_t>(i, 1)) {
    // For 0.1 + 2 * 0.1 this is 1 + 1 * 2 = 3 at exp -1, read as 0.3.
    a.digits += b.digits * i;
    return text_of(a);
  }
  return exact_text(from + static_cast<double>(i) * step);
}

std::string share_point_text(double from, double to, int64_t i, int64_t n) {
  if (i == 0) return exact_text(from);
  if (i == n) return exact_text(to);
  // (from * n + (to - from) * i) / n, where some tenfold of it divides.
  Decimal a = decimal_of(from), b = decimal_of(to);
  if (std::isfinite(from) && std::isfinite(to) && n > 0 && align(a, b) &&
      magnitude(a.digits) <= kLimit / n && magnitude(b.digits) <= kLimit / n) {
    Wide sum = a.digits * n + (b.digits - a.digits) * i;
    int exp = a.exp;
    for (int more = 0; more <= 17; ++more, --exp) {
      // From 0 to 1 with i = 1 and n = 4, sum goes 1, 10, 100, and 100 / 4 = 25 at exp -2 is 0.25.
      // With n = 3 no tenfold divides, and the double result is taken.
      if (sum % n == 0) return text_of({sum / n, exp});
      if (magnitude(sum) > kLimit / 10) break;
      sum *= 10;
    }
  }
  return exact_text(from + (to - from) * static_cast<double>(i) / static_cast<double>(n));
}

std::string fingerprint_text(uint64_t fp) {
  return fmt::format("{:016x}", fp);
}

std::optional<std::string> fingerprint_form(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  std::string out;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace ksrun
