/*
 * Groups a study's runs by point and prints, for each statistic, the mean and its confidence
 * interval over the point's replications. print_study_summary reads the runs, has summarise_points
 * collect the values and outcome_counts tally how the runs ended, then writes a table per point.
 * Failed runs appear in the tally but not in the means.
 */
#include "answers/study_summary.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "results/run_outcome.hpp"

namespace ksrun {

// The header's extern declaration gives this external linkage; a const at namespace scope would
// otherwise be local to this file.
const char* const kNoAxes = "(no axes)";

std::vector<PointSummary> summarise_points(const std::vector<RunResult>& runs,
                                           std::optional<StatField> field) {
  // `points` and `values` grow together and share an index, which `at` finds by the point's text.
  // Values are gathered over all runs first, as an interval needs the full set.
  std::vector<PointSummary> points;
  std::map<std::string, size_t> at;  // point -> index in `points`
  // Per point and statistic, each replication's mean.
  std::vector<std::map<std::string, std::vector<double>>> values;
  for (const RunResult& run : runs) {
    // Skipped before its point is made, so a point whose runs all failed gets no table.
    if (!run.succeeded()) continue;
    // A study of repetitions alone has one point, of no axis values.
    std::string point = run.point.empty() ? kNoAxes : run.point;
    // Offers the next free index; a point already known keeps its own, and `fresh` is false.
    auto [it, fresh] = at.emplace(point, points.size());
    if (fresh) {
      points.push_back({point, run.axes, 0, {}});
      values.emplace_back();
    }
    PointSummary& p = points[it->second];
    ++p.runs;
    for (const StatRow& s : run.stats) {
      StatField f = field_for(s, field);
      std::optional<double> x = field_value(s, f);
      // Tests the count as well, because field_value gives 0 for the count, or a counter's last
      // value, of a statistic without samples, and that 0 would enter the mean.
      if (s.summary.count == 0 || !x) continue;
      std::string label = stat_label(s);
      auto& v = values[it->second][label];
      // The first value of a label reserves its place, which keeps the order first seen; the loop
      // below fills in the interval.
      if (v.empty()) p.stats.push_back({label, {}});
      v.push_back(*x);
    }
  }
  for (size_t i = 0; i < points.size(); ++i) {
    for (auto& [label, m] : points[i].stats) m = mean_interval(values[i][label]);
  }
  return points;
}

std::string outcome_counts(const std::vector<RunResult>& runs) {
  // Successes first, then by exit code (a crash's is 128 + the signal), a
  // run without an outcome last.
  std::map<std::pair<int64_t, std::string>, size_t> by;
  size_t again = 0;
  for (const RunResult& run : runs) {
    // The largest key puts runs without an outcome last, whatever their exit code.
    int64_t order = run.outcome.empty() ? INT64_MAX : run.exit_code;
    ++by[{order, run.outcome.empty() ? "no outcome" : run.outcome}];
    if (ended_by_surroundings(run.outcome)) ++again;
  }
  std::string text = fmt::format("runs: {}:", runs.size());
  const char* sep = " ";
  for (const auto& [key, n] : by) {
    text += fmt::format("{}{} {}", sep, n, key.second);
    sep = ", ";
  }
  if (again > 0) {
    text += fmt::format(
        "; --resume runs {} of them again (a write error, an interruption, a crash, no outcome)",
        again);
  }
  return text;
}

bool print_study_summary(ResultReader& r, std::ostream& out, std::optional<StatField> field) {
  std::vector<RunResult> runs = read_runs(r);
  // One run is no study; several without axes are its repetitions.
  if (runs.size() < 2) return false;
  size_t failed = 0, in_study = runs.size();
  for (const RunResult& run : runs) {
    if (!run.succeeded()) ++failed;
  }
  std::vector<PointSummary> points = summarise_points(runs, field);
  out << "study: the mean of each statistic's "
      << (field ? std::string(stat_field_name(*field))
                : std::string("value (its kind's: a counter's last, a state's time average, a "
                              "rate's sum per second, an event's mean)"))
      << " over the replications of each point, with its 95% confidence interval (Student t)\n";
  out << outcome_counts(runs) << "\n";
  // A failed run's statistics stop where it stopped: they would bias the means.
  if (failed > 0) out << "left out: " << failed << " of " << in_study << " runs, which failed\n";
  for (const PointSummary& p : points) {
    out << "\n" << p.point << "\n";
    // 9 is the length of the heading "statistic", the least the column can be.
    size_t w = 9;
    for (const auto& [label, m] : p.stats) w = std::max(w, label.size());
    out << fmt::format("  {:<{}}  {:>4} {:>13} {:>13}\n", "statistic", w, "n", "mean", "95% ci ±");
    for (const auto& [label, m] : p.stats) {
      // NaN stands for no interval and is shown as a dash.
      std::string hw = std::isnan(m.half_width) ? "-" : fmt::format("{:.6g}", m.half_width);
      out << fmt::format("  {:<{}}  {:>4} {:>13.6g} {:>13}\n", label, w, m.n, m.mean, hw);
    }
  }
  return true;
}

}  // namespace ksrun
