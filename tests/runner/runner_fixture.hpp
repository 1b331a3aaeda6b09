// Runs the built `kestrom` executable and reads what it left: exit code,
// output, and the result file. Scenarios are variants of the default
// network written to a scratch folder, with the model directories of the
// source tree.
#ifndef KS_TESTS_RUNNER_FIXTURE_HPP
#define KS_TESTS_RUNNER_FIXTURE_HPP

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "results/results.hpp"

extern char** environ;

namespace kstest {

namespace fs = std::filesystem;

// The facts of a run that a test writes with a ResultWriter of its own.
inline ksrun::RunInfo run_info(const std::string& scenario, double duration) {
  ksrun::RunInfo info;
  info.run_name = scenario + "-seed1";
  info.scenario = scenario;
  info.duration = duration;
  info.started_at = "now";
  return info;
}

// What the kernel hands a statistic sink with each batch: the running
// summary of each statistic with samples in it. A test that feeds a writer
// by hand keeps one across its batches.
class Tallies {
 public:
  const std::vector<kestrom::StatTally>& of(const std::vector<kestrom::StatRecord>& batch) {
    std::map<uint32_t, bool> in_batch;
    for (const kestrom::StatRecord& r : batch) {
      kestrom::StatTally& t = all_[r.stat];
      if (t.count == 0) {
        t = {r.stat, 0, 0, 0, r.value, r.value, r.time, r.time};
      }
      if (r.value < t.min) t.min = r.value;
      if (r.value > t.max) t.max = r.value;
      ++t.count;
      t.sum += r.value;
      t.sum_squares += r.value * r.value;
      t.last_time = r.time;
      in_batch[r.stat] = true;
    }
    out_.clear();
    for (const auto& [stat, yes] : in_batch) out_.push_back(all_[stat]);
    return out_;
  }

 private:
  std::map<uint32_t, kestrom::StatTally> all_;
  std::vector<kestrom::StatTally> out_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A fresh folder per test, removed afterwards.
class Scratch {
 public:
  Scratch() {
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "_" + t->name();
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    dir_ = fs::path(testing::TempDir()) / ("kestrom_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  fs::path operator/(const std::string& name) const { return dir_ / name; }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

struct Exec {
  int code = -1;
  std::string out;
  std::string err;
};

// Starts the runner with its output going to files in `dir`; with
// `work_dir`, there rather than in the test's working directory; with
// `err_pipe`, its stderr into a pipe whose reading end is put there.
inline pid_t spawn_runner(const std::vector<std::string>& args, const fs::path& dir,
                          const fs::path* work_dir = nullptr, int* err_pipe = nullptr) {
  std::string exe = KS_RUNNER_EXE;
  std::vector<char*> argv{exe.data()};
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string out = (dir / "stdout.txt").string(), err = (dir / "stderr.txt").string();
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int fds[2] = {-1, -1};
  if (err_pipe != nullptr && pipe2(fds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (work_dir != nullptr) posix_spawn_file_actions_addchdir_np(&fa, work_dir->c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err_pipe != nullptr) {
    EXPECT_GE(fds[0], 0) << "no pipe for stderr";
    if (fds[1] >= 0) close(fds[1]);
    *err_pipe = fds[0];
  }
  EXPECT_EQ(rc, 0) << "cannot start " << exe;
  return rc == 0 ? pid : -1;
}

inline Exec wait_runner(pid_t pid, const fs::path& dir) {
  Exec r;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.out = read_file(dir / "stdout.txt");
  r.err = read_file(dir / "stderr.txt");
  return r;
}

inline Exec run_kestrom(const std::vector<std::string>& args, const fs::path& dir) {
  return wait_runner(spawn_runner(args, dir), dir);
}

// The same, with `dir` as the runner's working directory: for runs that
// write where they stand.
inline Exec run_kestrom_in(const std::vector<std::string>& args, const fs::path& dir) {
  return wait_runner(spawn_runner(args, dir, &dir), dir);
}

// A runner whose stderr the test reads as it comes.
class PipedRunner {
 public:
  PipedRunner(const std::vector<std::string>& args, const fs::path& dir)
      : dir_(dir), pid_(spawn_runner(args, dir, nullptr, &fd_)) {}
  // A runner the test has not waited for, after a failed assertion say,
  // does not outlive it.
  ~PipedRunner() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  PipedRunner(const PipedRunner&) = delete;
  PipedRunner& operator=(const PipedRunner&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& err() const { return err_; }

  // Reads stderr until a whole line starting with `head` has come: false
  // when stderr ends first, or nothing more comes for `quiet`.
  bool wait_for_line(const std::string& head, std::chrono::milliseconds quiet) {
    for (;;) {
      for (size_t p = 0; (p = err_.find(head, p)) != std::string::npos; ++p) {
        if ((p == 0 || err_[p - 1] == '\n') && err_.find('\n', p) != std::string::npos) return true;
      }
      if (!read_some(quiet)) return false;
    }
  }

  // Reads the rest of stderr, then waits for the runner to end.
  Exec finish() {
    while (read_some(std::chrono::minutes(10))) {
    }
    Exec r;
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) {
      r.code = WEXITSTATUS(status);
    }
    waited_ = true;
    r.out = read_file(dir_ / "stdout.txt");
    r.err = err_;
    return r;
  }

 private:
  // False at the end of stderr, or after `quiet` without a byte.
  bool read_some(std::chrono::milliseconds quiet) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    err_.append(buf, static_cast<size_t>(n));
    return true;
  }

  fs::path dir_;
  int fd_ = -1;
  pid_t pid_;
  bool waited_ = false;
  std::string err_;
};

// Any program, looked up on PATH, with its output in files in `dir`.
inline Exec run_command(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string out = (dir / "cmd_stdout.txt").string(), err = (dir / "cmd_stderr.txt").string();
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  Exec r;
  int status = 0;
  if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.out = read_file(dir / "cmd_stdout.txt");
  r.err = rc == 0 ? read_file(dir / "cmd_stderr.txt") : "cannot start " + args[0];
  return r;
}

inline std::string source_path(const std::string& rel) {
  return std::string(KS_SOURCE_DIR) + "/" + rel;
}

// The command line of the Python reader in the source tree's python/ on
// FILE, writing no byte code there: `kestrom-results FILE` as installed.
inline std::vector<std::string> python_reader_command(const std::string& file) {
  return {KS_PYTHON,
          "-B",
          "-c",
          "import sys; sys.path.insert(0, sys.argv[1]); from kestrom_results import main; "
          "sys.exit(main(sys.argv[1:]))",
          source_path("python"),
          file};
}

// The default network's scenario text, with its model directories made
// absolute so that the variant can live anywhere, and without its pinned
// fingerprint: a variant is another run.
inline std::string default_scenario() {
  std::string s = read_file(source_path("scenarios/gprs/default.toml"));
  size_t pin = s.find("\nfingerprint = ");
  EXPECT_NE(pin, std::string::npos) << "the default scenario pins no fingerprint";
  if (pin != std::string::npos) s.erase(pin, s.find('\n', pin + 1) - pin);
  std::string from = "mod_dirs = [\".\", \"../../GPRS\"]";
  size_t p = s.find(from);
  EXPECT_NE(p, std::string::npos) << "the default scenario's mod_dirs line moved";
  if (p != std::string::npos) {
    s.replace(
        p, from.size(),
        "mod_dirs = [\"" + source_path("scenarios/gprs") + "\", \"" + source_path("GPRS") + "\"]");
  }
  return s;
}

// `text` with the first `from` replaced; a missing `from` fails the test.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t p = text.find(from);
  EXPECT_NE(p, std::string::npos) << "not in the scenario: " << from;
  if (p != std::string::npos) text.replace(p, from.size(), to);
  return text;
}

// The 1-based line on which `needle` starts.
inline int line_of(const std::string& text, const std::string& needle) {
  size_t p = text.find(needle);
  if (p == std::string::npos) return 0;
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(p), '\n'));
}

// A value of the run table, as text: of the only run, or of run `run`.
inline std::string run_field(const fs::path& db, const std::string& name,
                             const std::string& run = "") {
  ksrun::ResultReader r(db.string());
  if (!run.empty()) r.select_run(run);
  for (const auto& f : r.run_fields()) {
    if (f.name == name) return f.text;
  }
  return "(no field " + name + ")";
}

// The one number a query of the file gives.
inline int64_t count_rows(const fs::path& db, const std::string& sql) {
  ksrun::Database d(db.string(), ksrun::OpenMode::kRead);
  ksrun::Statement st(d.handle(), sql.c_str());
  return st.step() ? st.int_at(0) : -1;
}

inline const ksrun::StatRow* find_row(const std::vector<ksrun::StatRow>& rows,
                                      const std::string& name, const std::string& module = "") {
  for (const auto& r : rows) {
    if (r.name == name && r.module == module) return &r;
  }
  return nullptr;
}

}  // namespace kstest

#endif
