#include "answers/plot.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "answers/study_results.hpp"
#include "answers/study_summary.hpp"
#include "results/histogram.hpp"
#include "results/results.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace ksrun {

namespace {

constexpr int kOk = 0;
constexpr int kBadInput = 2;
constexpr int kFailed = 1;
// More buckets than this is a width given by mistake, not a plot.
constexpr double kMaxBuckets = 1e6;

bool is_rate(const std::string& name) {
  return name.find("/sec") != std::string::npos;
}

// Sums of the samples per bucket over its width, every bucket from 0 to
// the last, empty ones as 0.
std::vector<Point> rate_buckets(const std::vector<Point>& samples, double width) {
  std::map<int64_t, double> acc;
  for (const Point& p : samples) acc[static_cast<int64_t>(std::floor(p.t / width))] += p.v;
  std::vector<Point> out;
  if (acc.empty()) return out;
  int64_t last = acc.rbegin()->first;
  for (int64_t k = 0; k <= last; ++k) {
    auto it = acc.find(k);
    out.push_back({static_cast<double>(k) * width, it == acc.end() ? 0 : it->second / width});
  }
  out.push_back({static_cast<double>(last + 1) * width, out.back().v});
  return out;
}

// Whole numbers that never fall, taking more than one value: a running
// count, which holds between its samples.
bool looks_like_counter(const std::vector<Point>& pts) {
  bool changes = false;
  for (size_t i = 0; i < pts.size(); ++i) {
    if (pts[i].v != std::floor(pts[i].v)) return false;
    if (i > 0 && pts[i].v < pts[i - 1].v) return false;
    if (i > 0 && pts[i].v != pts[i - 1].v) changes = true;
  }
  return changes;
}

enum class Kind { kEvent, kState, kRate };

// The file's word for the statistic when it has one; otherwise a rate by
// its name, a running count by its samples, and an event.
Kind kind_of(const StatRow& s, const std::vector<Point>& values) {
  if (s.kind == "state") return Kind::kState;
  if (is_rate(s.name)) return Kind::kRate;
  if (s.kind == "event") return Kind::kEvent;
  return looks_like_counter(values) ? Kind::kState : Kind::kEvent;
}

std::string label_of(const StatRow& s) {
  return s.module.empty() ? s.name : s.module + ": " + s.name;
}

std::string title_of(const StatRow& s) {
  std::string t = s.description.empty() ? s.name : s.description;
  return s.module.empty() ? t : s.module + ": " + t;
}

// The file's unit, or the one the name ends with: "(seconds)", "(bits/sec)".
std::string unit_of(const StatRow& s) {
  if (!s.unit.empty()) return s.unit;
  size_t open = s.name.rfind('(');
  if (open == std::string::npos || s.name.back() != ')') return "";
  std::string u = s.name.substr(open + 1, s.name.size() - open - 2);
  if (u == "seconds" || u == "sec") return "s";
  size_t per = u.find("/sec");
  if (per != std::string::npos && per + 4 == u.size()) u.replace(per, 4, "/s");
  return u;
}

// Each value with the time it held: to the next sample, the last to `end`.
std::vector<Point> held_times(const std::vector<Point>& samples, double end) {
  std::vector<Point> out;  // t: the value, v: its weight
  for (size_t i = 0; i < samples.size(); ++i) {
    double until = i + 1 < samples.size() ? samples[i + 1].t : std::max(end, samples[i].t);
    out.push_back({samples[i].v, until - samples[i].t});
  }
  return out;
}

// Bins of one width: their lower edges and what each holds.
struct Bins {
  double width = 1;
  std::map<int64_t, double> at;  // by index: lower edge index·width
};

// The store's bins where the statistic has some, else bins picked for
// these values; each value adds its weight.
Bins bin_values(const std::vector<Point>& weighted, const std::vector<HistogramBin>& stored) {
  Bins b;
  if (stored.size() >= 2) {
    b.width = stored[1].lower_edge - stored[0].lower_edge;
  } else {
    Histogram h;
    for (const Point& p : weighted) h.add(p.t);
    b.width = h.width();
  }
  for (const Point& p : weighted) {
    if (std::isfinite(p.t)) b.at[static_cast<int64_t>(std::floor(p.t / b.width))] += p.v;
  }
  return b;
}

// The empirical distribution: at each value, the share of the weight at
// or below it, from a first point at 0.
std::vector<Point> distribution(std::vector<Point> weighted) {
  std::erase_if(weighted, [](const Point& p) { return !std::isfinite(p.t); });
  std::stable_sort(weighted.begin(), weighted.end(),
                   [](const Point& a, const Point& b) { return a.t < b.t; });
  double total = 0;
  for (const Point& p : weighted) total += p.v;
  std::vector<Point> out;
  if (weighted.empty() || !(total > 0)) return out;
  out.push_back({weighted.front().t, 0});
  double sum = 0;
  for (size_t i = 0; i < weighted.size(); ++i) {
    sum += weighted[i].v;
    if (i + 1 < weighted.size() && weighted[i + 1].t == weighted[i].t) continue;
    out.push_back({weighted[i].t, sum / total});
  }
  return out;
}

std::string style_words(const std::string& style) {
  if (style == "points") return "points pointtype 7 pointsize 0.6";
  if (style == "lines") return "lines linewidth 1.5";
  if (style == "linespoints") return "linespoints pointtype 7 pointsize 0.8 linewidth 1.2";
  if (style == "boxes") return "boxes";
  if (style == "yerrorlines") return "yerrorlines pointtype 7 pointsize 0.8 linewidth 1.2";
  return "steps linewidth 1.5";
}

class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrom-plot-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs a program with an argument vector: no shell sees the file names.
int spawn_and_wait(const std::string& program, const std::vector<std::string>& args,
                   std::string* error) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    *error = program + ": " + std::strerror(rc) +
             (rc == ENOENT ? " (install gnuplot-nox; scripts/install-deps.sh does)" : "");
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = std::string("waitpid: ") + std::strerror(errno);
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  *error = program + " was killed by signal " + std::to_string(WTERMSIG(status));
  return -1;
}

}  // namespace

std::vector<Point> state_buckets(const std::vector<Point>& samples, double width, double end) {
  std::map<int64_t, std::pair<double, double>> acc;  // by bucket: area, time covered
  for (size_t i = 0; i < samples.size(); ++i) {
    double a = samples[i].t;
    double b = i + 1 < samples.size() ? samples[i + 1].t : end;
    auto k = static_cast<int64_t>(std::floor(a / width));
    while (a < b) {
      double bucket_end = static_cast<double>(k + 1) * width;
      if (bucket_end <= a) {  // a lies on the edge, rounded into the bucket before
        ++k;
        continue;
      }
      double e = std::min(b, bucket_end);
      auto& c = acc[k];
      c.first += samples[i].v * (e - a);
      c.second += e - a;
      a = e;
      ++k;
    }
  }
  std::vector<Point> out;
  if (acc.empty()) {
    // Every sample at the end: the last value, for its bucket.
    if (samples.empty()) return out;
    double k = std::floor(samples.back().t / width);
    return {{k * width, samples.back().v}, {(k + 1) * width, samples.back().v}};
  }
  for (const auto& [k, c] : acc)
    out.push_back({static_cast<double>(k) * width, c.first / c.second});
  out.push_back({static_cast<double>(acc.rbegin()->first + 1) * width, out.back().v});
  return out;
}

std::vector<Point> event_buckets(const std::vector<Point>& samples, double width) {
  std::map<int64_t, std::pair<double, int64_t>> acc;
  for (const Point& p : samples) {
    auto& a = acc[static_cast<int64_t>(std::floor(p.t / width))];
    a.first += p.v;
    ++a.second;
  }
  std::vector<Point> out;
  if (acc.empty()) return out;
  for (int64_t k = acc.begin()->first; k <= acc.rbegin()->first; ++k) {
    auto it = acc.find(k);
    double centre = (static_cast<double>(k) + 0.5) * width;
    out.push_back({centre, it == acc.end()
                               ? std::numeric_limits<double>::quiet_NaN()
                               : it->second.first / static_cast<double>(it->second.second)});
  }
  return out;
}

std::string gnuplot_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "''";
    } else if (c == '\n' || c == '\r') {
      q += ' ';
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::string gnuplot_script(const Figure& fig, const std::string& out) {
  std::string ext = fs::path(out).extension().string();
  size_t n = fig.panels.size();
  int height = n > 1 ? static_cast<int>(60 + 300 * n) : 600;
  std::string s;
  if (ext == ".svg") {
    s += fmt::format("set terminal svg size 1000,{} dynamic noenhanced background rgb 'white'\n",
                     height);
  } else {
    s += fmt::format("set terminal pngcairo size 1000,{} noenhanced\n", height);
  }
  s += "set output " + gnuplot_quote(out) + "\n";
  s += "set grid\nset key below\n";
  if (fig.xmax > 0) s += fmt::format("set xrange [0:{:.17g}]\n", fig.xmax);
  if (fig.probability) s += "set yrange [0:1]\n";
  // The x range the data's own (not rounded out to tics, a whole decade on
  // a log scale), and a little room beyond it.
  if (fig.margins) {
    s += "set autoscale xfix\nset offsets graph 0.04, graph 0.04, graph 0.05, graph 0.05\n";
  }
  if (fig.log_x) s += "set logscale x\n";
  if (!fig.xtics.empty()) {
    s += "set xtics (";
    for (size_t i = 0; i < fig.xtics.size(); ++i) {
      s += fmt::format("{}{:.17g}", i ? ", " : "", fig.xtics[i]);
    }
    s += ")\n";
  }
  bool boxes = false;
  for (const Panel& p : fig.panels) {
    for (const Series& se : p.series) boxes = boxes || se.style == "boxes";
  }
  if (boxes) s += "set style fill transparent solid 0.5 border -1\nset boxwidth 1 relative\n";
  if (n > 1) {
    s += "set multiplot layout " + std::to_string(n) + ",1" +
         (fig.title.empty() ? "" : " title " + gnuplot_quote(fig.title)) + "\n";
  }
  for (size_t i = 0; i < n; ++i) {
    const Panel& p = fig.panels[i];
    std::string title = n == 1 && p.title.empty() ? fig.title : p.title;
    s += title.empty() ? "unset title\n" : "set title " + gnuplot_quote(title) + "\n";
    // Panels share their x axis: its label once, under the last.
    s += "set xlabel " + gnuplot_quote(i + 1 == n || !fig.shared_x ? p.xlabel : "") + "\n";
    s += "set ylabel " + gnuplot_quote(p.ylabel) + "\n";
    s += p.yformat.empty() ? "set format y\n" : "set format y " + gnuplot_quote(p.yformat) + "\n";
    bool y2 = false;
    for (const Series& se : p.series) y2 = y2 || se.y2;
    if (y2) {
      s += "set ytics nomirror\nset y2tics\nset y2label " + gnuplot_quote(p.y2label) + "\n";
    }
    s += "plot ";
    for (size_t j = 0; j < p.series.size(); ++j) {
      const Series& se = p.series[j];
      s += (j ? ", \\\n     " : "") + gnuplot_quote(se.data_file) +
           (se.style == "boxes" || se.style == "yerrorlines" ? " using 1:2:3" : " using 1:2") +
           (se.y2 ? " axes x1y2" : "") + " with " + style_words(se.style) +
           (se.label.empty() ? " notitle" : " title " + gnuplot_quote(se.label));
    }
    s += "\n";
  }
  if (n > 1) s += "unset multiplot\n";
  return s;
}

namespace {

// One statistic's curve, before it is written to its data file.
struct Curve {
  std::string title;  // of its panel, when it has one of its own
  std::string label;
  std::string note;   // how the samples were reduced: "mean per 6 s"
  bool rate = false;  // a sum per second
  std::string style;
  std::vector<Point> pts;
  double box_width = 0;  // boxes: the bins' width
  std::string xlabel, ylabel;
};

std::vector<Point> samples_of(const ResultReader& r, const StatRow& s) {
  std::vector<Point> raw;
  r.samples(s.id, [&](double t, double v) { raw.push_back({t, v}); });
  return raw;
}

Curve time_curve(const ResultReader& r, const StatRow& s, const PlotOptions& opt, double width,
                 double end) {
  Curve c;
  c.label = label_of(s);
  c.xlabel = "simulated time (s)";
  std::string unit = unit_of(s);
  c.ylabel = unit.empty() ? "value" : unit;
  c.style = "steps";
  if (s.recording == "buckets") {
    std::vector<BucketRow> rows;
    r.buckets(s.id, [&](const BucketRow& b) { rows.push_back(b); });
    std::vector<Point> lasts;
    for (const BucketRow& b : rows) lasts.push_back({b.start, b.last});
    bool rate = c.rate = kind_of(s, lasts) == Kind::kRate;
    for (const BucketRow& b : rows) {
      c.pts.push_back({b.start, rate ? b.sum / s.bucket_width : b.count > 0 ? b.sum / b.count : 0});
    }
    if (!c.pts.empty()) c.pts.push_back({c.pts.back().t + s.bucket_width, c.pts.back().v});
    // A bucket keeps no times within it: of a state, too, only the mean
    // of its samples is known.
    c.note = rate ? fmt::format("in buckets of {:g} s", s.bucket_width)
                  : fmt::format("mean of the samples per {:g} s", s.bucket_width);
  } else {
    std::vector<Point> raw = samples_of(r, s);
    Kind kind = kind_of(s, raw);
    if (kind == Kind::kState && s.kind.empty() && unit.empty()) c.ylabel = "count";
    switch (kind) {
      case Kind::kRate:
        c.pts = rate_buckets(raw, width);
        c.note = fmt::format("in buckets of {:g} s", width);
        c.rate = true;
        break;
      case Kind::kState:
        if (opt.bucket) {
          c.pts = state_buckets(raw, width, end);
          c.note = fmt::format("time average per {:g} s", width);
        } else {
          c.pts = std::move(raw);
          // The last value holds to the end of the run.
          if (!c.pts.empty() && end > c.pts.back().t) c.pts.push_back({end, c.pts.back().v});
        }
        break;
      case Kind::kEvent:
        if (opt.bucket) {
          c.pts = event_buckets(raw, width);
          c.note = fmt::format("mean per {:g} s", width);
          c.style = "linespoints";
        } else {
          c.pts = std::move(raw);
          c.style = "points";
        }
        break;
    }
  }
  if (opt.style != "auto") c.style = opt.style;
  if (c.rate) {
    c.ylabel = (unit.empty() ? "per second" : unit) + ", " + c.note;
  } else if (!c.note.empty()) {
    c.ylabel = c.note + (unit.empty() ? "" : " (" + unit + ")");
  }
  return c;
}

// A histogram or the distribution of a statistic's values; a state's
// values weighed by the time each held.
Curve value_curve(const ResultReader& r, const StatRow& s, bool cdf, double end) {
  if (s.recording != "all") {
    throw std::runtime_error("statistic \"" + label_of(s) + "\" was recorded with \"" +
                             s.recording + "\": its samples are not in the file");
  }
  Curve c;
  c.label = label_of(s);
  std::string unit = unit_of(s);
  c.xlabel = unit.empty() ? "value" : "value (" + unit + ")";
  std::vector<Point> raw = samples_of(r, s);
  bool state = kind_of(s, raw) == Kind::kState;
  std::vector<Point> weighted;
  if (state) {
    weighted = held_times(raw, end);
  } else {
    for (const Point& p : raw) weighted.push_back({p.v, 1});
  }
  if (cdf) {
    c.pts = distribution(std::move(weighted));
    c.style = "steps";
    c.ylabel = state ? "share of time at or below" : "share of samples at or below";
    return c;
  }
  std::vector<HistogramBin> stored = s.histogram ? r.histogram(s.id) : std::vector<HistogramBin>{};
  c.style = "boxes";
  c.ylabel = state ? "share of time" : "samples";
  if (!state && stored.size() >= 2) {
    c.box_width = stored[1].lower_edge - stored[0].lower_edge;
    for (size_t i = 0; i + 1 < stored.size(); ++i) {
      c.pts.push_back({stored[i].lower_edge + c.box_width / 2, stored[i].value});
    }
    return c;
  }
  Bins b = bin_values(weighted, stored);
  double total = 0;
  for (const auto& [k, w] : b.at) total += w;
  c.box_width = b.width;
  for (const auto& [k, w] : b.at) {
    c.pts.push_back({(static_cast<double>(k) + 0.5) * b.width, state && total > 0 ? w / total : w});
  }
  return c;
}

// The axis values of the runs as numbers, or the first that is none.
std::optional<std::string> not_numeric(const std::vector<RunResult>& runs,
                                       const std::string& axis) {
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
  std::map<std::string, const StatRow*> found;
  std::set<std::string> names;
  for (const RunResult& r : runs) {
    for (const StatRow& s : r.stats) {
      names.insert(s.module.empty() ? s.name : s.module + ":" + s.name);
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

// Titles the figure, writes its script beside its data in `dir` and has
// gnuplot draw it.
int draw(Figure& fig, const std::string& dir, const PlotOptions& opt, std::ostream& out,
         std::ostream& err) {
  fig.title = !opt.title.empty() ? opt.title : fs::path(opt.file).filename().string();
  if (fig.panels.size() == 1 && !opt.title.empty()) fig.panels[0].title = opt.title;
  std::string script_path = (fs::path(dir) / "plot.gp").string();
  {
    std::ofstream f(script_path);
    f << gnuplot_script(fig, opt.out);
    if (!f) throw std::runtime_error("cannot write " + script_path);
  }
  std::string error;
  int rc = spawn_and_wait(opt.gnuplot, {script_path}, &error);
  if (rc != 0) {
    err << "kestrom: plot: "
        << (rc < 0 ? error : "gnuplot failed with exit code " + std::to_string(rc)) << "\n";
    return kFailed;
  }
  out << "plot: " << opt.out << "\n";
  if (!opt.keep.empty()) out << "script: " << script_path << "\n";
  return kOk;
}

// Each point's mean of the statistics against opt.x, with 95% intervals.
int study_plot(const PlotOptions& opt, std::ostream& out, std::ostream& err) {
  if (opt.hist || opt.cdf || opt.bucket || opt.layout != "panels" || opt.style != "auto" ||
      !opt.run.empty()) {
    err << "kestrom: plot --x: draws the means of a study's points; it takes no --hist, --cdf, "
           "--bucket, --layout, --style or --run\n";
    return kBadInput;
  }
  if (!result_file_there(opt.file, err)) return kBadInput;
  std::error_code ec;
  try {
    ResultReader r(opt.file);
    std::vector<RunResult> all = read_runs(r);
    std::vector<std::string> axes = axis_names(all);
    auto known = [&](const std::string& axis, const char* option) {
      if (std::find(axes.begin(), axes.end(), axis) != axes.end()) return;
      std::string list;
      for (const std::string& a : axes) list += (list.empty() ? "" : ", ") + a;
      throw std::runtime_error(std::string(option) + " " + axis + ": " + opt.file +
                               " has no axis \"" + axis + "\"" +
                               (axes.empty() ? " (it holds no study)" : "; its axes: " + list));
    };
    known(opt.x, "--x");
    std::optional<StatField> field = stat_field(opt.field);
    if (!field) {
      throw std::runtime_error("--field " + opt.field +
                               ": expected mean, timeAverage, last, sumPerSecond, count, sum, min "
                               "or max");
    }
    AxisFilter where;
    if (!opt.where.empty()) {
      try {
        where = parse_axis_filter(opt.where);
      } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string("--where ") + e.what());
      }
      for (const auto& [name, value] : where) known(name, "--where");
    }
    std::vector<RunResult> runs;
    for (RunResult& run : all) {
      if (run.succeeded() && run.axis(opt.x) != nullptr && matches(run, where)) {
        runs.push_back(std::move(run));
      }
    }
    if (runs.empty()) throw std::runtime_error("no run that succeeded has those axis values");
    if (auto bad = not_numeric(runs, opt.x)) {
      throw std::runtime_error("--x " + opt.x + ": its value \"" + *bad + "\" is not a number");
    }
    if (opt.log_x) {
      for (const RunResult& run : runs) {
        if (!(std::strtod(run.axis(opt.x)->c_str(), nullptr) > 0)) {
          throw std::runtime_error("--log-x: the value " + *run.axis(opt.x) + " of " + opt.x +
                                   " is not above 0");
        }
      }
    }
    // The other axes that vary: one is the lines; more would pool settings.
    std::vector<std::string> varying;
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
    std::erase(varying, by);
    if (!varying.empty()) {
      std::string list;
      for (const std::string& a : varying) list += (list.empty() ? "" : ", ") + a;
      throw std::runtime_error("the axes " + list +
                               " vary too: draw a line per value of one with " +
                               "--by, and pick a value of the others with --where AXIS=VALUE");
    }
    std::optional<TempDir> tmp;
    std::string dir = opt.keep;
    if (dir.empty()) {
      tmp.emplace();
      dir = tmp->path();
    } else if (fs::create_directories(dir, ec); ec) {
      err << "kestrom: --keep " << dir << ": " << ec.message() << "\n";
      return kBadInput;
    }
    // The lines in order of their value: numerically when every one is a number.
    std::vector<std::string> lines;
    for (const RunResult& run : runs) {
      std::string v = by.empty() ? "" : *run.axis(by);
      if (std::find(lines.begin(), lines.end(), v) == lines.end()) lines.push_back(v);
    }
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
    int files = 0;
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
        std::map<double, std::vector<double>> at;  // x -> each replication's mean
        for (const RunResult& run : runs) {
          if (!by.empty() && *run.axis(by) != line) continue;
          if (auto m = run.value(label, *field)) {
            at[std::strtod(run.axis(opt.x)->c_str(), nullptr)].push_back(*m);
          }
        }
        if (at.empty()) continue;
        std::string data = (fs::path(dir) / fmt::format("series{}.dat", files++)).string();
        std::ofstream f(data);
        f << "# " << opt.x << ", mean, half-width of its 95% interval (0: one replication), n\n";
        for (const auto& [x, values] : at) {
          MeanInterval m = mean_interval(values);
          f << fmt::format("{:.17g} {:.17g} {:.17g} {}\n", x, m.mean,
                           std::isnan(m.half_width) ? 0.0 : m.half_width, m.n);
        }
        if (!f) throw std::runtime_error("cannot write " + data);
        p.series.push_back({by.empty() ? "" : by + "=" + line, data, "yerrorlines", false});
      }
      if (p.series.empty()) {
        throw std::runtime_error("statistic \"" + label + "\" recorded no value in these runs");
      }
    }
    return draw(fig, dir, opt, out, err);
  } catch (const std::exception& e) {
    err << "kestrom: " << e.what() << "\n";
    return kBadInput;
  }
}

}  // namespace

int plot_command(const PlotOptions& opt, std::ostream& out, std::ostream& err) {
  std::string ext = fs::path(opt.out).extension().string();
  if (ext != ".png" && ext != ".svg") {
    err << "kestrom: -o " << opt.out << ": expected a file name ending in .png or .svg\n";
    return kBadInput;
  }
  if (opt.stats.empty()) {
    err << "kestrom: plot: name at least one statistic (--stat NAME)\n";
    return kBadInput;
  }
  if (!opt.x.empty()) return study_plot(opt, out, err);
  if (!opt.by.empty() || !opt.where.empty() || opt.log_x) {
    err << "kestrom: plot: "
        << (!opt.by.empty()      ? "--by"
            : !opt.where.empty() ? "--where"
                                 : "--log-x")
        << " is for the means of a study against an axis: give --x AXIS\n";
    return kBadInput;
  }
  if (opt.style != "auto" && opt.style != "steps" && opt.style != "points" &&
      opt.style != "lines") {
    err << "kestrom: --style " << opt.style << ": expected auto, steps, points or lines\n";
    return kBadInput;
  }
  if (opt.bucket && !(*opt.bucket > 0)) {
    err << "kestrom: --bucket: expected a width in seconds above 0\n";
    return kBadInput;
  }
  if (opt.layout != "panels" && opt.layout != "overlay" && opt.layout != "y2") {
    err << "kestrom: --layout " << opt.layout << ": expected panels, overlay or y2\n";
    return kBadInput;
  }
  if (opt.hist && opt.cdf) {
    err << "kestrom: plot: --hist and --cdf: choose one\n";
    return kBadInput;
  }
  bool values = opt.hist || opt.cdf;
  const char* value_opt = opt.hist ? "--hist" : "--cdf";
  if (values && (opt.bucket || opt.style != "auto")) {
    err << "kestrom: plot: " << (opt.bucket ? "--bucket" : "--style") << " is for plots against "
        << "time, not " << value_opt << "\n";
    return kBadInput;
  }
  if (opt.layout == "y2" && (values || opt.stats.size() != 2)) {
    err << "kestrom: --layout y2: "
        << (values ? std::string("is for plots against time, not ") + value_opt
                   : "name two statistics, the second for the right-hand axis")
        << "\n";
    return kBadInput;
  }
  if (!result_file_there(opt.file, err)) return kBadInput;
  std::error_code ec;
  try {
    ResultReader r(opt.file);
    if (!opt.run.empty()) {
      r.select_run(opt.run);
    } else if (r.runs().size() > 1) {
      err << "kestrom: " << opt.file << " holds " << r.runs().size()
          << " runs: choose one with --run (runId or runName)\n";
      return kBadInput;
    }
    std::vector<StatRow> all = r.statistics();
    // One group per statistic asked for: a bare name may match a local
    // statistic of several modules.
    std::vector<std::vector<const StatRow*>> groups;
    for (const std::string& want : opt.stats) {
      std::vector<const StatRow*>& chosen = groups.emplace_back();
      for (const StatRow& s : all) {
        if (s.name == want) chosen.push_back(&s);
      }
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
        return kBadInput;
      }
    }
    double duration = r.duration().value_or(0);
    double end = r.sim_time().value_or(duration);
    double width = opt.bucket.value_or(duration > 0 ? duration / 100 : 1);
    if (!values && std::max(end, duration) / width > kMaxBuckets) {
      err << "kestrom: --bucket " << fmt::format("{:g}", width) << ": a run of "
          << fmt::format("{:g}", std::max(end, duration)) << " s would need more than "
          << fmt::format("{:.0f}", kMaxBuckets) << " buckets\n";
      return kBadInput;
    }

    std::optional<TempDir> tmp;
    std::string dir = opt.keep;
    if (dir.empty()) {
      tmp.emplace();
      dir = tmp->path();
    } else if (fs::create_directories(dir, ec); ec) {
      err << "kestrom: --keep " << dir << ": " << ec.message() << "\n";
      return kBadInput;
    }
    Figure fig;
    fig.xmax = values ? 0 : duration;
    fig.shared_x = !values;
    fig.probability = opt.cdf;
    int files = 0;
    // Each --stat its own panel, unless the layout puts them on one.
    struct Drawn {
      Curve c;
      std::string data;
      bool right;
    };
    std::vector<std::vector<Drawn>> panels;
    std::vector<int> shared;  // by panel: the statistics asked for on it
    for (size_t g = 0; g < groups.size(); ++g) {
      if (panels.empty() || opt.layout == "panels") {
        panels.emplace_back();
        shared.push_back(0);
      }
      ++shared.back();
      for (const StatRow* s : groups[g]) {
        Curve c = values ? value_curve(r, *s, opt.cdf, end) : time_curve(r, *s, opt, width, end);
        if (c.pts.empty()) {
          err << "kestrom: statistic \"" << label_of(*s) << "\" has no samples to plot"
              << (s->recording == "none" ? " (it was recorded with \"none\")" : "") << "\n";
          return kBadInput;
        }
        // A name that several modules share: the name, and a curve each.
        c.title = groups[g].size() == 1 ? title_of(*s) : s->name;
        std::string data = (fs::path(dir) / fmt::format("series{}.dat", files++)).string();
        std::ofstream f(data);
        for (const Point& pt : c.pts) {
          if (std::isnan(pt.v)) {
            f << "\n";  // a gap in the line
          } else if (c.style == "boxes") {
            f << fmt::format("{:.17g} {:.17g} {:.17g}\n", pt.t, pt.v, c.box_width);
          } else {
            f << fmt::format("{:.17g} {:.17g}\n", pt.t, pt.v);
          }
        }
        if (!f) throw std::runtime_error("cannot write " + data);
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
      p.title = shared[i] == 1 ? first.title : "";
      p.xlabel = first.xlabel;
      double top = 0;
      for (const Drawn& d : drawn) {
        std::string& axis = d.right ? p.y2label : p.ylabel;
        axis = axis.empty() || axis == d.c.ylabel ? d.c.ylabel : "value";
        for (const Point& pt : d.c.pts) top = std::max(top, std::fabs(pt.v));
        std::string label = one ? ""
                                : d.c.label + (d.c.note.empty() ? "" : " (" + d.c.note + ")") +
                                      (d.right ? " (right axis)" : "");
        p.series.push_back({label, d.data, d.c.style, d.right});
      }
      // 1.2M rather than 1.2e+06.
      if (top >= 1e5) p.yformat = "%.1s%c";
    }
    return draw(fig, dir, opt, out, err);
  } catch (const std::exception& e) {
    err << "kestrom: " << e.what() << "\n";
    return kBadInput;
  }
}

}  // namespace ksrun
