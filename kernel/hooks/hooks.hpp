// The hooks the frame calls (tracing, debugger notifications, process and
// function-stack errors) and function profiling.
#ifndef KESTROM_HOOKS_HPP
#define KESTROM_HOOKS_HPP

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrom/report.hpp"

// A profiled function. Models keep its handle in a static for the whole
// process, so the handle outlives runs; its counts belong to one run and
// start again when another run first calls it.
struct KsProfFun {
  std::string name;
  uint64_t run = 0;
  uint64_t calls = 0;
  double seconds = 0;
};

namespace kestrom {

// The profiled functions of this process, by name.
std::map<std::string, std::unique_ptr<KsProfFun>>& prof_registry();
// The functions a run profiled, with that run's counts.
std::vector<ProfileEntry> profile_of_run(uint64_t run);

}  // namespace kestrom

#endif  // KESTROM_HOOKS_HPP
