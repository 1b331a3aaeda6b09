// The scenario loader takes any text: a scenario, or bad input (a
// ConfigError naming the place). Anything else that escapes is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/overrides.hpp"
#include "scenario/scenario_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ksrun::Scenario sc;
  try {
    sc = ksrun::parse_scenario(text, "fuzz/net.toml");
  } catch (const kestrom::ConfigError&) {
    return 0;
  }
  auto set = [&](const std::string& assignment) {
    try {
      ksrun::apply_override(sc, assignment);
    } catch (const kestrom::ConfigError&) {
    }
  };
  // The first module's attributes, changed as --set would.
  if (!sc.modules.empty()) {
    // Copies: an override may add an attribute to the module.
    const std::string module = sc.modules.front().name;
    std::vector<std::string> names;
    for (const ksrun::Setting& a : sc.modules.front().attrs) names.push_back(a.name);
    set(module + ".x=1");
    for (const std::string& n : names) set(module + "." + n + "=2");
  }
  // The first link's settings, every module by pattern, the run's settings.
  if (!sc.links.empty()) {
    const std::string link = sc.links.front().name;
    for (const char* s : {".delay=0.5", ".data rate=1e3", ".stages.error=e", ".delay=distance"}) {
      set(link + s);
    }
  }
  for (const char* s : {"*.y=3", "?*.delay=1", "duration=10", "simulation.attributes.z=1"}) set(s);
  return 0;
}
