/*
 * Prints a study as text tables, one per point. print_study_summary walks the runs, selecting each
 * in the shared reader before it asks for axis values and statistics, and gathers the run means by
 * point and label. After the last run it hands each list to mean_interval, so the interval rests
 * on the spread between runs, not within one.
 */
#include "study_summary.hpp"

#include <fmt/format.h>

#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <limits>
#include <map>

namespace ksrun {

MeanInterval mean_interval(const std::vector<double>& values) {
  MeanInterval m;
  m.n = values.size();
  if (m.n == 0) return m;
  double sum = 0;
  for (double v : values) sum += v;
  m.mean = sum / static_cast<double>(m.n);
  // One value has no spread to estimate (n - 1 would be 0); the NaN is printed as "-".
  if (m.n < 2) {
    m.half_width = std::numeric_limits<double>::quiet_NaN();
    return m;
  }
  double ss = 0;
  for (double v : values) ss += (v - m.mean) * (v - m.mean);
  double sd = std::sqrt(ss / static_cast<double>(m.n - 1));
  boost::math::students_t t(static_cast<double>(m.n - 1));
  // For 1, 2, 3 the mean is 2, sd is 1 and the quantile at 2 degrees of freedom about 4.303, so
  // the half-width is 4.303 / sqrt(3), about 2.48.
  m.half_width = boost::math::quantile(t, 0.975) * sd / std::sqrt(static_cast<double>(m.n));
  return m;
}

bool print_study_summary(ResultReader& r, std::ostream& out) {
  // Per point (its axis values, as text, in the order first seen): per
  // statistic, each replication's mean.
  std::vector<std::string> points;
  std::map<std::string, std::map<std::string, std::vector<double>>> values;
  std::map<std::string, std::vector<std::string>> order;  // statistics of a point, as first seen
  for (const RunSummary& run : r.runs()) {
    r.select_run(std::to_string(run.id));
    std::string point;
    for (const auto& [k, v] : r.itervars()) point += (point.empty() ? "" : ", ") + k + "=" + v;
    if (point.empty()) continue;
    // Tested before values[point] below, which creates the entry.
    if (!values.count(point)) points.push_back(point);
    auto& stats = values[point];
    for (const StatRow& s : r.statistics()) {
      // A statistic without samples has no mean to count, so n can differ between the statistics
      // of a point.
      if (s.summary.count == 0) continue;
      std::string label = s.module.empty() ? s.name : s.module + ": " + s.name;
      if (!stats.count(label)) order[point].push_back(label);
      stats[label].push_back(s.summary.mean);
    }
  }
  if (points.empty()) return false;
  out << "study: the mean of each statistic's mean over the replications of each point, with "
         "its 95% confidence interval (Student t)\n";
  for (const std::string& point : points) {
    out << "\n" << point << "\n";
    size_t w = 9;
    for (const std::string& label : order[point]) w = std::max(w, label.size());
    out << fmt::format("  {:<{}}  {:>4} {:>13} {:>13}\n", "statistic", w, "n", "mean", "95% ci ±");
    for (const std::string& label : order[point]) {
      MeanInterval m = mean_interval(values[point][label]);
      std::string hw = std::isnan(m.half_width) ? "-" : fmt::format("{:.6g}", m.half_width);
      out << fmt::format("  {:<{}}  {:>4} {:>13.6g} {:>13}\n", label, w, m.n, m.mean, hw);
    }
  }
  return true;
}

}  // namespace ksrun
