// The current simulation is the thread's own, and a run ends, its results
// kept, when an object is unloaded under its name guesses.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <thread>

#include "fixture.hpp"
#include "kestrom.h"

using kstest::Net;

namespace {
// The loader's count of objects unloaded so far.
unsigned long long unloaded() {
  unsigned long long subs = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        *static_cast<unsigned long long*>(out) = info->dlpi_subs;
        return 1;
      },
      &subs);
  return subs;
}
}  // namespace

TEST(CurrentSimulation, IsHeldPerThread) {
  Net n;
  n.fsm("m", "1:1");
  n.sim->start(10);
  n.sim->advance(5);
  EXPECT_EQ(prim_sim_time(), 5);  // the thread that set it up reaches it
  // A thread that set none up has none: a kernel call there is refused.
  EXPECT_DEATH(std::thread([] { prim_sim_time(); }).join(),
               "a kernel service was called with no simulation set up");
  // Still one at a time per process, whichever thread asks.
  bool refused = false;
  std::thread([&] {
    try {
      kestrom::Simulation other;
    } catch (const kestrom::ConfigError&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(n.sim->finish().outcome, kestrom::Outcome::kSuccess);
}

TEST(CurrentSimulation, AnObjectUnloadedDuringTheRunEndsIt) {
  Net n;
  n.fsm("m", "1:1,2:1,3:1");
  n.sim->start(10);
  n.sim->advance(1.5);
  const unsigned long long before = unloaded();
  // A plain C library nothing else holds: dlclose unmaps it.
  void* h = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  dlclose(h);
  ASSERT_GT(unloaded(), before);
  n.sim->advance(2.5);
  auto r = n.sim->finish();
  EXPECT_EQ(r.outcome, kestrom::Outcome::kModelError);
  EXPECT_LT(r.sim_time, 10);  // ended where the unload was found, not at the end time
  EXPECT_TRUE(std::any_of(r.messages.begin(), r.messages.end(), [](const std::string& m) {
    return m.find("a loaded object was unloaded during the run") != std::string::npos;
  }));
}
