/*
 * Checks the options of a plot, picks the statistics from one run of the result file and has
 * gnuplot draw them. Plots against an axis of a study branch off early to study_plot; the rest go
 * on to time_curve or value_curve, one curve per matching statistic. Each curve's points are
 * written to a data file in the plot's folder, and the panels that refer to those files are handed
 * to draw(). Bad input ends with a message on `err` and kPlotBadInput.
 */
#include "answers/plot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "answers/gnuplot.hpp"
#include "answers/plot_curves.hpp"
#include "answers/study_plot.hpp"
#include "results/result_reader.hpp"

namespace fs = std::filesystem;

namespace ksrun {

namespace {

// More buckets than this is a width given by mistake, not a plot.
constexpr double kMaxBuckets = 1e6;

}  // namespace

int plot_command(const PlotOptions& opt, std::ostream& out, std::ostream& err) {
  std::string ext = fs::path(opt.out).extension().string();
  if (ext != ".png" && ext != ".svg") {
    err << "kestrom: -o " << opt.out << ": expected a file name ending in .png or .svg\n";
    return kPlotBadInput;
  }
  if (opt.stats.empty()) {
    err << "kestrom: plot: name at least one statistic (--stat NAME)\n";
    return kPlotBadInput;
  }
  // From here on the plot is of a single run, so the checks below do not apply to a study's
  // options.
  if (!opt.x.empty()) return study_plot(opt, out, err);
  if (!opt.by.empty() || !opt.where.empty() || opt.log_x) {
    err << "kestrom: plot: "
        << (!opt.by.empty()      ? "--by"
            : !opt.where.empty() ? "--where"
                                 : "--log-x")
        << " is for the means of a study against an axis: give --x AXIS\n";
    return kPlotBadInput;
  }
  if (opt.style != "auto" && opt.style != "steps" && opt.style != "points" &&
      opt.style != "lines") {
    err << "kestrom: --style " << opt.style << ": expected auto, steps, points or lines\n";
    return kPlotBadInput;
  }
  // Written as a negation so that NaN is turned down as well as 0 and negative widths.
  if (opt.bucket && !(*opt.bucket > 0)) {
    err << "kestrom: --bucket: expected a width in seconds above 0\n";
    return kPlotBadInput;
  }
  if (opt.layout != "panels" && opt.layout != "overlay" && opt.layout != "y2") {
    err << "kestrom: --layout " << opt.layout << ": expected panels, overlay or y2\n";
    return kPlotBadInput;
  }
  if (opt.hist && opt.cdf) {
    err << "kestrom: plot: --hist and --cdf: choose one\n";
    return kPlotBadInput;
  }
  bool values = opt.hist || opt.cdf;
  const char* value_opt = opt.hist ? "--hist" : "--cdf";
  if (values && (opt.bucket || opt.style != "auto")) {
    err << "kestrom: plot: " << (opt.bucket ? "--bucket" : "--style") << " is for plots against "
        << "time, not " << value_opt << "\n";
    return kPlotBadInput;
  }
  if (opt.layout == "y2" && (values || opt.stats.size() != 2)) {
    err << "kestrom: --layout y2: "
        << (values ? std::string("is for plots against time, not ") + value_opt
                   : "name two statistics, the second for the right-hand axis")
        << "\n";
    return kPlotBadInput;
  }
  if (!result_file_there(opt.file, err)) return kPlotBadInput;
  // Exceptions from reading to drawing, such as value_curve's for a statistic without kept
  // samples, become a message and kPlotBadInput.
  try {
    ResultReader r(opt.file);
    if (!opt.run.empty()) {
      // A file of several runs needs a choice, as one plot shows one run; with a single run --run
      // may be left out.
      r.select_run(opt.run);
    } else if (r.runs().size() > 1) {
      err << "kestrom: " << opt.file << " holds " << r.runs().size()
          << " runs: choose one with --run (runId or runName)\n";
      return kPlotBadInput;
    }
    // The groups below hold pointers into this vector, so it must stay unchanged until the curves
    // are made.
    std::vector<StatRow> all = r.statistics();
    // One group per statistic asked for: a bare name may match a local
    // statistic of several modules.
    std::vector<std::vector<const StatRow*>> groups;
    for (const std::string& want : opt.stats) {
      std::vector<const StatRow*>& chosen = groups.emplace_back();
      for (const StatRow& s : all) {
        if (s.name == want) chosen.push_back(&s);
      }
      // MODULE:NAME is tried only when no statistic has the whole text as its name, so a name with
      // a colon of its own still matches. The split is at the first colon: "a.b:q:x" is module
      // "a.b", name "q:x".
      if (chosen.empty()) {
        size_t colon = want.find(':');
        for (const StatRow& s : all) {
          if (colon != std::string::npos && s.module == want.substr(0, colon) &&
              s.name == want.substr(colon + 1)) {
            chosen.push_back(&s);
          }
        }
      }
      if (chosen.empty()) {
        std::set<std::string> names;
        for (const StatRow& s : all) names.insert(s.name);
        err << "kestrom: " << opt.file << ": no statistic \"" << want << "\"; it has:\n";
        for (const std::string& n : names) err << "  " << n << "\n";
        return kPlotBadInput;
      }
    }
    double duration = r.duration().value_or(0);
    double end = r.sim_time().value_or(duration);
    // Without --bucket the run is cut into 100 parts: 250 s gives buckets of 2.5 s. A duration
    // that is 0 or not known gives 1 s, which also avoids a width of 0.
    double width = opt.bucket.value_or(duration > 0 ? duration / 100 : 1);
    // Checked before any curve is made, because rate_buckets writes a point for every bucket from
    // 0, with samples or without. Plots of values do not use the width.
    if (!values && std::max(end, duration) / width > kMaxBuckets) {
      err << "kestrom: --bucket " << fmt::format("{:g}", width) << ": a run of "
          << fmt::format("{:g}", std::max(end, duration)) << " s would need more than "
          << fmt::format("{:.0f}", kMaxBuckets) << " buckets\n";
      return kPlotBadInput;
    }

    PlotFolder folder(opt.keep);
    Figure fig;
    fig.xmax = values ? 0 : duration;
    fig.shared_x = !values;
    fig.probability = opt.cdf;
    // Each --stat its own panel, unless the layout puts them on one.
    struct Drawn {
      Curve c;
      std::string data;
      bool right;
    };
    std::vector<std::vector<Drawn>> panels;
    std::vector<int> shared;  // by panel: the statistics asked for on it
    for (size_t g = 0; g < groups.size(); ++g) {
      // With "panels" each group opens a panel of its own; with "overlay" and "y2" only the first
      // does and the later groups join it.
      if (panels.empty() || opt.layout == "panels") {
        panels.emplace_back();
        shared.push_back(0);
      }
      ++shared.back();
      for (const StatRow* s : groups[g]) {
        Curve c = values ? value_curve(r, *s, opt.cdf, end) : time_curve(r, *s, opt, width, end);
        // Samples outside the run are only reported. If a statistic has no others, its curve is
        // empty and the next check stops the plot.
        if (c.outside > 0) {
          err << "kestrom: plot: statistic \"" << label_of(*s) << "\": " << c.outside
              << (c.outside == 1 ? " sample lies" : " samples lie")
              << fmt::format(" outside the run (0 to {:g} s), from {:g} to {:g} s; not drawn\n",
                             end, c.outside_lo, c.outside_hi);
        }
        // One statistic without points stops the whole command, rather than giving a figure that
        // silently lacks it.
        if (c.pts.empty()) {
          err << "kestrom: statistic \"" << label_of(*s) << "\" has no samples to plot"
              << (s->recording == "none" ? " (it was recorded with \"none\")" : "") << "\n";
          return kPlotBadInput;
        }
        // A name that several modules share: the name, and a curve each.
        c.title = groups[g].size() == 1 ? title_of(*s) : s->name;
        std::string data = folder.next_data_file();
        std::ofstream f(data);
        for (const Point& pt : c.pts) {
          // The NaN points come from event_buckets, for buckets without samples.
          if (std::isnan(pt.v)) {
            f << "\n";  // a gap in the line
          } else if (c.style == "boxes") {
            f << fmt::format("{:.17g} {:.17g} {:.17g}\n", pt.t, pt.v, c.box_width);
          } else {
            f << fmt::format("{:.17g} {:.17g}\n", pt.t, pt.v);
          }
        }
        if (!f) throw std::runtime_error("cannot write " + data);
        // With y2 the whole second group goes to the right-hand axis, so a bare name that matches
        // several modules puts all its curves there.
        panels.back().push_back({std::move(c), data, opt.layout == "y2" && g == 1});
      }
    }
    for (size_t i = 0; i < panels.size(); ++i) {
      const std::vector<Drawn>& drawn = panels[i];
      Panel& p = fig.panels.emplace_back();
      const Curve& first = drawn.front().c;
      // One curve: the axis says how it was reduced, and no key repeats the
      // title. Several: each says so in the key.
      bool one = drawn.size() == 1;
      // A panel asked for one statistic may still hold several curves, one per module; they share
      // the name as title, so the first one's will do. With several statistics the key tells them
      // apart.
      p.title = shared[i] == 1 ? first.title : "";
      p.xlabel = first.xlabel;
      double top = 0;
      for (const Drawn& d : drawn) {
        std::string& axis = d.right ? p.y2label : p.ylabel;
        // The axis keeps a label only while its curves agree on it: "s" and "s" stay "s", a third
        // curve in "bits" turns it to "value", and it remains so whatever follows.
        axis = axis.empty() || axis == d.c.ylabel ? d.c.ylabel : "value";
        // A NaN gap leaves `top` as it was, since std::max returns its first argument when the
        // comparison is false.
        for (const Point& pt : d.c.pts) top = std::max(top, std::fabs(pt.v));
        std::string label = one ? ""
                                : d.c.label + (d.c.note.empty() ? "" : " (" + d.c.note + ")") +
                                      (d.right ? " (right axis)" : "");
        p.series.push_back({label, d.data, d.c.style, d.right});
      }
      // 1.2M rather than 1.2e+06.
      if (top >= 1e5) p.yformat = "%.1s%c";
    }
    return draw(fig, folder, opt, out, err);
  } catch (const std::exception& e) {
    err << "kestrom: " << e.what() << "\n";
    return kPlotBadInput;
  }
}

}  // namespace ksrun
