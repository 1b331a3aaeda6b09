/*
 * Turns a parsed scenario into a network inside the simulation and records the resulting ids and
 * paths in a Built. The order matters: libraries are loaded first because later checks ask the
 * simulation what they declare, nodes precede the modules placed on them, and streams, links and
 * radios look up the module ids stored in the Built. Names of process models, stages and delay
 * procedures are checked before use, so that an error can list the declared ones and suggest a
 * near match. Where the simulation itself refuses something, the error is usually caught and
 * thrown again with its scenario line.
 */
#include "build/network.hpp"

#include "build/memory_limit.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "build/attribute_units.hpp"
#include "build/library.hpp"
#include "text/suggest.hpp"

namespace fs = std::filesystem;
using kestrom::ConfigError;
using kestrom::Declared;
using kestrom::ObjectId;

namespace ksrun {

namespace {

// Needs b.modules to be complete, since each radio end is looked up there. `declared` is the
// caller's lambda that lists the names of a kind, which is why its type is a template parameter.
template <class Declared_list>
void build_radios(kestrom::Simulation& sim, const Scenario& sc, Built& b,
                  const Declared_list& declared) {
  static const char* const kRole[4] = {"transmission-delay", "closure", "radio propagation-delay",
                                       "reception"};
  // One index serves kRole, kKind, r.stages and r.stage_at, and the spec below is filled in the
  // same order: 0 transmission delay, 1 closure, 2 propagation delay, 3 reception. Reordering one
  // means reordering them all.
  static const Declared kKind[4] = {Declared::kTxdelStage, Declared::kClosureStage,
                                    Declared::kRadioPropdelStage, Declared::kReceptionStage};
  // Points into sc.nodes, which stays unchanged during the call.
  std::map<std::string, const NodeDef*> nodes;
  for (const NodeDef& n : sc.nodes) nodes[n.name] = &n;
  for (const RadioDef& r : sc.radios) {
    const std::string what = "radio \"" + r.name + "\"";
    for (int i = 0; i < 4; ++i) {
      if (i == 1 && r.stages[i].empty()) continue;  // no closure: every receiver is reached
      if (!sim.declares(kKind[i], r.stages[i])) {
        throw ScenarioError(
            r.stage_at[i], what + ": unknown " + kRole[i] + " stage \"" + r.stages[i] + "\" (the " +
                               kRole[i] +
                               " stages the model library declares: " + declared(kKind[i]) + ")" +
                               did_you_mean(r.stages[i], sim.declared(kKind[i])));
      }
    }
    kestrom::RadioSpec spec;
    spec.name = r.name;
    spec.data_rate = r.data_rate;
    spec.txdel_stage = r.stages[0];
    spec.closure_stage = r.stages[1];
    spec.propdel_stage = r.stages[2];
    spec.reception_stage = r.stages[3];
    // Every end's node needs a place on the earth; said here, at the end's
    // line, rather than when the run starts.
    auto end = [&](const Port& p, const Origin& at) {
      const ModuleDef* m = sc.find_module(p.module);
      // Such a module was added with kNoObject as its node, so there is no position to take from
      // it.
      if (m->node.empty()) {
        throw ScenarioError(at, what + ": module \"" + m->name + "\" belongs to no node");
      }
      if (!nodes.at(m->node)->placed()) {
        throw ScenarioError(at, what + ": node \"" + m->node + "\" of module \"" + m->name +
                                    "\" has no position (latitude, longitude and altitude, or a "
                                    "trajectory)");
      }
      return kestrom::RadioEnd{b.modules.at(p.module), p.stream};
    };
    // Ports and their lines are parallel lists: transmitters_at[i] is the line to name for
    // transmitters[i].
    for (size_t i = 0; i < r.transmitters.size(); ++i) {
      spec.transmitters.push_back(end(r.transmitters[i], r.transmitters_at[i]));
    }
    for (size_t i = 0; i < r.receivers.size(); ++i) {
      spec.receivers.push_back(end(r.receivers[i], r.receivers_at[i]));
    }
    try {
      b.radios[r.name] = kestrom::add_radio(sim, spec);
    } catch (const ConfigError& e) {
      throw ScenarioError(r.at, e.what());
    }
  }
}

}  // namespace

Built build_network(kestrom::Simulation& sim, const Scenario& sc, const BuildOptions& opt) {
  Built b;
  for (const std::string& d : sc.mod_dirs) {
    fs::path p(d);
    // A relative directory starts at the scenario's folder, not at the working directory: "models"
    // with sc.dir "/work/net" becomes "/work/net/models". The message below shows both forms.
    if (p.is_relative()) p = fs::path(sc.dir) / p;
    std::error_code ec;
    if (!fs::is_directory(p, ec)) {
      throw ScenarioError(sc.mod_dirs_at, "model directory \"" + d + "\" (" + p.string() +
                                              ") does not exist or is not a directory");
    }
    // Normalising turns "/work/net/../models" into "/work/models". The same text goes to the
    // simulation and into b.mod_dirs, which hints_for prints.
    std::string abs = fs::absolute(p, ec).lexically_normal().string();
    b.mod_dirs.push_back(abs);
    sim.add_model_dir(abs);
  }

  // A library from the command line is resolved against the working directory, one from the
  // scenario against the scenario's folder. It replaces the first library only; those in
  // more_libraries are loaded either way.
  if (!opt.library.empty()) {
    b.library_path = resolve_library(opt.library, ".");
  } else {
    b.library_path = resolve_library(sc.library, sc.dir);
  }
  std::error_code ec;
  // With an error code, exists returns false instead of throwing, so a path that cannot be
  // examined also ends as not found. Testing before the load lets the message suggest a shipped
  // library.
  if (!fs::exists(b.library_path, ec)) {
    const std::string msg =
        library_not_found(opt.library.empty() ? sc.library : opt.library, b.library_path);
    // A fault in the option belongs to no scenario line, hence ConfigError here and ScenarioError
    // for the scenario's own library.
    if (!opt.library.empty()) throw ConfigError("--library " + opt.library + ": " + msg);
    throw ScenarioError(sc.library_at, msg);
  }
  try {
    sim.load_library(b.library_path);
  } catch (const ConfigError& e) {
    if (!opt.library.empty()) throw ConfigError("--library " + opt.library + ": " + e.what());
    throw ScenarioError(sc.library_at, e.what());
  }
  for (const auto& [name, at] : sc.more_libraries) {
    std::string path = resolve_library(name, sc.dir);
    if (!fs::exists(path, ec)) throw ScenarioError(at, library_not_found(name, path));
    try {
      sim.load_library(path);
    } catch (const ConfigError& e) {
      throw ScenarioError(at, e.what());
    }
    // Kept apart from library_path; a list that is not empty also switches the unknown process
    // model message to its plural wording.
    b.more_library_paths.push_back(path);
  }

  sim.set_seed(sc.seed);
  sim.set_replication(sc.replication);
  // The stall limit and the warm-up are passed on only when the scenario gives them; otherwise the
  // simulation's own setting stands.
  if (sc.stall_limit) sim.set_stall_limit(*sc.stall_limit);
  if (sc.warmup > 0) sim.set_warmup(sc.warmup);
  // Set on every build: without a setting in the scenario this is the default share divided by
  // opt.side_by_side.
  sim.set_memory_limit(memory_limit_bytes(sc.memory_limit, opt.side_by_side));
  for (const Setting& a : sc.sim_attrs) sim.set_sim_attr(a.name, a.value);
  for (const StatRule& r : sc.stat_rules) {
    try {
      sim.set_stat_recording(r.name, r.recording);
    } catch (const ConfigError& e) {
      throw ScenarioError(r.at, e.what());
    }
  }

  for (const NodeDef& n : sc.nodes) {
    ObjectId id = sim.add_node(n.name);
    b.nodes[n.name] = id;
    for (const Setting& a : n.attrs) sim.set_attr(id, a.name, a.value);
    try {
      if (n.position) kestrom::set_position(sim, id, *n.position);
      if (!n.trajectory.empty()) kestrom::set_trajectory(sim, id, n.trajectory);
    } catch (const ConfigError& e) {
      throw ScenarioError(n.position_at, e.what());
    }
  }
  // Names are bound only to what the library declares for their role.
  auto declared = [&](Declared kind) {
    // Gives "a, b" for two names, and "none" when nothing of that kind is declared, so that no
    // message ends in an empty list.
    std::string list;
    for (const std::string& n : sim.declared(kind)) list += (list.empty() ? "" : ", ") + n;
    return list.empty() ? std::string("none") : list;
  };
  for (const ModuleDef& m : sc.modules) {
    if (!sim.declares(Declared::kProcessModel, m.model)) {
      throw ScenarioError(
          m.model_at,
          "module \"" + m.name + "\": unknown process model \"" + m.model +
              "\" (the process models the model " +
              (b.more_library_paths.empty() ? "library declares: " : "libraries declare: ") +
              declared(Declared::kProcessModel) + ")" +
              did_you_mean(m.model, sim.declared(Declared::kProcessModel)));
    }
    // A module need not belong to a node; it can still be an end of streams and links, but
    // build_radios turns it down.
    ObjectId node = m.node.empty() ? kestrom::kNoObject : b.nodes.at(m.node);
    ObjectId id = sim.add_module(m.name, m.model, node);
    b.modules[m.name] = id;
    // Module attributes pass through attribute_value, which is given the module too, while node
    // attributes above are set as they stand.
    for (const Setting& a : m.attrs) sim.set_attr(id, a.name, attribute_value(sim, m, a));
    sim.set_endsim_interrupt(id, m.endsim_interrupt);
  }
  for (const StreamDef& s : sc.streams) {
    try {
      sim.connect(b.modules.at(s.from.module), s.from.stream, b.modules.at(s.to.module),
                  s.to.stream);
    } catch (const ConfigError& e) {
      throw ScenarioError(s.at, e.what());
    }
  }
  static const char* const kStageRole[4] = {"transmission-delay", "propagation-delay", "error",
                                            "error-correction"};
  // The index is shared with kStageRole, l.stages and l.stage_at, and with the order in which the
  // link's stages are copied further down.
  static const Declared kStageKind[4] = {Declared::kTxdelStage, Declared::kPropdelStage,
                                         Declared::kErrorStage, Declared::kEccStage};
  for (const LinkDef& l : sc.links) {
    for (int i = 0; i < 4; ++i) {
      // No link stage is skipped for being empty, unlike a radio's closure stage.
      if (!sim.declares(kStageKind[i], l.stages[i])) {
        throw ScenarioError(l.stage_at[i],
                            "link \"" + l.name + "\": unknown " + kStageRole[i] + " stage \"" +
                                l.stages[i] + "\" (the " + kStageRole[i] +
                                " stages the model library declares: " + declared(kStageKind[i]) +
                                ")" + did_you_mean(l.stages[i], sim.declared(kStageKind[i])));
      }
    }
    if (!l.delay_procedure.empty()) {
      // Procedures that report a length are declared under a kind of their own. A name found under
      // either kind passes the first check; the second one then narrows the choice when the link
      // asks for a length.
      const bool plain = sim.declares(Declared::kDelayProcedure, l.delay_procedure);
      const bool length = sim.declares(Declared::kDelayLengthProcedure, l.delay_procedure);
      if (!plain && !length) {
        std::vector<std::string> both = sim.declared(Declared::kDelayProcedure);
        for (const std::string& n : sim.declared(Declared::kDelayLengthProcedure)) {
          both.push_back(n);
        }
        // Sorting the joined names gives one alphabetical list in the message instead of two runs,
        // and the suggestion draws on both kinds.
        std::sort(both.begin(), both.end());
        std::string list;
        for (const std::string& n : both) list += (list.empty() ? "" : ", ") + n;
        throw ScenarioError(l.delay_procedure_at,
                            "link \"" + l.name + "\": unknown delay procedure \"" +
                                l.delay_procedure +
                                "\" (the delay procedures the model library declares: " +
                                (list.empty() ? std::string("none") : list) + ")" +
                                did_you_mean(l.delay_procedure, both));
      }
      // The name is known by now, so this catches a procedure declared only as plain. A procedure
      // that reports a length passes whether or not the link asks for it.
      if (l.delay_procedure_reports_length && !length) {
        throw ScenarioError(l.delay_procedure_at,
                            "link \"" + l.name + "\": delay procedure \"" + l.delay_procedure +
                                "\" reports no length, which \"delay procedure reports length\" "
                                "= true asks for (the delay procedures the model library "
                                "declares that do: " +
                                declared(Declared::kDelayLengthProcedure) + ")");
      }
    }
    kestrom::LinkSpec desc;
    desc.name = l.name;
    desc.src_module = b.modules.at(l.from.module);
    desc.src_stream = l.from.stream;
    desc.dst_module = b.modules.at(l.to.module);
    desc.dst_stream = l.to.stream;
    desc.duplex = l.duplex;
    // The way back adds only stream numbers, since the spec names each of the two modules once.
    desc.reverse_src_stream = l.reverse_from.stream;
    desc.reverse_dst_stream = l.reverse_to.stream;
    desc.data_rate = l.data_rate;
    desc.delay = l.delay;
    desc.propagation_speed = l.propagation_speed;
    desc.txdel_stage = l.stages[0];
    desc.propdel_stage = l.stages[1];
    desc.error_stage = l.stages[2];
    desc.ecc_stage = l.stages[3];
    desc.delay_procedure = l.delay_procedure;
    desc.delay_procedure_reports_length = l.delay_procedure_reports_length;
    try {
      b.links[l.name] = kestrom::add_link(sim, desc);
    } catch (const ConfigError& e) {
      throw ScenarioError(l.at, e.what());
    }
  }

  build_radios(sim, sc, b, declared);

  sim.set_trace_all(opt.trace_all);
  for (const std::string& name : opt.trace_modules) {
    // Tracing is set after the modules exist because it works on their ids. An unknown name comes
    // from the command line, so the error names the option and lists the modules in scenario
    // order.
    auto it = b.modules.find(name);
    if (it == b.modules.end()) {
      std::string names;
      std::vector<std::string> list;
      for (const ModuleDef& m : sc.modules) {
        names += (names.empty() ? "" : ", ") + m.name;
        list.push_back(m.name);
      }
      throw ConfigError("--trace-module " + name + ": no such module (modules: " + names + ")" +
                        did_you_mean(name, list));
    }
    sim.set_trace_module(it->second, true);
  }
  return b;
}

}  // namespace ksrun
