// Many copies of the default GPRS network in one run, against one copy:
// the set-up time (a run of duration 0: from the start of the process to
// its exit, so an upper bound on the time to time 0) and the cost per event
// (the wall time a run adds over its duration-0 run, per event it adds),
// with recording off and on. Each copy renames its nodes, modules and
// links ("c0001_ms", ...); the copies share nothing but the kernel.
//
//   copies_bench [--copies K] [--duration S] [--one-duration S] [--reps R]
//   copies_bench --copies K --scenarios DIR   # only writes the scenarios, for profiling
//
// K copies (default 1000) run S simulated seconds (default 60); one copy
// runs the same S and also --one-duration (default 3600), where its event
// mix has settled and its timing is long enough to trust. Every
// configuration runs R times (default 3), repetitions interleaved, in a
// child process: the medians are reported.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "copies_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string copy_prefix(int copy) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "c%04d_", copy + 1);
  return buf;
}

// "MODULE.STREAM" of copy `prefix`.
std::string port(const std::string& prefix, const toml::node* n) {
  if (n == nullptr || !n->is_string()) fail("a stream or link end is not a text");
  return prefix + n->as_string()->get();
}

void rename(toml::table& t, const char* key, const std::string& prefix) {
  if (toml::node* n = t.get(key)) t.insert_or_assign(key, port(prefix, n));
}

// A link statistic is named "LINK [FROM_NODE -> TO_NODE] what": the report
// names those of the first copy.
std::string first_copy_stat(const std::string& stat, const toml::table& doc) {
  const toml::array* links = doc["link"].as_array();
  if (links == nullptr) return stat;
  for (const toml::node& l : *links) {
    std::string name = l.as_table()->get("name")->as_string()->get();
    if (stat.rfind(name + " [", 0) != 0) continue;
    size_t arrow = stat.find(" -> ", name.size());
    size_t close = stat.find(']', name.size());
    if (arrow == std::string::npos || close == std::string::npos) return stat;
    const std::string p = copy_prefix(0);
    const size_t from = name.size() + 2;
    return p + name + " [" + p + stat.substr(from, arrow - from) + " -> " + p +
           stat.substr(arrow + 4, close - arrow - 4) + stat.substr(close);
  }
  return stat;
}

// The default network `copies` times over, its model directories made
// absolute and, when `record` is false, every statistic's recording off.
fs::path write_scenario(const fs::path& dir, int copies, bool record) {
  const fs::path src = fs::path(KS_SOURCE_DIR);
  toml::table doc = toml::parse_file((src / "scenarios/gprs/default.toml").string());
  toml::table out;
  out.insert("description", std::to_string(copies) + " copies of the default GPRS network");
  out.insert("library", "gprs_models");
  toml::array dirs;
  dirs.push_back((src / "scenarios/gprs").string());
  dirs.push_back((src / "GPRS").string());
  out.insert("mod_dirs", dirs);
  out.insert("simulation", *doc["simulation"].as_table());
  if (record) {
    out.insert("statistics", *doc["statistics"].as_table());
  } else {
    out.insert("statistics", toml::table{{"*", "none"}});
  }
  toml::array report;
  for (const toml::node& s : *doc["report"]["statistics"].as_array()) {
    report.push_back(first_copy_stat(s.as_string()->get(), doc));
  }
  out.insert("report", toml::table{{"statistics", report}});

  toml::array nodes, modules, streams, links;
  for (int c = 0; c < copies; ++c) {
    const std::string p = copy_prefix(c);
    for (const toml::node& n : *doc["node"].as_array()) {
      toml::table t = *n.as_table();
      rename(t, "name", p);
      nodes.push_back(std::move(t));
    }
    for (const toml::node& n : *doc["module"].as_array()) {
      toml::table t = *n.as_table();
      rename(t, "name", p);
      rename(t, "node", p);
      modules.push_back(std::move(t));
    }
    for (const toml::node& n : *doc["stream"].as_array()) {
      toml::table t = *n.as_table();
      rename(t, "from", p);
      rename(t, "to", p);
      streams.push_back(std::move(t));
    }
    for (const toml::node& n : *doc["link"].as_array()) {
      toml::table t = *n.as_table();
      for (const char* k : {"name", "from", "to", "reverse_from", "reverse_to"}) rename(t, k, p);
      links.push_back(std::move(t));
    }
  }
  out.insert("node", nodes);
  out.insert("module", modules);
  out.insert("stream", streams);
  out.insert("link", links);
  fs::path file = dir / (std::to_string(copies) + (record ? "_all.toml" : "_none.toml"));
  std::ofstream(file) << out << "\n";
  return file;
}

struct Run {
  double wall = 0;         // the process, from start to exit
  double kernel_wall = 0;  // the runner's "wall time": the kernel's run
  uint64_t events = 0;
  long peak_kb = 0;
};

// The digits after `label` on its line of the runner's summary.
std::string field(const std::string& out, const std::string& label) {
  size_t p = out.find("\n" + label);
  if (p == std::string::npos) fail("no \"" + label + "\" line in the runner's output");
  size_t e = out.find('\n', p + 1);
  return out.substr(p + 1 + label.size(), e - p - 1 - label.size());
}

Run run_once(const fs::path& scenario, double duration, const fs::path& dir) {
  std::string exe = KS_RUNNER_EXE;
  fs::path db = dir / "bench.db";
  fs::remove(db);
  std::string lib = std::string(KS_LIB_DIR) + "/libgprs_models.so";
  char dur[32];
  std::snprintf(dur, sizeof dur, "%.17g", duration);
  std::vector<std::string> args = {
      exe,          "run", scenario.string(), "--library", lib,
      "--duration", dur,   "--no-progress",   "--out",     db.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string log = (dir / "bench.out").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, (dir / "bench.err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
    fail("cannot start " + exe);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("the run of " + scenario.string() + " failed; see " + log + " and " +
         (dir / "bench.err").string());
  }
  Run r;
  r.wall = std::chrono::duration<double>(t1 - t0).count();
  r.peak_kb = ru.ru_maxrss;
  std::string out = read(log);
  std::string ev;
  for (char c : field(out, "events")) {
    if (c >= '0' && c <= '9') ev += c;
  }
  r.events = std::strtoull(ev.c_str(), nullptr, 10);
  r.kernel_wall = std::strtod(field(out, "wall time").c_str(), nullptr);
  return r;
}

struct Config {
  int copies;
  bool record;
  double duration;
  fs::path scenario;
  std::vector<Run> runs;

  Run median() const {
    auto pick = [&](auto member) {
      std::vector<double> v;
      for (const Run& r : runs) v.push_back(static_cast<double>(r.*member));
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    Run m;
    m.wall = pick(&Run::wall);
    m.kernel_wall = pick(&Run::kernel_wall);
    m.events = static_cast<uint64_t>(pick(&Run::events));
    m.peak_kb = static_cast<long>(pick(&Run::peak_kb));
    return m;
  }
};

double arg_number(int& i, int argc, char** argv) {
  if (i + 1 >= argc) fail(std::string(argv[i]) + " needs a value");
  return std::strtod(argv[++i], nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  int copies = 1000;
  double duration = 60;
  double one_duration = 3600;
  int reps = 3;
  std::string scenarios;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--copies") == 0) {
      copies = static_cast<int>(arg_number(i, argc, argv));
    } else if (std::strcmp(argv[i], "--duration") == 0) {
      duration = arg_number(i, argc, argv);
    } else if (std::strcmp(argv[i], "--one-duration") == 0) {
      one_duration = arg_number(i, argc, argv);
    } else if (std::strcmp(argv[i], "--scenarios") == 0 && i + 1 < argc) {
      scenarios = argv[++i];
    } else if (std::strcmp(argv[i], "--reps") == 0) {
      reps = static_cast<int>(arg_number(i, argc, argv));
    } else {
      std::fprintf(stderr,
                   "usage: copies_bench [--copies K] [--duration S] [--one-duration S] "
                   "[--reps R]\n       copies_bench --copies K --scenarios DIR\n");
      return 2;
    }
  }
  if (!scenarios.empty()) {
    fs::create_directories(scenarios);
    for (bool record : {false, true}) {
      std::printf("%s\n", write_scenario(scenarios, copies, record).c_str());
    }
    return 0;
  }
  if (copies < 2 || reps < 1 || !(duration > 0) || !(one_duration > 0)) fail("bad arguments");

  fs::path dir = fs::temp_directory_path() / ("kestrom_copies_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The scenarios are written by a child: a child started by posix_spawn
  // reports the parent's peak resident size as its own when that is the
  // larger, and building them grows this process past the runs' own peak.
  pid_t writer = fork();
  if (writer == 0) {
    for (bool record : {false, true}) {
      write_scenario(dir, 1, record);
      write_scenario(dir, copies, record);
    }
    std::fflush(nullptr);
    _exit(0);
  }
  int wstatus = 0;
  if (writer < 0 || waitpid(writer, &wstatus, 0) != writer || !WIFEXITED(wstatus) ||
      WEXITSTATUS(wstatus) != 0) {
    fail("could not write the scenarios");
  }
  auto scenario = [&](int k, bool record) {
    return dir / (std::to_string(k) + (record ? "_all.toml" : "_none.toml"));
  };
  std::vector<Config> cfgs;
  for (bool record : {false, true}) {
    fs::path one = scenario(1, record);
    fs::path many = scenario(copies, record);
    cfgs.push_back({1, record, 0, one, {}});
    cfgs.push_back({1, record, duration, one, {}});
    if (one_duration != duration) cfgs.push_back({1, record, one_duration, one, {}});
    cfgs.push_back({copies, record, 0, many, {}});
    cfgs.push_back({copies, record, duration, many, {}});
  }
  for (int rep = 0; rep < reps; ++rep) {
    for (Config& c : cfgs) {
      c.runs.push_back(run_once(c.scenario, c.duration, dir));
      std::fprintf(stderr,
                   "  rep %d  %5d copies  recording %-3s  %8g s: %.3f s wall, %llu events\n",
                   rep + 1, c.copies, c.record ? "on" : "off", c.duration, c.runs.back().wall,
                   static_cast<unsigned long long>(c.runs.back().events));
    }
  }

  std::printf("medians of %d repetitions\n", reps);
  std::printf("%7s %9s %10s %12s %10s %12s %11s\n", "copies", "recording", "sim (s)", "events",
              "wall (s)", "kernel (s)", "peak (MiB)");
  std::map<std::tuple<int, bool, double>, Run> med;
  for (const Config& c : cfgs) {
    Run m = c.median();
    med[{c.copies, c.record, c.duration}] = m;
    std::printf("%7d %9s %10g %12llu %10.3f %12.3f %11.1f\n", c.copies, c.record ? "on" : "off",
                c.duration, static_cast<unsigned long long>(m.events), m.wall, m.kernel_wall,
                m.peak_kb / 1024.0);
  }
  // The wall time a run adds over its duration-0 run, per event it adds.
  // Below 50 ms the difference is mostly the noise of starting a process.
  auto per_event = [&](int k, bool rec, double d) {
    const Run& a = med[{k, rec, d}];
    const Run& z = med[{k, rec, 0.0}];
    return 1e9 * (a.wall - z.wall) / static_cast<double>(a.events - z.events);
  };
  auto per_event_text = [&](int k, bool rec, double d) {
    char buf[32];
    if (med[{k, rec, d}].wall - med[{k, rec, 0.0}].wall < 0.05) return std::string("(too short)");
    std::snprintf(buf, sizeof buf, "%.1f", per_event(k, rec, d));
    return std::string(buf);
  };
  std::printf(
      "\nset-up (a run of duration 0, start to exit), %d copies: %.3f s recording off, "
      "%.3f s on   (target < 1 s: %s)\n",
      copies, med[{copies, false, 0.0}].wall, med[{copies, true, 0.0}].wall,
      std::max(med[{copies, false, 0.0}].wall, med[{copies, true, 0.0}].wall) < 1 ? "met"
                                                                                  : "MISSED");
  std::printf("set-up, one copy: %.3f s recording off, %.3f s on\n", med[{1, false, 0.0}].wall,
              med[{1, true, 0.0}].wall);
  std::printf("\ncost per event (ns; wall over the duration-0 run, per added event)\n");
  std::printf("%9s %16s %16s %16s %14s %14s\n", "recording", "1 copy, sim S", "1 copy, long",
              "K copies, sim S", "K / 1 (long)", "K / 1 (sim S)");
  for (bool rec : {false, true}) {
    double one_s = per_event(1, rec, duration);
    double one_l = per_event(1, rec, one_duration);
    double many = per_event(copies, rec, duration);
    std::printf("%9s %16s %16.1f %16.1f %14.2f %14.2f   (target <= 1.5: %s)\n", rec ? "on" : "off",
                per_event_text(1, rec, duration).c_str(), one_l, many, many / one_l, many / one_s,
                many / one_l <= 1.5 ? "met" : "MISSED");
  }
  std::printf("(S = %g s simulated, long = %g s; K = %d)\n", duration, one_duration, copies);
  fs::remove_all(dir);
  return 0;
}
