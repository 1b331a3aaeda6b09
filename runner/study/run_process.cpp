/*
 * Carries out one run of a study as a child process of this same executable, and interprets how it
 * ended. start_run_in() rebuilds the command line for an index and spawns it, with output in files
 * beside the result file; the caller waits for the returned pid and hands the wait status to
 * code_of() and its companions. tie_to_study_process() is the child's half: it finds the study's
 * pid in the environment and ties its own life to it.
 */
#include "study/run_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "results/result_file.hpp"
#include "study/study_mpi.hpp"

extern char** environ;

namespace fs = std::filesystem;
using kestrom::Outcome;

namespace ksrun {

namespace {

constexpr const char* kParentVar = "KESTROM_STUDY_PARENT";

// The arguments of the process of one run: the scenario and what the
// command line gave, that run's index, and its own result file.
std::vector<std::string> run_args(const StudyOptions& opt, size_t index, const std::string& file) {
  // The first entry only fills argv[0]; spawn_run() picks the executable itself.
  std::vector<std::string> a = {"kestrom", "run"};
  const RunPlan& plan = opt.runs;
  const stage::Settings& given = plan.load.settings;
  if (!plan.load.read.scenario.empty()) a.push_back(plan.load.read.scenario);
  a.insert(a.end(), {"--study-run", std::to_string(index), "--out", file, "--no-progress"});
  // Runs that share this host: 4 jobs on each of 2 ranks gives 8. A job count below 1 counts as 1.
  unsigned side_by_side = static_cast<unsigned>(std::max(opt.jobs, 1)) * ranks_on_this_host();
  a.insert(a.end(), {"--side-by-side", std::to_string(side_by_side)});
  for (const std::string& s : given.sets) a.insert(a.end(), {"--set", s});
  // Optional settings travel as the text they were given in, and are left out when unset, so the
  // child sees them as unset too.
  if (given.seed) a.insert(a.end(), {"--seed", *given.seed});
  if (given.duration) a.insert(a.end(), {"--duration", *given.duration});
  if (given.warmup) a.insert(a.end(), {"--warmup", *given.warmup});
  if (given.fingerprint) a.insert(a.end(), {"--fingerprint", *given.fingerprint});
  const std::string& library = plan.load.hand_over.library;
  if (!library.empty()) a.insert(a.end(), {"--library", library});
  if (plan.run.strict) a.push_back("--strict");
  if (plan.build.network.trace_all) a.push_back("--trace");
  for (const std::string& m : plan.build.network.trace_modules)
    a.insert(a.end(), {"--trace-module", m});
  if (plan.build.trace_packets) a.push_back("--trace-packets");
  const stage::JournalOptions& j = plan.build.journal;
  if (j.on) a.push_back("--journal");
  for (const std::string& m : j.modules) a.insert(a.end(), {"--journal-module", m});
  for (const std::string& f : j.formats) a.insert(a.end(), {"--journal-format", f});
  if (j.from) a.insert(a.end(), {"--journal-from", *j.from});
  if (j.to) a.insert(a.end(), {"--journal-to", *j.to});
  return a;
}

// Starts this executable on one run, its output into files beside its
// result file. The environment is this one's, less what would make it a
// rank of an MPI job, and with this process named as the study's.
pid_t spawn_run(const std::vector<std::string>& args, const std::string& base) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (v.rfind("OMPI_", 0) == 0 || v.rfind("PMI_", 0) == 0 || v.rfind("PMIX_", 0) == 0) continue;
    // A value inherited from an outer study is dropped; with two entries of the same name, getenv
    // could return the old pid.
    if (v.rfind(std::string(kParentVar) + "=", 0) == 0) continue;
    env.push_back(std::move(v));
  }
  env.push_back(std::string(kParentVar) + "=" + std::to_string(getpid()));
  std::vector<char*> argv, envp;
  std::vector<std::string> copy = args;
  // The pointers lead into the strings of copy and env, so neither vector may change from here
  // until posix_spawn has returned.
  for (std::string& s : copy) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string out = base + ".out", err = base + ".err";
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Its own signals: Ctrl-C reaches it through the study, which forwards it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/proc/self/exe", &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself rather than setting errno. The attributes and file
  // actions are already released by this point, so throwing leaks neither.
  if (rc != 0) throw ResultError(std::string("cannot start a run's process: ") + std::strerror(rc));
  return pid;
}

}  // namespace

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

// True only when the signal itself ended the process; one that catches SIGINT and then exits has a
// normal exit status, which code_of() returns unchanged.
bool stopped_early(int status) {
  return WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM);
}

bool crashed(int status) {
  return WIFSIGNALED(status) && !stopped_early(status);
}

// Other signals follow the shell's convention: SIGKILL (9) gives 137 and SIGSEGV (11) gives 139.
int code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (stopped_early(status)) return static_cast<int>(Outcome::kInterrupted);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

Local start_run_in(const StudyOptions& opt, const fs::path& dir, size_t index) {
  Local l;
  // Index 7 gives run-7.db, run-7.out and run-7.err. serve_runs() builds the same names to collect
  // the files, so the two must change together.
  l.base = (dir / ("run-" + std::to_string(index))).string();
  l.pid = spawn_run(run_args(opt, index, l.base + ".db"), l.base);
  return l;
}

void tie_to_study_process() {
  const char* parent = std::getenv(kParentVar);
  if (parent == nullptr) return;
  // Ended in order, as by Ctrl-C, when the study goes; and at once when it
  // went before this line.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // Checked after prctl, so no gap is left: a parent that dies later triggers the death signal,
  // and one that died earlier shows up as a different parent pid.
  if (std::to_string(getppid()) != parent) raise(SIGTERM);
}

fs::path runs_folder(const std::string& out_path) {
  return runs_folder_for(out_path, getpid());
}

void EarlyRun::end() {
  std::optional<Local> r = take();
  if (!r) return;
  kill(r->pid, SIGTERM);
  // Blocks until the child is gone, which reaps it and ensures that it no longer writes to the
  // files removed below.
  waitpid(r->pid, nullptr, 0);
  for (const char* ext : {".out", ".err"}) std::remove((r->base + ext).c_str());
  remove_result_file(r->base + ".db");
}

}  // namespace ksrun
