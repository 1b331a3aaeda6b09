// `kestrom run`: loads a scenario (or the embedded default network) once,
// and runs it, or the study its [study] table makes of it, with a live
// status line; writes the result file and prints the end summary. Returns
// the exit code, which is the run's Outcome.
#ifndef KESTROM_RUNNER_RUN_HPP
#define KESTROM_RUNNER_RUN_HPP

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ksrun {

// The options of `kestrom run` and `kestrom check` as the command line
// gives them. Only the command reads them: it fills in the options of each
// stage, and of the study.
struct RunCommand {
  std::string scenario;  // empty: the embedded default network
  std::vector<std::string> sets;
  std::optional<std::string> seed;  // as given; checked when the scenario loads
  std::optional<std::string> duration;
  std::optional<std::string> warmup;
  std::optional<std::string> fingerprint;
  std::string out;  // result file; empty: results/<scenario name>.db
  bool trace = false;
  std::vector<std::string> trace_modules;
  bool trace_packets = false;
  bool journal = false;  // the packet journal, with these filters
  std::vector<std::string> journal_modules, journal_formats;
  std::optional<std::string> journal_from, journal_to;
  std::string trace_file;
  std::string library;
  std::optional<bool> progress;  // unset: on when stderr is a terminal
  bool strict = false;
  // --view: the inspector's page, served while the run goes on.
  bool view = false;
  int view_port = 0;
  // The command line, for handing the run to the runner of the library's
  // kernel generation.
  std::vector<std::string> argv;
  // A study: --list, -r, -j, --resume, and how a study hands one run to a
  // process of its own (--study-run, --side-by-side).
  bool list_runs = false;
  std::string runs_filter;
  int jobs = 0;
  bool resume = false;
  std::optional<size_t> study_run;
  unsigned side_by_side = 1;
  bool verbose = false;  // a study: each run's own output
};

int run_command(const RunCommand& cmd, std::ostream& out, std::ostream& err);

// `kestrom check`: load, check and build as a run does, then start the
// processes at time 0 (where the models read their attributes and data
// files) and go no further. Prints what was checked on `out`, or the
// problems on `err`; writes no result file. Returns 0 or 2.
int check_command(const RunCommand& cmd, std::ostream& out, std::ostream& err);

}  // namespace ksrun

#endif
