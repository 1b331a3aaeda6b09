// `kestrom results summary`: each run's facts, its statistics with the value
// that stands for each, and its messages; for a study, then its points.
#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "answers/export.hpp"
#include "answers/study_summary.hpp"

namespace ksrun {

namespace {

constexpr int kOk = 0;

}  // namespace

int results_summary(const std::string& file, const std::string& run, std::optional<StatField> field,
                    std::ostream& out, std::ostream& err) {
  return with_reader(file, run, true, err, [&](ResultReader& r, bool last) {
    out << "run\n";
    for (const auto& f : r.run_fields()) out << fmt::format("  {:<14} {}\n", f.name, f.text);
    for (const auto& [k, v] : r.run_attrs()) {
      if (k != "scenarioText") out << fmt::format("  {:<14} {}\n", k, v);
    }
    std::vector<StatRow> stats = r.statistics();
    size_t w = 9;
    for (const StatRow& s : stats) w = std::max(w, stat_label(s).size());
    // The value that stands for each statistic first: the field asked for,
    // or each one's own, named beside it.
    const std::string head = field ? stat_field_name(*field) : "value";
    const std::string of = field ? "" : fmt::format(" {:<12}", "of");
    out << fmt::format("\n{:<{}}  {:>11}{}  {:>9} {:>11} {:>11} {:>11} {:>11} {:>11} {:>11}  {}\n",
                       "statistic", w, head, of, "count", "mean", "stddev", "min", "max",
                       "time avg", "sum/sec", "recorded");
    for (const StatRow& s : stats) {
      std::string rec =
          s.recording == "buckets" ? fmt::format("buckets of {:g} s", s.bucket_width) : s.recording;
      const kestrom::StatSummary& m = s.summary;
      StatField f = field_for(s, field);
      std::optional<double> v = field_value(s, f);
      std::string value = v ? fmt::format("{:.6g}", *v) : "-";
      std::string used = field ? "" : fmt::format(" {:<12}", stat_field_name(f));
      if (m.count == 0) {
        out << fmt::format("{:<{}}  {:>11}{}  {:>9} {:>71}  {}\n", stat_label(s), w, value, used, 0,
                           "", rec);
        continue;
      }
      out << fmt::format(
          "{:<{}}  {:>11}{}  {:>9} {:>11.6g} {:>11.6g} {:>11.6g} {:>11.6g} {:>11.6g} {:>11.6g}  "
          "{}\n",
          stat_label(s), w, value, used, m.count, m.mean, s.stddev, m.min, m.max, m.time_average,
          m.sum_per_second, rec);
    }
    auto msgs = r.messages();
    if (!msgs.empty()) {
      out << "\nmessages\n";
      for (const auto& [src, text] : msgs) out << "  [" << src << "] " << text << "\n";
    }
    out << "\nlog entries: " << r.log().size() << "\n";
    if (!last) out << "\n";
    // A study's runs, every one read: grouped by their points.
    if (last && run.empty()) {
      std::ostringstream study;
      if (print_study_summary(r, study, field)) out << "\n" << study.str();
    }
    return kOk;
  });
}

}  // namespace ksrun
