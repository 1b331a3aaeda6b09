/*
 * Compares the stream number at each end of the scenario's streams, links and radios with the
 * streams that the process models declare, and gathers one text per mismatch instead of throwing
 * at the first. A single PortCheck serves the whole pass, remembering each model's declaration and
 * the problems in the order they were met. The declarations come from the simulation, so its
 * libraries have to be loaded before.
 */
#include "build/port_check.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>

namespace ksrun {

namespace {

using kestrom::DeclarationInfo;
using kestrom::StreamInfo;

// Holds references, so the simulation and the scenario must outlive it.
class PortCheck {
 public:
  PortCheck(const kestrom::Simulation& sim, const Scenario& sc) : sim_(sim), sc_(sc) {}

  // `p`, an output stream of its module when `output`, else an input one,
  // as one end of `what`.
  void end(const Port& p, bool output, const std::string& what) {
    const ModuleDef* m = sc_.find_module(p.module);
    if (m == nullptr) return;  // the parser has said so
    const DeclarationInfo* d = streams_of(m->model);
    if (d == nullptr) return;
    const std::vector<StreamInfo>& has = output ? d->outputs : d->inputs;
    for (const StreamInfo& s : has) {
      // A declared index of -1 matches whatever stream number the port has.
      if (s.index == -1 || s.index == p.stream) return;
    }
    const char* kind = output ? "output" : "input";
    std::string list;
    // With outputs 0 and 1 declared and a port on stream 3, the text ends in "(its output streams:
    // 0, 1)".
    for (const StreamInfo& s : has) list += (list.empty() ? "" : ", ") + std::to_string(s.index);
    problems_.push_back(
        fmt::format("{}: {}: process model \"{}\" of module \"{}\" has no {} stream {} ({})",
                    p.at.str(), what, m->model, m->name, kind, p.stream,
                    list.empty() ? fmt::format("it has no {} streams", kind)
                                 : fmt::format("its {} streams: {}", kind, list)));
  }

  // Moves the list out, so call it once, after the last end().
  std::vector<std::string> problems() { return std::move(problems_); }

 private:
  // The model's declaration, when its description lists its streams.
  const DeclarationInfo* streams_of(const std::string& model) {
    auto it = models_.find(model);
    if (it == models_.end()) {
      std::optional<DeclarationInfo> d = sim_.declaration(kestrom::Declared::kProcessModel, model);
      // Dropped unless at least one stream is listed. A model that lists only inputs is kept, so
      // using one of its outputs is reported.
      if (d && !(d->described && (!d->inputs.empty() || !d->outputs.empty()))) d.reset();
      // An empty result is stored too, which saves asking again. The returned pointer stays valid
      // because a std::map does not move its elements when it grows.
      it = models_.emplace(model, std::move(d)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

  const kestrom::Simulation& sim_;
  const Scenario& sc_;
  std::map<std::string, std::optional<DeclarationInfo>> models_;
  std::vector<std::string> problems_;
};

}  // namespace

std::vector<std::string> declared_port_problems(const kestrom::Simulation& sim,
                                                const Scenario& sc) {
  PortCheck check(sim, sc);
  for (const StreamDef& s : sc.streams) {
    const std::string what = "stream " + s.from.str() + " -> " + s.to.str();
    check.end(s.from, true, what);
    check.end(s.to, false, what);
  }
  for (const LinkDef& l : sc.links) {
    const std::string what = "link \"" + l.name + "\"";
    check.end(l.from, true, what);
    check.end(l.to, false, what);
    // The reverse ends count only for a duplex link.
    if (l.duplex) {
      check.end(l.reverse_from, true, what);
      check.end(l.reverse_to, false, what);
    }
  }
  for (const RadioDef& r : sc.radios) {
    const std::string what = "radio \"" + r.name + "\"";
    for (const Port& p : r.transmitters) check.end(p, true, what);
    for (const Port& p : r.receivers) check.end(p, false, what);
  }
  return check.problems();
}

}  // namespace ksrun
