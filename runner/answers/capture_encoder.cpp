/*
 * Turns the messages recorded from a simulation run into frames for a network capture, each with a
 * text comment. The entry point is encode(), which picks a Gb, Gn, user-datagram or JSON encoding
 * by the message's format name and then describes in the comment what the wire could not say. A
 * Frame travels through the chosen encoder and gathers the bytes, the fields used, the notes and
 * the warnings. Subscriber addresses, carried packets and sequence numbers learnt from one message
 * are used for later ones, so an HLR answer, a request or a tunnelled packet must be encoded
 * before the messages that depend on it.
 */
#include "answers/capture_encoder.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>
#include <set>

#include "answers/gprs_records.hpp"
#include "answers/gtp_encoding.hpp"
#include "text/number_text.hpp"

namespace ksrun {

namespace {

// The codes the formats carry in "messageType", which are also the wire's.
const std::map<std::string, int>& message_types() {
  // Every format in gn_formats() needs an entry here, because encode_gn reads its type with at(),
  // which throws on a missing name. sndcpPacket has no entry, so encode skips the messageType
  // check for it.
  static const std::map<std::string, int> m = {
      {"attachRequest", 1},
      {"attachAccept", 2},
      {"attachComplete", 3},
      {"attachReject", 4},
      {"detachRequest", 5},
      {"detachAccept", 6},
      {"activatePDPContextRequest", 0x41},
      {"activatePDPContextAccept", 0x42},
      {"activatePDPContextReject", 0x43},
      {"deactivatePDPContextRequest", 0x46},
      {"deactivatePDPContextAccept", 0x47},
      {"CreatePDPContextRequest", 16},
      {"CreatePDPContextResponse", 17},
      {"DeletePDPContextRequest", 20},
      {"DeletePDPContextResponse", 21},
      {"GTP_TPDU", 255},
  };
  return m;
}

// These formats go to encode_gb. Its last branch takes whatever no earlier branch matched, so a
// name added here without a branch of its own would be written as an SNDCP user packet.
const std::set<std::string>& gb_formats() {
  static const std::set<std::string> s = {"attachRequest",
                                          "attachAccept",
                                          "attachComplete",
                                          "attachReject",
                                          "detachRequest",
                                          "detachAccept",
                                          "activatePDPContextRequest",
                                          "activatePDPContextAccept",
                                          "activatePDPContextReject",
                                          "deactivatePDPContextRequest",
                                          "deactivatePDPContextAccept",
                                          "sndcpPacket"};
  return s;
}

const std::set<std::string>& gn_formats() {
  static const std::set<std::string> s = {"CreatePDPContextRequest", "CreatePDPContextResponse",
                                          "DeletePDPContextRequest", "DeletePDPContextResponse",
                                          "GTP_TPDU"};
  return s;
}

// A field's value as a comment or JSON shows it.
nlohmann::json field_json(const MessageField& f) {
  // An unset field is JSON null, which keeps it apart from a field that was set to 0.
  if (!f.set) return nullptr;
  if (f.kind == MessageField::Kind::kBlock) return record_members(f.name, f.bytes);
  if (f.kind == MessageField::Kind::kPacket) return fmt::format("packet {}", f.integer);
  return f.integer;
}

// A string is taken out bare, since dump() would put quotes round it: a packet field reads
// data=packet 7, not data="packet 7". Other values are shown as compact JSON, an unset one as
// null.
std::string field_text(const MessageField& f) {
  nlohmann::json j = field_json(f);
  return j.is_string() ? j.get<std::string>() : j.dump();
}

}  // namespace

// The match is on the exact model name. A model not listed gets kOther, which affects more than
// display: encode leaves out messages from kOther to an MS, and encode_gb then guesses the
// direction from the format name.
Role role_of_model(const std::string& model) {
  if (model == "msProcedure") return Role::kMs;
  if (model == "sgsnSignallingProcedure2") return Role::kSgsn;
  if (model == "internalHLRProc") return Role::kHlr;
  if (model == "ggsnProc") return Role::kGgsn;
  if (model == "abcGateWaySink") return Role::kSink;
  return Role::kOther;
}

const char* role_name(Role r) {
  switch (r) {
    case Role::kMs:
      return "MS";
    case Role::kSgsn:
      return "SGSN";
    case Role::kHlr:
      return "HLR";
    case Role::kGgsn:
      return "GGSN";
    case Role::kSink:
      return "sink";
    case Role::kOther:
      break;
  }
  return "other";
}

// One frame in the making: what the fields became, and what is left to
// say about them.
struct CaptureEncoder::Frame {
  // Held by reference, so a Frame must not outlive the message being encoded.
  const CaptureMessage& m;
  EncodedFrame out;
  // messageType counts as used from the start, so it is not listed as "not on the wire" even for
  // formats that have no code.
  std::set<std::string> used{"messageType"};
  std::vector<std::string> notes;

  // The integer field's value, marked as placed on the wire.
  int64_t take(const char* name, int64_t absent = 0) {
    // The name is marked before the lookup, so asking for a field is enough to keep it out of the
    // "not on the wire" list. The caller gets `absent` when the field is missing, unset or not an
    // integer.
    used.insert(name);
    const MessageField* f = m.field(name);
    return f != nullptr && f->set && f->kind == MessageField::Kind::kInteger ? f->integer : absent;
  }
  const MessageField* take_block(const char* name) {
    used.insert(name);
    const MessageField* f = m.field(name);
    return f != nullptr && f->set && f->kind == MessageField::Kind::kBlock ? f : nullptr;
  }
  // `v` when it lies in [lo, hi]; else `fallback`, with a warning.
  int64_t fit(const std::string& what, int64_t v, int64_t lo, int64_t hi, const char* place,
              int64_t fallback) {
    // Both bounds are inclusive. An NSAPI of 20 checked against 0 to 15 with fallback 5 comes back
    // as 5 and leaves a warning, which encode later copies into the frame's comment.
    if (v >= lo && v <= hi) return v;
    out.warnings.push_back(
        {m.format + " " + what, fmt::format("{} {} {} does not fit {} ({} to {}); written as {}",
                                            m.format, what, v, place, lo, hi, fallback)});
    return fallback;
  }
};

CaptureEncoder::CaptureEncoder(CaptureSettings s)
    : s_(std::move(s)), routing_area_(gb::routing_area(s_.plmn, 1, 1)) {}

// A module missing from the settings is treated like one with an unknown model.
Role CaptureEncoder::role(const std::string& module) const {
  auto it = s_.modules.find(module);
  return it == s_.modules.end() ? Role::kOther : role_of_model(it->second.model);
}

// Two lookups, module to node name and node name to addresses and ports. If either fails the
// result is a default CaptureNode, so callers need no error path.
CaptureNode CaptureEncoder::node(const std::string& module) const {
  auto m = s_.modules.find(module);
  if (m == s_.modules.end()) return CaptureNode{};
  auto n = s_.nodes.find(m->second.node);
  return n == s_.nodes.end() ? CaptureNode{} : n->second;
}

// The first sink in the map's order wins; further sinks are not considered.
CaptureNode CaptureEncoder::sink_node() const {
  for (const auto& [name, mod] : s_.modules) {
    if (role_of_model(mod.model) == Role::kSink) return node(name);
  }
  return CaptureNode{};
}

// Pads the subscriber number with zeros so that the IMSI has 15 digits: a five-digit PLMN leaves
// ten, and subscriber 42 becomes 0000000042. A negative number counts as 0, and one too long for
// the space is not cut. The width is unsigned, so the PLMN must not exceed 15 digits.
std::string CaptureEncoder::imsi_digits(int64_t subscriber) const {
  std::string plmn = s_.plmn.mcc + s_.plmn.mnc;
  std::string number = std::to_string(subscriber < 0 ? 0 : subscriber);
  size_t width = 15 - plmn.size();
  return plmn + std::string(width > number.size() ? width - number.size() : 0, '0') + number;
}

EncodedFrame CaptureEncoder::encode(const CaptureMessage& m) {
  Frame f{m, {}, {}, {}};
  // Returns before any encoder runs, so a left-out message changes no counter or table and gets no
  // comment.
  if (role(m.from) == Role::kOther && role(m.to) == Role::kMs) {
    f.out.left_out = true;
    return f.out;
  }
  auto code = message_types().find(m.format);
  if (code != message_types().end()) {
    // The expected code is also the default, so a message without the field raises no warning. A
    // differing value is only reported; encode_gn takes the type from the table, not from the
    // field.
    int64_t type = f.take("messageType", code->second);
    if (type != code->second) {
      f.out.warnings.push_back({m.format + " messageType",
                                fmt::format("{} messageType {} is not its code {}; written as {}",
                                            m.format, type, code->second, code->second)});
    }
  }
  if (gb_formats().count(m.format)) {
    encode_gb(m, f);
  } else if (gn_formats().count(m.format)) {
    encode_gn(m, f);
  } else if (m.format == "userData") {
    encode_gi(m, f);
  } else if (m.format == "GetInternalHLRInfoRequest" || m.format == "GetInternalHLRInfoResponse") {
    encode_json(m, f, "HLR");
  } else {
    encode_json(m, f, "kestrom");
  }

  // The comment: what the message was, and whatever the wire could not say.
  std::string c = fmt::format("{} {} -> {} via {}, packet {}, sent {} s",
                              m.format.empty() ? "unformatted packet" : m.format, m.from,
                              m.to.empty() ? "?" : m.to, m.via, m.packet, exact_text(m.time));
  if (m.arrived()) {
    c += fmt::format(", arrived {} s", exact_text(m.arrival));
  } else {
    // The order of the tests matters: a radio message is described as a broadcast even if it is
    // also marked dropped or destroyed.
    c += m.radio       ? ", broadcast: each receiver's copy is in kestrom journal"
         : m.dropped   ? ", dropped on the way"
         : m.destroyed ? ", destroyed on the way"
                       : ", not delivered: in transit at the end of the run";
  }
  std::vector<std::string> homeless;
  for (const MessageField& fd : m.fields) {
    // Whatever the encoder did not mark as used is listed with its value, so nothing recorded is
    // lost. encode_json marks every field, so its frames have no such list.
    if (!f.used.count(fd.name)) homeless.push_back(fd.name + "=" + field_text(fd));
  }
  if (!homeless.empty()) c += "\nnot on the wire: " + fmt::format("{}", fmt::join(homeless, ", "));
  for (const std::string& n : f.notes) c += "\n" + n;
  for (const Misfit& w : f.out.warnings) c += "\nwarning: " + w.text;
  f.out.comment = std::move(c);
  return f.out;
}

// Builds the frame from the inside out: the layer 3 message or SNDCP packet, then LLC, BSSGP and
// NS, and last UDP over IPv4.
void CaptureEncoder::encode_gb(const CaptureMessage& m, Frame& f) {
  const std::string& fmt_name = m.format;
  // The sender's role decides when it is an SGSN or an MS. For any other sender the name decides:
  // attachAccept counts as downlink, attachRequest as uplink.
  bool downlink = role(m.from) == Role::kSgsn ||
                  (role(m.from) != Role::kMs && (fmt_name.find("Accept") != std::string::npos ||
                                                 fmt_name.find("Reject") != std::string::npos));
  constexpr int64_t kU32 = 0xffffffffLL;
  // The models use one integer as IMSI, P-TMSI and TLLI: the attach
  // request's IMSI is its TLLI too.
  const char* tlli_field = fmt_name == "attachRequest"  ? "imsi"
                           : fmt_name == "attachAccept" ? "allocatedPTMSI"
                                                        : "TLLI";
  int64_t id = f.take(tlli_field);
  // The range covers both the signed and the unsigned reading of 32 bits, so -1 passes and is
  // written as 0xffffffff. The unnarrowed id stays the key for the LLC counter and the address
  // lookup.
  uint32_t tlli = static_cast<uint32_t>(f.fit(tlli_field, id, INT32_MIN, kU32, "the TLLI", 0));
  std::string l3;
  unsigned sapi = gb::kSapiGmm;
  if (fmt_name == "attachRequest") {
    // The same id is checked again with a different limit. 5000000000 is too large for the TLLI,
    // which becomes 0 with a warning, yet it fits the ten digits of the IMSI.
    int64_t imsi = f.fit("imsi", id, 0, 9999999999LL, "the IMSI's number", 0);
    l3 = gb::attach_request(imsi_digits(imsi), routing_area_);
  } else if (fmt_name == "attachAccept") {
    l3 = gb::attach_accept(tlli, routing_area_);
  } else if (fmt_name == "attachComplete") {
    l3 = gb::attach_complete();
  } else if (fmt_name == "attachReject") {
    l3 = gb::attach_reject(
        static_cast<unsigned>(f.fit("gmmCause", f.take("gmmCause"), 0, 255, "an octet", 111)));
  } else if (fmt_name == "detachRequest") {
    l3 = gb::detach_request();
  } else if (fmt_name == "detachAccept") {
    l3 = gb::detach_accept();
  } else if (fmt_name == "activatePDPContextRequest") {
    l3 = gb::activate_request(static_cast<unsigned>(
        f.fit("requestedNSAPI", f.take("requestedNSAPI"), 0, 15, "the NSAPI's 4 bits", 5)));
  } else if (fmt_name == "activatePDPContextAccept") {
    l3 = gb::activate_accept();
  } else if (fmt_name == "activatePDPContextReject") {
    l3 = gb::activate_reject(
        static_cast<unsigned>(f.fit("smCause", f.take("smCause"), 0, 255, "an octet", 111)));
  } else if (fmt_name == "deactivatePDPContextRequest") {
    l3 = gb::deactivate_request(gb::kSmCauseRegularDeactivation);
  } else if (fmt_name == "deactivatePDPContextAccept") {
    l3 = gb::deactivate_accept();
  } else {  // sndcpPacket
    sapi = gb::kSapiData;
    unsigned nsapi =
        static_cast<unsigned>(f.fit("nsapi", f.take("nsapi"), 0, 15, "the NSAPI's 4 bits", 5));
    // Marked by hand because the field holds a packet, which take() would not return.
    f.used.insert("data");
    const MessageField* data = m.field("data");
    // Remembers whose packet is being carried, keyed by the packet's id, so that encode_gi can
    // find the subscriber when the bare packet appears later.
    if (data != nullptr && data->set) carried_for_[static_cast<uint64_t>(data->integer)] = id;
    std::string dgram = user_datagram(m.carried_bits, id, f);
    l3 = gb::sndcp_unitdata(nsapi, npdu_++, dgram);
  }
  // One counter per identity, SAPI and direction; a new key starts at 0.
  unsigned& nu = nu_[{id, sapi, downlink}];
  std::string llc = gb::llc_ui(sapi, downlink, nu, l3);
  // Advanced only after use, and kept to nine bits, so 511 is followed by 0.
  nu = (nu + 1) & 0x1ff;
  std::string ns = gb::ns_unitdata(
      s_.bvci, gb::bssgp_unitdata(downlink, tlli, sapi == gb::kSapiGmm, routing_area_, llc));
  f.out.data =
      ipv4_udp(address(m.from), address(m.to), node(m.from).ns_port, node(m.to).ns_port, ns, 0);
}

void CaptureEncoder::encode_gn(const CaptureMessage& m, Frame& f) {
  const std::string& name = m.format;
  TidRecord tid{};
  if (const MessageField* b = f.take_block("TID")) {
    if (auto t = tid_record(b->bytes)) tid = *t;
  } else {
    f.notes.push_back("TID not set: written as IMSI 0, NSAPI 0");
  }
  // The key below uses the values after fitting, so a request and its response with the same TID
  // still meet even when a number was out of range.
  int64_t imsi = f.fit("TID.imsi", tid.imsi, 0, 9999999999LL, "the IMSI's number", 0);
  unsigned nsapi =
      static_cast<unsigned>(f.fit("TID.nsapi", tid.nsapi, 0, 15, "the NSAPI's 4 bits", 0));
  std::string tid_bytes = gtp0::tid(imsi_digits(imsi), nsapi);
  std::pair<int64_t, int64_t> key{imsi, nsapi};
  // Gives an empty string for a missing or undecodable record, which leaves the element out. A
  // class out of range is written as its field's maximum, so a reliability of 9 becomes 7, and so
  // does -1.
  auto qos_ie = [&](const MessageField* q) -> std::string {
    if (q == nullptr) return "";
    auto r = qos_record(q->bytes);
    if (!r) return "";
    auto cls = [&](const char* n, int64_t v, int64_t hi, const char* place) {
      return static_cast<unsigned>(f.fit(std::string("qos.") + n, v, 0, hi, place, hi));
    };
    return gtp0::qos_profile(cls("reliabilityClass", r->reliability, 7, "3 bits"),
                             cls("delayClass", r->delay, 7, "3 bits"),
                             cls("precedenceClass", r->precedence, 7, "3 bits"),
                             cls("peakBitRate", r->peak, 15, "the peak throughput's 4 bits"),
                             cls("meanBitRate", r->mean, 31, "the mean throughput's 5 bits"));
  };
  Ipv4 from = address(m.from);
  std::string ies;
  unsigned type = static_cast<unsigned>(message_types().at(name));
  uint16_t seq = 0;
  // A request takes a new sequence number and stores it under its IMSI and NSAPI; the response
  // looks it up there. When the counter wraps to 0 it moves on to 1, as 0 is what a response
  // without a known request gets.
  if (name == "CreatePDPContextRequest" || name == "DeletePDPContextRequest") {
    seq = next_gtp_seq_++;
    if (next_gtp_seq_ == 0) next_gtp_seq_ = 1;
    gtp_seq_[key] = seq;
  } else if (name != "GTP_TPDU") {
    auto it = gtp_seq_.find(key);
    seq = it == gtp_seq_.end() ? 0 : it->second;
  }
  if (name == "CreatePDPContextRequest") {
    // GTP expects information elements in ascending order of type, so the order of these appends
    // matters.
    ies += qos_ie(f.take_block("qos"));
    ies += gtp0::selection_mode() + gtp0::flow_label_data(1) + gtp0::flow_label_signalling(1);
    if (const MessageField* e = f.take_block("endUserAddress")) {
      if (auto r = end_user_address_record(e->bytes)) {
        // Called only for the warning; the returned values of this and the next check are not
        // used.
        f.fit("endUserAddress.type", r->type, 128, 128, "the End User Address IE's type", 128);
        f.fit("endUserAddress.length", r->length, 2, 6, "an IPv4 address's IE length", 6);
        unsigned org = static_cast<unsigned>(r->organization);
        // The low four bits are kept instead of a fixed fallback, so 17 is written as 1. The fit()
        // call then reports that value in its warning.
        if (r->organization < 0 || r->organization > 15) {
          org = static_cast<unsigned>(r->organization) & 0x0f;
          f.fit("endUserAddress.pdpOrganization", r->organization, 0, 15, "4 bits", org);
        }
        unsigned pdp_type = static_cast<unsigned>(
            f.fit("endUserAddress.pdpType", r->pdp_type, 0, 255, "an octet", 0x21));
        // A length of 2 covers only the organization and type octets, so no address follows; any
        // other length writes the four address bytes.
        std::string addr = r->length == 2 ? "" : Wire().ipv4(r->ipv4).str();
        ies += gtp0::end_user_address(org, pdp_type, addr);
      }
    }
    if (const MessageField* a = f.take_block("apn")) {
      std::string apn = apn_record(a->bytes).value_or("");
      ies += gtp0::apn(apn);
    }
    ies += gtp0::gsn_address(from) + gtp0::gsn_address(from);
  } else if (name == "CreatePDPContextResponse") {
    unsigned cause =
        static_cast<unsigned>(f.fit("cause", f.take("cause"), 0, 255, "an octet", 204));
    ies += gtp0::cause(cause);
    // The remaining elements depend on this field: a response without qos carries the cause alone.
    if (const MessageField* q = f.take_block("qos")) {
      ies += qos_ie(q);
      ies += gtp0::reordering_required(false) + gtp0::flow_label_data(1) +
             gtp0::flow_label_signalling(1) + gtp0::gsn_address(from) + gtp0::gsn_address(from);
    }
  } else if (name == "DeletePDPContextResponse") {
    ies += gtp0::cause(128);  // the GGSN always deletes: "request accepted"
  } else if (name == "GTP_TPDU") {
    f.used.insert("data");
    const MessageField* data = m.field("data");
    // Replaces the entry encode_gb may have made for the same packet, this time with the IMSI from
    // the tunnel's TID.
    if (data != nullptr && data->set) carried_for_[static_cast<uint64_t>(data->integer)] = imsi;
    ies = user_datagram(m.carried_bits, imsi, f);
  }
  f.out.data = ipv4_udp(from, address(m.to), node(m.from).gtp_port, node(m.to).gtp_port,
                        gtp0::message(type, seq, name == "GTP_TPDU" ? 1 : 0, tid_bytes, ies), 0);
}

void CaptureEncoder::encode_gi(const CaptureMessage& m, Frame& f) {
  f.used.insert("data");
  int64_t subscriber = -1;
  auto it = carried_for_.find(m.packet);
  if (it != carried_for_.end()) {
    subscriber = it->second;
    carried_for_.erase(it);
  }
  f.out.data = user_datagram(m.bits, subscriber, f);
}

// Rebuilds the user's IPv4 datagram from its size alone: the source is the address the HLR gave
// the subscriber, the destination is the sink, and the payload is zeros.
std::string CaptureEncoder::user_datagram(int64_t bits, int64_t subscriber, Frame& f) {
  Ipv4 src{};
  auto a = pdp_address_.find(subscriber);
  if (a != pdp_address_.end()) {
    src = a->second;
  } else {
    f.notes.push_back("the user packet's source is 0.0.0.0: no HLR answer for its subscriber");
  }
  if (bits < 0) {
    f.notes.push_back("the carried packet's size is not known: the datagram has no payload");
    bits = 0;
  }
  // Rounds up to whole octets: 1001 bits become 126 octets, and the note records the difference.
  int64_t octets = (bits + 7) / 8;
  if (octets * 8 != bits) {
    f.notes.push_back(
        fmt::format("the user packet's {} bits are written as {} octets", bits, octets));
  }
  // 28 octets are the 20 of the IPv4 header and the 8 of UDP, so nothing smaller can be written.
  // The fallback is the nearer bound; an unknown size, set to 0 above, ends as 28 with an empty
  // payload.
  octets = f.fit("user packet size (octets)", octets, 28, 65535, "an IPv4 datagram",
                 octets < 28 ? 28 : 65535);
  std::string payload(static_cast<size_t>(octets - 28), '\0');
  CaptureNode sink = sink_node();
  return ipv4_udp(src, sink.address, sink.user_port, sink.user_port, payload,
                  static_cast<uint32_t>(octets));
}

void CaptureEncoder::encode_json(const CaptureMessage& m, Frame& f, const char* protocol) {
  nlohmann::json j;
  j["message"] = m.format.empty() ? "unformatted packet" : m.format;
  j["bits"] = m.bits;
  for (const MessageField& fd : m.fields) {
    j[fd.name] = field_json(fd);
    f.used.insert(fd.name);
  }
  if (m.format == "GetInternalHLRInfoResponse") {
    const MessageField* p = m.field("pdpAddress");
    const MessageField* imsi = m.field("imsi");
    const MessageField* result = m.field("result");
    // An address is learnt only from an answer with result 0 and a set, parsable pdpAddress;
    // otherwise an earlier address for the subscriber stays. user_datagram reads this table for
    // its source address.
    if (p != nullptr && p->set && imsi != nullptr && result != nullptr && result->integer == 0) {
      Ipv4 addr{};
      if (auto r = pdp_address_record(p->bytes); r && parse_ipv4(r->address, addr)) {
        pdp_address_[imsi->integer] = addr;
      }
    }
  }
  // Exported PDU tags (Wireshark's exported_pdu): the dissector, the two
  // ends' addresses, the protocol column; then the PDU.
  auto tag = [](Wire& w, unsigned t, std::string_view v) {
    // Each tag is a 16-bit type, a 16-bit length and then the value, so "json" is written with
    // length 4.
    w.u16(t).u16(static_cast<unsigned>(v.size())).bytes(v);
  };
  Wire w;
  tag(w, 12, "json");
  tag(w, 20, Wire().ipv4(address(m.from)).str());
  tag(w, 21, Wire().ipv4(address(m.to)).str());
  tag(w, 33, protocol);
  // Type 0 with length 0 ends the tag list; everything after it is the JSON text.
  w.u16(0).u16(0);
  w.bytes(j.dump());
  f.out.upper_pdu = true;
  f.out.data = w.str();
}

}  // namespace ksrun
