// After a model error or a model's end of the run: the scenario lines that
// the fault is about.
#ifndef KESTROM_RUNNER_HINTS_HPP
#define KESTROM_RUNNER_HINTS_HPP

#include <string>
#include <vector>

#include "build/network.hpp"
#include "kestrom/simulation.hpp"
#include "scenario/scenario.hpp"

namespace ksrun {

// From the kernel's records of the run's faults: one text per line pointed
// at ("FILE:LINE: ..."). Sets *bad_input when the fault lies in the scenario
// rather than in a model.
std::vector<std::string> hints_for(const std::vector<kestrom::Fault>& faults, const Scenario& sc,
                                   const Built& built, bool* bad_input);

// The distribution texts that did not load and that the model's
// distribution kit replaced by a constant, from the messages models printed
// (from `messages[from]` on): one text per attribute, at the scenario line
// that sets it ("FILE:LINE: module ..., attribute ... = ...: ..."), with
// the distribution of `known` a misspelt name likely meant. The run goes on
// with the constant; with --strict it is bad input.
std::vector<std::string> distribution_fallbacks(const std::vector<kestrom::ModelMessage>& messages,
                                                const Scenario& sc,
                                                const std::vector<std::string>& known,
                                                size_t from = 0);

}  // namespace ksrun

#endif
