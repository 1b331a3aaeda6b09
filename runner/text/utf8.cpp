/*
 * Copies text while replacing bytes that are not well-formed UTF-8. valid_utf8 asks sequence_at
 * for the length at each position and copies that many bytes, or puts in U+FFFD where it is 0.
 */
#include "text/utf8.hpp"

namespace ksrun {

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0.
size_t sequence_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n = c >= 0xc2 && c <= 0xdf   ? 2
             : c >= 0xe0 && c <= 0xef ? 3
             : c >= 0xf0 && c <= 0xf4 ? 4
                                      : 0;
  // Comes first so that b(k) below stays inside s.
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xc0) != 0x80) return 0;
  }
  // No overlong forms, no surrogates, nothing past U+10FFFF.
  if (c == 0xe0 && b(1) < 0xa0) return 0;
  if (c == 0xed && b(1) > 0x9f) return 0;
  if (c == 0xf0 && b(1) < 0x90) return 0;
  if (c == 0xf4 && b(1) > 0x8f) return 0;
  return n;
}

}  // namespace

std::string valid_utf8(std::string_view s, bool no_nul) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = sequence_at(s, i);
    if (n == 0 || (no_nul && s[i] == '\0')) {
      out += "\xef\xbf\xbd";
      // Moves one byte, not a whole sequence: e2 82 41 becomes two U+FFFD and "A".
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace ksrun
