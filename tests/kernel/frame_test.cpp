#include "fixture.hpp"

#include <cstring>

using kstest::Net;

TEST(Frame, ForcedChainRunsInOneInvocation) {
  Net n;
  auto m = n.fsm("m");
  n.sim->start(10);
  n.sim->advance(0);
  EXPECT_STREQ(n.var<char>(m, "marks") == 'i' ? "i" : "?", "i");
  n.sim->finish();
}
