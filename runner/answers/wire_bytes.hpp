// Octets as the protocols of a capture put them on the wire: big-endian
// integers, telephony BCD digits, the Internet checksum, IPv4 and UDP
// headers. Shared by the encoders of every interface.
#ifndef KESTROM_RUNNER_WIRE_BYTES_HPP
#define KESTROM_RUNNER_WIRE_BYTES_HPP

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/ipv4_text.hpp"

namespace ksrun {

class Wire {
 public:
  Wire& u8(unsigned v) {
    b_.push_back(static_cast<char>(v & 0xff));
    return *this;
  }
  Wire& u16(unsigned v) { return u8(v >> 8).u8(v); }
  Wire& u24(uint32_t v) { return u8(v >> 16).u8(v >> 8).u8(v); }
  Wire& u32(uint32_t v) { return u16(v >> 16).u16(v); }
  Wire& bytes(std::string_view s) {
    b_.append(s);
    return *this;
  }
  Wire& ipv4(const Ipv4& a) {
    for (uint8_t o : a) u8(o);
    return *this;
  }
  size_t size() const { return b_.size(); }
  const std::string& str() const { return b_; }
  std::string& str() { return b_; }
  // Overwrites the two octets at `at` with `v`, big-endian.
  void patch16(size_t at, unsigned v) {
    b_[at] = static_cast<char>((v >> 8) & 0xff);
    b_[at + 1] = static_cast<char>(v & 0xff);
  }

 private:
  std::string b_;
};

// Decimal digits packed two to an octet, the first in the low half, an odd
// count closed with the filler 0xF (TS 29.002's TBCD).
std::string tbcd(std::string_view digits);

// The ones' complement sum of RFC 1071 over `data`.
uint16_t internet_checksum(std::string_view data);

// An IPv4 header (no options, DF set, TTL 64) and a UDP header in front of
// `payload`. `total` is the datagram's length as the headers state it,
// which may exceed what is written (a capture that keeps only the first
// octets of a long packet); UDP's checksum is left 0, "none", which IPv4
// allows and which needs no payload.
std::string ipv4_udp(const Ipv4& src, const Ipv4& dst, uint16_t src_port, uint16_t dst_port,
                     std::string_view payload, uint32_t total);

}  // namespace ksrun

#endif
