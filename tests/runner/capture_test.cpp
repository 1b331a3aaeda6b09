// The capture's frames as Wireshark's own dissectors read them: tshark
// decodes every message of a subscriber's life as its protocol, with the
// fields' values, and a value that does not fit its place is written and
// told, not lost.
#include "answers/capture_file.hpp"
#include "capture_fixture.hpp"
#include "runner_fixture.hpp"
#include "tshark.hpp"

namespace {

using namespace kstest;
using V = std::vector<ksrun::MessageField>;

// Writes hand-built messages to a pcapng file and checks what tshark decodes from it, column by
// column, against the values put in. This helper adds the messages in the order given and closes
// the file before returning its path, so tshark reads a finished capture; close() also yields the
// summary of values that did not fit. The file name is fixed, so a second call with the same
// Scratch directory reuses the path. The last test builds its CaptureFile itself because it needs
// other settings.
std::string write_capture(const Scratch& dir, const std::vector<ksrun::CaptureMessage>& msgs,
                          ksrun::CaptureSummary* summary = nullptr) {
  std::string path = (dir / "c.pcapng").string();
  ksrun::CaptureFile f(path, default_capture_settings());
  for (const ksrun::CaptureMessage& m : msgs) f.add(m);
  ksrun::CaptureSummary s = f.close();
  if (summary != nullptr) *summary = s;
  return path;
}

// Expert info of warning severity and above (Wireshark's PI_WARN).
constexpr long kExpertWarn = 0x600000;

TEST(Capture, ASubscribersLifeDecodesAsEachMessagesProtocol) {
  KS_REQUIRE_TSHARK();
  Scratch dir;
  std::string path = write_capture(dir, subscriber_life());
  // `protocols` is matched against the end of the frame's protocol chain. `identity` is a kind, a
  // space and a value, and the kind picks the column to search.
  struct Want {
    const char* protocols;
    const char* type;      // GMM, SM or GTP message type, or the JSON's message
    const char* identity;  // TLLI, IMSI or TID as tshark shows it
  };
  // One row for each message of subscriber_life(), in its order; a message added there needs its
  // row at the same place here.
  const Want want[] = {
      {"gprs-ns:bssgp:llcgprs:gsm_a.dtap", "gmm 0x01", "imsi 001010000000007"},
      {"exported_pdu:json", "json GetInternalHLRInfoRequest", "json imsi:7"},
      {"exported_pdu:json", "json GetInternalHLRInfoResponse", "json pdpAddressValue:10.1.0.17"},
      {"gprs-ns:bssgp:llcgprs:gsm_a.dtap", "gmm 0x02", "ptmsi 7"},
      {"gprs-ns:bssgp:llcgprs:gsm_a.dtap", "gmm 0x03", "tlli 0x00000007"},
      {"gprs-ns:bssgp:llcgprs:gsm_a.dtap", "sm 0x41", "tlli 0x00000007"},
      {"udp:gtpprime", "gtp 0x10", "tid 0010100000000075"},
      {"udp:gtpprime", "gtp 0x11", "tid 0010100000000075"},
      {"gprs-ns:bssgp:llcgprs:gsm_a.dtap", "sm 0x42", "tlli 0x00000007"},
      // Cut at 256 octets: BSSGP's header and TLLI, not the LLC frame.
      {"gprs-ns:bssgp", "", "tlli 0x00000007"},
      {"gtpprime:ip:udp:data", "gtp 0xff", "tid 0010100000000075"},
      {"raw:ip:udp:data", "", "src 10.1.0.17"},
      {"gprs-ns:bssgp:llcgprs:gsm_a.dtap", "sm 0x46", "tlli 0x00000007"},
      {"udp:gtpprime", "gtp 0x14", "tid 0010100000000075"},
      {"udp:gtpprime", "gtp 0x15", "tid 0010100000000075"},
      {"gprs-ns:bssgp:llcgprs:gsm_a.dtap", "sm 0x47", "tlli 0x00000007"},
      {"gprs-ns:bssgp:llcgprs:gsm_a.dtap", "gmm 0x05", "tlli 0x00000007"},
      {"gprs-ns:bssgp:llcgprs:gsm_a.dtap", "gmm 0x06", "tlli 0x00000007"},
  };
  // The checks below use these columns by position, from r[0] for the protocols to r[12] for the
  // comment, so a new field belongs at the end, with the expected size of 13 raised.
  auto rows = tshark_fields(
      path, {"frame.protocols", "gsm_a.dtap.msg_gmm_type", "gsm_a.dtap.msg_sm_type", "gtp.message",
             "json.member_with_value", "e212.imsi", "3gpp.tmsi", "gsm_a.rr.tlli", "gtp.tid",
             "ip.src", "_ws.expert.severity", "_ws.malformed", "frame.comment"});
  // Stops the test on a mismatch, since the loop indexes `want` by row number.
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string>& r = rows[i];
    SCOPED_TRACE("frame " + std::to_string(i + 1) + ": " + r[12]);
    ASSERT_EQ(r.size(), 13u);
    const Want& w = want[i];
    // Comparing only the end lets the table leave out the outer layers. The user datagram's row
    // spells out its whole chain from "raw", so the same datagram inside GTP would not match it.
    EXPECT_TRUE(r[0].ends_with(w.protocols)) << r[0];
    // Takes the first message type column that is filled; user data on Gb and on the last link has
    // none, and its expected type is empty.
    std::string type = !r[1].empty()   ? "gmm " + r[1]
                       : !r[2].empty() ? "sm " + r[2]
                       : !r[3].empty() ? "gtp " + r[3]
                                       : "";
    // Takes the text after "message:", 8 characters, up to the next comma:
    // "message:GetInternalHLRInfoRequest,imsi:7" gives "json GetInternalHLRInfoRequest". With no
    // comma after it, the rest of the string is taken.
    if (r[0].ends_with("json")) {
      std::string json = r[4];
      type =
          "json " + json.substr(json.find("message:") + 8,
                                json.find(',', json.find("message:")) - json.find("message:") - 8);
    }
    EXPECT_EQ(type, w.type);
    // Splits at the first space, so "json imsi:7" becomes the kind "json", which falls through to
    // the JSON column, and the value "imsi:7".
    std::string identity = w.identity;
    std::string kind = identity.substr(0, identity.find(' '));
    std::string value = identity.substr(identity.find(' ') + 1);
    const std::string& got = kind == "imsi"    ? r[5]
                             : kind == "ptmsi" ? r[6]
                             : kind == "tlli"  ? r[7]
                             : kind == "tid"   ? r[8]
                             : kind == "src"   ? r[9]
                                               : r[4];
    // Searches instead of comparing whole, because tshark joins several values of one field with
    // commas.
    EXPECT_NE(got.find(value), std::string::npos) << kind << ": " << got;
    for (const std::string& sev : {r[10]}) {
      std::istringstream in(sev);
      // A frame without expert info has an empty column; getline then fails at once and std::stol
      // never sees an empty string.
      for (std::string one; std::getline(in, one, ',');) EXPECT_LT(std::stol(one), kExpertWarn);
    }
    EXPECT_EQ(r[11], "") << "malformed";
  }
  // The conversations Wireshark finds: the station's node and the SGSN's
  // (Gb), the SGSN's and the GGSN's (Gn), the subscriber and the sink (Gi).
  std::string conv = run_output(std::string(tshark_exe()) + " -r " + path + " -q -z conv,udp");
  // The runs of spaces are the padding of tshark's table and part of the match: the left end and
  // its padding take 27 characters in each row.
  for (const char* c : {"10.0.0.1:2157              <-> 10.0.0.2:2157",
                        "10.0.0.2:3386              <-> 10.0.0.3:3386",
                        "10.1.0.17:40000            <-> 10.0.0.4:40000"}) {
    EXPECT_NE(conv.find(c), std::string::npos) << c << " in\n" << conv;
  }
}

TEST(Capture, TheContextsFieldsReadBackFromGtp) {
  KS_REQUIRE_TSHARK();
  Scratch dir;
  std::string path = write_capture(dir, subscriber_life());
  auto rows =
      tshark_fields(path,
                    {"gtp.tid", "gtp.apn", "gtp.qos_reliability", "gtp.qos_delay",
                     "gtp.qos_precedence", "gtp.qos_peak", "gtp.qos_mean", "gtp.user_addr_pdp_org",
                     "gtp.user_addr_pdp_type", "gtp.user_ipv4", "gtp.gsn_ipv4", "gtp.seq_number"},
                    "gtp.message == 0x10 || gtp.message == 0x11");
  ASSERT_EQ(rows.size(), 2u);
  // The values are those of the fixture's qos(1, 2, 1, 9, 8) and end_user_address(). The GSN
  // address comes twice, both times the SGSN's node, which sends the request.
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"0010100000000075", "corporate.example", "1", "2", "1", "9",
                                      "8", "1", "0x21", "0.0.0.0", "10.0.0.2,10.0.0.2", "0x0001"}));
  // The response: the negotiated QoS, and the request's sequence number.
  EXPECT_EQ(rows[1][2] + rows[1][3] + rows[1][4] + rows[1][5] + rows[1][6], "12198");
  EXPECT_EQ(rows[1][11], "0x0001");
}

TEST(Capture, AValueThatDoesNotFitIsWrittenNearestAndTold) {
  KS_REQUIRE_TSHARK();
  Scratch dir;
  // The first message has one class too large, a peak of 16. The second has a TLLI wider than 32
  // bits, an NSAPI that is too large and a field its protocol does not have.
  std::vector<ksrun::CaptureMessage> msgs = {
      message(1.0, "CreatePDPContextRequest", "sgsn", "ggsn", "gn",
              V{integer("messageType", 16), tid(3, 5), end_user_address(), apn("video.operator"),
                qos(1, 1, 1, 16, 12)}),
      message(2.0, "activatePDPContextRequest", "ms", "sgsn", "gb_sm",
              V{integer("messageType", 65), integer("TLLI", int64_t{1} << 40),
                integer("requestedNSAPI", 20), integer("colour", 3)}),
  };
  // Not a number stands for an arrival that never happened, and replaces the time message() filled
  // in.
  msgs[1].arrival = NAN;
  ksrun::CaptureSummary summary;
  std::string path = write_capture(dir, msgs, &summary);
  auto rows = tshark_fields(path, {"gtp.qos_peak", "gtp.qos_mean", "gsm_a.rr.tlli",
                                   "gsm_a.gm.gmm.nsapi", "_ws.malformed", "frame.comment"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "15");  // the largest a 4-bit class holds
  EXPECT_EQ(rows[0][1], "12");
  EXPECT_NE(rows[0][5].find("warning: CreatePDPContextRequest qos.peakBitRate 16 does not fit"),
            std::string::npos)
      << rows[0][5];
  // 1 << 40 is 1099511627776, whose low 32 bits are all zero; the full number survives in the
  // frame's comment, checked next.
  EXPECT_EQ(rows[1][2], "0x00000000");
  EXPECT_NE(rows[1][5].find("TLLI 1099511627776 does not fit the TLLI"), std::string::npos);
  EXPECT_NE(rows[1][5].find("requestedNSAPI 20 does not fit"), std::string::npos);
  // A field the wire has no place for, and a message that never arrived.
  EXPECT_NE(rows[1][5].find("not on the wire: colour=3"), std::string::npos) << rows[1][5];
  EXPECT_NE(rows[1][5].find("in transit at the end of the run"), std::string::npos);
  EXPECT_EQ(rows[0][4] + rows[1][4], "");
  // Each entry occurred once, and its second number matches the message's place in the capture, 1
  // or 2. The organization entry comes from end_user_address(), not from a value chosen here. The
  // map is compared whole, so any further misfit fails the test; `colour` is not in it, being told
  // only in the comment.
  std::map<std::string, std::pair<uint64_t, uint64_t>> misfits = {
      {"CreatePDPContextRequest endUserAddress.pdpOrganization", {1, 1}},
      {"CreatePDPContextRequest qos.peakBitRate", {1, 1}},
      {"activatePDPContextRequest TLLI", {1, 2}},
      {"activatePDPContextRequest requestedNSAPI", {1, 2}}};
  EXPECT_EQ(summary.misfits, misfits);
}

TEST(Capture, WholeFramesCarryTheUserDatagramThroughSndcp) {
  KS_REQUIRE_TSHARK();
  Scratch dir;
  std::string path = (dir / "whole.pcapng").string();
  ksrun::CaptureSettings s = default_capture_settings();
  // Zero turns off the cut that the default settings make at 256 octets, so the LLC frame is
  // complete and tshark can go on into SNDCP.
  s.snaplen = 0;
  ksrun::CaptureFile f(path, s);
  for (const ksrun::CaptureMessage& m : subscriber_life()) f.add(m);
  f.close();
  auto rows =
      tshark_fields(path, {"frame.protocols", "sndcp.nsapi", "ip.len", "frame.len"}, "sndcp");
  // The "sndcp" filter keeps just the one Gb data frame of the subscriber's life.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0][0].ends_with("llcgprs:sndcp:ip:udp:data")) << rows[0][0];
  // 3968 octets are the fixture's 31744 bits. The other 63 are the outer IP and UDP headers, 28
  // octets, and 35 for the layers between.
  EXPECT_EQ(rows[0][2], "4031,3968");  // Gb's datagram, the user's inside it
}

}  // namespace
