// The default GPRS network through the runner, with every statistic
// recorded (vectors included) and with recording off, at 1, 10 and 100
// hours of simulated time: events per second, the share of the wall time
// that recording costs, the bytes the result file takes per recorded
// sample, and the peak memory of each run. Then the set-up of 1000 copies
// of the default network: loading, checking and building it, to the start
// of the run.
//
//   network_bench [REPEATS] [--hours 1,10,100]
//
// Each configuration runs REPEATS times (default 3) in a child process,
// the configurations taking turns; the medians are reported, and the
// largest peak resident size.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/one_run.hpp"
#include "results/results.hpp"

// Whole runs are measured from outside, in child processes, while set-up is timed by calling the
// runner's own stages in this process. main writes variants of the default scenario into a
// temporary directory, run_once turns each child run into an Outcome, and median_of reduces the
// repeats to one figure. The figures come from three places: this process's clock and the child's
// resource usage, the text the runner prints, and the result file it leaves. All runs share one
// log path and one database path, so they must go one after another, each read before the next
// starts.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// What one child run yielded. Rates based on wall include process start, loading and closing the
// result file; run_eps is the runner's own figure, so the two are reported side by side.
struct Outcome {
  double wall = 0;     // the whole process
  double run_eps = 0;  // events per second of the run, as the runner prints it
  // Taken from ru_maxrss, which Linux gives in KiB; main divides by 1024 to print MiB.
  long peak_kb = 0;
  uint64_t events = 0;
  double bytes = 0;    // of the result file
  double samples = 0;  // in its vectors
};

// A file that cannot be opened reads as an empty string, so callers notice it only by failing to
// find the text they look for.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string default_scenario() {
  std::string text = read(fs::path(KS_SOURCE_DIR) / "scenarios/gprs/default.toml");
  const std::string src = std::string(KS_SOURCE_DIR);
  // Must match the scenario file character for character. The edited copy is written to another
  // directory, where these relative paths would no longer lead to the sources, so absolute ones
  // replace them.
  const std::string dirs = "mod_dirs = [\".\", \"../../GPRS\"]";
  size_t p = text.find(dirs);
  if (p == std::string::npos) {
    std::fprintf(stderr, "network_bench: the default scenario's mod_dirs line has changed\n");
    std::exit(1);
  }
  text.replace(p, dirs.size(), "mod_dirs = [\"" + src + "/scenarios/gprs\", \"" + src + "/GPRS\"]");
  return text;
}

// The default scenario with, when `record` is false, every statistic's
// recording off.
fs::path write_scenario(const fs::path& dir, bool record) {
  std::string text = default_scenario();
  if (!record) {
    // Cuts from the table's header up to the newline before the next table's header, which stays
    // in place. If no table follows, e is npos and replace clamps the length to the end of the
    // text.
    size_t s = text.find("[statistics]");
    size_t e = text.find("\n[", s + 1);
    text.replace(s, e - s, "[statistics]\n\"*\" = \"none\"\n");
  }
  fs::path out = dir / (record ? "all.toml" : "none.toml");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // path is handed to a reader.
  std::ofstream(out) << text;
  return out;
}

// `copies` of the default network in one scenario, every node, module and
// link name with the copy's number.
std::string copies_of_default(int copies) {
  std::string text = default_scenario();
  // Everything before the first node table is written once; everything from there on is repeated
  // per copy. Settings that may appear only once must therefore stand above the first node.
  size_t net = text.find("[[node]]");
  std::string head = text.substr(0, net), body = text.substr(net);
  static const std::regex names(R"re(^(name|node) = "([^"]+)")re", std::regex::multiline);
  // A link end is a module name, a dot and a stream number. The suffix has to go before the dot:
  // for copy 7, from = "a.0" becomes from = "a_7.0".
  static const std::regex ports(R"re(^(from|to|reverse_from|reverse_to) = "([^".]+)\.(\d+)")re",
                                std::regex::multiline);
  std::string out = head;
  for (int i = 0; i < copies; ++i) {
    // The underscore also ends the group reference in the replacement: "$2_7" is group 2 and then
    // "_7", whereas "$27" could be read as group 27.
    std::string n = "_" + std::to_string(i);
    std::string b = std::regex_replace(body, names, "$1 = \"$2" + n + "\"");
    out += std::regex_replace(b, ports, "$1 = \"$2" + n + ".$3\"");
  }
  return out;
}

// Reads the number between a label and the end of its line, keeping only digits and dots, so
// "1,234.5 /s" gives 1234.5. A label that is not found gives 0.
double number_after(const std::string& out, const std::string& label) {
  size_t e = out.find(label);
  if (e == std::string::npos) return 0;
  std::string digits;
  for (size_t i = e + label.size(); i < out.size() && out[i] != '\n'; ++i) {
    if ((out[i] >= '0' && out[i] <= '9') || out[i] == '.') digits += out[i];
  }
  return std::strtod(digits.c_str(), nullptr);
}

Outcome run_once(const fs::path& scenario, const std::string& duration, const fs::path& dir) {
  std::string exe = KS_RUNNER_EXE;
  std::string db = (dir / "bench.db").string();
  std::string lib = std::string(KS_LIB_DIR) + "/libgprs_models.so";
  std::vector<std::string> args = {exe,          "run",    scenario.string(), "--library", lib,
                                   "--duration", duration, "--no-progress",   "--out",     db};
  // These pointers refer into the strings of args, which must not change until the spawn is done.
  // The list ends with a null pointer, as posix_spawn requires.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string log = (dir / "bench.out").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output goes to a file that is truncated for each run, so the figures
  // parsed below come from this run alone.
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "network_bench: cannot start %s\n", exe.c_str());
    std::exit(1);
  }
  int status = 0;
  rusage ru{};
  // wait4 gives the usage of this one child. getrusage with RUSAGE_CHILDREN would give the largest
  // peak of all children so far and hide the smaller runs.
  wait4(pid, &status, 0, &ru);
  auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "network_bench: the run failed; see %s\n", log.c_str());
    std::exit(1);
  }
  Outcome o;
  o.wall = std::chrono::duration<double>(t1 - t0).count();
  o.peak_kb = ru.ru_maxrss;
  std::string out = read(log);
  // The padding is part of the label: with the spaces, "events" cannot match the "events/second"
  // line. Both labels depend on the runner's column layout.
  o.events = static_cast<uint64_t>(number_after(out, "events           "));
  o.run_eps = number_after(out, "events/second    ");
  o.bytes = static_cast<double>(fs::file_size(db));
  ksrun::Database file(db, ksrun::OpenMode::kRead);
  // sum over no rows is NULL in SQL, so coalesce makes a run without vectors count 0 samples; the
  // callers test for that before dividing.
  ksrun::Statement st(file.handle(), "SELECT coalesce(sum(vectorCount), 0) FROM vector");
  if (st.step()) o.samples = st.real_at(0);
  return o;
}

// Sorts the values f takes from each element and returns the middle one. For an even count it is
// the upper of the two: 1, 2, 3, 4 gives 3. The vector must not be empty, which main ensures with
// at least one repeat.
template <class T, class F>
double median_of(std::vector<T> v, F f) {
  std::vector<double> x;
  for (const T& e : v) x.push_back(f(e));
  std::sort(x.begin(), x.end());
  return x[x.size() / 2];
}

// Load, check and build of a scenario, as `kestrom run` does them, timed in
// this process: the set-up before the first event.
double setup_seconds(const fs::path& scenario, const fs::path& dir) {
  ksrun::RunPlan opt;
  opt.load.read.scenario = scenario.string();
  opt.file.out = (dir / "setup.db").string();
  opt.use_library(std::string(KS_LIB_DIR) + "/libgprs_models.so");
  opt.load.settings.duration = "0";
  ksrun::StopSignals stop;
  std::ostringstream quiet;
  auto t0 = std::chrono::steady_clock::now();
  auto in = ksrun::stage::load(opt.load, std::cerr);
  int code = 0;
  auto file = ksrun::stage::check(opt.file, *in, std::cerr, &code);
  if (!file) std::exit(1);
  // The session gets a plain pointer to the results held by file. Being declared later, it is
  // destroyed first, so the pointer stays valid for its whole life.
  auto session = std::make_unique<ksrun::stage::Session>(quiet, file->results.get());
  if (!ksrun::stage::build(opt.build, *in, stop, *file, *session, std::cerr, &code)) std::exit(1);
  // The clock is read before finish, so the end-of-run work below does not count as set-up.
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The models' end-of-run dumps are not the benchmark's output.
  std::fflush(stdout);
  // Standard output is swapped at the descriptor level, which catches printf from the model
  // library too. The flush before the swap sends earlier report lines to the real output; the one
  // after finish drains the dumps into /dev/null before the descriptor is restored.
  int out = dup(STDOUT_FILENO);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  session->sim.finish();
  std::fflush(stdout);
  dup2(out, STDOUT_FILENO);
  close(null);
  close(out);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = 3;
  std::vector<std::string> hours = {"1", "10", "100"};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--hours" && i + 1 < argc) {
      hours.clear();
      std::stringstream ss(argv[++i]);
      for (std::string h; std::getline(ss, h, ',');) hours.push_back(h);
    } else {
      // Any other argument is taken as the repeat count; text that is not a number reads as 0 and
      // is raised to 1.
      repeats = std::max(1, std::atoi(argv[i]));
    }
  }
  // The process id keeps two benchmarks running at once from sharing files.
  fs::path dir = fs::temp_directory_path() / ("kestrom_network_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path all = write_scenario(dir, true);
  fs::path none = write_scenario(dir, false);

  std::printf("%-22s %12s %10s %14s %14s %12s %12s\n", "configuration", "events", "wall (s)",
              "events/s", "run events/s", "peak (MiB)", "bytes/sample");
  struct Row {
    std::string hours;
    std::vector<Outcome> on, off;
  };
  std::vector<Row> rows;
  for (const std::string& h : hours) {
    Row r{h, {}, {}};
    for (int k = 0; k < repeats; ++k) {
      // Alternating the two settings spreads a slow drift in the machine's speed over both,
      // instead of charging it to one.
      r.on.push_back(run_once(all, h + " h", dir));
      r.off.push_back(run_once(none, h + " h", dir));
    }
    for (const auto* set : {&r.on, &r.off}) {
      double wall = median_of(*set, [](const Outcome& o) { return o.wall; });
      double eps = median_of(*set, [](const Outcome& o) { return o.events / o.wall; });
      double run = median_of(*set, [](const Outcome& o) { return o.run_eps; });
      long peak = 0;
      for (const Outcome& o : *set) peak = std::max(peak, o.peak_kb);
      double bps = median_of(
          *set, [](const Outcome& o) { return o.samples > 0 ? o.bytes / o.samples : 0.0; });
      std::string what = (set == &r.on ? "all recorded, " : "recording off, ") + h + " h";
      // The event count is that of the first repeat. The size per sample is cut to five
      // characters, so 3.456789 prints as 3.456; the temporary string lives until printf returns.
      std::printf("%-22s %12llu %10.3f %14.0f %14.0f %12.1f %12s\n", what.c_str(),
                  static_cast<unsigned long long>(set->front().events), wall, eps, run,
                  peak / 1024.0, set == &r.on ? std::to_string(bps).substr(0, 5).c_str() : "-");
    }
    rows.push_back(std::move(r));
  }
  std::printf("\n");
  for (const Row& r : rows) {
    double on = median_of(r.on, [](const Outcome& o) { return o.wall; });
    double off = median_of(r.off, [](const Outcome& o) { return o.wall; });
    // A ratio of medians, not a median of ratios: 10 s with recording and 8 s without give 20%.
    std::printf("recording's share of the wall time, %s h: %.0f%%\n", r.hours.c_str(),
                100 * (on - off) / on);
  }
  auto peak_of = [](const std::vector<Outcome>& v) {
    long p = 0;
    for (const Outcome& o : v) p = std::max(p, o.peak_kb);
    return static_cast<double>(p);
  };
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  // Each length is compared with the first one given, so a single length prints no line here.
  for (size_t i = 1; i < rows.size(); ++i) {
    double on = peak_of(rows[i].on) / peak_of(rows[0].on);
    std::printf(
        "peak memory, %s h over %s h: %.2fx (all recorded; target within 10%%: %s), %.2fx "
        "(recording off)\n",
        rows[i].hours.c_str(), rows[0].hours.c_str(), on, verdict(on >= 0.9 && on <= 1.1),
        peak_of(rows[i].off) / peak_of(rows[0].off));
  }
  // The goals of recording everything, at each length.
  for (const Row& r : rows) {
    double eps = median_of(r.on, [](const Outcome& o) { return o.run_eps; });
    double on = median_of(r.on, [](const Outcome& o) { return o.wall; });
    double off = median_of(r.off, [](const Outcome& o) { return o.wall; });
    double bps =
        median_of(r.on, [](const Outcome& o) { return o.samples > 0 ? o.bytes / o.samples : 0.0; });
    // The share is tested as on - off <= 0.25 * on, the same condition as 25% of the wall time;
    // the printed percentage is rounded, the test is not.
    std::printf(
        "all recorded, %s h: %.2f M events/s (target 5: %s), share %.0f%% (target 25: %s), "
        "%.2f bytes/sample (target 4: %s)\n",
        r.hours.c_str(), eps / 1e6, verdict(eps >= 5e6), 100 * (on - off) / on,
        verdict(on - off <= 0.25 * on), bps, verdict(bps <= 4));
  }

  fs::path copies = dir / "copies.toml";
  std::ofstream(copies) << copies_of_default(1000);
  std::vector<double> setups;
  for (int k = 0; k < repeats; ++k) setups.push_back(setup_seconds(copies, dir));
  std::printf("\nsetting up 1000 copies of the default network (load, check, build): %.3f s\n",
              median_of(setups, [](double s) { return s; }));
  fs::remove_all(dir);
  return 0;
}
