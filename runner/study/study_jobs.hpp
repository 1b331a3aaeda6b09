// A study's runs in processes of their own: N at a time on this machine
// (-j N), and over the ranks of an MPI job. Each run writes a result file of
// its own, which joins the study's one file in the order of the runs, so
// that the file does not depend on how many ran at once or which ended
// first. A run that crashes takes only its own process down.
#ifndef KESTROM_RUNNER_STUDY_JOBS_HPP
#define KESTROM_RUNNER_STUDY_JOBS_HPP

#include <ostream>
#include <string>
#include <vector>

#include "pipeline/run_options.hpp"
#include "pipeline/stop_signals.hpp"
#include "scenario/study.hpp"

namespace ksrun {

namespace stage {
struct Loaded;
}

// The options of one run of a study: its name, axis values, repetition and
// random streams, its settings after the axes' (the command line's last).
RunOptions study_run_options(const RunOptions& opt, const StudyDef& study, const StudyRun& r);

// The study's file when --out names none: results/SCENARIO-study-HASH.db,
// the hash of its runs and of what the command line changes, so that two
// studies of a scenario (other axes, another -r, --set or --seed) never
// share a file, and the same study run again (or resumed) finds its own.
std::string study_default_out(const stage::Loaded& in, const RunOptions& opt,
                              const std::vector<StudyRun>& runs);

// Runs `runs` into the file at `out_path`: opt.jobs at a time (at least
// one), and, when an MPI launcher started this process, over the ranks of
// the job. With opt.resume, the runs already complete in the file are
// skipped. Returns the study's exit code: the highest of its runs'.
int run_study_jobs(const RunOptions& opt, const stage::Loaded& in,
                   const std::vector<StudyRun>& runs, const std::string& out_path,
                   StopSignals& stop, std::ostream& out, std::ostream& err);

// The process of one run (--study-run): it ends when the study that
// started it goes, however that ends.
void tie_to_study_process();

}  // namespace ksrun

#endif
