// The embedding API of point-to-point links, over the kernel core.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/kernel.hpp"
#include "kestrom/links.hpp"
#include "ks_generation.h"

namespace kestrom {

namespace {

// Builds point-to-point links and calls model procedures by name. add_link checks the spec,
// creates the link's objects, wires the modules' streams to the directions of a PtpLink and hands
// that to the topology; it must be called before the run starts. The LinkIds it returns are what
// link_stat_name needs to name a direction's statistic. run_stage and call_delay_procedure look up
// declarations of the loaded model libraries and call them on the spot, while find_procedure only
// returns what the lookup gives.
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

// A stream past the end of m.out counts as free, because add_link grows the vector later: with two
// outputs, stream 5 passes. The sign test must come first, since a negative number would pass the
// size test and index before the vector.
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
  // module_of has already refused modules without a parent, so neither node is kNoObject here.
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
  // The reverse streams count only for a duplex link. They need no comparison with the forward
  // ones: the ends lie in different nodes, so the two outputs belong to different modules and may
  // carry the same number.
  if (s.duplex) {
    check_free_output(b, s.reverse_src_stream, n);
    if (s.reverse_dst_stream < 0) {
      throw ConfigError("link \"" + n + "\": stream numbers must not be negative");
    }
  }
  // Written as !(x > 0) so that NaN is refused too, which x <= 0 would let through; infinity
  // passes that test and needs its own. The next two checks work the same way.
  if (!(s.data_rate > 0) || std::isinf(s.data_rate)) {
    throw ConfigError("link \"" + n + "\": data rate must be a number of bits/sec > 0");
  }
  if (!(s.delay >= 0) || std::isinf(s.delay)) {
    throw ConfigError("link \"" + n + "\": delay must be a time >= 0 or the distance marker");
  }
  if (!(s.propagation_speed > 0) || std::isinf(s.propagation_speed)) {
    throw ConfigError("link \"" + n + "\": propagation speed must be > 0");
  }
  // The order here must match kStageRole and PtpLink's stage_names, as all three are indexed by
  // the same i.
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
  // Indexed by end node, not by direction. A simplex link fills tx[0], ch[0] and rx[1] and leaves
  // the others at kNoObject, which the association loops below test for.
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
  // The number tells the side: on the link, 0 holds transmitters and 1 receivers; going back, a
  // transmitter finds the link under 1 and a receiver under 0.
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
  // With ndirs 1 the loop stops before ends[1], so a simplex link never uses the reverse streams.
  for (int d = 0; d < l->ndirs; ++d) {
    Link& dir = l->dirs[d];
    dir.owner = l.get();
    dir.channel = ch[d];
    // The pointer's offset in k.modules is the module's index, so data() + 3 gives 3. This holds
    // only while k.modules is not reallocated after module_of returned its references.
    dir.dst_module = static_cast<int>(ends[d].to - k.modules.data());
    dir.dst_port = ends[d].in;
    dir.label =
        n + " [" + topo.object(nodes[d])->name + " -> " + topo.object(nodes[1 - d])->name + "]";
    Module& from = *ends[d].from;
    // Grows only as far as needed: stream 4 on a module with two outputs makes five, with entries
    // 2 and 3 left at their defaults.
    if (static_cast<int>(from.out.size()) <= ends[d].out) from.out.resize(ends[d].out + 1);
    // The port keeps the address of a direction inside the PtpLink. Moving the unique_ptr into the
    // topology below does not move the link itself, so the address stays good as long as the
    // topology keeps it.
    from.out[ends[d].out] = OutPort{dir.dst_module, dir.dst_port, &dir};
    Module& to = *ends[d].to;
    // Inputs are only made to exist; no test refuses one that is already fed, so several links may
    // end at the same input stream.
    if (static_cast<int>(to.in.size()) <= ends[d].in) to.in.resize(ends[d].in + 1);
    ids.transmitter[d] = tx[d];
    ids.channel[d] = ch[d];
    // Direction d arrives at the other end, hence the receiver of node 1 - d.
    ids.receiver[d] = rx[1 - d];
  }
  topo.links().push_back(std::move(l));
  return ids;
}

// Gives the direction's label as add_link builds it, then a space and the measure: link "L" from
// node "A" to "B" with measure "load" gives "L [A -> B] load". The two must keep the same form.
std::string link_stat_name(Simulation& sim, const LinkIds& link, int direction,
                           const std::string& measure) {
  const Topology& topo = kernel_of(sim).topology;
  // The range test comes first because direction indexes the id arrays.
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
  // The kinds are tried in this order and the first declaration of that name is run, so a name
  // declared under two kinds resolves to the earlier one.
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
  // The declared kind decides which member of fn is called, as the two take different arguments.
  if (d->kind == KS_DECL_DELAY_LENGTH_PROCEDURE) {
    // The procedure is given a place to write even when the caller passes null for a length it
    // does not want.
    double ignored = 0;
    return d->fn.delay_length(link, length != nullptr ? length : &ignored);
  }
  // Asking for a length that the procedure cannot report is an error, so the caller's variable is
  // not silently left unset.
  if (length != nullptr) {
    throw ConfigError("delay procedure \"" + name + "\" reports no length");
  }
  return d->fn.delay(link);
}

}  // namespace kestrom
