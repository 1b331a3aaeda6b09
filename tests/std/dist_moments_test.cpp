// Mean, variance and maximum of loaded handles, with the fallbacks and
// their messages.
#include <cmath>
#include <string>

#include "kit.hpp"

using kstest::kit;
using kstest::KitRun;

namespace {

// A table of distributions is loaded one by one, and the three computed figures are compared with
// the expected ones. NaN in the mean or variance column is a marker, tested with isnan because NaN
// equals nothing: the call must then hand back the plain argument and say so on the console. The
// console is emptied before each call in the table, so that any text found belongs to that call
// alone.
constexpr double kFallback = NAN;  // the column falls back (with a message for mean and variance)

// The arguments a and b also serve as expected results: a for a mean that falls back, b for a
// variance. The maximum is compared directly in every row.
struct MomentCase {
  const char* name;
  double a, b;
  double mean, variance, max;
};

const char* const kMeanMessage = "Unknown Distribution: Returning first argument as mean";
const char* const kVarianceMessage = "Unknown Distribution: Returning seconds argument as variance";

TEST(DistMoments, TableFormulasAndFallbacks) {
  // Needed for weibull (2, 1), whose mean is sqrt(pi) / 2 and whose variance is 1 - pi / 4.
  const double pi = std::acos(-1.0);
  // By example, uniform (2, 8) has the mean (2 + 8) / 2 = 5 and the variance 6 * 6 / 12 = 3, and
  // geometric (0.25) the mean 0.75 / 0.25 = 3. With a probability of 0 that quotient becomes
  // infinite, without a message.
  const MomentCase cases[] = {
      {"chi_square", 3, 0, 3, 6, 1e100},
      {"constant", 4, 0, 4, 0, 4},
      {"exponential", 2, 0, 2, 4, 1e100},
      {"normal", 1, 9, 1, 9, 1e100},
      {"poisson", 5, 0, 5, 5, 1e100},
      {"uniform", 2, 8, 5, 3, 8},
      {"uniform_int", 2, 8, 5, kFallback, 8},
      {"triangular", 2, 8, 5, kFallback, 8},
      {"geometric", 0.25, 0, 3, kFallback, 1e100},
      {"geometric", 0, 0, INFINITY, kFallback, 1e100},
      {"binomial", 10, 0.3, 3, kFallback, 10},
      {"rayleigh", 2, 0, 2.5066282746310007, kFallback, 1e100},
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
    // Loading may print too, as for the unknown name "Normal", and that text must not be taken for
    // a message about the mean.
    run.console.str("");
    double mean = kit().ksm_dist_mean_compute(h);
    if (std::isnan(c.mean)) {
      EXPECT_EQ(mean, c.a) << label;
      EXPECT_TRUE(kstest::console_has(run.console, {kMeanMessage})) << label;
    } else {
      // This comparison also accepts two equal infinities, which the geometric row with 0 needs.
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
    run.console.str("");
    EXPECT_EQ(kit().ksm_dist_max_value_compute(h), c.max) << label;
    // The maximum gives no message, not even for a name it does not know.
    EXPECT_EQ(run.console.str(), "") << label;
  }
  run.finish();
}

TEST(DistMoments, ScriptedMaximumIsTheLargestValueOfTheFile) {
  KitRun run;
  run.start();
  KsmT_Dist_Handle values = kit().ksm_dist_load_from_string("scripted (values)");
  KsmT_Dist_Handle signs = kit().ksm_dist_load_from_string("scripted (signs)");
  // The file holds 3, 1, 2, so the maximum comes from its contents and not from its arguments,
  // which read as 0.
  EXPECT_EQ(kit().ksm_dist_max_value_compute(values), 3.0);
  EXPECT_EQ(kit().ksm_dist_max_value_compute(signs), 2.0);
  // A scripted handle has no arguments: the fallbacks give 0, with messages.
  run.console.str("");
  EXPECT_EQ(kit().ksm_dist_mean_compute(values), 0.0);
  EXPECT_EQ(kit().ksm_dist_variance_compute(values), 0.0);
  EXPECT_TRUE(kstest::console_has(run.console, {kMeanMessage}));
  EXPECT_TRUE(kstest::console_has(run.console, {kVarianceMessage}));
  // A handle that only has the name holds no values.
  EXPECT_EQ(kit().ksm_dist_max_value_compute(kit().ksm_dist_load("scripted", 1, 2)), -2e100);
  run.finish();
}

}  // namespace
