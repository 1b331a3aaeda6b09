// A study's run in a process of its own: how it is started, how its end is
// read, and where its files go. Only the study's own files use it.
#ifndef KESTROM_RUNNER_RUN_PROCESS_HPP
#define KESTROM_RUNNER_RUN_PROCESS_HPP

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/run_outcome.hpp"
#include "study/run_study.hpp"

namespace ksrun {

// How often a study looks for runs that ended and ranks that ask, when
// nothing happened: a run's core idles up to this long between runs, and
// the study costs a few microseconds of a core each time it looks.
constexpr auto kPollEvery = std::chrono::milliseconds(1);

std::string read_all(const std::string& path);

// A run that has ended, waiting to join the study's file.
struct Finished {
  size_t pos = 0;        // among the runs to run
  int status = 0;        // as waitpid gives it
  std::string file;      // its result file
  std::string out, err;  // what it printed
};

// Whether a run's process ended by a signal that stops a run (Ctrl-C,
// SIGTERM) before it could catch it, as one just started does: the run
// was interrupted, not crashed.
bool stopped_early(int status);

// Whether it ended by any other signal.
bool crashed(int status);

// How a run's process ended, for the study's count and the file: the
// exit code, or 128 + the signal of a crash.
int code_of(int status);

// A run's process under way on this machine.
struct Local {
  size_t pos = 0;
  pid_t pid = -1;
  std::string base;  // its files: base.db, base.out, base.err
};

// Starts the study's run `index` in a process of its own, its files in `dir`.
Local start_run_in(const StudyOptions& opt, const std::filesystem::path& dir, size_t index);

// The folder this process's runs of a study write their files in, beside
// the study's file.
std::filesystem::path runs_folder(const std::string& out_path);

// A run started before the study's file was open: ended, and its files
// gone, unless the study takes it.
class EarlyRun {
 public:
  EarlyRun() = default;
  EarlyRun(const EarlyRun&) = delete;
  EarlyRun& operator=(const EarlyRun&) = delete;
  ~EarlyRun() { end(); }
  void end();
  void start(const StudyOptions& opt, const std::filesystem::path& dir, size_t index) {
    run_ = start_run_in(opt, dir, index);
  }
  std::optional<Local> take() { return std::exchange(run_, std::nullopt); }

 private:
  std::optional<Local> run_;
};

}  // namespace ksrun

#endif
