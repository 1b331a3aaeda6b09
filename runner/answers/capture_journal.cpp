/*
 * Rebuilds messages from a journal's separate entries, and the capture's settings from a run's
 * configuration. A send opens a message, later entries for the same packet id add the link, the
 * arrival or the loss, and the message is handed on once it and all those sent before it are
 * settled. The settings are gathered in two passes over the configuration, default addresses first
 * and a node's own values after.
 */
#include "answers/capture_journal.hpp"

#include <deque>
#include <unordered_map>

#include "answers/wire_bytes.hpp"
#include "results/result_error.hpp"

namespace ksrun {

namespace {

using kestrom::JournalKind;
using kestrom::JournalPlace;

// "gn" of "link gn [sgsn_node -> ggsn_node]": both directions of a link
// are one interface.
std::string link_name(const std::string& place) {
  std::string s = place;
  for (const char* head : {"link ", "radio "}) {
    if (s.rfind(head, 0) == 0) s = s.substr(std::string(head).size());
  }
  return s.substr(0, s.find(" ["));
}

MessageField field_of(const JournalField& f, const JournalValue& v) {
  MessageField m;
  m.name = f.name;
  m.kind = f.kind == kestrom::FieldKind::kInteger  ? MessageField::Kind::kInteger
           : f.kind == kestrom::FieldKind::kPacket ? MessageField::Kind::kPacket
                                                   : MessageField::Kind::kBlock;
  m.set = v.set;
  m.integer = v.integer;
  m.bytes = v.bytes;
  return m;
}

}  // namespace

// A settled message still waits behind an earlier one that is not. If packets 1, 2 and 3 are sent
// and 2 arrives first, nothing is handed out; when 1 arrives, 1 and 2 go out together and 3 stays.
// Messages are numbered in the order sent, and number minus queue_base is the index in the queue.
// That index holds for each entry of on_way, as only settled messages, already removed from
// on_way, are popped.
void journal_messages(const JournalReader& j, const JournalQuery& q,
                      const std::function<void(const CaptureMessage&)>& each) {
  struct Pending {
    CaptureMessage m;
    bool done = false;
  };
  std::deque<Pending> queue;                      // in the order sent
  uint64_t queue_base = 0;                        // the number of the queue's first message
  std::unordered_map<uint64_t, uint64_t> on_way;  // packet id -> message number
  // Kept past arrival, until the packet is destroyed, because a packet that has arrived may still
  // be carried inside another one sent later, whose carried_bits is looked up here.
  std::unordered_map<uint64_t, int64_t> bits;     // size of every live packet
  auto flush = [&] {
    while (!queue.empty() && queue.front().done) {
      each(queue.front().m);
      queue.pop_front();
      ++queue_base;
    }
  };
  // Settles the packet's open message, or gives null when it has none, as when a packet is
  // destroyed after it arrived. The pointer is good only until the flush at the end of the entry,
  // which may pop the message.
  auto finish = [&](uint64_t packet) -> CaptureMessage* {
    auto it = on_way.find(packet);
    if (it == on_way.end()) return nullptr;
    Pending& p = queue[it->second - queue_base];
    p.done = true;
    on_way.erase(it);
    return &p.m;
  };
  j.each(q, [&](const JournalEntry& e) {
    switch (e.kind) {
      case JournalKind::kCreate:
      case JournalKind::kCopy:
      case JournalKind::kNest:
      case JournalKind::kExtract:
        bits[e.packet] = e.bits;
        break;
      case JournalKind::kSend: {
        bits[e.packet] = e.bits;
        // A packet sent again before it arrived (a model's own loop) ends
        // its earlier message where it is.
        finish(e.packet);
        CaptureMessage m;
        m.time = e.time;
        m.packet = e.packet;
        m.event = e.event;
        m.bits = e.bits;
        m.from = j.module_name(e.module);
        const JournalPlace& out = j.place(e.place);
        m.to = j.module_name(out.to);
        m.via = m.from + "." + std::to_string(out.index) + " -> " + m.to;
        if (e.format >= 0) {
          const JournalFormat& f = j.format(e.format);
          m.format = f.name;
          for (size_t i = 0; i < f.fields.size() && i < e.values.size(); ++i) {
            m.fields.push_back(field_of(f.fields[i], e.values[i]));
            const JournalValue& v = e.values[i];
            if (f.fields[i].kind == kestrom::FieldKind::kPacket && v.set && v.integer != 0) {
              auto b = bits.find(static_cast<uint64_t>(v.integer));
              if (b != bits.end()) m.carried_bits = b->second;
            }
          }
        }
        // The number must be taken before the push, while the queue's size is still the index the
        // new message will get.
        on_way[e.packet] = queue_base + queue.size();
        queue.push_back(Pending{std::move(m), false});
        break;
      }
      case JournalKind::kEnqueue: {
        // A packet queued at a link or radio is reported under that link's name in place of the
        // stream's. The arrival step then finds no stream ending to extend with an input number.
        auto it = on_way.find(e.packet);
        if (it != on_way.end()) {
          CaptureMessage& m = queue[it->second - queue_base].m;
          m.via = link_name(j.place(e.place).name);
          m.radio = j.place(e.place).type == JournalPlace::kRadio;
        }
        break;
      }
      case JournalKind::kArrive:
        if (CaptureMessage* m = finish(e.packet)) {
          m->arrival = e.time;
          m->to = j.module_name(e.module);
          // A stream's name ends with the input it arrived on.
          if (m->via.ends_with(" -> " + m->to)) {
            m->via += "." + std::to_string(j.place(e.place).index);
          }
        }
        break;
      case JournalKind::kDrop:
        if (CaptureMessage* m = finish(e.packet)) m->dropped = true;
        break;
      case JournalKind::kDestroy:
        if (CaptureMessage* m = finish(e.packet)) m->destroyed = true;
        bits.erase(e.packet);
        break;
      default:
        break;
    }
    flush();
    return true;
  });
  // At the journal's end, messages still on their way are handed out as they stand, with no
  // arrival and neither loss flag set.
  for (Pending& p : queue) p.done = true;
  flush();
}

bool journal_there(const JournalReader& j, const std::string& file, const std::string& command,
                   std::ostream& err) {
  if (j.present()) return true;
  err << command << ": " << file
      << " holds no packet journal for this run (record one with kestrom run --journal, or a "
         "[journal] table)\n";
  return false;
}

CaptureSettings capture_settings(const ResultReader& r) {
  CaptureSettings s;
  int nodes = 0;
  for (const auto& [key, value] : r.config()) {
    if (key.rfind("node.", 0) == 0 && key.find('.', 5) == std::string::npos) {
      // The N-th node: 10.0.0.N, until its own address says otherwise.
      ++nodes;
      s.nodes[key.substr(5)].address =
          Ipv4{10, 0, static_cast<uint8_t>(nodes >> 8), static_cast<uint8_t>(nodes & 0xff)};
    } else if (key.rfind("module.", 0) == 0) {
      size_t dot = key.rfind('.');
      std::string module = key.substr(7, dot - 7);
      std::string what = key.substr(dot + 1);
      if (module.find('.') != std::string::npos) continue;  // an attribute
      if (what == "model") s.modules[module].model = value;
      if (what == "node") s.modules[module].node = value;
    }
  }
  // A second pass, so that a node's own address replaces the numbered default wherever its entry
  // stands in the configuration.
  for (const auto& [key, value] : r.config()) {
    const std::string mark = ".capture.";
    size_t at = key.find(mark);
    if (key.rfind("node.", 0) != 0 || at == std::string::npos) continue;
    CaptureNode& n = s.nodes[key.substr(5, at - 5)];
    std::string what = key.substr(at + mark.size());
    if (what == "address") {
      parse_ipv4(value, n.address);
    } else if (what == "ns_port" || what == "gtp_port" || what == "user_port") {
      uint16_t port = static_cast<uint16_t>(std::stoul(value));
      (what == "ns_port" ? n.ns_port : what == "gtp_port" ? n.gtp_port : n.user_port) = port;
    }
  }
  return s;
}

}  // namespace ksrun
