// The configuration a run was built from, as the result file records it:
// the library and model directories, the simulation settings and every
// node, module, stream and link with its settings.
#ifndef KESTROM_RUNNER_CONFIG_RECORD_HPP
#define KESTROM_RUNNER_CONFIG_RECORD_HPP

#include "build/network.hpp"
#include "results/results.hpp"
#include "scenario/scenario.hpp"

namespace ksrun {

void store_config(ResultWriter& w, const Scenario& sc, const Built& built);

}  // namespace ksrun

#endif
