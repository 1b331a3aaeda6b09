// Module attributes that the scenario sets but no process reads, or that a
// process needs and cannot read: bad input, told with the scenario line.
//
// A module whose process model describes its attributes is checked against
// that description before the run starts (the kernel's check, with the
// scenario's lines); any other by the reads its process makes by time 0.
#ifndef KESTROM_RUNNER_ATTRIBUTE_CHECK_HPP
#define KESTROM_RUNNER_ATTRIBUTE_CHECK_HPP

#include <string>
#include <vector>

#include "build/network.hpp"
#include "kestrom/simulation.hpp"
#include "scenario/scenario.hpp"

namespace ksrun {

// Before the run: the attributes of the modules whose process model
// describes them, one text per problem, "FILE:LINE: ...".
std::vector<std::string> declared_attribute_problems(const kestrom::Simulation& sim,
                                                     const Scenario& sc);

// Checked once every process has started and read its attributes; unless
// `all_started`, attributes set but unread prove nothing. Attributes set
// but unread are not looked for in modules whose model describes its
// attributes: the description, checked before, says which there are.
std::vector<std::string> attribute_problems(kestrom::Simulation& sim, const Scenario& sc,
                                            const Built& built, bool all_started);

}  // namespace ksrun

#endif
