// After a model error or a model's end of the run: the scenario lines that
// the fault is about.
#ifndef KESTROM_RUNNER_HINTS_HPP
#define KESTROM_RUNNER_HINTS_HPP

#include <string>
#include <vector>

#include "kestrom/simulation.hpp"
#include "network.hpp"
#include "scenario.hpp"

namespace ksrun {

// From the kernel's records of the run's faults: one text per line pointed
// at ("FILE:LINE: ..."). Sets *bad_input when the fault lies in the scenario
// rather than in a model.
std::vector<std::string> hints_for(const std::vector<kestrom::Fault>& faults, const Scenario& sc,
                                   const Built& built, bool* bad_input);

}  // namespace ksrun

#endif
