// The scenario loader takes any text: a scenario, or bad input (a
// ConfigError naming the place). Anything else that escapes is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "overrides.hpp"
#include "scenario_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    ksrun::Scenario sc = ksrun::parse_scenario(text, "fuzz/net.toml");
    // The first module's attributes, changed as --set would.
    if (!sc.modules.empty()) {
      // Copies: an override may add an attribute to the module.
      const std::string module = sc.modules.front().name;
      std::vector<std::string> names;
      for (const ksrun::Setting& a : sc.modules.front().attrs) names.push_back(a.name);
      ksrun::apply_override(sc, module + ".x=1");
      for (const std::string& n : names) ksrun::apply_override(sc, module + "." + n + "=2");
    }
  } catch (const kestrom::ConfigError&) {
  }
  return 0;
}
