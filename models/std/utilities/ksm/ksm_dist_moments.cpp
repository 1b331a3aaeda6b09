// Distribution kit: the mean and variance of a handle, by its name.
#include <cmath>

#include "ks_frame.hpp"
#include "ksm_dist_kit.hpp"

namespace ksm {

namespace {

// Works out the mean and variance of a handle from its name and two arguments, without drawing.
// Both entry points hand a table to ksm_dist_moment, which answers 0 for a null handle and
// otherwise calls the table, where the first matching name decides the formula. A name without a
// formula prints a message and takes the first argument as mean or the second as variance.
double ksm_dist_mean_fallback(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_mean_fallback (dist_handle)");
  prim_sim_message("Unknown Distribution: Returning first argument as mean", nullptr);
  return dist_handle->dist_info.dist_params.dist_arg0;
}

double ksm_dist_variance_fallback(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_variance_fallback (dist_handle)");
  prim_sim_message("Unknown Distribution: Returning seconds argument as variance", nullptr);
  return dist_handle->dist_info.dist_params.dist_arg1;
}

// |gamma(x)|, through the log-gamma function.
double ksm_dist_abs_gamma(double x) {
  return std::exp(std::lgamma(x));
}

double ksm_dist_mean_table(const NameTest& is, double a, double b) {
  if (is("chi_square") || is("constant") || is("exponential") || is("normal") || is("poisson")) {
    return a;
  }
  if (is("uniform")) return (a + b) / 2.0;
  double mean = 0.0;
  // Generation may answer further names here. LegacyKit returns false and leaves mean untouched,
  // so the search goes on below.
  if (Generation::table_mean(is, a, b, &mean)) return mean;
  if (is("fast_normal")) return a;
  if (is("erlang")) return b;
  if (is("weibull")) return (b / a) * ksm_dist_abs_gamma(1.0 / a);
  return ksm_dist_mean_fallback(is.dist_handle);
}

double ksm_dist_variance_table(const NameTest& is, double a, double b) {
  if (is("chi_square")) return 2.0 * a;
  if (is("constant")) return 0.0;
  if (is("exponential")) return a * a;
  // The second argument of a normal is its variance, not its deviation.
  if (is("normal") || is("fast_normal")) return b;
  if (is("poisson")) return a;
  if (is("uniform")) return (b - a) * (b - a) / 12.0;
  // The second argument is the mean itself: (4, 8) has mean 8 and variance 64 / 4 = 16.
  if (is("erlang")) return b * b / a;
  if (is("weibull")) {
    double g1 = ksm_dist_abs_gamma(1.0 / a);
    // With a = 1 and b = 5 both gammas are 1, giving 25 * (2 - 1) = 25, the variance of an
    // exponential of mean 5.
    return (b * b / a) * (2.0 * ksm_dist_abs_gamma(2.0 / a) - g1 * g1 / a);
  }
  return ksm_dist_variance_fallback(is.dist_handle);
}

}  // namespace

double ksm_dist_moment(KsmT_Dist_Handle dist_handle, MomentTable table) {
  if (dist_handle == nullptr) return 0.0;
  const KsmT_Distribution_Params& p = dist_handle->dist_info.dist_params;
  return table(NameTest{dist_handle}, p.dist_arg0, p.dist_arg1);
}

}  // namespace ksm

extern "C" {

double ksm_dist_mean_compute(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_mean_compute (dist_handle)");
  return ksm::ksm_dist_moment(dist_handle, ksm::ksm_dist_mean_table);
}

double ksm_dist_variance_compute(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_variance_compute (dist_handle)");
  return ksm::ksm_dist_moment(dist_handle, ksm::ksm_dist_variance_table);
}

}  // extern "C"
