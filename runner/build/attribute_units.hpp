// Module attributes as the model is given them: quantities with a unit
// converted to the unit the model declares ("Start Time" = "5 s" as 5,
// "exponential (500 ms)" as "exponential (0.5)", "constant (1500 B)" as
// "constant (12000)" for an attribute in bits). The kit reads a
// distribution's argument by its leading number alone, so a unit it cannot
// convert, and any other text after a number, is bad input at the
// setting's line here, never a number read wrong.
#ifndef KESTROM_RUNNER_ATTRIBUTE_UNITS_HPP
#define KESTROM_RUNNER_ATTRIBUTE_UNITS_HPP

#include <string>

#include "kestrom/simulation.hpp"
#include "scenario/scenario.hpp"

namespace ksrun {

// The value of `s`, an attribute of `m`, for the model: as it is, or with
// its units converted. Looked at are the number, integer and distribution
// attributes the model describes and, for a model without a description,
// every text of the form "NAME (ARGUMENTS)". Throws ScenarioError at `s.at`.
kestrom::AttrValue attribute_value(const kestrom::Simulation& sim, const ModuleDef& m,
                                   const Setting& s);

// "; did you mean "constant (12000)"?" for a number (or a number with a
// unit) given where a distribution is read; "" for any other value.
std::string constant_suggestion(const kestrom::AttrValue& v);

}  // namespace ksrun

#endif
