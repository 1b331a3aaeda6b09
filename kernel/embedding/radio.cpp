// The embedding API of radio channels, over the kernel core.
#include <cmath>
#include <unordered_set>

#include "core/kernel.hpp"
#include "ks_generation.h"
#include "radio/radio.hpp"

namespace kestrom {

// Builds a radio channel that joins a set of transmitters to a set of receivers, before the run
// starts. add_radio checks the spec and resolves each end to its module and node, then creates the
// objects, points the sending modules' output streams at their transmitters and hands the channel
// to the kernel's radio. The returned ids follow the order of the spec, with each transmitter or
// receiver at the same index as its channel object.
RadioIds add_radio(Simulation& sim, const RadioSpec& s) {
  Kernel& k = kernel_of(sim);
  Topology& topo = k.topology;
  const std::string what = "radio \"" + s.name + "\"";
  if (k.running || k.finished) throw ConfigError(what + ": added after the start");
  if (s.name.empty()) throw ConfigError("a radio channel needs a name");
  if (!(s.data_rate > 0) || std::isinf(s.data_rate)) {
    throw ConfigError(what + ": data rate must be a number of bits/sec > 0");
  }
  if (s.transmitters.empty() || s.receivers.empty()) {
    throw ConfigError(what + ": needs at least one transmitter and one receiver");
  }
  // The order must match kRadioStageRole and the channel's stage_names, which share the index i.
  const std::string* names[kRadioStageCount] = {&s.txdel_stage, &s.closure_stage, &s.propdel_stage,
                                                &s.reception_stage};
  for (int i = 0; i < kRadioStageCount; ++i) {
    // Only the closure stage may go unnamed; its empty name is then stored as it is.
    if (i != kRadioClosure && names[i]->empty()) {
      throw ConfigError(what + ": the " + kRadioStageRole[i] + " stage needs a name");
    }
  }
  // Every end is checked before anything is added, so a refused channel
  // leaves the network as it was.
  struct End {
    Module* module;
    ObjectId node;
    int stream;
  };
  // Resolves one end or throws. The caller passes a separate node set for each side, so a node may
  // both send and receive on the channel but not appear twice on one side.
  auto end_of = [&](const RadioEnd& e, bool output, std::unordered_set<ObjectId>& nodes) {
    const Object* o = topo.object(e.module);
    if (o == nullptr || o->kind != Object::kModule) {
      throw ConfigError(what + ": a " + (output ? "transmitter" : "receiver") +
                        " is not on a module");
    }
    if (o->parent == kNoObject) {
      throw ConfigError(what + ": module \"" + o->name + "\" belongs to no node");
    }
    if (e.stream < 0) throw ConfigError(what + ": stream numbers must not be negative");
    Module& m = k.modules[static_cast<size_t>(o->module_index)];
    // This sees only ports wired by earlier calls, as this channel's own are set further down. An
    // output listed twice in one spec is caught by the node set below, since both entries have the
    // same node.
    if (output && e.stream < static_cast<int>(m.out.size()) && m.out[e.stream].connected()) {
      throw ConfigError(what + ": output stream " + std::to_string(e.stream) + " of module \"" +
                        m.name + "\" is already connected");
    }
    if (!nodes.insert(o->parent).second) {
      throw ConfigError(what + ": node \"" + topo.object(o->parent)->name + "\" has two " +
                        (output ? "transmitters" : "receivers") + " on this channel");
    }
    return End{&m, o->parent, e.stream};
  };
  std::vector<End> tx_ends, rx_ends;
  std::unordered_set<ObjectId> tx_nodes, rx_nodes;
  for (const RadioEnd& e : s.transmitters) tx_ends.push_back(end_of(e, true, tx_nodes));
  for (const RadioEnd& e : s.receivers) rx_ends.push_back(end_of(e, false, rx_nodes));
  // Taken last, once all ends have passed, so a spec refused by the checks above leaves its name
  // free for another try.
  if (!topo.take_link_name(s.name)) throw ConfigError(what + " defined twice");

  auto c = std::make_unique<RadioChannel>();
  c->name = s.name;
  for (int i = 0; i < kRadioStageCount; ++i) c->stage_names[i] = *names[i];
  RadioIds ids;
  ids.radio = c->id = topo.add_other(s.name, kNoObject, KSC_OBJTYPE_RADIO);
  for (const End& e : tx_ends) {
    // A copy: adding objects moves the node's record.
    const std::string node_name = topo.object(e.node)->name;
    auto t = std::make_unique<RadioTransmitter>();
    // A plain back pointer: the channel owns its transmitters and receivers, and its address does
    // not change when c is moved into the kernel's list.
    t->owner = c.get();
    t->node = e.node;
    t->label = s.name + " [" + node_name + "]";
    t->object = topo.add_other(s.name + " transmitter (" + node_name + ")", e.node,
                               KSC_OBJTYPE_TRANSMITTER);
    t->channel = topo.add_other(s.name + " channel (" + node_name + " transmitter)", t->object,
                                KSC_OBJTYPE_CHANNEL, {{"data rate", s.data_rate}});
    // Same numbering as for point-to-point links: on the channel, 0 holds transmitters and 1
    // receivers.
    topo.associate(ids.radio, 0, t->object);
    topo.associate(t->object, 1, ids.radio);
    ids.transmitters.push_back(t->object);
    ids.tx_channels.push_back(t->channel);
    if (static_cast<int>(e.module->out.size()) <= e.stream) e.module->out.resize(e.stream + 1);
    // A radio output has no single destination, so module and port are -1 and the link is null;
    // the transmitter pointer marks the port's use. It stays good after the move below, which
    // passes on ownership without moving the transmitter.
    e.module->out[e.stream] = OutPort{-1, -1, nullptr, t.get()};
    c->transmitters.push_back(std::move(t));
  }
  for (const End& e : rx_ends) {
    const std::string node_name = topo.object(e.node)->name;
    auto r = std::make_unique<RadioReceiver>();
    r->owner = c.get();
    r->node = e.node;
    // The index is the pointer's offset in k.modules, so the vector must not be reallocated
    // between end_of and this line.
    r->module = static_cast<int>(e.module - k.modules.data());
    r->port = e.stream;
    r->label = s.name + " [-> " + node_name + "]";
    r->object =
        topo.add_other(s.name + " receiver (" + node_name + ")", e.node, KSC_OBJTYPE_RECEIVER);
    // Unlike in add_link, the receiver gets a channel object of its own, with the same data rate
    // as the transmitters' channels.
    r->channel = topo.add_other(s.name + " channel (" + node_name + " receiver)", r->object,
                                KSC_OBJTYPE_CHANNEL, {{"data rate", s.data_rate}});
    topo.associate(ids.radio, 1, r->object);
    topo.associate(r->object, 0, ids.radio);
    ids.receivers.push_back(r->object);
    ids.rx_channels.push_back(r->channel);
    // Makes the port a valid index: stream 2 on a module without inputs gives three. Inputs are
    // not tested for earlier use, so several channels may deliver to one stream.
    if (static_cast<int>(e.module->in.size()) <= e.stream) e.module->in.resize(e.stream + 1);
    c->receivers.push_back(std::move(r));
  }
  // From here the kernel's radio owns the channel, and with it the transmitters that the modules'
  // output ports point to.
  k.radio.channels().push_back(std::move(c));
  return ids;
}

}  // namespace kestrom
