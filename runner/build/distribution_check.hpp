// Distribution texts as the model is given them. The kit reads an argument
// by its leading number alone, so "exponential (500 ms)" would run with a
// mean of 500: a time unit is converted here where the model's description
// says the attribute is in seconds, and any other text after a number is
// bad input at the setting's line.
#ifndef KESTROM_RUNNER_DISTRIBUTION_CHECK_HPP
#define KESTROM_RUNNER_DISTRIBUTION_CHECK_HPP

#include "kestrom/simulation.hpp"
#include "scenario/scenario.hpp"

namespace ksrun {

// The value of `s`, an attribute of `m`, for the model: as it is, or with
// its time units converted ("exponential (0.5)"). Looked at are the
// attributes the model describes as distributions and, for a model without
// a description, every text of the form "NAME (ARGUMENTS)". Throws
// ScenarioError at `s.at`.
kestrom::AttrValue distribution_value(const kestrom::Simulation& sim, const ModuleDef& m,
                                      const Setting& s);

}  // namespace ksrun

#endif
