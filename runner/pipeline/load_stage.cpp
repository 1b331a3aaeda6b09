/*
 * Turns the scenario argument and the command line's settings into a Loaded, in three steps that
 * load runs in order. Parsing comes first, from the named file or the unpacked default network;
 * the settings are then laid over a copy of what was parsed; last, the process may be replaced by
 * the runner that another library needs. A ConfigError met while parsing or settling does not
 * leave as an exception: its text is kept in the Loaded, read_error for the parse alone and error
 * for parse and settings together, so the caller must look there before using the scenario.
 */
#include "pipeline/stage_parts.hpp"

#include <cmath>
#include <exception>
#include <memory>

#include "build/generation.hpp"
#include "build/library.hpp"
#include "scenario/overrides.hpp"
#include "scenario/scenario_parse.hpp"
#include "text/number_text.hpp"

using kestrom::Outcome;

namespace ksrun::stage {

// Replaces every mention of the unpacked file's path, where name_as_in_tree replaces the first one
// only. The search restarts at the beginning each time, so it ends only because the name put in
// does not itself contain the path.
std::string shown_as_in_tree(const Loaded& in, std::string text) {
  if (!in.embedded) return text;
  for (size_t p; (p = text.find(in.path)) != std::string::npos;) {
    text.replace(p, in.path.size(), in.name);
  }
  return text;
}

namespace {

// A message about the embedded network names its file as it stands in the
// source tree.
void name_as_in_tree(const Loaded& in, std::string& error) {
  if (!in.embedded || error.empty()) return;
  size_t p = error.find(in.path);
  if (p != std::string::npos) error.replace(p, in.path.size(), in.name);
}

}  // namespace

// Gives nullopt only when the default network cannot be unpacked, which is reported here. A
// scenario that does not load still comes back as a Loaded, with its message in read_error.
std::optional<Loaded> read(const ReadOptions& opt, std::ostream& err) {
  Loaded in;
  in.path = opt.scenario;
  in.name = opt.scenario;
  if (in.path.empty()) {
    try {
      // Held by the Loaded through a shared pointer, so the unpacked files last as long as some
      // copy of it does.
      in.embedded = std::make_shared<const EmbeddedTree>();
    } catch (const std::exception& e) {
      err << "kestrom: " << e.what() << "\n";
      return std::nullopt;
    }
    in.path = in.embedded->scenario_path();
    in.name = EmbeddedTree::scenario_name();
  }
  try {
    in.read_sc = load_scenario(in.path);
  } catch (const UnreadableScenario& e) {
    in.read_error = e.what();
    in.unread = true;
  } catch (const kestrom::ConfigError& e) {
    in.read_error = e.what();
  }
  name_as_in_tree(in, in.read_error);
  in.sc = in.read_sc;
  in.error = in.read_error;
  return in;
}

// Starts again from read_sc and read_error each time, so one read can be settled repeatedly with
// different settings and nothing carries over from the last. A parse error is passed on and the
// settings are not looked at.
void settle(Loaded& in, const Settings& opt) {
  in.sc = in.read_sc;
  in.error = in.read_error;
  if (!in.error.empty()) return;
  try {
    // Cleared ahead of --fingerprint below, which therefore still counts in a run that is not
    // pinned.
    if (!opt.pinned) {
      in.sc.fingerprint.reset();
      in.sc.fingerprints.clear();
    }
    // Applied before the options with a name of their own, so --seed, --duration or --warmup wins
    // over a --set of the same value.
    for (const std::string& s : opt.sets) apply_override(in.sc, s);
    if (opt.seed) {
      std::optional<uint64_t> seed = parse_seed(*opt.seed);
      if (!seed) {
        throw kestrom::ConfigError("--seed " + *opt.seed +
                                   ": the seed must be an integer from 0 to " +
                                   std::to_string(kMaxSeed));
      }
      in.sc.seed = *seed;
    }
    in.sc.replication = opt.replication;
    if (opt.duration) {
      auto d = parse_seconds(*opt.duration);
      // A NaN is not < 0 and neither is infinity, so isfinite is what turns both away.
      if (!d || *d < 0 || !std::isfinite(*d)) {
        throw kestrom::ConfigError(
            "--duration " + *opt.duration +
            ": expected a time in seconds >= 0 (e.g. 600, \"10 min\", \"1h\")");
      }
      in.sc.duration = *d;
    }
    if (opt.warmup) {
      auto w = parse_seconds(*opt.warmup);
      if (!w || *w < 0 || !std::isfinite(*w)) {
        throw kestrom::ConfigError("--warmup " + *opt.warmup +
                                   ": expected a time in seconds >= 0 (e.g. 600, \"10 min\")");
      }
      in.sc.warmup = *w;
      in.sc.warmup_at = Origin{"--warmup " + *opt.warmup, 0, ""};
    }
    if (opt.fingerprint) {
      std::optional<std::string> fp = fingerprint_form(*opt.fingerprint);
      if (!fp) {
        throw kestrom::ConfigError("--fingerprint " + *opt.fingerprint +
                                   ": expected 16 hex digits, as a run prints its fingerprint");
      }
      in.sc.fingerprint = fp;
      in.sc.fingerprint_at = Origin{"--fingerprint", 0, ""};
      // The one fingerprint given replaces a table by run, which also keeps the check for a
      // missing [study] from firing.
      in.sc.fingerprints.clear();
    }
    if (!in.sc.study && !in.sc.fingerprints.empty()) {
      throw ScenarioError(in.sc.fingerprint_at,
                          "[simulation]: a table of fingerprints by run is for a study; this "
                          "scenario has no [study] table: give the one fingerprint as a text");
    }
    // Checked last because either value may come from the file or from an option. With a duration
    // of 600, a warmup of 599 passes and 600 does not; a warmup of 0 is accepted even when the
    // duration is 0.
    if (in.sc.warmup > 0 && !(in.sc.warmup < in.sc.duration)) {
      throw ScenarioError(in.sc.warmup_at, "warmup " + number_text(in.sc.warmup) +
                                               " s is not shorter than the run's duration " +
                                               number_text(in.sc.duration) + " s");
    }
  } catch (const kestrom::ConfigError& e) {
    in.error = e.what();
  }
  name_as_in_tree(in, in.error);
}

void hand_over(Loaded& in, const HandOverOptions& opt) {
  // The default network names the current library: only --library sends it
  // elsewhere, whatever the settings say. A scenario file names its own,
  // once it has loaded.
  std::string library;
  if (!opt.library.empty() && (in.embedded || in.error.empty())) {
    library = resolve_library(opt.library, ".");
  } else if (!in.embedded && in.error.empty()) {
    library = resolve_library(in.sc.library, in.sc.dir);
  }
  // Empty when a scenario file failed to load, or for the default network without --library: the
  // run then stays in this process.
  if (library.empty()) return;
  std::string runner = other_generation_runner(library, opt.argv);
  if (runner.empty()) return;
  // The other runner unpacks the default network for itself: this copy goes
  // now, as nothing runs its destructor once the process is replaced.
  in.embedded.reset();
  hand_over_to(runner, opt.argv);
}

std::optional<Loaded> load(const LoadOptions& opt, std::ostream& err) {
  std::optional<Loaded> in = read(opt.read, err);
  if (!in) return in;
  settle(*in, opt.settings);
  hand_over(*in, opt.hand_over);
  return in;
}

}  // namespace ksrun::stage
