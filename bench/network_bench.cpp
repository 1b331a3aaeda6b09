// The default GPRS network through the runner, with every statistic
// recorded and with recording off, at one and at ten hours of simulated
// time: events per second, the share of the wall time that recording
// costs, and the peak memory of each run.
//
//   network_bench [REPEATS]
//
// Each configuration runs REPEATS times (default 3) in a child process; the
// median wall time and the largest peak resident size are reported.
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
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Outcome {
  double wall = 0;
  long peak_kb = 0;
  uint64_t events = 0;
};

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The default scenario with its model directories made absolute and, when
// `record` is false, every statistic's recording off.
fs::path write_scenario(const fs::path& dir, bool record) {
  std::string text = read(fs::path(KS_SOURCE_DIR) / "scenarios/gprs/default.toml");
  const std::string src = std::string(KS_SOURCE_DIR);
  const std::string dirs = "mod_dirs = [\".\", \"../../GPRS\"]";
  size_t p = text.find(dirs);
  if (p == std::string::npos) {
    std::fprintf(stderr, "network_bench: the default scenario's mod_dirs line has changed\n");
    std::exit(1);
  }
  text.replace(p, dirs.size(), "mod_dirs = [\"" + src + "/scenarios/gprs\", \"" + src + "/GPRS\"]");
  if (!record) {
    size_t s = text.find("[statistics]");
    size_t e = text.find("\n[", s + 1);
    text.replace(s, e - s, "[statistics]\n\"*\" = \"none\"\n");
  }
  fs::path out = dir / (record ? "all.toml" : "none.toml");
  std::ofstream(out) << text;
  return out;
}

Outcome run_once(const fs::path& scenario, const std::string& duration, const fs::path& dir) {
  std::string exe = KS_RUNNER_EXE;
  std::string db = (dir / "bench.db").string();
  std::string lib = std::string(KS_LIB_DIR) + "/libgprs_models.so";
  std::vector<std::string> args = {exe,          "run",    scenario.string(), "--library", lib,
                                   "--duration", duration, "--no-progress",   "--out",     db};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string log = (dir / "bench.out").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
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
  size_t e = out.find("events           ");
  if (e != std::string::npos) {
    std::string digits;
    for (size_t i = e + 17; i < out.size() && out[i] != '\n'; ++i) {
      if (out[i] >= '0' && out[i] <= '9') digits += out[i];
    }
    o.events = std::strtoull(digits.c_str(), nullptr, 10);
  }
  return o;
}

Outcome measure(const fs::path& scenario, const std::string& duration, const fs::path& dir,
                int repeats) {
  std::vector<Outcome> runs;
  for (int i = 0; i < repeats; ++i) runs.push_back(run_once(scenario, duration, dir));
  std::sort(runs.begin(), runs.end(),
            [](const Outcome& a, const Outcome& b) { return a.wall < b.wall; });
  Outcome m = runs[runs.size() / 2];
  for (const Outcome& r : runs) m.peak_kb = std::max(m.peak_kb, r.peak_kb);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  fs::path dir = fs::temp_directory_path() / ("kestrom_network_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path all = write_scenario(dir, true);
  fs::path none = write_scenario(dir, false);

  struct Row {
    const char* what;
    fs::path scenario;
    const char* duration;
  } rows[] = {
      {"all recorded, 1 h", all, "1 h"},
      {"recording off, 1 h", none, "1 h"},
      {"all recorded, 10 h", all, "10 h"},
      {"recording off, 10 h", none, "10 h"},
  };
  std::printf("%-22s %12s %10s %14s %12s\n", "configuration", "events", "wall (s)", "events/s",
              "peak (MiB)");
  Outcome res[4];
  for (int i = 0; i < 4; ++i) {
    res[i] = measure(rows[i].scenario, rows[i].duration, dir, repeats);
    std::printf("%-22s %12llu %10.3f %14.0f %12.1f\n", rows[i].what,
                static_cast<unsigned long long>(res[i].events), res[i].wall,
                res[i].events / res[i].wall, res[i].peak_kb / 1024.0);
  }
  std::printf("\nrecording's share of the wall time: %.0f%% (1 h), %.0f%% (10 h)\n",
              100 * (res[0].wall - res[1].wall) / res[0].wall,
              100 * (res[2].wall - res[3].wall) / res[2].wall);
  std::printf("peak memory, 10 h over 1 h: %.2fx (all recorded), %.2fx (recording off)\n",
              static_cast<double>(res[2].peak_kb) / res[0].peak_kb,
              static_cast<double>(res[3].peak_kb) / res[1].peak_kb);
  fs::remove_all(dir);
  return 0;
}
