// Running a study: the runs of a scenario with a [study] table, read once,
// each run given a copy of it with its axes' settings. One after another in
// this process, or in processes of their own (study_jobs.hpp). The
// pipeline of one run knows nothing of studies.
#ifndef KESTROM_RUNNER_RUN_STUDY_HPP
#define KESTROM_RUNNER_RUN_STUDY_HPP

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include "pipeline/one_run.hpp"
#include "pipeline/stages.hpp"
#include "pipeline/stop_signals.hpp"

namespace ksrun {

struct StudyOptions {
  RunPlan runs;  // each run's plan, before the study's axes
  // Print the runs rather than run them (--list), and the runs to run (-r:
  // indices, ranges or an expression).
  bool list_runs = false;
  std::string runs_filter;
  // Runs at a time, each in a process of its own (-j); 0: one after
  // another in this process, unless --resume or an MPI launcher asks for
  // processes.
  int jobs = 0;
  // Skip the runs already complete in the study's file, and add the rest.
  bool resume = false;
  // The one run of a study that this process is to run (index), into the
  // file runs.file.out names: how a study hands a run to a process of its
  // own.
  std::optional<size_t> study_run;
  // Each run's own output (its report, console and models' dumps) as it
  // runs, rather than one status line and a table of the points at the end.
  bool verbose = false;
};

// The study of `in`, a scenario loaded with the command line's settings
// and a [study] table, into one result file. Returns the highest of its
// runs' exit codes, or 2 for bad input in the study itself.
int run_study(const StudyOptions& opt, const stage::Loaded& in, StopSignals& stop,
              std::ostream& out, std::ostream& err);

// The one run opt.study_run of the study in `in`, in the process a study
// started for it.
int run_one_of_study(const StudyOptions& opt, const stage::Loaded& in, std::ostream& out,
                     std::ostream& err);

// The process of one run (--study-run): it ends when the study that
// started it goes, however that ends.
void tie_to_study_process();

}  // namespace ksrun

#endif
