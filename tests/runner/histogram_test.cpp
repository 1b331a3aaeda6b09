// The result file's histograms: every finite value in the bin of width w
// that floor(v / w) names, whatever the width came to.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "results/histogram.hpp"

namespace {

struct Case {
  std::string name;
  std::vector<double> values;
};

std::vector<double> spread(double from, double step, int n) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(from + step * i);
  return out;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"integers", spread(-40, 1, 600)});
  out.push_back({"fractions", spread(0.001, 0.0137, 900)});
  // Later values far outside the first ones' range: the bins merge.
  std::vector<double> merging = spread(0, 0.5, 300);
  for (double v : spread(-1e4, 97.3, 300)) merging.push_back(v);
  out.push_back({"merging", merging});
  // Widths whose inverse is no number: values near the least doubles.
  out.push_back({"subnormal", spread(4.9e-324, 4.9e-324, 400)});
  out.push_back({"tiny", spread(1e-310, 3e-312, 400)});
  out.push_back({"small", spread(1e-300, 3e-303, 400)});
  std::vector<double> huge = spread(1e300, 3e297, 300);
  huge.push_back(-1e300);
  out.push_back({"huge", huge});
  // Left out of every bin.
  std::vector<double> odd = spread(-2.5, 0.25, 300);
  odd.push_back(std::numeric_limits<double>::quiet_NaN());
  odd.push_back(std::numeric_limits<double>::infinity());
  out.push_back({"not finite", odd});
  return out;
}

TEST(Histogram, EveryValueIsInTheBinItsQuotientNames) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ksrun::Histogram h;
    for (double v : c.values) h.add(v);
    std::vector<ksrun::Histogram::Bin> bins = h.bins();
    double w = h.width();
    ASSERT_GT(w, 0);
    EXPECT_EQ(std::ldexp(1.0, std::ilogb(w)), w);  // a power of two
    EXPECT_LE(bins.size(), ksrun::Histogram::kMaxBins);
    std::map<double, uint64_t> want;  // by lower edge
    for (double v : c.values) {
      if (std::isfinite(v)) ++want[std::floor(v / w) * w];
    }
    std::map<double, uint64_t> got;
    for (const auto& b : bins) {
      if (b.count > 0) got[b.lower_edge] = b.count;
    }
    EXPECT_EQ(got, want);
  }
}

}  // namespace
