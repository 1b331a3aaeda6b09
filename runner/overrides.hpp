// Command-line settings that change a loaded scenario.
#ifndef KESTROM_RUNNER_OVERRIDES_HPP
#define KESTROM_RUNNER_OVERRIDES_HPP

#include <string>

#include "scenario.hpp"

namespace ksrun {

// "--set MODULE.ATTRIBUTE=VALUE": replaces or adds a module attribute. The
// value takes the type that the scenario gives the attribute; a new one is
// an integer, a number or a text, whichever it reads as.
void apply_override(Scenario& sc, const std::string& assignment);

}  // namespace ksrun

#endif
