#include "answers/gb_encoding.hpp"

#include <array>

#include "answers/wire_bytes.hpp"

namespace ksrun::gb {

namespace {

unsigned digit(const std::string& s, size_t i) {
  return i < s.size() ? static_cast<unsigned>(s[i] - '0') & 0x0f : 0x0f;
}

// TS 44.064's generator x^24 + x^23 + x^21 + x^20 + x^19 + x^17 + x^16 +
// x^15 + x^13 + x^8 + x^7 + x^5 + x^4 + x^2 + 1, bit-reversed: the FCS is
// computed least significant bit first.
constexpr uint32_t kFcsPolyReflected = 0xad85dd;

const std::array<uint32_t, 256>& fcs_table() {
  static const std::array<uint32_t, 256> t = [] {
    std::array<uint32_t, 256> a{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kFcsPolyReflected : c >> 1;
      a[i] = c;
    }
    return a;
  }();
  return t;
}

constexpr unsigned kPdGmm = 0x08;
constexpr unsigned kPdSm = 0x0a;
// SM's transaction identifier: flag 0 from the side that started the
// transaction (the mobile), 1 from the other; value 0.
constexpr unsigned kTiFromNetwork = 0x80;

std::string gmm(unsigned type) {
  return Wire().u8(kPdGmm).u8(type).str();
}
std::string sm(bool from_network, unsigned type) {
  return Wire().u8(kPdSm | (from_network ? kTiFromNetwork : 0)).u8(type).str();
}

// A QoS (10.5.6.5) of its first three octets, all "subscribed": the
// messages carry no QoS of their own.
const char kSubscribedQos[] = "\x03\x00\x00\x00";

// BSSGP's length indicator: one octet below 128, else two.
void bssgp_length(Wire& w, size_t n) {
  if (n < 128) {
    w.u8(0x80 | static_cast<unsigned>(n));
  } else {
    w.u16(static_cast<unsigned>(n) & 0x7fff);
  }
}

}  // namespace

std::string routing_area(const Plmn& plmn, uint16_t lac, uint8_t rac) {
  const std::string& c = plmn.mcc;
  const std::string& n = plmn.mnc;
  Wire w;
  w.u8(digit(c, 1) << 4 | digit(c, 0));
  w.u8(digit(n, 2) << 4 | digit(c, 2));  // a two-digit MNC's third is the filler
  w.u8(digit(n, 1) << 4 | digit(n, 0));
  w.u16(lac).u8(rac);
  return w.str();
}

std::string imsi_identity(std::string_view digits) {
  Wire w;
  bool odd = digits.size() % 2 == 1;
  unsigned first = digits.empty() ? 0 : static_cast<unsigned>(digits[0] - '0') & 0x0f;
  w.u8(first << 4 | (odd ? 0x08 : 0) | 0x01);  // type of identity 1: IMSI
  if (digits.size() > 1) w.bytes(tbcd(digits.substr(1)));
  return Wire().u8(static_cast<unsigned>(w.size())).bytes(w.str()).str();
}

uint32_t llc_fcs(std::string_view frame) {
  const std::array<uint32_t, 256>& t = fcs_table();
  uint32_t c = 0xffffff;
  for (char ch : frame) c = (c >> 8) ^ t[(c ^ static_cast<uint8_t>(ch)) & 0xff];
  return ~c & 0xffffff;
}

std::string llc_ui(unsigned sapi, bool downlink, unsigned nu, std::string_view info) {
  Wire w;
  // Address: PD 0, C/R (UI frames are commands: 0 from the mobile, 1 from
  // the SGSN), SAPI.
  w.u8((downlink ? 0x40 : 0) | (sapi & 0x0f));
  // Control: UI format 110, N(U) of 9 bits, E 0 (not ciphered), PM 1.
  nu &= 0x1ff;
  w.u8(0xc0 | nu >> 6).u8((nu & 0x3f) << 2 | 0x01);
  w.bytes(info);
  uint32_t fcs = llc_fcs(w.str());
  w.u8(fcs).u8(fcs >> 8).u8(fcs >> 16);  // least significant octet first
  return w.str();
}

std::string sndcp_unitdata(unsigned nsapi, unsigned npdu, std::string_view npdu_bytes) {
  Wire w;
  // X 0, F 1 (first segment), T 1 (SN-UNITDATA), M 0 (last), NSAPI.
  w.u8(0x60 | (nsapi & 0x0f));
  w.u8(0x00);  // DCOMP 0, PCOMP 0: no compression
  npdu &= 0xfff;
  w.u8(npdu >> 8).u8(npdu);  // segment 0, N-PDU number
  w.bytes(npdu_bytes);
  return w.str();
}

std::string bssgp_unitdata(bool downlink, uint32_t tlli, bool signalling,
                           const std::string& routing_area, std::string_view llc) {
  constexpr unsigned kIeiPduLifetime = 0x16;
  constexpr unsigned kIeiCellIdentifier = 0x08;
  constexpr unsigned kIeiLlcPdu = 0x0e;
  Wire w;
  w.u8(downlink ? 0x00 : 0x01).u32(tlli);
  // QoS profile: peak bit rate "best effort"; C/R 1 (no LLC ACK in it),
  // T (0 signalling, 1 data), A 0, precedence 0.
  w.u16(0).u8(0x20 | (signalling ? 0 : 0x10));
  if (downlink) {
    w.u8(kIeiPduLifetime).u8(0x82).u16(0xffff);  // "infinite"
  } else {
    w.u8(kIeiCellIdentifier).u8(0x88).bytes(routing_area).u16(1);  // cell identity 1
  }
  w.u8(kIeiLlcPdu);
  bssgp_length(w, llc.size());
  w.bytes(llc);
  return w.str();
}

std::string ns_unitdata(uint16_t bvci, std::string_view sdu) {
  return Wire().u8(0x00).u8(0x00).u16(bvci).bytes(sdu).str();
}

std::string attach_request(std::string_view imsi_digits, const std::string& ra) {
  Wire w;
  w.bytes(gmm(0x01));
  w.u8(2).u8(0xe5).u8(0xe0);  // MS network capability: GEA/1-3, R99
  w.u8(0x71);                 // ciphering key sequence 7 (no key), GPRS attach
  w.u16(0x0000);              // DRX parameter: no DRX
  w.bytes(imsi_identity(imsi_digits));
  w.bytes(ra);  // old routing area: the one the mobile is in
  // MS radio access capability: GSM E, 9 bits: power class 4, no A5 bits,
  // ES IND and PS, no multislot struct; no further access technology.
  w.u8(3).u8(0x11).u8(0x31).u8(0x80);
  return w.str();
}

std::string attach_accept(uint32_t ptmsi, const std::string& ra) {
  constexpr unsigned kIeiAllocatedPtmsi = 0x18;
  Wire w;
  w.bytes(gmm(0x02));
  w.u8(0x01);  // force to standby: no; attach result: GPRS only attached
  w.u8(0x2a);  // periodic RA update timer: 10 minutes
  w.u8(0x44);  // radio priority 4 for SMS and TOM8
  w.bytes(ra);
  w.u8(kIeiAllocatedPtmsi).u8(5).u8(0xf4).u32(ptmsi);  // TMSI/P-TMSI, even
  return w.str();
}

std::string attach_complete() {
  return gmm(0x03);
}

std::string attach_reject(unsigned gmm_cause) {
  return Wire().bytes(gmm(0x04)).u8(gmm_cause).str();
}

std::string detach_request() {
  return Wire().bytes(gmm(0x05)).u8(0x01).str();
}

std::string detach_accept() {
  return Wire().bytes(gmm(0x06)).u8(0x00).str();
}

std::string activate_request(unsigned nsapi) {
  Wire w;
  w.bytes(sm(false, 0x41));
  w.u8(nsapi & 0x0f);
  w.u8(kSapiData);
  w.bytes(std::string_view(kSubscribedQos, 4));
  w.u8(2).u8(0x01).u8(0x21);  // PDP address: IETF, IPv4, none given (dynamic)
  return w.str();
}

std::string activate_accept() {
  Wire w;
  w.bytes(sm(true, 0x42));
  w.u8(kSapiData);
  w.bytes(std::string_view(kSubscribedQos, 4));
  w.u8(0x04);  // radio priority 4
  return w.str();
}

std::string activate_reject(unsigned sm_cause) {
  return Wire().bytes(sm(true, 0x43)).u8(sm_cause).str();
}

std::string deactivate_request(unsigned sm_cause) {
  return Wire().bytes(sm(false, 0x46)).u8(sm_cause).str();
}

std::string deactivate_accept() {
  return sm(true, 0x47);
}

}  // namespace ksrun::gb
