// The hooks the frame calls: tracing, debugger notifications, process
// errors, function-stack errors and profiling.
#include <chrono>
#include <cstdio>
#include <string>

#include "hooks/hooks.hpp"

using namespace kestrom;

namespace kestrom {

std::map<std::string, std::unique_ptr<KsProfFun>>& prof_registry() {
  static auto* r = new std::map<std::string, std::unique_ptr<KsProfFun>>;
  return *r;
}

std::vector<ProfileEntry> profile_of_run(uint64_t run) {
  std::vector<ProfileEntry> out;
  for (const auto& [name, f] : prof_registry()) {
    if (f->run == run) out.push_back({f->name, f->calls, f->seconds});
  }
  return out;
}

}  // namespace kestrom
