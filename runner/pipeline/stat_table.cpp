/*
 * Prints the end summary's table in three passes: choose the statistics, measure their labels,
 * then write the rows. Choosing by name can add several rows, since each view with that name is
 * taken, and an unknown name gets a notice above the table while the rest still print.
 */
#include "pipeline/stat_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "text/number_text.hpp"

namespace ksrun {

void print_stat_table(std::ostream& out, const kestrom::Simulation& sim, const Scenario& sc) {
  std::vector<kestrom::StatView> views = sim.stats();
  // Points into `views`, which must stay unchanged while these are in use.
  std::vector<const kestrom::StatView*> shown;
  if (sc.report_stats.empty()) {
    for (const auto& v : views) {
      if (v.global) shown.push_back(&v);
    }
  } else {
    for (const std::string& name : sc.report_stats) {
      bool any = false;
      for (const auto& v : views) {
        if (v.name == name) {
          shown.push_back(&v);
          any = true;
        }
      }
      if (!any) out << "  (no statistic \"" << name << "\" was registered)\n";
    }
  }
  // Leaves out the heading too when there is nothing to list.
  if (shown.empty()) return;
  auto label = [](const kestrom::StatView* v) {
    return v->module.empty() ? v->name : v->module + ": " + v->name;
  };
  size_t w = 10;
  for (const auto* v : shown) w = std::max(w, label(v).size());
  out << fmt::format("{:<{}}  {:>9} {:>11} {:>11} {:>11} {:>11} {:>11} {:>11}\n", "statistic", w,
                     "count", "mean", "min", "max", "last", "time avg", "sum/sec");
  for (const auto* v : shown) {
    const kestrom::StatSummary& s = v->summary;
    // With no samples the row ends after its count of 0.
    if (s.count == 0) {
      out << fmt::format("{:<{}}  {:>9}\n", label(v), w, 0);
      continue;
    }
    out << fmt::format("{:<{}}  {:>9} {:>11} {:>11} {:>11} {:>11} {:>11} {:>11}\n", label(v), w,
                       s.count, number_text(s.mean), number_text(s.min), number_text(s.max),
                       number_text(s.last), number_text(s.time_average),
                       number_text(s.sum_per_second));
  }
}

}  // namespace ksrun
