// Reading a scenario from TOML. The text is checked as it is read: unknown
// keys, values of the wrong kind, names used twice, connections to no
// module; every error names the file and line.
#ifndef KESTROM_RUNNER_SCENARIO_PARSE_HPP
#define KESTROM_RUNNER_SCENARIO_PARSE_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scenario/scenario.hpp"

namespace ksrun {

// Parses scenario text; `path` is used for messages and to resolve relative
// paths. Throws ScenarioError.
Scenario parse_scenario(std::string_view text, const std::string& path);
Scenario load_scenario(const std::string& path);

// One setting of a [[link]] (a key as in the file: "delay", "data rate",
// "stages.error", ...) or of [simulation] ("duration", "seed",
// "stall_limit", "attributes.NAME"), given as text on the command line. The
// value reads as TOML, else as a text, and is checked as the file's value
// would be; errors name `at`. Throws ScenarioError.
void set_link_key(Scenario& sc, LinkDef& link, const std::string& key, const std::string& value,
                  const Origin& at);
// One setting of a [[radio]]: "data rate" or "stages.closure", ...
void set_radio_key(Scenario& sc, RadioDef& radio, const std::string& key, const std::string& value,
                   const Origin& at);
void set_simulation_key(Scenario& sc, const std::string& key, const std::string& value,
                        const Origin& at);

// "10", "2.5s", "500 ms", "3 min", "1h": seconds, or nothing. A number
// that its unit takes past the largest double gives infinity, for the
// caller to refuse.
std::optional<double> parse_seconds(std::string_view text);

// The largest seed, in the scenario and on the command line alike: the
// result file holds it as a signed 64-bit integer.
constexpr uint64_t kMaxSeed = 9223372036854775807u;
// A seed written in decimal digits, 0 to kMaxSeed; nothing otherwise.
std::optional<uint64_t> parse_seed(std::string_view text);

}  // namespace ksrun

#endif
