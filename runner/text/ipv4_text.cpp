/*
 * Turns dotted IPv4 text into four bytes and back.
 */
#include "text/ipv4_text.hpp"

#include <charconv>

namespace ksrun {

bool parse_ipv4(std::string_view text, Ipv4& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return false;
      ++p;
    }
    unsigned v = 0;
    auto [next, ec] = std::from_chars(p, end, v);
    // from_chars takes no sign or space here; the length test refuses "0001", the value test
    // "256". On false, out may already hold the earlier numbers.
    if (ec != std::errc() || next == p || next - p > 3 || v > 255) return false;
    out[i] = static_cast<uint8_t>(v);
    p = next;
  }
  return p == end;
}

std::string ipv4_text(const Ipv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

}  // namespace ksrun
