// Distribution kit: the kit's own samplers and the lognormal helpers.
#include <cmath>

#include "ks_frame.hpp"
#include "ksm_dist_support.h"

namespace {

// A uniform draw in (0, 1): the kernel's draw, repeated while it is 0.
double ksm_dist_uniform_nonzero() {
  KS_FUNCTION("ksm_dist_uniform_nonzero ()");
  double u;
  // A zero would make the logarithms and negative powers in the samplers below infinite.
  do {
    u = prim_dist_uniform(1.0);
  } while (u == 0.0);
  return u;
}

}  // namespace

extern "C" {

// Inverts the Pareto distribution function: location 2, shape 2 and u = 0.25 give 2 * 0.25^(-0.5)
// = 4. With a positive shape and location no outcome falls below the location.
double ksm_dist_pareto_outcome(double location_parameter, double shape_parameter) {
  KS_FUNCTION("ksm_dist_pareto_outcome (location_parameter, shape_parameter)");
  double u = ksm_dist_uniform_nonzero();
  return location_parameter * std::pow(u, -1.0 / shape_parameter);
}

double ksm_dist_smoothed_pareto_outcome(double location_parameter, double shape_parameter) {
  KS_FUNCTION("ksm_dist_smoothed_pareto_outcome (location_parameter, shape_parameter)");
  const double k = location_parameter;
  const double alpha = shape_parameter;
  double u = ksm_dist_uniform_nonzero();
  // Larger u give the exponential body below k, smaller ones the Pareto tail above it. Both
  // formulas yield k at u = exp(-alpha), so the pieces join without a jump.
  if (u >= std::exp(-alpha)) return -std::log(u) * k / alpha;
  return std::exp(-1.0) * k * std::pow(u, -1.0 / alpha);
}

double ksm_dist_smoothed_pareto_first_outcome(double location_parameter, double shape_parameter) {
  KS_FUNCTION("ksm_dist_smoothed_pareto_first_outcome (location_parameter, shape_parameter)");
  const double k = location_parameter;
  const double alpha = shape_parameter;
  double u = ksm_dist_uniform_nonzero();
  // v rescales u so that the body and the tail meet at v = 1, where both formulas yield k. The
  // shape must not be 1, as the tail's exponent divides by 1 - alpha; a shape of 2 and v = 0.25
  // give 4k.
  double v = u * (1.0 + (alpha - 1.0) * std::exp(alpha)) / alpha;
  if (v >= 1.0) return -(k / alpha) * std::log(u * (alpha * v - 1.0) / (alpha * v - u));
  return k * std::pow(v, 1.0 / (1.0 - alpha));
}

double ksm_dist_exponential_outcome(double expon_mean) {
  KS_FUNCTION("ksm_dist_exponential_outcome (expon_mean)");
  // The logarithm of a draw below 1 is negative, so the negated mean makes the outcome positive
  // for a positive mean.
  return std::log(ksm_dist_uniform_nonzero()) * (-expon_mean);
}

double ksm_dist_normal_box_mueller_outcome(double normal_mean, double normal_stddev) {
  KS_FUNCTION("ksm_dist_normal_box_mueller_outcome (normal_mean, normal_stddev)");
  // Each outcome uses up two kernel draws; the sine partner that the method could also deliver is
  // not kept.
  double u1 = ksm_dist_uniform_nonzero();
  double u2 = ksm_dist_uniform_nonzero();
  double normal_rv1 = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.2831852 * u2);
  return normal_mean + normal_stddev * normal_rv1;
}

void ksm_dist_lognormal_parameters_get(double lognormal_mean, double lognormal_variance,
                                       double* normal_mean_ptr, double* normal_sdev_ptr) {
  KS_FUNCTION(
      "ksm_dist_lognormal_parameters_get (lognormal_mean, lognormal_variance, normal_mean_ptr, "
      "normal_sdev_ptr)");
  double normal_mean = 0.0;
  double normal_sdev = 0.0;
  // A zero mean would divide by zero and has no logarithm, so both results stay 0.
  if (lognormal_mean != 0.0) {
    // Mean 1 and variance e - 1 give a normal variance of 1, hence a deviation of 1 and a normal
    // mean of -0.5.
    double normal_variance = std::log(1.0 + lognormal_variance / (lognormal_mean * lognormal_mean));
    normal_sdev = std::sqrt(normal_variance);
    normal_mean = std::log(lognormal_mean) + normal_variance / (-2.0);
  }
  *normal_mean_ptr = normal_mean;
  *normal_sdev_ptr = normal_sdev;
}

// Completes a lognormal draw: the argument is a normal outcome drawn with the parameters computed
// above.
double ksm_dist_lognormal_from_normal_outcome(double normal_outcome) {
  KS_FUNCTION("ksm_dist_lognormal_from_normal_outcome (normal_outcome)");
  return std::exp(normal_outcome);
}

}  // extern "C"
