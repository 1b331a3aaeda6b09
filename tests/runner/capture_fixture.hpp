// Messages built by hand, as the journal would give them, for the capture
// and ladder tests: the GPRS models' structure blocks in their layout, and
// the default network's modules and nodes.
#ifndef KS_TESTS_RUNNER_CAPTURE_FIXTURE_HPP
#define KS_TESTS_RUNNER_CAPTURE_FIXTURE_HPP

#include <cstring>
#include <string>
#include <vector>

#include "answers/capture_encoder.hpp"
#include "answers/capture_message.hpp"

namespace kstest {

// Builds capture messages in memory from octet strings laid out as the models' structures. The
// small builders turn integers and text into named fields, message() adds times, ends, route and a
// packet number, and subscriber_life() strings the results into one ordered session.
// default_capture_settings() supplies the module and node tables that the names in those messages
// refer to. The packet counter inside message() is the one piece of state shared between calls, so
// packet numbers run on from one test to the next.
inline std::string le32s(std::initializer_list<int32_t> values) {
  std::string out;
  for (int32_t v : values) {
    // Octets go out lowest first whatever the host's own order, so 33 becomes 21 00 00 00 in hex.
    // The cast to unsigned keeps the shift well defined for negative values: -1 gives four ff
    // octets.
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff));
  }
  return out;
}

// The result is exactly n octets, and copying at most n - 1 of them keeps a terminating NUL even
// when the text is cut. "corporate.example" in 64 octets is 17 characters and 47 NULs. n must be
// at least 1, because n - 1 is unsigned.
inline std::string text_block(const std::string& text, size_t n) {
  std::string out(n, '\0');
  std::memcpy(out.data(), text.data(), std::min(text.size(), n - 1));
  return out;
}

// Leaves the kind at MessageField's default, unlike block() and carried(), which set theirs.
inline ksrun::MessageField integer(const std::string& name, int64_t v) {
  ksrun::MessageField f;
  f.name = name;
  f.integer = v;
  return f;
}

inline ksrun::MessageField block(const std::string& name, const std::string& bytes) {
  ksrun::MessageField f;
  f.name = name;
  f.kind = ksrun::MessageField::Kind::kBlock;
  f.bytes = bytes;
  return f;
}

// Holds only the number of the packet inside, not its contents; its size goes separately in the
// message's carried_bits.
inline ksrun::MessageField carried(int64_t packet) {
  ksrun::MessageField f;
  f.name = "data";
  f.kind = ksrun::MessageField::Kind::kPacket;
  f.integer = packet;
  return f;
}

// Five 32-bit integers, 20 octets, in the order reliability, delay, precedence, peak, mean.
// Readers find a class by its offset, 4 times its index, so the order is part of the layout.
inline ksrun::MessageField qos(int r, int d, int p, int peak, int mean) {
  return block("qos", le32s({r, d, p, peak, mean}));
}
// The subscriber number is at octet 0 and the NSAPI at octet 4. tid(7, 5) reads back from GTP as
// 0010100000000075: the prefix 00101, ten digits for the 7, then the 5.
inline ksrun::MessageField tid(int imsi, int nsapi) {
  return block("TID", le32s({imsi, nsapi}));
}
inline ksrun::MessageField apn(const std::string& a) {
  return block("apn", text_block(a, 64));
}
// The address is text that starts at octet 4, after the integer. Its 16 octets hold the longest
// dotted IPv4 address, 15 characters, and a NUL.
inline ksrun::MessageField pdp_address(const std::string& a) {
  return block("pdpAddress", le32s({33}) + text_block(a, 16));
}
// As the SGSN fills it: the address left unfilled.
inline ksrun::MessageField end_user_address() {
  return block("endUserAddress", le32s({128, 6, 17, 33}) + std::string(4, '\0'));
}

// The default network's modules on their nodes, at 10.0.0.1 to 10.0.0.4.
inline ksrun::CaptureSettings default_capture_settings() {
  ksrun::CaptureSettings s;
  // The keys are the names messages use in `from` and `to`, and the last string of each entry must
  // match a key of s.nodes below. The SGSN and the HLR share a node, as do the station and
  // attach_src.
  s.modules = {{"ms", {"msProcedure", "ms_node"}},
               {"sgsn", {"sgsnSignallingProcedure2", "sgsn_node"}},
               {"hlr", {"internalHLRProc", "sgsn_node"}},
               {"ggsn", {"ggsnProc", "ggsn_node"}},
               {"sink", {"abcGateWaySink", "sink_node"}},
               {"attach_src", {"simple_source", "ms_node"}}};
  s.nodes["ms_node"].address = {10, 0, 0, 1};
  s.nodes["sgsn_node"].address = {10, 0, 0, 2};
  s.nodes["ggsn_node"].address = {10, 0, 0, 3};
  s.nodes["sink_node"].address = {10, 0, 0, 4};
  return s;
}

// One message, sent at `t` and arrived 10 ms later.
inline ksrun::CaptureMessage message(double t, const std::string& format, const std::string& from,
                                     const std::string& to, const std::string& via,
                                     std::vector<ksrun::MessageField> fields, int64_t bits = 64) {
  // One counter for the whole test program, so numbers stay distinct across tests but depend on
  // which tests ran before. A test that needs a known number sets `packet` afterwards.
  static uint64_t next_packet = 100;
  ksrun::CaptureMessage m;
  m.time = t;
  m.arrival = t + 0.01;
  m.packet = next_packet++;
  m.format = format;
  m.from = from;
  m.to = to;
  m.via = via;
  m.bits = bits;
  m.fields = std::move(fields);
  return m;
}

// The life of subscriber 7: attach, activate, one user packet, deactivate,
// detach, every message 10 ms on its way.
inline std::vector<ksrun::CaptureMessage> subscriber_life(int imsi = 7) {
  using V = std::vector<ksrun::MessageField>;
  std::vector<ksrun::CaptureMessage> m;
  // Within each exchange a message leaves as the one before it arrives, hence the steps of 0.01 s.
  // The identity fields all take the same number, so TLLI and P-TMSI equal the IMSI.
  m.push_back(message(1.0, "attachRequest", "ms", "sgsn", "gb_gmm",
                      V{integer("messageType", 1), integer("imsi", imsi)}));
  m.push_back(message(1.01, "GetInternalHLRInfoRequest", "sgsn", "hlr", "sgsn.1 -> hlr.0",
                      V{integer("imsi", imsi)}));
  m.push_back(message(1.02, "GetInternalHLRInfoResponse", "hlr", "sgsn", "hlr.0 -> sgsn.1",
                      V{integer("result", 0), integer("imsi", imsi), apn("corporate.example"),
                        pdp_address("10.1.0.17"), qos(1, 2, 1, 9, 8)}));
  m.push_back(message(1.03, "attachAccept", "sgsn", "ms", "gb_gmm",
                      V{integer("messageType", 2), integer("allocatedPTMSI", imsi)}));
  m.push_back(message(1.04, "attachComplete", "ms", "sgsn", "gb_gmm",
                      V{integer("messageType", 3), integer("TLLI", imsi)}));
  // The message types are decimal here and hexadecimal in tshark's columns: 65 is 0x41, and the 16
  // of the GTP request below is 0x10.
  m.push_back(
      message(2.0, "activatePDPContextRequest", "ms", "sgsn", "gb_sm",
              V{integer("messageType", 65), integer("TLLI", imsi), integer("requestedNSAPI", 5)}));
  m.push_back(message(2.01, "CreatePDPContextRequest", "sgsn", "ggsn", "gn",
                      V{integer("messageType", 16), tid(imsi, 5), end_user_address(),
                        apn("corporate.example"), qos(1, 2, 1, 9, 8)}));
  m.push_back(message(
      2.02, "CreatePDPContextResponse", "ggsn", "sgsn", "gn",
      V{integer("messageType", 17), tid(imsi, 5), integer("cause", 128), qos(1, 2, 1, 9, 8)}));
  m.push_back(message(2.03, "activatePDPContextAccept", "sgsn", "ms", "gb_sm",
                      V{integer("messageType", 66), integer("TLLI", imsi)}));
  // The user's datagram is 31744 bits, 3968 octets. This message is 40 bits longer than it, and
  // the GTP one below 72 bits longer.
  ksrun::CaptureMessage sn =
      message(3.0, "sndcpPacket", "ms", "sgsn", "gb_data",
              V{integer("TLLI", imsi), integer("nsapi", 5), carried(9000)}, 31744 + 40);
  sn.carried_bits = 31744;
  m.push_back(sn);
  ksrun::CaptureMessage tp =
      message(3.01, "GTP_TPDU", "sgsn", "ggsn", "gn",
              V{integer("messageType", 255), tid(imsi, 5), carried(9000)}, 31744 + 72);
  tp.carried_bits = 31744;
  m.push_back(tp);
  ksrun::CaptureMessage ud =
      message(3.02, "userData", "ggsn", "sink", "fast_link", V{carried(9001)}, 31744);
  // Replaces the counter's number, so that this message is itself the packet 9000 which the SNDCP
  // and GTP messages carried.
  ud.packet = 9000;
  m.push_back(ud);
  m.push_back(message(4.0, "deactivatePDPContextRequest", "ms", "sgsn", "gb_sm",
                      V{integer("messageType", 70), integer("TLLI", imsi)}));
  m.push_back(message(4.01, "DeletePDPContextRequest", "sgsn", "ggsn", "gn",
                      V{integer("messageType", 20), tid(imsi, 5)}));
  m.push_back(message(4.02, "DeletePDPContextResponse", "ggsn", "sgsn", "gn",
                      V{integer("messageType", 21), tid(imsi, 5)}));
  m.push_back(message(4.03, "deactivatePDPContextAccept", "sgsn", "ms", "gb_sm",
                      V{integer("messageType", 71), integer("TLLI", imsi)}));
  m.push_back(message(5.0, "detachRequest", "ms", "sgsn", "gb_gmm",
                      V{integer("messageType", 5), integer("TLLI", imsi)}));
  m.push_back(message(5.01, "detachAccept", "sgsn", "ms", "gb_gmm",
                      V{integer("messageType", 6), integer("TLLI", imsi)}));
  return m;
}

}  // namespace kstest

#endif
