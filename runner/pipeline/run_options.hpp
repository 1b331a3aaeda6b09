// The options of one run, or of a study's runs, as the command line gives
// them; each stage reads what it needs of them.
#ifndef KESTROM_RUNNER_RUN_OPTIONS_HPP
#define KESTROM_RUNNER_RUN_OPTIONS_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ksrun {

struct RunOptions {
  std::string scenario;  // empty: the embedded default network
  std::vector<std::string> sets;
  std::optional<std::string> seed;  // as given; checked when the scenario loads
  std::optional<std::string> duration;
  std::string out;  // result file; empty: results/<scenario name>.db
  bool trace = false;
  std::vector<std::string> trace_modules;
  bool trace_packets = false;  // event numbers and packet ids, and the packets' path
  std::string trace_file;      // the trace goes here; empty: standard output
  std::string library;
  std::optional<bool> progress;  // unset: on when stderr is a terminal
  // A distribution text that does not load is bad input, rather than a
  // warning and a constant.
  bool strict = false;
  // `kestrom check`: the stages up to the processes' start at time 0, and
  // no result file.
  bool check_only = false;
  // The command line, for handing the run to the runner of the library's
  // kernel generation; empty: no hand-over.
  std::vector<std::string> argv;

  // A scenario with a [study] table: print its runs rather than run them
  // (--list), and the runs to run (-r: indices, ranges or an expression).
  bool list_runs = false;
  std::string runs_filter;
  // One run of a study: its name in the file, and whether it joins the
  // runs already there rather than replace them.
  std::string run_name;
  std::vector<std::pair<std::string, std::string>> itervars;  // axis, value
  int repetition = 0;
  uint64_t replication = 0;  // of the run's random streams
  size_t run_number = 0;     // its index in the study
  bool append = false;
  bool in_study = false;

  // Runs of a study at a time, each in a process of its own (-j); 0: one
  // after another in this process, unless --resume or an MPI launcher
  // asks for processes.
  int jobs = 0;
  // Skip the runs already complete in the study's file, and add the rest.
  bool resume = false;
  // The one run of a study that this process is to run (index), into
  // `out`: how a study hands a run to a process of its own.
  std::optional<size_t> study_run;
  // Runs on this host at once, this one among them: a study's runs side
  // by side each take fewer threads.
  unsigned side_by_side = 1;
};

}  // namespace ksrun

#endif
