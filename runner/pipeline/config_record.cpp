/*
 * Writes the configuration a run really used into its result file, as rows of key and text. Keys
 * are dotted paths that start with the kind of thing described, such as "module." or "link.",
 * followed by its name. The rows come from the scenario as it stands at the call, while library
 * paths and model directories come from the built network. Optional settings that are absent
 * mostly leave no row, so a reader must not expect every key.
 */
#include "pipeline/config_record.hpp"

#include <optional>
#include <string>

#include "text/number_text.hpp"

namespace ksrun {

void store_config(ResultWriter& w, const Scenario& sc, const Built& built) {
  w.config("library", built.library_path);
  // Further libraries reuse the key "library", as directories do "mod_dirs" and streams "stream":
  // these keys can repeat, and the main library's row is written first.
  for (const std::string& p : built.more_library_paths) w.config("library", p);
  for (const std::string& d : built.mod_dirs) w.config("mod_dirs", d);
  w.config("simulation.duration", exact_text(sc.duration));
  w.config("simulation.seed", std::to_string(sc.seed));
  if (sc.warmup > 0) w.config("simulation.warmup", exact_text(sc.warmup));
  if (sc.fingerprint) w.config("simulation.fingerprint", *sc.fingerprint);
  if (sc.stall_limit) w.config("simulation.stall_limit", std::to_string(*sc.stall_limit));
  if (const std::optional<MemoryLimit>& m = sc.memory_limit) {
    // One key holds three forms: the word "none", a share as a percentage (0.25 is written as 25
    // and a percent sign), or a plain amount.
    w.config("simulation.memory_limit", m->kind == MemoryLimit::kNone ? std::string("none")
                                        : m->kind == MemoryLimit::kShare
                                            ? exact_text(m->value * 100) + "%"
                                            : exact_text(m->value));
  }
  for (const Setting& a : sc.sim_attrs) w.config("simulation." + a.name, value_text(a.value));
  for (const StatRule& r : sc.stat_rules) {
    // Any mode other than all or none is written as buckets, with the width after the word.
    std::string v = r.recording.mode == kestrom::Recording::kAll ? "all"
                    : r.recording.mode == kestrom::Recording::kNone
                        ? "none"
                        : "buckets " + exact_text(r.recording.bucket_width);
    w.config("statistics." + r.name, v);
  }
  for (const NodeDef& n : sc.nodes) {
    // The empty value marks that the node exists, even if it has no attributes, capture settings
    // or position.
    w.config("node." + n.name, "");
    for (const Setting& a : n.attrs) w.config("node." + n.name + "." + a.name, value_text(a.value));
    for (const auto& [key, value] : n.capture)
      w.config("node." + n.name + ".capture." + key, value);
    if (n.position) {
      w.config("node." + n.name + ".position", exact_text(n.position->latitude) + ", " +
                                                   exact_text(n.position->longitude) + ", " +
                                                   exact_text(n.position->altitude));
    }
    // Just the number of waypoints and the first and last times are kept, not the path itself. The
    // test for empty also guards front() and back().
    if (!n.trajectory.empty()) {
      w.config("node." + n.name + ".trajectory",
               std::to_string(n.trajectory.size()) + " waypoints from " +
                   exact_text(n.trajectory.front().time) + " s to " +
                   exact_text(n.trajectory.back().time) + " s");
    }
  }
  for (const ModuleDef& m : sc.modules) {
    w.config("module." + m.name + ".model", m.model);
    if (!m.node.empty()) w.config("module." + m.name + ".node", m.node);
    w.config("module." + m.name + ".endsim interrupt", m.endsim_interrupt ? "true" : "false");
    for (const Setting& a : m.attrs) {
      w.config("module." + m.name + ".attribute." + a.name, value_text(a.value));
    }
  }
  for (const StreamDef& s : sc.streams) w.config("stream", s.from.str() + " -> " + s.to.str());
  for (const LinkDef& l : sc.links) {
    std::string k = "link." + l.name;
    // A duplex link puts both directions in one value, the reverse one after a comma.
    w.config(k, l.from.str() + " -> " + l.to.str() +
                    (l.duplex ? ", " + l.reverse_from.str() + " -> " + l.reverse_to.str() : ""));
    w.config(k + ".data rate", exact_text(l.data_rate));
    // The distance-based delay is a marker value, not a time, so it is written as a word.
    w.config(k + ".delay",
             l.delay == kestrom::kDistanceBasedDelay ? "distance" : exact_text(l.delay));
    w.config(k + ".Propagation Speed", exact_text(l.propagation_speed));
    w.config(k + ".stages",
             l.stages[0] + ", " + l.stages[1] + ", " + l.stages[2] + ", " + l.stages[3]);
    if (!l.delay_procedure.empty()) w.config(k + ".delay procedure", l.delay_procedure);
  }
  for (const RadioDef& r : sc.radios) {
    std::string k = "radio." + r.name;
    // Joins the ports with commas; an empty list gives an empty text.
    auto ports = [](const std::vector<Port>& ps) {
      std::string out;
      for (const Port& p : ps) out += (out.empty() ? "" : ", ") + p.str();
      return out;
    };
    w.config(k, ports(r.transmitters) + " -> " + ports(r.receivers));
    w.config(k + ".data rate", exact_text(r.data_rate));
    // The stages are told apart by position alone, so an empty second one gets a placeholder
    // rather than being dropped.
    w.config(k + ".stages", r.stages[0] + ", " +
                                (r.stages[1].empty() ? "(no closure)" : r.stages[1]) + ", " +
                                r.stages[2] + ", " + r.stages[3]);
  }
}

}  // namespace ksrun
