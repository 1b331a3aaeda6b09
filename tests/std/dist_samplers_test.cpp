// The kit's own samplers under chosen uniform draws, and the lognormal
// parameter conversion.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kit.hpp"

using kstest::kit;
using kstest::KitRun;

namespace {

// Runs the kit's own samplers on uniform draws picked in advance, so that outcomes can be worked
// out by hand. Each row pairs a sampler call with the uniforms to inject, the expected outcome and
// the number of draws it may use. The second test gives a mean and variance to the lognormal
// conversion and reads back the parameters of the underlying normal.
struct SamplerCase {
  const char* what;
  std::function<double()> draw;
  std::vector<double> uniforms;
  double expected;
  size_t draws;  // uniforms consumed
};

TEST(DistSamplers, FormulasUnderChosenUniforms) {
  const double e = std::exp(1.0);
  // Zero uniforms are rejected one at a time: "box-muller redraws both" drops 0, takes exp(-0.5),
  // drops 0 and takes 0.5, hence four draws. Smoothed pareto (10, 2) changes formula at u =
  // exp(-2), about 0.135: 0.5 gives 10 * ln(2) / 2 = 3.47, while 0.01 gives 10 * exp(-1) / 0.1 =
  // 36.8.
  const SamplerCase cases[] = {
      {"pareto (1, 2)", [] { return kit().ksm_dist_pareto_outcome(1, 2); }, {0.25}, 2.0, 1},
      {"pareto redraws zero",
       [] { return kit().ksm_dist_pareto_outcome(1, 2); },
       {0, 0, 0.25},
       2.0,
       3},
      {"pareto (3, 1)", [] { return kit().ksm_dist_pareto_outcome(3, 1); }, {0.5}, 6.0, 1},
      {"smoothed pareto below k",
       [] { return kit().ksm_dist_smoothed_pareto_outcome(10, 2); },
       {0.5},
       3.4657359027997265,
       1},
      {"smoothed pareto above k",
       [] { return kit().ksm_dist_smoothed_pareto_outcome(10, 2); },
       {0.01},
       36.787944117144235,
       1},
      {"smoothed pareto at the joint",
       [] { return kit().ksm_dist_smoothed_pareto_outcome(10, 2); },
       {std::exp(-2.0)},
       10.0,
       1},
      {"smoothed pareto first, V >= 1",
       [] { return kit().ksm_dist_smoothed_pareto_first_outcome(10, 2); },
       {0.5},
       4.192803192144022,
       1},
      {"smoothed pareto first, V < 1",
       [] { return kit().ksm_dist_smoothed_pareto_first_outcome(10, 2); },
       {0.1},
       23.84058440442351,
       1},
      {"exponential (3)", [] { return kit().ksm_dist_exponential_outcome(3); }, {1 / e}, 3.0, 1},
      {"exponential redraws zero",
       [] { return kit().ksm_dist_exponential_outcome(2); },
       {0, 1 / (e * e)},
       4.0,
       2},
      // The angle factor is 6.2831852, not 2 pi: cos of a quarter turn is
      // then 2.68e-8 rather than 0.
      {"box-muller (5, 2)",
       [] { return kit().ksm_dist_normal_box_mueller_outcome(5, 2); },
       {std::exp(-2.0), 0.25},
       5.000000107179586,
       2},
      {"box-muller redraws both",
       [] { return kit().ksm_dist_normal_box_mueller_outcome(0, 1); },
       {0, std::exp(-0.5), 0, 0.5},
       std::cos(6.2831852 * 0.5),
       4},
      {"lognormal from normal",
       [] { return kit().ksm_dist_lognormal_from_normal_outcome(1); },
       {},
       e,
       0},
  };
  for (const SamplerCase& c : cases) {
    KitRun run;
    run.start();
    run.inject(c.uniforms);
    // The tolerance is relative, so an expected value of 0 would demand an exact match.
    EXPECT_NEAR(c.draw(), c.expected, 1e-12 * std::fabs(c.expected)) << c.what;
    EXPECT_EQ(run.uniforms.calls, c.draws) << c.what;
    run.finish();
  }
}

TEST(DistSamplers, LognormalParameters) {
  struct Case {
    double mean, variance;
    double normal_mean, normal_sdev;
  };
  // In the second row the normal variance is ln(1 + (e - 1) / 1) = 1 and the normal mean is ln(1)
  // - 1/2 = -0.5. A mean of 0 has no logarithm; the conversion then gives 0 for both.
  const Case cases[] = {
      {0, 5, 0, 0},
      {1, std::exp(1.0) - 1, -0.5, 1},
      {std::exp(2.0), 0, 2, 0},
  };
  KitRun run;
  run.start();
  for (const Case& c : cases) {
    // Neither -99 is an expected result, so an output the call leaves unwritten fails the check.
    double m = -99;
    double s = -99;
    kit().ksm_dist_lognormal_parameters_get(c.mean, c.variance, &m, &s);
    EXPECT_NEAR(m, c.normal_mean, 1e-12) << c.mean << ", " << c.variance;
    EXPECT_NEAR(s, c.normal_sdev, 1e-12) << c.mean << ", " << c.variance;
  }
  run.finish();
}

}  // namespace
