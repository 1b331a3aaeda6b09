/*
 * Builds GTP version 0 messages as strings of octets. The element functions return a type octet
 * and a value, and those of variable length go through tlv(), which puts a 16-bit length between
 * the two. The joined elements and a TID from tid() go to message(), which sets the header in
 * front.
 */
#include "answers/gtp_encoding.hpp"

namespace ksrun::gtp0 {

namespace {

std::string tlv(unsigned type, std::string_view value) {
  // The length counts the value alone, not the type or the length itself.
  return Wire().u8(type).u16(static_cast<unsigned>(value.size())).bytes(value).str();
}

}  // namespace

std::string tid(std::string_view imsi15, unsigned nsapi) {
  std::string digits(imsi15);
  // This character makes the digits an even sixteen; its nibble is then overwritten below. NSAPI 5
  // after a last digit 7 gives a final octet of 0x57.
  digits.push_back(static_cast<char>('0' + (nsapi & 0x0f)));
  std::string out = tbcd(digits);
  // An NSAPI above 9 is a hexadecimal nibble, not a digit.
  out.back() = static_cast<char>((nsapi & 0x0f) << 4 | (out.back() & 0x0f));
  return out;
}

std::string message(unsigned type, uint16_t seq, uint16_t flow_label, const std::string& tid,
                    std::string_view ies) {
  // The header's length field counts the elements and leaves out the 20 octets of the header.
  Wire w;
  // Version 0, protocol type GTP, spare 111, no SNDCP N-PDU number.
  w.u8(0x1e).u8(type).u16(static_cast<unsigned>(ies.size())).u16(seq).u16(flow_label);
  w.u8(0xff).u8(0xff).u8(0xff).u8(0xff);  // N-PDU number unused, spare
  w.bytes(tid).bytes(ies);
  return w.str();
}

std::string cause(unsigned value) {
  return Wire().u8(1).u8(value).str();
}

std::string qos_profile(unsigned reliability, unsigned delay, unsigned precedence, unsigned peak,
                        unsigned mean) {
  // Values too large are masked, not refused. Delay 4 with reliability 3 packs to 0x23.
  return Wire()
      .u8(6)
      .u8((delay & 7) << 3 | (reliability & 7))
      .u8((peak & 0x0f) << 4 | (precedence & 7))
      .u8(mean & 0x1f)
      .str();
}

std::string reordering_required(bool yes) {
  return Wire().u8(8).u8(yes ? 0xff : 0xfe).str();
}

std::string selection_mode() {
  return Wire().u8(15).u8(0xfc).str();
}

std::string flow_label_data(uint16_t label) {
  return Wire().u8(16).u16(label).str();
}

std::string flow_label_signalling(uint16_t label) {
  return Wire().u8(17).u16(label).str();
}

std::string end_user_address(unsigned organization, unsigned pdp_type, std::string_view address) {
  return tlv(128, Wire().u8(0xf0 | (organization & 0x0f)).u8(pdp_type).bytes(address).str());
}

std::string apn(std::string_view name) {
  Wire w;
  // The name a.bc becomes 1, a, 2, b, c. The next label starts after the dot even when this one
  // was cut, and an empty name gives an element of length 0.
  for (size_t start = 0; !name.empty();) {
    size_t dot = name.find('.', start);
    size_t n = dot == std::string_view::npos ? std::string_view::npos : dot - start;
    std::string_view label = name.substr(start, n).substr(0, 63);
    w.u8(static_cast<unsigned>(label.size())).bytes(label);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return tlv(131, w.str());
}

std::string gsn_address(const Ipv4& address) {
  return tlv(133, Wire().ipv4(address).str());
}

}  // namespace ksrun::gtp0
