// Mean, variance and maximum of loaded handles, with the fallbacks and
// their messages, in both generations' kits. The older kit's mean table is
// the shorter one, and it has no maximum.
#include <cmath>
#include <string>

#include "kit.hpp"

using kstest::kit;
using kstest::KitRun;
using kstest::per_generation;

namespace {

// NaN compares unequal to everything, itself included, so code reading this mark has to use
// std::isnan rather than ==.
constexpr double kFallback = NAN;  // the column falls back (with a message for mean and variance)

// One row: a and b are the arguments given to the load, the rest is what the kit should compute
// from them. Where the mean or variance is kFallback, the expected result is a or b itself.
struct MomentCase {
  const char* name;
  double a, b;
  double mean, variance, max;
  bool legacy_mean = true;  // false: the older kit's mean falls back
};

const char* const kMeanMessage = "Unknown Distribution: Returning first argument as mean";
const char* const kVarianceMessage = "Unknown Distribution: Returning seconds argument as variance";

// The console is emptied before each computation, so a message, or the lack of one, belongs to
// that call alone. Every row checks both the value and the console.
TEST(DistMoments, TableFormulasAndFallbacks) {
  const double pi = std::acos(-1.0);
  // Worked rows: uniform (2, 8) has mean (2 + 8) / 2 = 5 and variance 6 * 6 / 12 = 3; erlang (4,
  // 2) has mean 4 / 2 = 2 and variance 4 / 4 = 1; geometric 0.25 has mean 0.75 / 0.25 = 3, which
  // grows to infinity at 0.
  const MomentCase cases[] = {
      {"chi_square", 3, 0, 3, 6, 1e100},
      {"constant", 4, 0, 4, 0, 4},
      {"exponential", 2, 0, 2, 4, 1e100},
      {"normal", 1, 9, 1, 9, 1e100},
      {"poisson", 5, 0, 5, 5, 1e100},
      {"uniform", 2, 8, 5, 3, 8},
      {"uniform_int", 2, 8, 5, kFallback, 8, false},
      {"triangular", 2, 8, 5, kFallback, 8, false},
      {"geometric", 0.25, 0, 3, kFallback, 1e100, false},
      {"geometric", 0, 0, INFINITY, kFallback, 1e100, false},
      {"binomial", 10, 0.3, 3, kFallback, 10, false},
      {"rayleigh", 2, 0, 2.5066282746310007, kFallback, 1e100, false},
      {"fast_normal", 1, 4, 1, 4, 1e100},
      {"erlang", 4, 2, 2, 1, 1e100},
      {"weibull", 1, 3, 3, 9, 1e100},
      {"weibull", 2, 1, std::sqrt(pi) / 2, 1 - pi / 4, 1e100},
      {"bernoulli", 0.5, 0, kFallback, kFallback, 1},
      {"ksm_pareto", 1, 2, kFallback, kFallback, 1e100},
      {"Normal", 1, 9, kFallback, kFallback, 1e100},  // names compare exactly
  };
  KitRun run;
  run.start();
  for (const MomentCase& c : cases) {
    KsmT_Dist_Handle h = kit().ksm_dist_load(c.name, c.a, c.b);
    ASSERT_NE(h, nullptr);
    std::string label =
        std::string(c.name) + " (" + std::to_string(c.a) + ", " + std::to_string(c.b) + ")";
    run.console.str("");
    double mean = kit().ksm_dist_mean_compute(h);
    // per_generation takes the current kit's value first, then the older one's. For uniform_int
    // (2, 8) the current kit must give 5 silently, the older one 2 with the message.
    if (std::isnan(per_generation(c.mean, c.legacy_mean ? c.mean : kFallback))) {
      EXPECT_EQ(mean, c.a) << label;
      EXPECT_TRUE(kstest::console_has(run.console, {kMeanMessage})) << label;
    } else {
      // This comparison also accepts infinity against infinity, as the geometric row with argument
      // 0 needs.
      EXPECT_DOUBLE_EQ(mean, c.mean) << label;
      EXPECT_EQ(run.console.str(), "") << label;
    }
    run.console.str("");
    double variance = kit().ksm_dist_variance_compute(h);
    if (std::isnan(c.variance)) {
      EXPECT_EQ(variance, c.b) << label;
      EXPECT_TRUE(kstest::console_has(run.console, {kVarianceMessage})) << label;
    } else {
      EXPECT_NEAR(variance, c.variance, 1e-12) << label;
      EXPECT_EQ(run.console.str(), "") << label;
    }
#if !(defined(KS_LEGACY) && KS_LEGACY)
    run.console.str("");
    EXPECT_EQ(kit().ksm_dist_max_value_compute(h), c.max) << label;
    EXPECT_EQ(run.console.str(), "") << label;
#endif
  }
  run.finish();
}

// A scripted handle has no arguments: the fallbacks give 0, with messages.
TEST(DistMoments, ScriptedMomentsFallBackToNoArguments) {
  KitRun run;
  run.start();
  KsmT_Dist_Handle values = kit().ksm_dist_load_from_string("scripted (values)");
  // Drops whatever the load printed. Both computations then share one console, since their
  // messages differ.
  run.console.str("");
  EXPECT_EQ(kit().ksm_dist_mean_compute(values), 0.0);
  EXPECT_EQ(kit().ksm_dist_variance_compute(values), 0.0);
  EXPECT_TRUE(kstest::console_has(run.console, {kMeanMessage}));
  EXPECT_TRUE(kstest::console_has(run.console, {kVarianceMessage}));
  run.finish();
}

#if !(defined(KS_LEGACY) && KS_LEGACY)
TEST(DistMoments, ScriptedMaximumIsTheLargestValueOfTheFile) {
  KitRun run;
  run.start();
  KsmT_Dist_Handle values = kit().ksm_dist_load_from_string("scripted (values)");
  KsmT_Dist_Handle signs = kit().ksm_dist_load_from_string("scripted (signs)");
  // The two files differ in where the largest value stands: "values" starts with its 3, while
  // "signs" (-1, 0, 2) ends with its 2.
  EXPECT_EQ(kit().ksm_dist_max_value_compute(values), 3.0);
  EXPECT_EQ(kit().ksm_dist_max_value_compute(signs), 2.0);
  // A handle that only has the name holds no values.
  EXPECT_EQ(kit().ksm_dist_max_value_compute(kit().ksm_dist_load("scripted", 1, 2)), -2e100);
  run.finish();
}
#endif

}  // namespace
