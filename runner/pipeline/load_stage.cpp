#include "pipeline/stage_parts.hpp"

#include <cmath>
#include <exception>
#include <memory>

#include "build/generation.hpp"
#include "build/library.hpp"
#include "scenario/overrides.hpp"
#include "scenario/scenario_parse.hpp"

using kestrom::Outcome;

namespace ksrun::stage {

std::string shown_as_in_tree(const Loaded& in, std::string text) {
  if (!in.embedded) return text;
  for (size_t p; (p = text.find(in.path)) != std::string::npos;) {
    text.replace(p, in.path.size(), in.name);
  }
  return text;
}

std::optional<Loaded> load(const RunOptions& opt, std::ostream& err) {
  Loaded in;
  in.path = opt.scenario;
  in.name = opt.scenario;
  if (in.path.empty()) {
    // The default network names the current library; only --library can
    // send it to the other generation, before its tree is unpacked.
    if (!opt.library.empty())
      hand_over_if_other_generation(resolve_library(opt.library, "."), opt.argv);
    try {
      in.embedded = std::make_unique<EmbeddedTree>();
    } catch (const std::exception& e) {
      err << "kestrom: " << e.what() << "\n";
      return std::nullopt;
    }
    in.path = in.embedded->scenario_path();
    in.name = EmbeddedTree::scenario_name();
  }

  try {
    in.sc = load_scenario(in.path);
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
      if (!d || *d < 0 || !std::isfinite(*d)) {
        throw kestrom::ConfigError(
            "--duration " + *opt.duration +
            ": expected a time in seconds >= 0 (e.g. 600, \"10 min\", \"1h\")");
      }
      in.sc.duration = *d;
    }
  } catch (const kestrom::ConfigError& e) {
    in.error = e.what();
  }
  if (!opt.scenario.empty() && in.error.empty()) {
    // A library of the other kernel generation runs under that generation's
    // runner.
    hand_over_if_other_generation(opt.library.empty() ? resolve_library(in.sc.library, in.sc.dir)
                                                      : resolve_library(opt.library, "."),
                                  opt.argv);
  }
  if (in.embedded && !in.error.empty()) {
    // Name the embedded file as it stands in the source tree.
    size_t p = in.error.find(in.path);
    if (p != std::string::npos) in.error.replace(p, in.path.size(), in.name);
  }
  return in;
}

}  // namespace ksrun::stage
