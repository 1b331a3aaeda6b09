/*
 * Draws statistics of a study against one of its axes: a panel for each statistic asked for, and
 * in it a line for each value of a second axis. study_plot reads the runs, narrows them to those
 * that succeeded, have the x axis and pass --where, and checks that their x values are numbers
 * before converting them. It then settles which axis makes the lines, writes a data file per line
 * and hands the figure to draw. Input errors are thrown along the way and end in one catch, as a
 * message and kPlotBadInput.
 */
#include "answers/study_plot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "answers/estimates.hpp"
#include "answers/gnuplot.hpp"
#include "answers/plot_curves.hpp"
#include "answers/study_results.hpp"
#include "results/result_reader.hpp"
#include "text/suggest.hpp"

namespace ksrun {

namespace {

// The axis values of the runs as numbers, or the first that is none.
std::optional<std::string> not_numeric(const std::vector<RunResult>& runs,
                                       const std::string& axis) {
  // The whole text has to convert: "10ms" stops at the m and is returned as the culprit. An empty
  // text is tested apart, as strtod consumes nothing of it and still ends on the terminator. Runs
  // without the axis are passed over.
  for (const RunResult& r : runs) {
    const std::string* v = r.axis(axis);
    if (v == nullptr) continue;
    char* end = nullptr;
    std::strtod(v->c_str(), &end);
    if (v->empty() || *end != '\0') return *v;
  }
  return std::nullopt;
}

// The one statistic label `want` names among the runs: NAME, or MODULE:NAME.
std::string study_stat(const std::vector<RunResult>& runs, const std::string& want,
                       const StatRow** row) {
  // Keyed by label, so a statistic that recurs in each run is one entry, holding the row of the
  // first run that has it. The rows are pointers into `runs`, which must outlive `*row`.
  std::map<std::string, const StatRow*> found;
  std::set<std::string> names;
  for (const RunResult& r : runs) {
    for (const StatRow& s : r.stats) {
      names.insert(s.module.empty() ? s.name : s.module + ":" + s.name);
      // A bare name matches in whatever module has it, so "delay" found in two modules gives two
      // labels and the error below. The qualified form has no blank after the colon, unlike
      // stat_label's "MODULE: NAME".
      if (s.name == want || (!s.module.empty() && s.module + ":" + s.name == want)) {
        found.emplace(stat_label(s), &s);
      }
    }
  }
  if (found.size() == 1) {
    *row = found.begin()->second;
    return found.begin()->first;
  }
  std::string list;
  if (found.empty()) {
    for (const std::string& n : names) list += "\n  " + n;
    throw std::runtime_error("no statistic \"" + want + "\"; the runs have:" + list);
  }
  for (const auto& [label, s] : found) list += "\n  " + s->module + ":" + s->name;
  throw std::runtime_error("\"" + want + "\" is a statistic of " + std::to_string(found.size()) +
                           " modules; name one:" + list);
}

}  // namespace

int study_plot(const PlotOptions& opt, std::ostream& out, std::ostream& err) {
  if (opt.hist || opt.cdf || opt.bucket || opt.layout != "panels" || opt.style != "auto" ||
      !opt.run.empty()) {
    err << "kestrom: plot --x: draws the means of a study's points; it takes no --hist, --cdf, "
           "--bucket, --layout, --style or --run\n";
    return kPlotBadInput;
  }
  if (!result_file_there(opt.file, err)) return kPlotBadInput;
  try {
    ResultReader r(opt.file);
    std::vector<RunResult> all = read_runs(r);
    std::vector<std::string> axes = axis_names(all);
    // Returns quietly for an axis the file has, else throws with the axes to choose from. `axes`
    // comes from all runs, failed ones included, so an axis can be known and still have no run
    // left to draw.
    auto known = [&](const std::string& axis, const char* option) {
      if (std::find(axes.begin(), axes.end(), axis) != axes.end()) return;
      std::string list;
      for (const std::string& a : axes) list += (list.empty() ? "" : ", ") + a;
      throw std::runtime_error(std::string(option) + " " + axis + ": " + opt.file +
                               " has no axis \"" + axis + "\"" +
                               (axes.empty() ? " (it holds no study)" : "; its axes: " + list) +
                               did_you_mean(axis, axes));
    };
    known(opt.x, "--x");
    std::optional<StatField> field = stat_field(opt.field);
    if (!field) {
      throw std::runtime_error("--field " + opt.field + ": expected " + stat_field_names());
    }
    AxisFilter where;
    if (!opt.where.empty()) {
      try {
        where = parse_axis_filter(opt.where);
      } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string("--where ") + e.what());
      }
      // An unknown axis would match no run; caught here, the message names the axis instead of
      // saying that no run fits.
      for (const auto& [name, value] : where) known(name, "--where");
    }
    std::vector<RunResult> runs;
    for (RunResult& run : all) {
      if (run.succeeded() && run.axis(opt.x) != nullptr && matches(run, where)) {
        // Moves the run out of `all`, which must not be read after this loop.
        runs.push_back(std::move(run));
      }
    }
    if (runs.empty()) throw std::runtime_error("no run that succeeded has those axis values");
    // Past this check each x text converts in full, so the later strtod calls need not look at
    // where they stopped.
    if (auto bad = not_numeric(runs, opt.x)) {
      throw std::runtime_error("--x " + opt.x + ": its value \"" + *bad + "\" is not a number");
    }
    if (opt.log_x) {
      for (const RunResult& run : runs) {
        // Negated rather than written as <= 0, so that a "nan", which strtod accepts, is refused
        // as well.
        if (!(std::strtod(run.axis(opt.x)->c_str(), nullptr) > 0)) {
          throw std::runtime_error("--log-x: the value " + *run.axis(opt.x) + " of " + opt.x +
                                   " is not above 0");
        }
      }
    }
    // The other axes that vary: one is the lines; more would pool settings.
    std::vector<std::string> varying;
    // Only the runs chosen count: with x = iat, lib taking a and b, and load held at one value by
    // --where, `varying` is just lib, which then becomes the line axis by itself.
    for (const std::string& a : axes) {
      if (a == opt.x) continue;
      std::set<std::string> values;
      for (const RunResult& run : runs) {
        if (const std::string* v = run.axis(a)) values.insert(*v);
      }
      if (values.size() > 1) varying.push_back(a);
    }
    std::string by = opt.by;
    if (!by.empty()) {
      known(by, "--by");
      if (by == opt.x) throw std::runtime_error("--by " + by + ": the same axis as --x");
    } else if (varying.size() == 1) {
      by = varying.front();
    }
    // What is left after this varies without being shown; its runs would be averaged together as
    // if they were replications.
    std::erase(varying, by);
    if (!varying.empty()) {
      std::string list;
      for (const std::string& a : varying) list += (list.empty() ? "" : ", ") + a;
      throw std::runtime_error("the axes " + list +
                               " vary too: draw a line per value of one with " +
                               "--by, and pick a value of the others with --where AXIS=VALUE");
    }
    PlotFolder folder(opt.keep);
    // The lines in order of their value: numerically when every one is a number.
    std::vector<std::string> lines;
    // Without a line axis the one key is "", a single line that takes in every run.
    for (const RunResult& run : runs) {
      std::string v = by.empty() ? "" : *run.axis(by);
      if (std::find(lines.begin(), lines.end(), v) == lines.end()) lines.push_back(v);
    }
    // No culprit means that all values are numbers: 2 then comes before 10, where text order would
    // reverse them. Otherwise the lines stay in the order the runs first show them.
    if (!by.empty() && !not_numeric(runs, by)) {
      std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        return std::strtod(a.c_str(), nullptr) < std::strtod(b.c_str(), nullptr);
      });
    }
    Figure fig;
    fig.margins = true;
    fig.log_x = opt.log_x;
    // Few points: a tic at each, where a log scale would show only decades.
    std::set<double> xs;
    for (const RunResult& run : runs) xs.insert(std::strtod(run.axis(opt.x)->c_str(), nullptr));
    if (xs.size() <= 12) fig.xtics.assign(xs.begin(), xs.end());
    for (const std::string& want : opt.stats) {
      const StatRow* row = nullptr;
      std::string label = study_stat(runs, want, &row);
      Panel& p = fig.panels.emplace_back();
      p.title = title_of(*row);
      p.xlabel = opt.x;
      std::string unit = unit_of(*row);
      // Each run's value of the field, averaged over the replications.
      p.ylabel = opt.field + (unit.empty() ? "" : " (" + unit + ")") + ", ± 95% ci";
      for (const std::string& line : lines) {
        // Keyed by number, so "2" and "2.0" fall on one point, and written in rising x, the order
        // in which the line joins its points.
        std::map<double, std::vector<double>> at;  // x -> each replication's mean
        for (const RunResult& run : runs) {
          if (!by.empty() && *run.axis(by) != line) continue;
          // A run without a value adds nothing, so n can differ from point to point.
          if (auto m = run.value(label, *field)) {
            at[std::strtod(run.axis(opt.x)->c_str(), nullptr)].push_back(*m);
          }
        }
        // A line without values gets neither a data file nor a series.
        if (at.empty()) continue;
        std::string data = folder.next_data_file();
        std::ofstream f(data);
        f << "# " << opt.x << ", mean, half-width of its 95% interval (0: one replication), n\n";
        for (const auto& [x, values] : at) {
          MeanInterval m = mean_interval(values);
          // 17 significant digits bring a double back unchanged. A NaN half-width is written as 0,
          // which leaves the point with an error bar of no length.
          f << fmt::format("{:.17g} {:.17g} {:.17g} {}\n", x, m.mean,
                           std::isnan(m.half_width) ? 0.0 : m.half_width, m.n);
        }
        if (!f) throw std::runtime_error("cannot write " + data);
        p.series.push_back({by.empty() ? "" : by + "=" + line, data, "yerrorlines", false});
      }
      // The statistic exists in some run, or study_stat would have thrown, but none of the runs
      // gave a value for this field.
      if (p.series.empty()) {
        throw std::runtime_error("statistic \"" + label + "\" recorded no value in these runs");
      }
    }
    return draw(fig, folder, opt, out, err);
  } catch (const std::exception& e) {
    err << "kestrom: " << e.what() << "\n";
    return kPlotBadInput;
  }
}

}  // namespace ksrun
