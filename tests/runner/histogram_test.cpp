// The result file's histograms: every finite value in the bin of width w
// that floor(v / w) names, whatever the width came to.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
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
  // A fixed delay measured as arrival time minus creation time: values a
  // few ulps apart.
  for (const auto& [at, name] :
       {std::pair{0.1, "0.1"}, {1e4, "1e4"}, {-7.0, "-7"}, {3e-300, "3e-300"}}) {
    std::vector<double> ulps;
    for (int i = 0; i < 300; ++i) {
      double v = at;
      for (int k = 0; k < i % 5; ++k) v = std::nextafter(v, 1e300);
      ulps.push_back(v);
    }
    out.push_back({std::string("a few ulps apart from ") + name, ulps});
  }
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
    for (size_t i = 0; i < bins.size(); ++i) {
      // Edges that differ, each one width above the one before.
      if (i > 0) {
        EXPECT_LT(bins[i - 1].lower_edge, bins[i].lower_edge) << i;
        EXPECT_EQ(bins[i].lower_edge, bins[i - 1].lower_edge + w) << i;
      }
      if (bins[i].count > 0) got[bins[i].lower_edge] = bins[i].count;
    }
    EXPECT_EQ(got, want);
  }
}

}  // namespace
