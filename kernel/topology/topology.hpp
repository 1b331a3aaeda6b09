// Topology and links: the objects of the network (nodes, modules, links
// and their transmitters, channels and receivers), their associations, and
// the point-to-point links that carry packets through stages bound by name.
#ifndef KESTROM_TOPOLOGY_HPP
#define KESTROM_TOPOLOGY_HPP

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "attributes/attributes.hpp"
#include "base/fifo.hpp"
#include "events/event.hpp"
#include "kestrom/basics.hpp"
#include "ks_declare.h"
#include "statistics/statistics.hpp"

namespace kestrom {

struct Object {
  enum Kind { kNode, kModule, kOther } kind;
  std::string name;
  ObjectId parent = kNoObject;
  int module_index = -1;
  AttrMap attrs;
  int type_code = 0;  // KSC_OBJTYPE_* for topology queries
};

using StageProc = void (*)(Packet*);

enum Stage { kTxdel, kPropdel, kError, kEcc, kStageCount };
// What each stage is, in messages: "transmission-delay", ...
extern const char* const kStageRole[kStageCount];

struct PtpLink;

// One direction of a link: a transmitter channel and its FIFO queue, toward
// one receiver.
struct Link final : EventClient {
  PtpLink* owner = nullptr;
  ObjectId channel = kNoObject;
  int dst_module = -1;
  int dst_port = -1;
  std::string label;  // "<link> [<from> -> <to>]"

  struct Waiting {
    Packet* pk;
    double since;
  };
  Fifo<Waiting> queue;
  bool busy = false;
  uint64_t drops = 0;
  KsStatistic* throughput = nullptr;
  KsStatistic* utilisation = nullptr;
  KsStatistic* queue_length = nullptr;
  KsStatistic* queueing_delay = nullptr;
  KsStatistic* dropped = nullptr;

  void send(Kernel& k, Packet* pk);
  void fire(Kernel& k, const Event& ev) override;

 private:
  void transmit(Kernel& k, Packet* pk, double since);
  void next(Kernel& k);
  inline bool run_stage(Kernel& k, Stage s, Packet* pk);
  inline bool delay_ok(Kernel& k, Stage s, double d, Packet* pk);
  void trace(Kernel& k, const Packet* pk, const std::string& what) const;  // packet tracing
  [[gnu::noinline]] void journal_fate(Kernel& k, Packet* pk, bool accepted) const;
};

struct PtpLink {
  std::string name;
  ObjectId id = kNoObject;
  std::string stage_names[kStageCount];
  StageProc stages[kStageCount] = {};
  std::string delay_procedure;
  const KsDeclaration* delay = nullptr;  // bound when the run starts
  bool reports_length = false;
  int ndirs = 1;
  Link dirs[2];
};

// Why `name`, asked for as a `kind` by `what` ("link \"L\": error stage"),
// cannot be bound, with the names of that kind there are.
std::string unbound(Kernel& k, const std::string& what, KsDeclKind kind, const std::string& name);

// A stage of a link or a radio channel, run on a packet; `kind` and `who`
// name the channel in messages ("link", its label). False when the packet
// goes no further: the stage ended the run, and the packet is destroyed.
// Inline (kernel.hpp): every packet on a channel passes here once a stage.
inline bool run_channel_stage(Kernel& k, StageProc proc, Packet* pk, const char* kind,
                              const std::string& who, const char* role, const std::string& stage);
// What run_channel_stage does when a stage throws, and when it ends the run.
[[gnu::cold]] void channel_stage_threw(Kernel& k, const char* kind, const std::string& who,
                                       const char* role, const std::string& stage);
[[gnu::cold]] bool channel_stage_ended_run(Kernel& k, Packet* pk);
// False, with a model error and the packet destroyed, for a stage's delay
// that is negative or not a number.
[[gnu::cold]] bool channel_delay_refused(Kernel& k, double d, Packet* pk, const char* kind,
                                         const std::string& who, const char* role,
                                         const std::string& stage);
inline bool channel_delay_ok(Kernel& k, double d, Packet* pk, const char* kind,
                             const std::string& who, const char* role, const std::string& stage) {
  if (d >= 0) [[likely]]
    return true;
  return channel_delay_refused(k, d, pk, kind, who, role, stage);
}

class Topology {
 public:
  Object* object(ObjectId id) {
    if (id < 0 || id >= static_cast<ObjectId>(objects_.size())) return nullptr;
    return &objects_[static_cast<size_t>(id)];
  }
  const Object* object(ObjectId id) const { return const_cast<Topology*>(this)->object(id); }
  ObjectId add(Object o);
  // An object that is neither node nor module: a link's or a channel's.
  ObjectId add_other(const std::string& name, ObjectId parent, int type_code, AttrMap attrs = {}) {
    return add(Object{Object::kOther, name, parent, -1, std::move(attrs), type_code});
  }
  // Changes whenever an object is added (object records may move), so
  // that pointers into them can tell they are stale.
  uint64_t generation() const { return objects_.size(); }
  size_t size() const { return objects_.size(); }
  const std::vector<Object>& objects() const { return objects_; }

  // Associations: `b` lies on `a`'s side `side` (0 input, 1 output).
  void associate(ObjectId a, int side, ObjectId b) {
    assoc_[a][static_cast<size_t>(side)].push_back(b);
  }
  // The index-th object of that type on that side of obj, or kNoObject.
  ObjectId assoc(ObjectId obj, int side, int type, int index) const;

  // False when a node of that name is there already; else it is noted. A
  // network of thousands of nodes would otherwise look through them all
  // for each one it adds.
  bool take_node_name(const std::string& name) { return node_names_.insert(name).second; }

  // Links.
  std::vector<std::unique_ptr<PtpLink>>& links() { return links_; }
  // False when a link of that name is there already; else it is noted.
  bool take_link_name(const std::string& name) { return link_names_.insert(name).second; }
  // Binds the stages and registers the statistics of every link, then runs
  // the links' delay procedures: when the run starts.
  void begin_links(Kernel& k);
  // The declaration of a delay procedure of either form, or null.
  static const KsDeclaration* delay_procedure(Kernel& k, const std::string& name);
  template <class F>
  void for_each_queued_packet(F&& f) const {
    for (const auto& l : links_) {
      for (int d = 0; d < l->ndirs; ++d) {
        for (const auto& w : l->dirs[d].queue) f(w.pk);
      }
    }
  }

 private:
  std::vector<Object> objects_;
  std::unordered_map<ObjectId, std::array<std::vector<ObjectId>, 2>> assoc_;
  std::vector<std::unique_ptr<PtpLink>> links_;
  std::unordered_set<std::string> link_names_;
  std::unordered_set<std::string> node_names_;
};

}  // namespace kestrom

#endif  // KESTROM_TOPOLOGY_HPP
