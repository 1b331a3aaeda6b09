// Point-to-point links: transmitter queues, the stage pipeline and
// delivery, and the C++ API that adds links to a Simulation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/kernel.hpp"
#include "kestrom/links.hpp"
#include "ks_generation.h"

namespace kestrom {

namespace {

const char* const kStageRole[kStageCount] = {"transmission-delay", "propagation-delay", "error",
                                             "error-correction"};

// Event::arg of a link's own events.
enum : int32_t { kTxEnd = 0, kArrival = 1 };

}  // namespace

namespace {

const KsDeclKind kStageKind[kStageCount] = {KS_DECL_TXDEL_STAGE, KS_DECL_PROPDEL_STAGE,
                                            KS_DECL_ERROR_STAGE, KS_DECL_ECC_STAGE};

// "an error stage" or "a transmission-delay stage".
std::string with_article(const char* words) {
  return std::string(std::strchr("aeiou", words[0]) != nullptr ? "an " : "a ") + words;
}

}  // namespace

// Why `name`, asked for as `kind` by `what`, cannot be bound: nothing of
// that name at all, or something that is not declared as that kind.
std::string unbound(Kernel& k, const std::string& what, KsDeclKind kind, const std::string& name) {
  if (k.libraries.find(name) == nullptr) {
    return what + " \"" + name + "\" is not exported by any loaded model library";
  }
  std::string list = k.libraries.declared_list(kind);
  if (kind == KS_DECL_DELAY_PROCEDURE) {
    // Either form serves as a link's delay procedure.
    std::vector<std::string> both = k.libraries.declared_names(KS_DECL_DELAY_PROCEDURE);
    for (const std::string& n : k.libraries.declared_names(KS_DECL_DELAY_LENGTH_PROCEDURE)) {
      both.push_back(n);
    }
    std::sort(both.begin(), both.end());
    list.clear();
    for (const std::string& n : both) list += (list.empty() ? "" : ", ") + n;
    if (list.empty()) list = "none";
  }
  return what + " \"" + name + "\" is not declared as " + with_article(decl_kind_words(kind)) +
         " by any loaded model library (the " + decl_kind_plural(kind) + " declared: " + list + ")";
}

// A delay procedure by name: either form; null when neither declares it.
const KsDeclaration* Topology::delay_procedure(Kernel& k, const std::string& name) {
  if (const KsDeclaration* d = k.libraries.declared(KS_DECL_DELAY_PROCEDURE, name)) return d;
  return k.libraries.declared(KS_DECL_DELAY_LENGTH_PROCEDURE, name);
}

// Binding happens when the run starts so that libraries may be loaded after
// the links are added; a name that no library declares for its role is bad
// input.
void Topology::begin_links(Kernel& k) {
  for (auto& l : links_) {
    const std::string what = "link \"" + l->name + "\": ";
    for (int s = 0; s < kStageCount; ++s) {
      const KsDeclaration* d = k.libraries.declared(kStageKind[s], l->stage_names[s]);
      if (d == nullptr) {
        throw ConfigError(what + unbound(k, std::string(kStageRole[s]) + " stage", kStageKind[s],
                                         l->stage_names[s]));
      }
      l->stages[s] = d->fn.stage;
    }
    if (l->delay_procedure.empty()) continue;
    l->delay = delay_procedure(k, l->delay_procedure);
    if (l->delay == nullptr) {
      throw ConfigError(what +
                        unbound(k, "delay procedure", KS_DECL_DELAY_PROCEDURE, l->delay_procedure));
    }
    if (l->reports_length && l->delay->kind != KS_DECL_DELAY_LENGTH_PROCEDURE) {
      throw ConfigError(what + "delay procedure \"" + l->delay_procedure +
                        "\" reports no length (the delay procedures declared that do: " +
                        k.libraries.declared_list(KS_DECL_DELAY_LENGTH_PROCEDURE) + ")");
    }
  }
  for (auto& l : links_) {
    for (int d = 0; d < l->ndirs; ++d) {
      Link& dir = l->dirs[d];
      auto stat = [&](const char* measure, StatKind kind, const char* what, const char* unit) {
        return &k.stats.find_or_add(dir.label + " " + measure, true, -1,
                                    StatMeta{kind, "Link " + dir.label + ": " + what, unit});
      };
      dir.throughput = stat("throughput (bits/sec)", StatKind::kEvent,
                            "bits of each packet sent, at the end of its transmission", "bits/s");
      dir.utilisation =
          stat("utilisation", StatKind::kState, "transmitter busy (1) or idle (0)", "busy share");
      dir.queue_length = stat("queue length (packets)", StatKind::kState,
                              "packets waiting to be transmitted", "packets");
      dir.queueing_delay = stat("queueing delay (sec)", StatKind::kEvent,
                                "time each packet waited before its transmission", "s");
      dir.dropped = stat("packets dropped", StatKind::kState,
                         "packets the error stages dropped so far", "packets");
      // Time averages then run from the start of the simulation.
      k.stats.write(*dir.utilisation, k.now, 0);
      k.stats.write(*dir.queue_length, k.now, 0);
    }
  }
  for (auto& l : links_) {
    if (l->delay == nullptr) continue;
    // Each form is called as it is declared; the length is kept only when
    // the link asked for it.
    if (l->delay->kind == KS_DECL_DELAY_LENGTH_PROCEDURE) {
      double length = 0;
      l->delay->fn.delay_length(l->id, &length);
      if (l->reports_length) object(l->id)->attrs["length"] = length;
    } else {
      l->delay->fn.delay(l->id);
    }
  }
}

void Link::send(Kernel& k, Packet* pk) {
  PacketStore::td_clear(pk);
  if (busy) {
    queue.push_back(Waiting{pk, k.now});
    k.stats.write(*queue_length, k.now, static_cast<double>(queue.size()));
    return;
  }
  transmit(k, pk, k.now);
}

void channel_stage_threw(Kernel& k, const char* kind, const std::string& who, const char* role,
                         const std::string& stage) {
  k.model_error(std::string(kind) + " " + who + ": " + role + " stage \"" + stage +
                "\" threw an exception");
}

bool channel_stage_ended_run(Kernel& k, Packet* pk) {
  // The packet goes no further.
  k.packets.destroy(pk);
  return false;
}

// Time never runs backwards: a delay that is negative or not a number is a
// fault of the stage, not a time to schedule.
bool channel_delay_refused(Kernel& k, double d, Packet* pk, const char* kind,
                           const std::string& who, const char* role, const std::string& stage) {
  k.model_error(std::string(kind) + " " + who + ": " + role + " stage \"" + stage +
                "\" gave the delay " + format_time(d) + " s, which is not a time >= 0");
  k.packets.destroy(pk);
  return false;
}

bool Link::run_stage(Kernel& k, Stage s, Packet* pk) {
  return run_channel_stage(k, owner->stages[s], pk, "link", label, kStageRole[s],
                           owner->stage_names[s]);
}

bool Link::delay_ok(Kernel& k, Stage s, double d, Packet* pk) {
  return channel_delay_ok(k, d, pk, "link", label, kStageRole[s], owner->stage_names[s]);
}

void Link::transmit(Kernel& k, Packet* pk, double since) {
  busy = true;
  if (utilisation->s.last != 1) k.stats.write(*utilisation, k.now, 1);
  k.stats.write(*queueing_delay, k.now, k.now - since);
  PacketStore::td_set_int(pk, KSC_TDA_PTP_LINK_OBJID, owner->id);
  PacketStore::td_set_int(pk, KSC_TDA_PTP_TX_CH_OBJID, channel);
  if (!run_stage(k, kTxdel, pk)) return;
  double tx = PacketStore::td_dbl(pk, KSC_TDA_PTP_TX_DELAY);
  if (!delay_ok(k, kTxdel, tx, pk)) return;
  if (k.settings.trace_packets) [[unlikely]] {
    trace(k, pk,
          "transmission starts: " + std::to_string(total_size(pk)) + " bits, " + format_time(tx) +
              " s, ends at " + format_time(k.now + tx) + "; waited " + format_time(k.now - since) +
              " s");
  }
  k.schedule(k.now + tx, Event{this, kTxEnd, pk});
}

void Link::next(Kernel& k) {
  busy = false;
  if (queue.empty()) {
    k.stats.write(*utilisation, k.now, 0);
    return;
  }
  Waiting w = queue.front();
  queue.pop_front();
  k.stats.write(*queue_length, k.now, static_cast<double>(queue.size()));
  transmit(k, w.pk, w.since);
}

void Link::fire(Kernel& k, const Event& ev) {
  Packet* pk = ev.pk;
  if (ev.arg == kTxEnd) {
    k.stats.write(*throughput, k.now, static_cast<double>(total_size(pk)));
    if (run_stage(k, kPropdel, pk)) {
      double prop = PacketStore::td_dbl(pk, KSC_TDA_PTP_PROP_DELAY);
      if (delay_ok(k, kPropdel, prop, pk)) {
        if (k.settings.trace_packets) [[unlikely]] {
          trace(k, pk,
                "transmission ends; propagation " + format_time(prop) + " s, arrives at " +
                    format_time(k.now + prop));
        }
        k.schedule(k.now + prop, Event{this, kArrival, pk});
      }
    }
    if (!k.end_requested) next(k);
    return;
  }
  if (!run_stage(k, kError, pk) || !run_stage(k, kEcc, pk)) return;
  if (k.settings.trace_packets) [[unlikely]] {
    bool accepted = PacketStore::td_int(pk, KSC_TDA_PTP_PK_ACCEPT) != 0;
    trace(k, pk,
          accepted ? "delivered to input stream " + std::to_string(dst_port) + " of " +
                         k.module_at(dst_module).name + ": transmission " +
                         format_time(PacketStore::td_dbl(pk, KSC_TDA_PTP_TX_DELAY)) +
                         " s, propagation " +
                         format_time(PacketStore::td_dbl(pk, KSC_TDA_PTP_PROP_DELAY)) + " s"
                   : std::string("dropped by the error stages"));
  }
  if (PacketStore::td_int(pk, KSC_TDA_PTP_PK_ACCEPT) == 0) {
    ++drops;
    k.stats.write(*dropped, k.now, static_cast<double>(drops));
    k.packets.destroy(pk);
    return;
  }
  k.arrive(dst_module, dst_port, pk);
}

void Link::trace(Kernel& k, const Packet* pk, const std::string& what) const {
  k.trace_as("link " + label, pk->id, what);
}

// ------------------------------------------------------------ the C++ API

namespace {

Module& module_of(Kernel& k, ObjectId id, const char* role, const std::string& link) {
  Object* o = k.topology.object(id);
  if (o == nullptr || o->kind != Object::kModule) {
    throw ConfigError("link \"" + link + "\": the " + role + " is not a module");
  }
  if (o->parent == kNoObject) {
    throw ConfigError("link \"" + link + "\": module \"" + o->name + "\" belongs to no node");
  }
  return k.modules[static_cast<size_t>(o->module_index)];
}

void check_free_output(const Module& m, int strm, const std::string& link) {
  if (strm < 0) throw ConfigError("link \"" + link + "\": stream numbers must not be negative");
  if (strm < static_cast<int>(m.out.size()) && m.out[strm].connected()) {
    throw ConfigError("link \"" + link + "\": output stream " + std::to_string(strm) +
                      " of module \"" + m.name + "\" is already connected");
  }
}

}  // namespace

LinkIds add_link(Simulation& sim, const LinkSpec& s) {
  Kernel& k = kernel_of(sim);
  Topology& topo = k.topology;
  if (k.running || k.finished) throw ConfigError("link \"" + s.name + "\": added after the start");
  if (s.name.empty()) throw ConfigError("a link needs a name");
  if (!topo.take_link_name(s.name)) throw ConfigError("link \"" + s.name + "\" defined twice");
  const std::string& n = s.name;
  Module& a = module_of(k, s.src_module, "source", n);
  Module& b = module_of(k, s.dst_module, "destination", n);
  ObjectId node_a = topo.object(s.src_module)->parent;
  ObjectId node_b = topo.object(s.dst_module)->parent;
  if (node_a == node_b) {
    throw ConfigError("link \"" + n + "\": both ends lie in node \"" + topo.object(node_a)->name +
                      "\"");
  }
  check_free_output(a, s.src_stream, n);
  if (s.dst_stream < 0) {
    throw ConfigError("link \"" + n + "\": stream numbers must not be negative");
  }
  if (s.duplex) {
    check_free_output(b, s.reverse_src_stream, n);
    if (s.reverse_dst_stream < 0) {
      throw ConfigError("link \"" + n + "\": stream numbers must not be negative");
    }
  }
  if (!(s.data_rate > 0) || std::isinf(s.data_rate)) {
    throw ConfigError("link \"" + n + "\": data rate must be a number of bits/sec > 0");
  }
  if (!(s.delay >= 0) || std::isinf(s.delay)) {
    throw ConfigError("link \"" + n + "\": delay must be a time >= 0 or the distance marker");
  }
  if (!(s.propagation_speed > 0) || std::isinf(s.propagation_speed)) {
    throw ConfigError("link \"" + n + "\": propagation speed must be > 0");
  }
  const std::string* names[kStageCount] = {&s.txdel_stage, &s.propdel_stage, &s.error_stage,
                                           &s.ecc_stage};
  for (int i = 0; i < kStageCount; ++i) {
    if (names[i]->empty()) {
      throw ConfigError("link \"" + n + "\": the " + kStageRole[i] + " stage needs a name");
    }
  }

  auto l = std::make_unique<PtpLink>();
  l->name = n;
  for (int i = 0; i < kStageCount; ++i) l->stage_names[i] = *names[i];
  l->delay_procedure = s.delay_procedure;
  l->reports_length = s.delay_procedure_reports_length;
  l->ndirs = s.duplex ? 2 : 1;

  LinkIds ids;
  ids.link = topo.add_other(n, kNoObject, KSC_OBJTYPE_LINK,
                            {{"delay", s.delay}, {"Propagation Speed", s.propagation_speed}});
  l->id = ids.link;
  // Per end node: its transmitter (with channel) and, for a duplex link or
  // the far end, its receiver.
  const ObjectId nodes[2] = {node_a, node_b};
  ObjectId tx[2] = {kNoObject, kNoObject}, ch[2] = {kNoObject, kNoObject};
  ObjectId rx[2] = {kNoObject, kNoObject};
  for (int e = 0; e < 2; ++e) {
    // A copy: adding objects below moves the node's record.
    const std::string node_name = topo.object(nodes[e])->name;
    if (e == 0 || s.duplex) {
      tx[e] =
          topo.add_other(n + " transmitter (" + node_name + ")", nodes[e], KSC_OBJTYPE_TRANSMITTER);
      ch[e] = topo.add_other(n + " channel (" + node_name + ")", tx[e], KSC_OBJTYPE_CHANNEL,
                             {{"data rate", s.data_rate}});
    }
    if (e == 1 || s.duplex) {
      rx[e] = topo.add_other(n + " receiver (" + node_name + ")", nodes[e], KSC_OBJTYPE_RECEIVER);
    }
  }
  for (int e = 0; e < 2; ++e) {
    if (tx[e] != kNoObject) {
      topo.associate(ids.link, 0, tx[e]);
      topo.associate(tx[e], 1, ids.link);
    }
  }
  for (int e = 0; e < 2; ++e) {
    if (rx[e] != kNoObject) {
      topo.associate(ids.link, 1, rx[e]);
      topo.associate(rx[e], 0, ids.link);
    }
  }

  // Direction 0: node A to node B; direction 1: back.
  struct End {
    Module* from;
    int out;
    Module* to;
    int in;
  };
  const End ends[2] = {{&a, s.src_stream, &b, s.dst_stream},
                       {&b, s.reverse_src_stream, &a, s.reverse_dst_stream}};
  for (int d = 0; d < l->ndirs; ++d) {
    Link& dir = l->dirs[d];
    dir.owner = l.get();
    dir.channel = ch[d];
    dir.dst_module = static_cast<int>(ends[d].to - k.modules.data());
    dir.dst_port = ends[d].in;
    dir.label =
        n + " [" + topo.object(nodes[d])->name + " -> " + topo.object(nodes[1 - d])->name + "]";
    Module& from = *ends[d].from;
    if (static_cast<int>(from.out.size()) <= ends[d].out) from.out.resize(ends[d].out + 1);
    from.out[ends[d].out] = OutPort{dir.dst_module, dir.dst_port, &dir};
    Module& to = *ends[d].to;
    if (static_cast<int>(to.in.size()) <= ends[d].in) to.in.resize(ends[d].in + 1);
    ids.transmitter[d] = tx[d];
    ids.channel[d] = ch[d];
    ids.receiver[d] = rx[1 - d];
  }
  topo.links().push_back(std::move(l));
  return ids;
}

std::string link_stat_name(Simulation& sim, const LinkIds& link, int direction,
                           const std::string& measure) {
  const Topology& topo = kernel_of(sim).topology;
  if (direction < 0 || direction > 1 || topo.object(link.transmitter[direction]) == nullptr ||
      topo.object(link.receiver[direction]) == nullptr || topo.object(link.link) == nullptr) {
    throw ConfigError("link_stat_name: no such link direction");
  }
  auto node_of = [&](ObjectId o) { return topo.object(topo.object(o)->parent)->name; };
  return topo.object(link.link)->name + " [" + node_of(link.transmitter[direction]) + " -> " +
         node_of(link.receiver[direction]) + "] " + measure;
}

void* find_procedure(Simulation& sim, const std::string& name) {
  return kernel_of(sim).libraries.find(name);
}

void run_stage(Simulation& sim, const std::string& name, Packet* pk) {
  Kernel& k = kernel_of(sim);
  for (KsDeclKind kind :
       {KS_DECL_TXDEL_STAGE, KS_DECL_PROPDEL_STAGE, KS_DECL_ERROR_STAGE, KS_DECL_ECC_STAGE,
        KS_DECL_CLOSURE_STAGE, KS_DECL_RADIO_PROPDEL_STAGE, KS_DECL_RECEPTION_STAGE}) {
    if (const KsDeclaration* d = k.libraries.declared(kind, name)) {
      d->fn.stage(pk);
      return;
    }
  }
  throw ConfigError("stage \"" + name +
                    "\" is not declared as a stage by any loaded model library");
}

double call_delay_procedure(Simulation& sim, const std::string& name, ObjectId link,
                            double* length) {
  Kernel& k = kernel_of(sim);
  const KsDeclaration* d = Topology::delay_procedure(k, name);
  if (d == nullptr) throw ConfigError(unbound(k, "delay procedure", KS_DECL_DELAY_PROCEDURE, name));
  if (d->kind == KS_DECL_DELAY_LENGTH_PROCEDURE) {
    double ignored = 0;
    return d->fn.delay_length(link, length != nullptr ? length : &ignored);
  }
  if (length != nullptr) {
    throw ConfigError("delay procedure \"" + name + "\" reports no length");
  }
  return d->fn.delay(link);
}

}  // namespace kestrom
