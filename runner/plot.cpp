/*
 * Turns statistics of a result file into a picture by way of gnuplot. plot_command() checks the
 * options, picks the run and the statistics, and makes each one a list of points, either from
 * stored buckets or from samples that it may bucket itself. Each list goes to a data file in a
 * temporary directory, gnuplot_script() writes the commands that draw them, and spawn_and_wait()
 * runs gnuplot on that script. The directory must last until gnuplot has ended, and its destructor
 * then removes it on every way out of the block.
 */
#include "plot.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "results.hpp"

// POSIX leaves this declaration to the program; gnuplot inherits the whole environment through it.
extern char** environ;

namespace fs = std::filesystem;

namespace ksrun {

namespace {

constexpr int kOk = 0;
constexpr int kBadInput = 2;
constexpr int kFailed = 1;

struct Point {
  double t, v;
};

// The name alone decides: "/sec" anywhere in it means values are summed per second instead of
// averaged.
bool is_rate(const std::string& name) {
  return name.find("/sec") != std::string::npos;
}

// Sums (rate) or means of the samples per bucket of `width`, every bucket
// from the first to the last, empty ones as 0 for a rate.
std::vector<Point> bucketed(const std::vector<Point>& samples, double width, bool rate) {
  // Bucket number to sum and count. The map's key order gives the buckets in order of time.
  std::map<int64_t, std::pair<double, int64_t>> acc;
  for (const Point& p : samples) {
    // floor, not a plain cast, which would round a negative time towards bucket 0.
    auto& a = acc[static_cast<int64_t>(std::floor(p.t / width))];
    a.first += p.v;
    ++a.second;
  }
  std::vector<Point> out;
  if (acc.empty()) return out;
  int64_t last = acc.rbegin()->first;
  // A rate starts at time 0 even when its first sample is later, while means start at the first
  // bucket that holds one. With width 10 and samples (3, 4), (7, 2), (25, 5), a rate gives 0.6 at
  // 0, 0 at 10 and 0.5 at 20; means give 3 at 0 and 5 at 20, with no point at 10. Both end with a
  // copy of the last value at 30.
  for (int64_t k = rate ? 0 : acc.begin()->first; k <= last; ++k) {
    auto it = acc.find(k);
    if (it == acc.end()) {
      if (rate) out.push_back({static_cast<double>(k) * width, 0});
      continue;
    }
    double v =
        rate ? it->second.first / width : it->second.first / static_cast<double>(it->second.second);
    out.push_back({static_cast<double>(k) * width, v});
  }
  // Close the last step at the end of its bucket.
  out.push_back({static_cast<double>(last + 1) * width, out.back().v});
  return out;
}

// True for whole numbers that never fall: 0, 1, 1, 3 passes, 0, 2, 1 does not. Used to choose
// steps over points when the style is "auto".
bool looks_like_counter(const std::vector<Point>& pts) {
  for (size_t i = 0; i < pts.size(); ++i) {
    if (pts[i].v != std::floor(pts[i].v)) return false;
    if (i > 0 && pts[i].v < pts[i - 1].v) return false;
  }
  return true;
}

// Owns a fresh directory and deletes it with its contents. It cannot be copied, since two owners
// would both delete it.
class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrom-plot-XXXXXX";
    // mkdtemp replaces the X's in `pattern` itself, so the real path is known only after the call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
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
  // Borrows the characters of `program` and `args`, which outlive the call. The casts are there
  // because posix_spawnp takes non-const pointers, and the list must end in a null one.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Returns the error number itself rather than setting errno.
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    *error = program + ": " + std::strerror(rc) +
             (rc == ENOENT ? " (install gnuplot-nox; scripts/install-deps.sh does)" : "");
    return -1;
  }
  int status = 0;
  // A signal handled while waiting interrupts waitpid; the child is still running then, so wait
  // again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = std::string("waitpid: ") + std::strerror(errno);
      return -1;
    }
  }
  // An exit code is never negative, so -1 is left to mean that `error` holds the reason.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  *error = program + " was killed by signal " + std::to_string(WTERMSIG(status));
  return -1;
}

}  // namespace

// "it's" becomes 'it''s'. A line break would end the gnuplot command, so it turns into a blank.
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

// noenhanced makes gnuplot print "_" and "^" in names as they are, not as subscripts and
// superscripts. Without a positive `end_time` gnuplot chooses the x range itself.
std::string gnuplot_script(const std::vector<Series>& series, const std::string& out,
                           const std::string& title, const std::string& ylabel, double end_time) {
  std::string ext = fs::path(out).extension().string();
  std::string s;
  if (ext == ".svg") {
    s += "set terminal svg size 1000,600 dynamic noenhanced background rgb 'white'\n";
  } else {
    s += "set terminal pngcairo size 1000,600 noenhanced\n";
  }
  s += "set output " + gnuplot_quote(out) + "\n";
  if (!title.empty()) s += "set title " + gnuplot_quote(title) + "\n";
  s += "set xlabel 'simulated time (s)'\n";
  s += "set ylabel " + gnuplot_quote(ylabel) + "\n";
  if (end_time > 0) s += fmt::format("set xrange [0:{:.17g}]\n", end_time);
  s += "set grid\nset key below\n";
  s += "plot ";
  for (size_t i = 0; i < series.size(); ++i) {
    const Series& se = series[i];
    std::string with = se.style == "points"  ? "points pointtype 7 pointsize 0.6"
                       : se.style == "lines" ? "lines linewidth 1.5"
                                             : "steps linewidth 1.5";
    // All curves belong to one plot command, joined by a comma and a continued line; a second plot
    // command would start a new picture.
    s += (i ? ", \\\n     " : "") + gnuplot_quote(se.data_file) + " using 1:2 with " + with +
         " title " + gnuplot_quote(se.label);
  }
  s += "\n";
  return s;
}

// Bad options, unknown names and exceptions return kBadInput; kFailed is for a gnuplot that did
// not start or did not succeed. Options are checked before the file is opened.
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
  if (opt.style != "auto" && opt.style != "steps" && opt.style != "points" &&
      opt.style != "lines") {
    err << "kestrom: --style " << opt.style << ": expected auto, steps, points or lines\n";
    return kBadInput;
  }
  // Written as a negated test so that NaN is refused too.
  if (opt.bucket && !(*opt.bucket > 0)) {
    err << "kestrom: --bucket: expected a width in seconds above 0\n";
    return kBadInput;
  }
  std::error_code ec;
  if (!fs::is_regular_file(opt.file, ec)) {
    err << "kestrom: " << opt.file << ": no such result file\n";
    return kBadInput;
  }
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
    // Points into `all`, which must not change from here on.
    std::vector<const StatRow*> chosen;
    for (const std::string& want : opt.stats) {
      size_t before = chosen.size();
      for (const StatRow& s : all) {
        if (s.name == want) chosen.push_back(&s);
      }
      // Only when no statistic has the whole text as its name is it split, at the first colon:
      // "a:b" then means b of module a. A plain name can match in several modules, and each match
      // becomes its own curve.
      if (chosen.size() == before) {
        size_t colon = want.find(':');
        for (const StatRow& s : all) {
          if (colon != std::string::npos && s.module == want.substr(0, colon) &&
              s.name == want.substr(colon + 1)) {
            chosen.push_back(&s);
          }
        }
      }
      if (chosen.size() == before) {
        std::set<std::string> names;
        for (const StatRow& s : all) names.insert(s.name);
        err << "kestrom: " << opt.file << ": no statistic \"" << want << "\"; it has:\n";
        for (const std::string& n : names) err << "  " << n << "\n";
        return kBadInput;
      }
    }
    double duration = r.duration().value_or(0);
    // A hundred buckets over the run, so 500 s gives 5 s each, or 1 s when no duration is known.
    // Only raw samples use this width.
    double width = opt.bucket.value_or(duration > 0 ? duration / 100 : 1);

    TempDir tmp;
    std::vector<Series> series;
    for (const StatRow* s : chosen) {
      std::string label = s->module.empty() ? s->name : s->module + ": " + s->name;
      bool rate = is_rate(s->name);
      std::vector<Point> pts;
      std::string style = opt.style;
      // Stored buckets keep the width they were recorded with; --bucket has no effect on them.
      if (s->recording == "buckets") {
        r.buckets(s->id, [&](const BucketRow& b) {
          double v = rate ? b.sum / s->bucket_width : b.count > 0 ? b.sum / b.count : 0;
          pts.push_back({b.start, v});
        });
        // Repeats the last value at the end of its bucket, or the last step would have no length.
        if (!pts.empty()) pts.push_back({pts.back().t + s->bucket_width, pts.back().v});
        if (style == "auto") style = "steps";
        label += rate ? fmt::format(" (per second, buckets of {:g} s)", s->bucket_width)
                      : fmt::format(" (mean per {:g} s)", s->bucket_width);
      } else {
        std::vector<Point> raw;
        r.samples(s->id, [&](double t, double v) { raw.push_back({t, v}); });
        // A rate is bucketed even without --bucket, since single samples show no rate.
        if (rate || opt.bucket) {
          pts = bucketed(raw, width, rate);
          if (style == "auto") style = "steps";
          label += rate ? fmt::format(" (per second, buckets of {:g} s)", width)
                        : fmt::format(" (mean per {:g} s)", width);
        } else {
          pts = std::move(raw);
          if (style == "auto") style = looks_like_counter(pts) ? "steps" : "points";
        }
      }
      if (pts.empty()) {
        err << "kestrom: statistic \"" << label << "\" has no samples to plot"
            << (s->recording == "none" ? " (it was recorded with \"none\")" : "") << "\n";
        return kBadInput;
      }
      // Numbered file names keep characters of the statistic's name out of the path.
      std::string data =
          (fs::path(tmp.path()) / fmt::format("series{}.dat", series.size())).string();
      std::ofstream f(data);
      // 17 significant digits bring a double back exactly.
      for (const Point& p : pts) f << fmt::format("{:.17g} {:.17g}\n", p.t, p.v);
      if (!f) throw std::runtime_error("cannot write " + data);
      series.push_back({label, data, style});
    }
    std::string ylabel = series.size() == 1 ? series[0].label : "value";
    std::string title = opt.title.empty() ? fs::path(opt.file).filename().string() : opt.title;
    std::string script_path = (fs::path(tmp.path()) / "plot.gp").string();
    {
      // The inner block closes the script, and so flushes it, before gnuplot reads it.
      std::ofstream f(script_path);
      f << gnuplot_script(series, opt.out, title, ylabel, duration);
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
    return kOk;
  } catch (const std::exception& e) {
    err << "kestrom: " << e.what() << "\n";
    return kBadInput;
  }
}

}  // namespace ksrun
