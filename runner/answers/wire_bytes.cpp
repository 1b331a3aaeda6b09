/*
 * Packs digits and builds IPv4 packets that carry UDP, as raw bytes.
 */
#include "answers/wire_bytes.hpp"

#include <algorithm>

namespace ksrun {

// Low half first, an odd end filled with 0xf: "123" gives 0x21 0xf3.
std::string tbcd(std::string_view digits) {
  std::string out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    unsigned lo = static_cast<unsigned>(digits[i] - '0') & 0x0f;
    unsigned hi = i + 1 < digits.size() ? static_cast<unsigned>(digits[i + 1] - '0') & 0x0f : 0x0f;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

uint16_t internet_checksum(std::string_view data) {
  uint32_t sum = 0;
  for (size_t i = 0; i < data.size(); i += 2) {
    uint32_t hi = static_cast<uint8_t>(data[i]);
    uint32_t lo = i + 1 < data.size() ? static_cast<uint8_t>(data[i + 1]) : 0;
    sum += hi << 8 | lo;
  }
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xffff);
}

std::string ipv4_udp(const Ipv4& src, const Ipv4& dst, uint16_t src_port, uint16_t dst_port,
                     std::string_view payload, uint32_t total) {
  constexpr uint32_t kHeaders = 20 + 8;
  // Raised to fit the payload; a larger `total` is declared in the lengths but adds no bytes.
  total = std::max<uint32_t>(total, kHeaders + static_cast<uint32_t>(payload.size()));
  Wire w;
  w.u8(0x45).u8(0).u16(total).u16(0).u16(0x4000).u8(64).u8(17).u16(0).ipv4(src).ipv4(dst);
  // Summed while the checksum field is still 0 and only the 20 header bytes are written.
  w.patch16(10, internet_checksum(w.str()));
  w.u16(src_port).u16(dst_port).u16(total - 20).u16(0).bytes(payload);
  return w.str();
}

}  // namespace ksrun
