// What replications say: the mean of a sample with its 95% confidence
// interval (Student t), the difference of two means with its interval and
// a t-test's p-value (Welch's for independent samples, the paired test for
// samples on the same random numbers), and Holm's step-down correction for
// testing many statistics at once.
#ifndef KESTROM_RUNNER_ESTIMATES_HPP
#define KESTROM_RUNNER_ESTIMATES_HPP

#include <cstddef>
#include <vector>

namespace ksrun {

// The count, mean and sample variance (n - 1 in the denominator; NaN for
// fewer than two values).
struct Moments {
  size_t n = 0;
  double mean = 0;
  double variance = 0;
};
Moments moments(const std::vector<double>& values);

// The mean of `values` and the half-width of its 95% confidence interval;
// the half-width is NaN for fewer than two values.
struct MeanInterval {
  double mean = 0;
  double half_width = 0;
  size_t n = 0;
};
MeanInterval mean_interval(const std::vector<double>& values);

// mean(b) - mean(a), the half-width of its 95% confidence interval, and
// the two-sided p-value of "no difference". Samples that do not vary
// beyond rounding (a 1e-12 share of the means) give an exact difference:
// an interval of 0, p = 1 for means equal to that rounding, p = 0
// otherwise. Fewer than two values on a side (pairs, for the paired test)
// give NaN.
struct Difference {
  double diff = 0;
  double half_width = 0;
  double p = 0;
  double df = 0;  // degrees of freedom of the t distribution used
  bool paired = false;
  bool exact = false;  // nothing varied: no test was needed
};
// Welch's test: the two samples independent, of variances that may differ.
Difference welch_difference(const std::vector<double>& a, const std::vector<double>& b);
// The paired test: a[i] and b[i] drawn on the same random numbers.
Difference paired_difference(const std::vector<double>& a, const std::vector<double>& b);

// Which of the p-values are significant at family-wise level `alpha` by
// Holm's step-down method. NaN p-values take no part (nor count in m).
std::vector<bool> holm_significant(const std::vector<double>& p, double alpha);

}  // namespace ksrun

#endif
