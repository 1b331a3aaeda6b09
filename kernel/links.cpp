// Point-to-point links: topology objects, transmitter queues, the stage
// pipeline and delivery; the transmission-data store of packets in transit.
#include <dlfcn.h>

#include <array>
#include <cmath>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "kernel.hpp"
#include "kestrom/links.hpp"

namespace kestrom {

namespace {

using StageProc = void (*)(Packet*);
using DelayProc = double (*)(Objid);
using DelayLengthProc = double (*)(Objid, double*);

// Carries packets over point-to-point links in simulated time. add_link() creates the topology
// objects and hangs a Link on the sending module's output port; on_begin() then binds stage names
// to library functions and sets up statistics. At run time link_send() queues a packet or starts
// it, the delay stages fix when the end-of-transmission and arrival events fire, and the error
// stages decide between delivery and drop. Kernel and stages exchange values through the packet's
// transmission data, which the C functions at the end expose. Links are added before the run
// starts, and sending needs the binding done.
enum Stage { kTxdel, kPropdel, kError, kEcc, kStageCount };
// Indexed by Stage, so the order must follow the enum.
const char* const kStageRole[kStageCount] = {"transmission-delay", "propagation-delay", "error",
                                             "error-correction"};

// Event::arg of a link's own events.
enum : int32_t { kTxEnd = 0, kArrival = 1 };

// The stages' numbering of transmission data, per kernel generation.
#if KS_KERNEL_LEGACY
constexpr int kTdTxDelay = 5;
// These indexes are a contract with the stage functions: a stage that stores its delay under
// another number leaves this one unset, which reads as 0.
constexpr int kTdPropDelay = 6;
constexpr int kTdAccepted = 8;
constexpr int kTdLink = 2;
constexpr int kTdTxChannel = 3;
#else
// The kernel writes link and channel before the first stage runs, and reads each delay and the
// accepted flag after the stage that should have set it.
constexpr int kTdTxDelay = 0;
constexpr int kTdPropDelay = 1;
constexpr int kTdAccepted = 3;
constexpr int kTdLink = 15;
constexpr int kTdTxChannel = 16;
#endif

// The first loaded library that has the symbol wins.
void* find_symbol(Kernel& k, const std::string& name) {
  for (void* lib : k.libraries) {
    if (void* p = dlsym(lib, name.c_str())) return p;
  }
  return nullptr;
}

// A statistic that exists under this name is shared, not made anew.
KsStatistic* global_stat(Kernel& k, const std::string& name) {
  auto it = k.global_stats.find(name);
  if (it != k.global_stats.end()) return it->second;
  return &k.new_statistic(name, true, -1);
}

// Storage is made on first write, so packets that never cross a link carry none.
TdStore& td_store(Packet* pk) {
  if (pk->td == nullptr) pk->td = new TdStore();
  return *pk->td;
}

void td_set_int(Packet* pk, int index, int64_t value) {
  TdStore& td = td_store(pk);
  // The index must be below 64 to fit the masks. Outside callers are checked by td_args_ok(); the
  // kernel uses its own constants.
  td.v[index].i = value;
  td.set_mask |= uint64_t{1} << index;
  // The two masks say whether a slot is set and whether it holds a double. For index 3 the bit is
  // 8: set_mask gains it and dbl_mask loses it, even if a double was there before.
  td.dbl_mask &= ~(uint64_t{1} << index);
}

double td_dbl(const Packet* pk, int index) {
  const TdStore* td = pk->td;
  uint64_t bit = uint64_t{1} << index;
  // Unset reads as 0, so a delay stage that stores nothing gives a delay of 0 s, which delay_ok()
  // accepts.
  if (td == nullptr || !(td->set_mask & bit)) return 0;
  return td->dbl_mask & bit ? td->v[index].d : static_cast<double>(td->v[index].i);
}

int64_t td_int(const Packet* pk, int index) {
  const TdStore* td = pk->td;
  uint64_t bit = uint64_t{1} << index;
  // Unset reads as 0 here too, which for the accepted flag means the packet is dropped.
  if (td == nullptr || !(td->set_mask & bit)) return 0;
  if (!(td->dbl_mask & bit)) return td->v[index].i;
  // A double is cut toward zero: 2.9 gives 2, and an accepted flag stored as 0.5 gives 0. The
  // bound below lies just under 2^63, past which the cast would be undefined.
  double d = td->v[index].d;
  // Out-of-range doubles have no integer value; 0 rather than undefined.
  return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<int64_t>(d) : 0;
}

}  // namespace

struct PtpLink;

// One direction of a link: a transmitter channel and its FIFO queue, toward
// one receiver.
struct Link final : EventClient {
  // Points back at the PtpLink that contains this direction. That object sits on the heap and is
  // never moved, so the pointer and the address of this Link both stay good.
  PtpLink* owner = nullptr;
  ObjectId channel = kNoObject;
  // An index into the kernel's modules, not a pointer; -1 until add_link() sets it.
  int dst_module = -1;
  int dst_port = -1;
  std::string label;  // "<link> [<from> -> <to>]"

  struct Waiting {
    Packet* pk;
    // Simulated time at which the packet was queued, from which transmit() works out the queueing
    // delay.
    double since;
  };
  // Holds only packets that wait. The one being transmitted and those on their way are carried by
  // their scheduled events.
  std::deque<Waiting> queue;
  // True from the start of a transmission to its end, not until arrival, so several packets can be
  // propagating at once.
  bool busy = false;
  // Running total; each drop writes the new total as a sample.
  uint64_t drops = 0;
  // The statistics are null until on_begin() and are written without a test, so no packet may be
  // sent before that.
  KsStatistic* throughput = nullptr;
  KsStatistic* utilisation = nullptr;
  KsStatistic* queue_length = nullptr;
  KsStatistic* queueing_delay = nullptr;
  KsStatistic* dropped = nullptr;

  void send(Kernel& k, Packet* pk);
  void fire(Kernel& k, const Event& ev) override;

 private:
  // since is when the packet was handed to the link: the current time for one that starts at once,
  // the queueing time for one that waited.
  void transmit(Kernel& k, Packet* pk, double since);
  void next(Kernel& k);
  // False means the packet has been freed and the caller must not touch it again. delay_ok()
  // follows the same rule.
  bool run_stage(Kernel& k, Stage s, Packet* pk);
  bool delay_ok(Kernel& k, Stage s, double d, Packet* pk);
};

struct PtpLink {
  std::string name;
  ObjectId id = kNoObject;
  std::string stage_names[kStageCount];
  // Null until on_begin() resolves the names.
  StageProc stages[kStageCount] = {};
  std::string delay_procedure;
  // Picks the signature the delay procedure is called with, so it must match the function in the
  // library.
  bool reports_length = false;
  // 1 for a simplex link, 2 for a duplex one; dirs[1] is in use only with 2.
  int ndirs = 1;
  Link dirs[2];
};

namespace {

struct LinksExtension final : Extension {
  // Held through pointers because output ports and events keep addresses of the Link objects
  // inside, which a growing vector of plain values would move.
  std::vector<std::unique_ptr<PtpLink>> links;
  // Per object: associated objects on its input side [0] and output side [1].
  std::unordered_map<ObjectId, std::array<std::vector<ObjectId>, 2>> assoc;

  void on_begin(Kernel& k) override;
  // Visits only the queued packets; packets in scheduled events have to be reached through those
  // events.
  void for_each_packet(const std::function<void(Packet*)>& f) override {
    for (auto& l : links) {
      for (int d = 0; d < l->ndirs; ++d) {
        for (const auto& w : l->dirs[d].queue) f(w.pk);
      }
    }
  }
};

constexpr const char* kExtensionName = "links";

// The cast holds as long as nothing but a LinksExtension is stored under this key. Null means no
// link has been added.
LinksExtension* links_of(Kernel& k) {
  auto it = k.extensions.find(kExtensionName);
  return it == k.extensions.end() ? nullptr : static_cast<LinksExtension*>(it->second.get());
}

// Binding happens when the run starts so that libraries may be loaded after
// the links are added; a name that no library exports is bad input.
void LinksExtension::on_begin(Kernel& k) {
  // This first pass resolves every name before any statistic is made or procedure called, so a bad
  // name stops the run before model code is called from here.
  for (auto& l : links) {
    for (int s = 0; s < kStageCount; ++s) {
      l->stages[s] = reinterpret_cast<StageProc>(find_symbol(k, l->stage_names[s]));
      if (l->stages[s] == nullptr) {
        throw ConfigError("link \"" + l->name + "\": " + kStageRole[s] + " stage \"" +
                          l->stage_names[s] + "\" is not exported by any loaded model library");
      }
    }
    // An empty name means the link has no delay procedure, which is allowed; a stage name may not
    // be empty.
    if (!l->delay_procedure.empty() && find_symbol(k, l->delay_procedure) == nullptr) {
      throw ConfigError("link \"" + l->name + "\": delay procedure \"" + l->delay_procedure +
                        "\" is not exported by any loaded model library");
    }
  }
  for (auto& l : links) {
    for (int d = 0; d < l->ndirs; ++d) {
      Link& dir = l->dirs[d];
      // Names are the direction's label plus the measure. link_stat_name() rebuilds the same text
      // from the objects, so the two must change together.
      dir.throughput = global_stat(k, dir.label + " throughput (bits/sec)");
      dir.utilisation = global_stat(k, dir.label + " utilisation");
      dir.queue_length = global_stat(k, dir.label + " queue length (packets)");
      dir.queueing_delay = global_stat(k, dir.label + " queueing delay (sec)");
      dir.dropped = global_stat(k, dir.label + " packets dropped");
      // Time averages then run from the start of the simulation.
      dir.utilisation->write(k.now, 0);
      dir.queue_length->write(k.now, 0);
    }
  }
  for (auto& l : links) {
    // Delay procedures run last, when all links are bound and have their statistics.
    if (l->delay_procedure.empty()) continue;
    void* p = find_symbol(k, l->delay_procedure);
    if (l->reports_length) {
      // Starts at 0, so a procedure that reports nothing leaves a length of 0. The value it
      // returns is not used here.
      double length = 0;
      reinterpret_cast<DelayLengthProc>(p)(l->id, &length);
      k.objects[static_cast<size_t>(l->id)].attrs["length"] = length;
    } else {
      reinterpret_cast<DelayProc>(p)(l->id);
    }
  }
}

}  // namespace

void link_send(Kernel& k, Link* link, Packet* pk) {
  link->send(k, pk);
}

void Link::send(Kernel& k, Packet* pk) {
  // Values left by an earlier link mean nothing on this one.
  if (pk->td != nullptr) {
    // Clearing the masks makes every slot read as unset while the storage is kept for reuse. It
    // must happen before transmit(), which sets link and channel.
    pk->td->set_mask = 0;
    pk->td->dbl_mask = 0;
  }
  if (busy) {
    // FIFO: the packet goes to the back with its time, and the end of the current transmission
    // will pull it out.
    queue.push_back(Waiting{pk, k.now});
    queue_length->write(k.now, static_cast<double>(queue.size()));
    return;
  }
  // An idle channel starts at once, so the queueing delay recorded is 0.
  transmit(k, pk, k.now);
}

bool Link::run_stage(Kernel& k, Stage s, Packet* pk) {
  try {
    // The stage is library code and may throw anything, so whatever it throws is turned into a
    // model error that names link and stage.
    owner->stages[s](pk);
  } catch (...) {
    k.model_error("link " + label + ": " + kStageRole[s] + " stage \"" + owner->stage_names[s] +
                  "\" threw an exception");
  }
  // Tested after every stage call, as a stage can request the end of the run in its normal course.
  if (k.end_requested) {
    // The stage ended the run: the packet goes no further.
    k.free_packet(pk);
    return false;
  }
  return true;
}

// Time never runs backwards: a delay that is negative or not a number is a
// fault of the stage, not a time to schedule.
bool Link::delay_ok(Kernel& k, Stage s, double d, Packet* pk) {
  // Comparisons with NaN are false, so this single test turns away both negative values and NaN.
  if (d >= 0) return true;
  k.model_error("link " + label + ": " + kStageRole[s] + " stage \"" + owner->stage_names[s] +
                "\" gave the delay " + format_time(d) + " s, which is not a time >= 0");
  k.free_packet(pk);
  return false;
}

void Link::transmit(Kernel& k, Packet* pk, double since) {
  busy = true;
  // next() does not write 0 between queued packets, so a busy stretch is recorded as one 1 at its
  // start and one 0 at its end.
  if (utilisation->s.last != 1) utilisation->write(k.now, 1);
  // A packet queued at 2.0 s that starts at 2.5 s records 0.5.
  queueing_delay->write(k.now, k.now - since);
  // Set before the first stage so that the stages can find the link and channel objects and read
  // their attributes.
  td_set_int(pk, kTdLink, owner->id);
  td_set_int(pk, kTdTxChannel, channel);
  if (!run_stage(k, kTxdel, pk)) return;
  double tx = td_dbl(pk, kTdTxDelay);
  if (!delay_ok(k, kTxdel, tx, pk)) return;
  // The event now carries the packet and names this Link as its client, so fire() continues from
  // here once the transmission time is over.
  k.schedule(k.now + tx, Event{kEventClient, -1, kTxEnd, pk, this});
}

void Link::next(Kernel& k) {
  // Cleared first; transmit() sets it again if a packet is waiting.
  busy = false;
  if (queue.empty()) {
    utilisation->write(k.now, 0);
    return;
  }
  // Copied out, because pop_front() destroys the element.
  Waiting w = queue.front();
  queue.pop_front();
  queue_length->write(k.now, static_cast<double>(queue.size()));
  // Passes the original queueing time on, so the recorded delay covers the whole wait.
  transmit(k, w.pk, w.since);
}

void Link::fire(Kernel& k, const Event& ev) {
  Packet* pk = ev.pk;
  if (ev.arg == kTxEnd) {
    // The size is read before the stage runs, since run_stage() may free the packet.
    throughput->write(k.now, static_cast<double>(prim_pk_total_size_get(pk)));
    // Propagation starts when the last bit has left. With 1 s to transmit and 5 s to propagate,
    // two packets handed over at time 0 arrive at 6 s and 7 s.
    if (run_stage(k, kPropdel, pk)) {
      double prop = td_dbl(pk, kTdPropDelay);
      if (delay_ok(k, kPropdel, prop, pk)) {
        k.schedule(k.now + prop, Event{kEventClient, -1, kArrival, pk, this});
      }
    }
    // The channel moves on whatever became of this packet, unless the run is ending, when no new
    // transmission should start.
    if (!k.end_requested) next(k);
    return;
  }
  // Error correction must follow error allocation and is skipped when that stage returned false,
  // because the packet is already freed.
  if (!run_stage(k, kError, pk) || !run_stage(k, kEcc, pk)) return;
  if (td_int(pk, kTdAccepted) == 0) {
    ++drops;
    dropped->write(k.now, static_cast<double>(drops));
    k.free_packet(pk);
    return;
  }
  // The packet passes to the receiving module and is not touched here again.
  k.arrive(dst_module, dst_port, pk);
}

// ------------------------------------------------------------ the C++ API

namespace {

// The reference points into the kernel's vector of modules. add_link() adds objects but no
// modules, so it stays valid there.
Module& module_of(Kernel& k, ObjectId id, const char* role, const std::string& link) {
  Object* o = k.object(id);
  if (o == nullptr || o->kind != Object::kModule) {
    throw ConfigError("link \"" + link + "\": the " + role + " is not a module");
  }
  // The link's transmitter and receiver objects are placed under the module's node, so there has
  // to be one.
  if (o->parent == kNoObject) {
    throw ConfigError("link \"" + link + "\": module \"" + o->name + "\" belongs to no node");
  }
  return k.modules[static_cast<size_t>(o->module_index)];
}

void check_free_output(const Module& m, int strm, const std::string& link) {
  if (strm < 0) throw ConfigError("link \"" + link + "\": stream numbers must not be negative");
  // A stream past the end of the port list is free; add_link() grows the list later.
  if (strm < static_cast<int>(m.out.size()) && m.out[strm].dst_module >= 0) {
    throw ConfigError("link \"" + link + "\": output stream " + std::to_string(strm) +
                      " of module \"" + m.name + "\" is already connected");
  }
}

ObjectId add_object(Kernel& k, const std::string& name, ObjectId parent, int type_code,
                    AttrMap attrs = {}) {
  k.objects.push_back(Object{Object::kOther, name, parent, -1, std::move(attrs), type_code});
  // An object's id is its index. Adding one can move the whole vector, so references to objects
  // must not be held across this call.
  return static_cast<ObjectId>(k.objects.size() - 1);
}

}  // namespace

LinkIds add_link(Simulation& sim, const LinkSpec& s) {
  Kernel& k = sim.kernel();
  // Names are bound once, when the run starts, so a link added later would never get its stages.
  if (k.running || k.finished) throw ConfigError("link \"" + s.name + "\": added after the start");
  if (s.name.empty()) throw ConfigError("a link needs a name");
  LinksExtension* ext = links_of(k);
  if (ext != nullptr) {
    for (const auto& l : ext->links) {
      if (l->name == s.name) throw ConfigError("link \"" + s.name + "\" defined twice");
    }
  }
  const std::string& n = s.name;
  Module& a = module_of(k, s.src_module, "source", n);
  Module& b = module_of(k, s.dst_module, "destination", n);
  ObjectId node_a = k.objects[static_cast<size_t>(s.src_module)].parent;
  ObjectId node_b = k.objects[static_cast<size_t>(s.dst_module)].parent;
  // Different nodes also mean different modules, so the two directions of a duplex link never
  // compete for the same output stream.
  if (node_a == node_b) {
    throw ConfigError("link \"" + n + "\": both ends lie in node \"" +
                      k.objects[static_cast<size_t>(node_a)].name + "\"");
  }
  check_free_output(a, s.src_stream, n);
  // Inputs are checked for sign only: unlike an output, an input stream may be fed by more than
  // one link.
  if (s.dst_stream < 0) {
    throw ConfigError("link \"" + n + "\": stream numbers must not be negative");
  }
  if (s.duplex) {
    check_free_output(b, s.reverse_src_stream, n);
    if (s.reverse_dst_stream < 0) {
      throw ConfigError("link \"" + n + "\": stream numbers must not be negative");
    }
  }
  // Written as a negation so that NaN is refused too; infinity passes the comparison and needs its
  // own test. The same form is used for delay and speed.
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

  // Everything that can be refused has been checked by now, so bad input leaves the kernel without
  // half a link.
  if (ext == nullptr) {
    auto made = std::make_unique<LinksExtension>();
    // The plain pointer is taken before the move empties made; the extension map owns the object
    // from then on.
    ext = made.get();
    k.extensions[kExtensionName] = std::move(made);
  }
  auto l = std::make_unique<PtpLink>();
  l->name = n;
  for (int i = 0; i < kStageCount; ++i) l->stage_names[i] = *names[i];
  l->delay_procedure = s.delay_procedure;
  l->reports_length = s.delay_procedure_reports_length;
  l->ndirs = s.duplex ? 2 : 1;

  LinkIds ids;
  // The link object belongs to no node, as it spans two.
  ids.link = add_object(k, n, kNoObject, KSC_OBJTYPE_LINK,
                        {{"delay", s.delay}, {"Propagation Speed", s.propagation_speed}});
  l->id = ids.link;
  // Per end node: its transmitter (with channel) and, for a duplex link or
  // the far end, its receiver.
  const ObjectId nodes[2] = {node_a, node_b};
  // Indexed by end, 0 for the source node and 1 for the destination. Entries a simplex link does
  // not need stay kNoObject and are skipped below.
  ObjectId tx[2] = {kNoObject, kNoObject}, ch[2] = {kNoObject, kNoObject};
  ObjectId rx[2] = {kNoObject, kNoObject};
  for (int e = 0; e < 2; ++e) {
    // A copy: adding objects below moves the node's record.
    const std::string node_name = k.objects[static_cast<size_t>(nodes[e])].name;
    // A simplex link gets a transmitter and channel at the source and a receiver at the
    // destination: 4 objects with the link itself. A duplex link gets all three at both ends: 7.
    if (e == 0 || s.duplex) {
      tx[e] =
          add_object(k, n + " transmitter (" + node_name + ")", nodes[e], KSC_OBJTYPE_TRANSMITTER);
      // The channel is a child of the transmitter, not of the node.
      ch[e] = add_object(k, n + " channel (" + node_name + ")", tx[e], KSC_OBJTYPE_CHANNEL,
                         {{"data rate", s.data_rate}});
    }
    if (e == 1 || s.duplex) {
      rx[e] = add_object(k, n + " receiver (" + node_name + ")", nodes[e], KSC_OBJTYPE_RECEIVER);
    }
  }
  // Later insertions into the map may rehash it, but references to elements of an unordered_map
  // survive that.
  auto& link_assoc = ext->assoc[ids.link];
  for (int e = 0; e < 2; ++e) {
    // Both sides are recorded: the transmitter lies on the link's input side, the link on the
    // transmitter's output side. Receivers mirror this.
    if (tx[e] != kNoObject) {
      link_assoc[0].push_back(tx[e]);
      ext->assoc[tx[e]][1].push_back(ids.link);
    }
  }
  for (int e = 0; e < 2; ++e) {
    if (rx[e] != kNoObject) {
      link_assoc[1].push_back(rx[e]);
      ext->assoc[rx[e]][0].push_back(ids.link);
    }
  }

  // Direction 0: node A to node B; direction 1: back.
  struct End {
    Module* from;
    int out;
    Module* to;
    int in;
  };
  // Direction d starts at end d and stops at end 1 - d, which is why the label and the receiver
  // below use 1 - d.
  const End ends[2] = {{&a, s.src_stream, &b, s.dst_stream},
                       {&b, s.reverse_src_stream, &a, s.reverse_dst_stream}};
  for (int d = 0; d < l->ndirs; ++d) {
    Link& dir = l->dirs[d];
    dir.owner = l.get();
    dir.channel = ch[d];
    // The pointer's offset from the start of the vector is the module's index; it works because
    // module_of() returned a reference into that vector.
    dir.dst_module = static_cast<int>(ends[d].to - k.modules.data());
    dir.dst_port = ends[d].in;
    dir.label = n + " [" + k.objects[static_cast<size_t>(nodes[d])].name + " -> " +
                k.objects[static_cast<size_t>(nodes[1 - d])].name + "]";
    Module& from = *ends[d].from;
    // For output stream 3 on a module with one port the list grows to 4. An existing longer list
    // is left alone.
    if (static_cast<int>(from.out.size()) <= ends[d].out) from.out.resize(ends[d].out + 1);
    // This pointer is how a packet sent on the stream finds the link.
    from.out[ends[d].out] = OutPort{dir.dst_module, dir.dst_port, &dir};
    Module& to = *ends[d].to;
    if (static_cast<int>(to.in.size()) <= ends[d].in) to.in.resize(ends[d].in + 1);
    ids.transmitter[d] = tx[d];
    ids.channel[d] = ch[d];
    ids.receiver[d] = rx[1 - d];
  }
  // Moving the unique_ptr leaves the PtpLink where it is, so the addresses handed out above remain
  // right.
  ext->links.push_back(std::move(l));
  return ids;
}

std::string link_stat_name(Simulation& sim, const LinkIds& link, int direction,
                           const std::string& measure) {
  Kernel& k = sim.kernel();
  // A simplex link has no transmitter object in direction 1, so asking for that direction ends
  // here.
  if (direction < 0 || direction > 1 || k.object(link.transmitter[direction]) == nullptr ||
      k.object(link.receiver[direction]) == nullptr || k.object(link.link) == nullptr) {
    throw ConfigError("link_stat_name: no such link direction");
  }
  auto node_of = [&](ObjectId o) {
    // The parent of a transmitter or receiver is its node, whose name the label uses. For nodes A
    // and B and the measure "utilisation" the result is "link [A -> B] utilisation".
    return k.objects[static_cast<size_t>(k.objects[static_cast<size_t>(o)].parent)].name;
  };
  return k.objects[static_cast<size_t>(link.link)].name + " [" +
         node_of(link.transmitter[direction]) + " -> " + node_of(link.receiver[direction]) + "] " +
         measure;
}

void* find_procedure(Simulation& sim, const std::string& name) {
  return find_symbol(sim.kernel(), name);
}

namespace {
void* need_procedure(Simulation& sim, const std::string& name) {
  void* p = find_symbol(sim.kernel(), name);
  if (p == nullptr) {
    throw ConfigError("procedure \"" + name + "\" is not exported by any loaded model library");
  }
  return p;
}
}  // namespace

void run_stage(Simulation& sim, const std::string& name, Packet* pk) {
  // Calls the stage directly, without the checks of Link::run_stage(): an exception reaches the
  // caller and the packet is not freed here.
  reinterpret_cast<StageProc>(need_procedure(sim, name))(pk);
}

double call_delay_procedure(Simulation& sim, const std::string& name, ObjectId link,
                            double* length) {
  void* p = need_procedure(sim, name);
  // Whether length is given decides the signature used. It must match the real function, as a call
  // through the wrong type is undefined.
  if (length != nullptr) return reinterpret_cast<DelayLengthProc>(p)(link, length);
  return reinterpret_cast<DelayProc>(p)(link);
}

}  // namespace kestrom

using namespace kestrom;

namespace {

bool td_args_ok(const char* call, Packet* pk, int index) {
  if (pk == nullptr) {
    K().model_error(std::string(call) + ": null packet");
    return false;
  }
  // The range also keeps the shifts on the masks in bounds. After reporting, the getters return 0
  // and the setters change nothing.
  if (index < 0 || index > KSC_TD_MAX_INDEX) {
    K().model_error(std::string(call) + ": transmission-data index " + std::to_string(index) +
                    " lies outside 0.." + std::to_string(KSC_TD_MAX_INDEX));
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

// Reading a value that was never set gives 0; a value set as the other
// type is converted.
int64_t prim_td_get_int(Packet* pk, int index) {
  return td_args_ok("prim_td_get_int", pk, index) ? td_int(pk, index) : 0;
}

double prim_td_get_dbl(Packet* pk, int index) {
  return td_args_ok("prim_td_get_dbl", pk, index) ? td_dbl(pk, index) : 0;
}

void prim_td_set_int(Packet* pk, int index, int64_t value) {
  if (td_args_ok("prim_td_set_int", pk, index)) td_set_int(pk, index, value);
}

// The last write decides the type: storing a double over an integer sets the dbl_mask bit, and
// prim_td_get_int() then converts.
void prim_td_set_dbl(Packet* pk, int index, double value) {
  if (!td_args_ok("prim_td_set_dbl", pk, index)) return;
  TdStore& td = td_store(pk);
  td.v[index].d = value;
  td.set_mask |= uint64_t{1} << index;
  td.dbl_mask |= uint64_t{1} << index;
}

Boolean prim_td_is_set(Packet* pk, int index) {
  if (!td_args_ok("prim_td_is_set", pk, index)) return KSC_FALSE;
  // Lets a stage tell a stored 0 from a value never set. With set_mask 8, index 3 gives 8 >> 3 & 1
  // = 1; no storage at all counts as unset.
  return pk->td != nullptr && (pk->td->set_mask >> index & 1) ? KSC_TRUE : KSC_FALSE;
}

Objid prim_topo_assoc(Objid obj, int direction, int obj_type, int index) {
  LinksExtension* ext = links_of(K());
  // A bad argument or an unknown object gives the invalid id and no model error, so a model can
  // count up until that answer comes.
  if (ext == nullptr || direction < 0 || direction > 1 || index < 0) return KSC_OBJID_INVALID;
  auto it = ext->assoc.find(obj);
  if (it == ext->assoc.end()) return KSC_OBJID_INVALID;
  for (ObjectId other : it->second[static_cast<size_t>(direction)]) {
    // index counts only objects of the wanted type, because it is lowered after the type has
    // matched. On a duplex link's input side, transmitter index 0 is the source end's and index 1
    // the destination end's.
    if (K().objects[static_cast<size_t>(other)].type_code == obj_type && index-- == 0) return other;
  }
  return KSC_OBJID_INVALID;
}

}  // extern "C"
