// Module attributes that the scenario sets but no process reads, or that a
// process needs and cannot read: bad input, told with the scenario line.
#ifndef KESTROM_RUNNER_ATTRIBUTE_CHECK_HPP
#define KESTROM_RUNNER_ATTRIBUTE_CHECK_HPP

#include <string>
#include <vector>

#include "kestrom/simulation.hpp"
#include "network.hpp"
#include "scenario.hpp"

namespace ksrun {

// Checked once every process has started and read its attributes; unless
// `all_started`, attributes set but unread prove nothing.
std::vector<std::string> attribute_problems(kestrom::Simulation& sim, const Scenario& sc,
                                            const Built& built, bool all_started);

}  // namespace ksrun

#endif
