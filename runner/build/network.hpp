// Building a scenario into a kestrom::Simulation: the model directories, the
// library, the simulation settings, then nodes, modules, streams, links and
// radio channels, each checked against what the loaded library exports.
#ifndef KESTROM_RUNNER_NETWORK_HPP
#define KESTROM_RUNNER_NETWORK_HPP

#include <map>
#include <string>
#include <vector>

#include "kestrom/links.hpp"
#include "kestrom/radio.hpp"
#include "kestrom/simulation.hpp"
#include "scenario/scenario.hpp"

namespace ksrun {

// The objects made from a scenario.
struct Built {
  std::map<std::string, kestrom::ObjectId> nodes;
  std::map<std::string, kestrom::ObjectId> modules;
  std::map<std::string, kestrom::LinkIds> links;
  std::map<std::string, kestrom::RadioIds> radios;
  std::string library_path;                     // the first library
  std::vector<std::string> more_library_paths;  // the ones after it
  std::vector<std::string> mod_dirs;            // absolute
};

struct BuildOptions {
  std::string library;  // overrides the scenario's, when not empty
  bool trace_all = false;
  std::vector<std::string> trace_modules;
  unsigned side_by_side = 1;  // runs on this host at once: they share the default memory limit
};

// Loads the libraries and builds the network into `sim`. Throws ScenarioError
// (or kestrom::ConfigError for faults that belong to no line).
Built build_network(kestrom::Simulation& sim, const Scenario& sc, const BuildOptions& opt);

}  // namespace ksrun

#endif
