// Reading a scenario from TOML. The text is checked as it is read: unknown
// keys, values of the wrong kind, names used twice, connections to no
// module; every error names the file and line.
#ifndef KESTROM_RUNNER_SCENARIO_PARSE_HPP
#define KESTROM_RUNNER_SCENARIO_PARSE_HPP

#include <string>
#include <string_view>

#include "scenario/scenario.hpp"
#include "scenario/units.hpp"

namespace ksrun {

// A scenario that could not be read at all: no such file, a directory, or
// text that is not TOML. No run starts from it.
class UnreadableScenario : public ScenarioError {
 public:
  using ScenarioError::ScenarioError;
};

// Parses scenario text; `path` is used for messages and to resolve relative
// paths. Throws ScenarioError.
Scenario parse_scenario(std::string_view text, const std::string& path);
Scenario load_scenario(const std::string& path);

}  // namespace ksrun

#endif
