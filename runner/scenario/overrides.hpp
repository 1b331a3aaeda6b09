// Command-line settings that change a loaded scenario.
#ifndef KESTROM_RUNNER_OVERRIDES_HPP
#define KESTROM_RUNNER_OVERRIDES_HPP

#include <string>

#include "scenario/scenario.hpp"

namespace ksrun {

// "--set TARGET=VALUE", where TARGET is
// - MODULE.ATTRIBUTE: replaces or adds a module attribute. The value takes
//   the type that the scenario gives the attribute; a new one is an
//   integer, a number or a text, whichever it reads as;
// - LINK.SETTING: a [[link]] key ("delay", "data rate", "stages.error", ...);
// - simulation.SETTING, or duration, seed or stall_limit alone: a
//   [simulation] key, "simulation.attributes.NAME" a simulation attribute;
// - PATTERN.ATTRIBUTE or PATTERN.SETTING, a glob ("*_src") up to the first
//   dot after its last wildcard: every module it matches, or else every
//   link. A pattern that matches nothing is bad input.
// Link and simulation values read as they would in the file and are checked
// alike.
void apply_override(Scenario& sc, const std::string& assignment);

}  // namespace ksrun

#endif
