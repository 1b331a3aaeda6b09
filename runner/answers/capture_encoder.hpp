// A message of the GPRS models as the real network carries it: GMM, SM and
// SNDCP in LLC over BSSGP and NS on UDP between the mobile's and the SGSN's
// nodes (Gb), GTP version 0 between the SGSN's and the GGSN's (Gn), user
// data as UDP/IPv4 datagrams towards the sink (Gi), and the HLR look-up,
// which has no standard wire form, as a Wireshark exported PDU holding its
// fields as JSON. docs/journal.md maps every message and field.
//
// A field with no place on the wire is named in the frame's comment, and a
// value that does not fit its place is written as the nearest value that
// does, with a warning in the comment and in the encoder's warnings: a
// frame is always written.
#ifndef KESTROM_RUNNER_CAPTURE_ENCODER_HPP
#define KESTROM_RUNNER_CAPTURE_ENCODER_HPP

#include <map>
#include <set>
#include <string>
#include <vector>

#include "answers/capture_message.hpp"
#include "answers/gb_encoding.hpp"
#include "answers/wire_bytes.hpp"

namespace ksrun {

// What a module is in the network, by its process model.
enum class Role { kOther, kMs, kSgsn, kHlr, kGgsn, kSink };
Role role_of_model(const std::string& model);
const char* role_name(Role r);

struct CaptureModule {
  std::string model;
  std::string node;
};

// A node's end of the capture's conversations.
struct CaptureNode {
  Ipv4 address{};
  uint16_t ns_port = 2157;  // Wireshark decodes NS on it without being told
  uint16_t gtp_port = 3386;
  uint16_t user_port = 40000;  // the user datagrams' port at the sink's node
};

struct CaptureSettings {
  gb::Plmn plmn;  // of the IMSIs and the routing area
  uint16_t bvci = 2;
  uint32_t snaplen = 256;  // octets kept of each frame; 0: all
  std::map<std::string, CaptureNode> nodes;
  std::map<std::string, CaptureModule> modules;
};

// A value that did not fit its place on the wire: which field of which
// format, and the whole story.
struct Misfit {
  std::string what;
  std::string text;
};

struct EncodedFrame {
  bool upper_pdu = false;  // an exported PDU, else a raw IPv4 packet
  bool left_out = false;   // a traffic source's request to a station: no frame
  std::string data;
  std::string comment;
  std::vector<Misfit> warnings;
};

class CaptureEncoder {
 public:
  explicit CaptureEncoder(CaptureSettings s);
  EncodedFrame encode(const CaptureMessage& m);
  // The IMSI's digits the capture gives a subscriber: MCC, MNC and the
  // number, zero-padded to 15 digits.
  std::string imsi_digits(int64_t subscriber) const;

 private:
  struct Frame;
  Role role(const std::string& module) const;
  CaptureNode node(const std::string& module) const;
  Ipv4 address(const std::string& module) const { return node(module).address; }
  CaptureNode sink_node() const;
  void encode_gb(const CaptureMessage& m, Frame& f);
  void encode_gn(const CaptureMessage& m, Frame& f);
  void encode_gi(const CaptureMessage& m, Frame& f);
  void encode_json(const CaptureMessage& m, Frame& f, const char* protocol);
  std::string user_datagram(int64_t bits, int64_t subscriber, Frame& f);

  CaptureSettings s_;
  std::string routing_area_;
  // Per subscriber: the PDP address its HLR answer gave.
  std::map<int64_t, Ipv4> pdp_address_;
  // The subscriber whose carrier a user packet came in, by packet id.
  std::map<uint64_t, int64_t> carried_for_;
  // LLC's N(U) per TLLI, SAPI and direction; GTP's sequence per TID.
  std::map<std::tuple<int64_t, unsigned, bool>, unsigned> nu_;
  std::map<std::pair<int64_t, int64_t>, uint16_t> gtp_seq_;
  uint16_t next_gtp_seq_ = 1;
  unsigned npdu_ = 0;
};

}  // namespace ksrun

#endif
