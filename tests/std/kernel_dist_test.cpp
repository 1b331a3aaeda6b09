// The kernel's built-in distributions: sample moments at a fixed seed
// against the moments table, exact formulas under chosen uniforms, argument
// checks, names, and the per-run seeding.
//
// Tolerance: with n draws, the sample mean deviates from the mean by
// sigma / sqrt(n) (one standard error), and the sample variance from the
// variance by sigma^2 * sqrt((k + 2) / n), k being the excess kurtosis.
// Each check allows 5 standard errors: a correct sampler fails it with
// probability below 6e-7 per check, whatever the seed.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kit.hpp"

using kstest::kit;
using kstest::KitRun;

namespace {

// Checks the kernel's distributions in two complementary ways: statistically, by comparing the
// moments of many seeded draws with textbook values, and exactly, by injecting uniforms and
// comparing single outcomes. The remaining tests cover refused arguments, the list of built-in
// names and the dependence of draws on the run's seed. Distributions are loaded only after a run
// has started. The moment test loads through the kit and draws through the kernel call on the
// handle's inner pointer, so both layers must agree on what the arguments mean.
constexpr double kPi = std::numbers::pi;
constexpr double kE = std::numbers::e;
// With exponential (2), the mean may be off by 5 * 2 / sqrt(200000) = 0.022 and the variance by 5
// * 4 * sqrt(8 / 200000) = 0.126.
constexpr int kDraws = 200000;
constexpr double kStdErrors = 5;

// The meaning of a and b depends on the distribution: normal takes mean and variance, erlang the
// number of stages and the overall mean. A false table flag skips only the comparison with the
// table; the sampled moments are still checked.
struct MomentCase {
  const char* name;
  double a, b;
  double mean, variance;  // textbook values
  double excess_kurtosis;
  bool table_mean, table_variance;  // the moments table has a formula
};

// The n-th raw moment, scale^n * gamma(1 + n / shape). With shape 1, scale 2 and n = 2 this is 4 *
// gamma(3) = 8.
double weibull_raw(double shape, double scale, int n) {
  return std::pow(scale, n) * std::tgamma(1 + n / shape);
}

// Excess kurtosis from the first four raw moments.
double excess_kurtosis(double m1, double m2, double m3, double m4) {
  double var = m2 - m1 * m1;
  // The fourth central moment expanded in raw moments; the -4 and +1 multiples of m1^4 merge into
  // the -3.
  double mu4 = m4 - 4 * m1 * m3 + 6 * m1 * m1 * m2 - 3 * m1 * m1 * m1 * m1;
  // The variance must not be zero here, which is why the constant row states its kurtosis
  // directly.
  return mu4 / (var * var) - 3;
}

std::vector<MomentCase> moment_cases() {
  const double wk = 1.5, ws = 2;  // weibull shape and scale
  double w1 = weibull_raw(wk, ws, 1), w2 = weibull_raw(wk, ws, 2);
  double w_kurt = excess_kurtosis(w1, w2, weibull_raw(wk, ws, 3), weibull_raw(wk, ws, 4));
  // The variance of the underlying normal, ln(1 + variance / mean^2), here ln(1.25).
  double ln_s2 = std::log(1 + 1.0 / 4);  // lognormal (2, 1)
  double ln_kurt = std::exp(4 * ln_s2) + 2 * std::exp(3 * ln_s2) + 3 * std::exp(2 * ln_s2) - 6;
  auto binomial_kurt = [](double n, double p) { return (1 - 6 * p * (1 - p)) / (n * p * (1 - p)); };
  // Here n is the number of integers in the range: 2 to 8 holds 7, giving -6 * 50 / (5 * 48) =
  // -1.25.
  auto uniform_int_kurt = [](double n) { return -6 * (n * n + 1) / (5 * (n * n - 1)); };
  return {
      {"chi_square", 4, 0, 4, 8, 12.0 / 4, true, true},
      {"constant", 2.5, 0, 2.5, 0, 0, true, true},
      {"exponential", 2, 0, 2, 4, 6, true, true},
      {"normal", 1, 4, 1, 4, 0, true, true},
      {"poisson", 3.5, 0, 3.5, 3.5, 1 / 3.5, true, true},
      {"poisson", 100, 0, 100, 100, 1 / 100.0, true, true},
      {"uniform", 2, 8, 5, 3, -1.2, true, true},
      {"uniform_int", 2, 8, 5, 4, uniform_int_kurt(7), true, false},
      {"triangular", 2, 8, 5, 1.5, -0.6, true, false},
      {"geometric", 0.25, 0, 3, 12, 6 + 0.0625 / 0.75, true, false},
      {"binomial", 10, 0.3, 3, 2.1, binomial_kurt(10, 0.3), true, false},
      {"binomial", 1000, 0.4, 400, 240, binomial_kurt(1000, 0.4), true, false},
      {"rayleigh", 2, 0, 2 * std::sqrt(kPi / 2), 2 * (4 - kPi),
       -(6 * kPi * kPi - 24 * kPi + 16) / ((4 - kPi) * (4 - kPi)), true, false},
      {"fast_normal", -1, 0.25, -1, 0.25, 0, true, true},
      {"erlang", 4, 2, 2, 1, 6.0 / 4, true, true},
      {"erlang", 50, 10, 10, 2, 6.0 / 50, true, true},
      {"weibull", wk, ws, w1, w2 - w1 * w1, w_kurt, true, true},
      {"bernoulli", 0.3, 0, 0.3, 0.21, binomial_kurt(1, 0.3), false, false},
      {"lognormal", 2, 1, 2, 1, ln_kurt, false, false},
  };
}

TEST(KernelDist, SampleMomentsMatchTheMomentsTable) {
  KitRun run(20240611);
  run.start();
  for (const MomentCase& c : moment_cases()) {
    std::string label =
        std::string(c.name) + " (" + std::to_string(c.a) + ", " + std::to_string(c.b) + ")";
    KsmT_Dist_Handle h = kit().ksm_dist_load(c.name, c.a, c.b);
    // An ASSERT, because the lines below use the pointer; a failure ends the whole test, not just
    // this row.
    ASSERT_NE(h->distribution_ptr, nullptr) << label;
    // The argument meanings are those of the table's formulas.
    if (c.table_mean) {
      EXPECT_NEAR(kit().ksm_dist_mean_compute(h), c.mean, 1e-9) << label;
    }
    if (c.table_variance) {
      EXPECT_NEAR(kit().ksm_dist_variance_compute(h), c.variance, 1e-9) << label;
    }
    double max = kit().ksm_dist_max_value_compute(h);

    // Starting from minus infinity keeps the maximum right even if all draws are negative.
    double sum = 0, sum_sq = 0, highest = -INFINITY;
    std::vector<double> xs(kDraws);
    for (double& x : xs) {
      x = prim_dist_outcome(h->distribution_ptr);
      sum += x;
      highest = std::max(highest, x);
    }
    double mean = sum / kDraws;
    // A second pass over the stored draws, since the deviations need the finished mean.
    for (double x : xs) sum_sq += (x - mean) * (x - mean);
    double variance = sum_sq / (kDraws - 1);

    // For the constant row both tolerances are 0, so the sample must match exactly; 200000 times
    // 2.5 sums without rounding.
    double mean_tol = kStdErrors * std::sqrt(c.variance / kDraws);
    double var_tol = kStdErrors * c.variance * std::sqrt((c.excess_kurtosis + 2) / kDraws);
    EXPECT_NEAR(mean, c.mean, mean_tol) << label;
    EXPECT_NEAR(variance, c.variance, var_tol) << label;
    EXPECT_LE(highest, max) << label;
    kit().ksm_dist_destroy(h);
  }
  run.finish();
}

struct FormulaCase {
  const char* name;
  double a, b;
  std::vector<double> uniforms;
  std::vector<double> outcomes;
};

TEST(KernelDist, FormulasUnderChosenUniforms) {
  // The kernel inverts with 1 - u, so u = 1 - 1/e gives exponential (2) the outcome 2. Normal (1,
  // 4) takes 4 as a variance: radius sqrt(-2 ln(exp(-2))) = 2, times deviation 2, plus 1, is 5.
  // Geometric (0.5) with u = 0.8 gives ln(0.2) / ln(0.5) = 2.32, cut to 2.
  const FormulaCase cases[] = {
      {"constant", 2.5, 0, {}, {2.5, 2.5}},
      {"uniform", 2, 8, {0.25, 0}, {3.5, 2}},
      {"uniform_int", 2, 8, {0, 0.5, 0.999999}, {2, 5, 8}},
      {"exponential", 2, 0, {1 - 1 / kE}, {2}},
      {"normal", 1, 4, {1 - std::exp(-2.0), 0}, {5}},
      {"fast_normal", 0, 9, {1 - std::exp(-2.0), 0.25}, {0, 6}},  // the pair's second half
      {"lognormal", std::exp(0.5), kE * (kE - 1), {1 - std::exp(-2.0), 0}, {std::exp(2.0)}},
      {"rayleigh", 2, 0, {1 - 1 / kE}, {2 * std::sqrt(2.0)}},
      {"weibull", 2, 3, {1 - std::exp(-4.0)}, {6}},
      {"erlang", 2, 4, {1 - 1 / kE, 1 - std::exp(-3.0)}, {8}},
      {"triangular", 2, 8, {0.25, 0.75}, {5}},
      {"geometric", 0.5, 0, {0.8, 0}, {2, 0}},
      {"geometric", 1, 0, {}, {0}},
      {"bernoulli", 0.3, 0, {0.29, 0.3}, {1, 0}},
      {"poisson", 2, 0, {0.5, 0.5, 0.4}, {2}},  // products 0.5, 0.25, 0.1 against e^-2
  };
  for (const FormulaCase& c : cases) {
    KitRun run;
    run.start();
    Distribution* d = prim_dist_load(c.name, c.a, c.b);
    ASSERT_NE(d, nullptr) << c.name;
    // Injected after the load, so that the listed uniforms are there for the outcomes alone.
    run.inject(c.uniforms);
    for (double expected : c.outcomes) {
      EXPECT_NEAR(prim_dist_outcome(d), expected, 1e-9) << c.name;
    }
    // The count shows that fast_normal serves two outcomes from one pair, and that geometric with
    // probability 1 draws nothing.
    EXPECT_EQ(run.uniforms.calls, c.uniforms.size()) << c.name;
    prim_dist_unload(d);
    run.finish();
  }
}

TEST(KernelDist, ArgumentsOutsideTheDomainRefuseTheLoad) {
  struct Case {
    const char* name;
    double a, b;
  };
  // Some rows are less obvious: uniform (-1e308, 1e308) has finite bounds but a width beyond the
  // range of a double, and uniform_int (2.2, 2.8) contains no integer. Binomial and erlang refuse
  // a fractional count.
  const Case refused[] = {
      {"nosuch", 1, 1},      {"exponential", 0, 0},      {"exponential", -1, 0},
      {"chi_square", 0, 0},  {"rayleigh", -2, 0},        {"poisson", -1, 0},
      {"uniform", 3, 1},     {"uniform", -1e308, 1e308}, {"uniform_int", 2.2, 2.8},
      {"triangular", 8, 2},  {"normal", 0, -1},          {"fast_normal", 0, -1},
      {"lognormal", 0, 1},   {"lognormal", 1, -1},       {"geometric", 0, 0},
      {"geometric", 1.5, 0}, {"binomial", 2.5, 0.5},     {"binomial", 10, 1.5},
      {"binomial", -1, 0.5}, {"erlang", 0, 1},           {"erlang", 2.5, 1},
      {"erlang", 2, 0},      {"weibull", 0, 1},          {"weibull", 1, 0},
      {"bernoulli", 1.5, 0}, {"constant", NAN, 0},       {"constant", INFINITY, 0},
  };
  KitRun run;
  run.start();
  for (const Case& c : refused) {
    EXPECT_EQ(prim_dist_load(c.name, c.a, c.b), nullptr)
        << c.name << " (" << c.a << ", " << c.b << ")";
  }
  // A refused load must not leave a half-made distribution registered with the simulation.
  EXPECT_EQ(run.sim->loaded_distributions(), 0u);
  run.finish();
}

TEST(KernelDist, NameListHoldsEveryBuiltIn) {
  KitRun run;
  run.start();
  PrgT_List* names = prg_tfile_name_list_get(KSC_TFILE_DISTRIBUTION);
  std::vector<std::string> got;
  for (int i = 0; i < prg_list_size(names); ++i) {
    // Copied into a std::string, because the list is released before the names are compared.
    got.push_back(static_cast<const char*>(prg_list_access(names, i)));
  }
  prg_list_free(names);
  prg_mem_free(names);
  for (const char* want : {"chi_square", "constant", "exponential", "normal", "poisson", "uniform",
                           "uniform_int", "triangular", "geometric", "binomial", "rayleigh",
                           "fast_normal", "erlang", "weibull", "bernoulli", "lognormal"}) {
    // Only presence is tested, so further names in the list do no harm.
    EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want;
    Distribution* d = prim_dist_load(want, 1, 1);
    EXPECT_NE(d, nullptr) << want;  // (1, 1) is valid for every one of them
    prim_dist_unload(d);
  }
  run.finish();
}

std::vector<double> draws(uint64_t seed) {
  KitRun run(seed);
  run.start();
  Distribution* d = prim_dist_load("uniform", 0, 1);
  std::vector<double> out;
  for (int i = 0; i < 8; ++i) out.push_back(prim_dist_outcome(d));
  // Also takes a value from the call that needs no loaded distribution, so the seed must govern
  // both ways of drawing.
  out.push_back(prim_dist_uniform(10));
  run.finish();
  return out;
}

TEST(KernelDist, SameSeedSameDrawsOtherSeedOtherDraws) {
  // Two runs in one process: the second must start its sequence afresh, not continue where the
  // first stopped.
  EXPECT_EQ(draws(7), draws(7));
  std::vector<double> a = draws(7), b = draws(8);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NE(a[i], b[i]) << i;
}

}  // namespace
