// The default network on each of the four deliverables, through the runner:
// a library of the older kernel generation is handed to that generation's
// runner, the others run in the current one.
#include "runner_fixture.hpp"

using kstest::run_kestrom;
using kstest::Scratch;

namespace {

struct Deliverable {
  const char* library;
  const char* release;
  bool sink_start_line;
};

class Generations : public ::testing::TestWithParam<Deliverable> {};

}  // namespace

TEST_P(Generations, DefaultNetworkRunsOnEachDeliverable) {
  const Deliverable& d = GetParam();
  Scratch s;
  std::string db = (s / "out.db").string();
  kstest::Exec e = run_kestrom(
      {"run", "--library", d.library, "--duration", "300", "--no-progress", "--out", db}, s.dir());
  ASSERT_EQ(e.code, 0) << e.out << e.err;
  EXPECT_NE(e.out.find(std::string("(kernel release ") + d.release + ")"), std::string::npos)
      << e.out;
  EXPECT_EQ(e.out.find("SINK: init performed \n") != std::string::npos, d.sink_start_line);
  EXPECT_NE(e.out.find("State information of MS after simulation"), std::string::npos);
  EXPECT_NE(e.out.find("SGSN MM and PDP Context after simulation"), std::string::npos);
  EXPECT_EQ(kstest::run_field(db, "outcome"), "success");
}

INSTANTIATE_TEST_SUITE_P(Four, Generations,
                         ::testing::Values(Deliverable{"gprs_models", "12_0", true},
                                           Deliverable{"gprs_models_b", "12_0", false},
                                           Deliverable{"gprs_models_a", "12_0", false},
                                           Deliverable{"gprs_models_legacy", "90A", false}),
                         [](const auto& info) { return std::string(info.param.library); });
