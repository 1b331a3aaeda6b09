#include "answers/estimates.hpp"

#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace ksrun {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLevel = 0.95;

double t_quantile(double df) {
  return boost::math::quantile(boost::math::students_t(df), 0.5 + kLevel / 2);
}

// Variation below this share of the means' size is rounding: the means of
// one constant over different numbers of samples differ in their last bits.
constexpr double kRounding = 1e-12;

// The difference `diff` with standard error `se` on `df` degrees of
// freedom, of means of about `scale`.
Difference t_difference(double diff, double se, double df, double scale, bool paired) {
  Difference d;
  d.diff = diff;
  d.df = df;
  d.paired = paired;
  double noise = kRounding * scale;
  if (!(se > noise)) {
    // Nothing varies: the difference is exact.
    d.exact = true;
    d.half_width = 0;
    d.p = std::fabs(diff) <= noise ? 1 : 0;
    return d;
  }
  boost::math::students_t t(df);
  d.half_width = t_quantile(df) * se;
  d.p = 2 * boost::math::cdf(boost::math::complement(t, std::fabs(diff) / se));
  return d;
}

Difference no_difference(bool paired) {
  Difference d;
  d.diff = d.half_width = d.p = d.df = kNaN;
  d.paired = paired;
  return d;
}

}  // namespace

Moments moments(const std::vector<double>& values) {
  Moments m;
  m.n = values.size();
  if (m.n == 0) return m;
  m.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(m.n);
  if (m.n < 2) {
    m.variance = kNaN;
    return m;
  }
  double ss = 0;
  for (double v : values) ss += (v - m.mean) * (v - m.mean);
  m.variance = ss / static_cast<double>(m.n - 1);
  return m;
}

MeanInterval mean_interval(const std::vector<double>& values) {
  Moments m = moments(values);
  MeanInterval out;
  out.n = m.n;
  out.mean = m.mean;
  if (m.n < 2) {
    out.half_width = kNaN;
    return out;
  }
  out.half_width =
      t_quantile(static_cast<double>(m.n - 1)) * std::sqrt(m.variance / static_cast<double>(m.n));
  return out;
}

Difference welch_difference(const std::vector<double>& a, const std::vector<double>& b) {
  Moments ma = moments(a), mb = moments(b);
  if (ma.n < 2 || mb.n < 2) return no_difference(false);
  double va = ma.variance / static_cast<double>(ma.n);
  double vb = mb.variance / static_cast<double>(mb.n);
  double se2 = va + vb;
  // Welch-Satterthwaite; both variances 0 leave the degrees of freedom
  // undefined, and the difference exact.
  double df =
      se2 > 0
          ? se2 * se2 /
                (va * va / static_cast<double>(ma.n - 1) + vb * vb / static_cast<double>(mb.n - 1))
          : static_cast<double>(ma.n + mb.n - 2);
  return t_difference(mb.mean - ma.mean, std::sqrt(se2), df,
                      std::max(std::fabs(ma.mean), std::fabs(mb.mean)), false);
}

Difference paired_difference(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) throw std::invalid_argument("paired samples of different sizes");
  if (a.size() < 2) return no_difference(true);
  std::vector<double> d(a.size());
  for (size_t i = 0; i < a.size(); ++i) d[i] = b[i] - a[i];
  Moments m = moments(d);
  double scale = std::max(std::fabs(moments(a).mean), std::fabs(moments(b).mean));
  return t_difference(m.mean, std::sqrt(m.variance / static_cast<double>(m.n)),
                      static_cast<double>(m.n - 1), scale, true);
}

std::vector<bool> holm_significant(const std::vector<double>& p, double alpha) {
  std::vector<size_t> order;
  for (size_t i = 0; i < p.size(); ++i) {
    if (!std::isnan(p[i])) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return p[x] < p[y]; });
  std::vector<bool> sig(p.size(), false);
  const size_t m = order.size();
  // The k-th smallest (from 0) is tested at alpha / (m - k); the first that
  // is not significant stops the rest.
  for (size_t k = 0; k < m; ++k) {
    if (p[order[k]] > alpha / static_cast<double>(m - k)) break;
    sig[order[k]] = true;
  }
  return sig;
}

}  // namespace ksrun
