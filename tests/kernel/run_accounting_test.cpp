// What a run counts as its own: the memory it allocated and the calls of
// the functions it profiled, whatever else the process has done before.
#include "fixture.hpp"
#include "kestrom.h"

using kstest::Net;

TEST(RunAccounting, ARefusedSecondSimulationLeavesTheCensusWithTheLiveOne) {
  Net n;
  n.fsm("m", "1:1");
  EXPECT_THROW(kestrom::Simulation second, kestrom::ConfigError);
  n.sim->start(10);
  void* leaked = prg_mem_alloc(16);  // left unfreed by the live run
  auto r = n.sim->finish();
  EXPECT_EQ(r.leaks.memory_blocks, 1);
  EXPECT_EQ(r.leaks.memory_bytes, 16);
  prg_mem_free(leaked);
}

TEST(RunAccounting, ProfiledCallsAreCountedPerRun) {
  auto exec_calls = [] {
    Net n("ks_test_prof");
    n.fsm("m", "1:1,2:1");
    n.sim->set_function_profiling(true);
    n.sim->run(10);
    for (const auto& p : n.sim->profile()) {
      if (p.function == "tst_exec ()") return p.calls;
    }
    return uint64_t{0};
  };
  EXPECT_EQ(exec_calls(), 2u);
  EXPECT_EQ(exec_calls(), 2u);  // an identical second run in the same process
}
