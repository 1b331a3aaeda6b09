// A study's runs in processes of their own: N at a time on this machine
// (-j N), and over the ranks of an MPI job. Each run writes a result file of
// its own, which joins the study's one file in the order of the runs, so
// that the file does not depend on how many ran at once or which ended
// first. A run that crashes takes only its own process down. Only the
// study's own files use it.
#ifndef KESTROM_RUNNER_STUDY_JOBS_HPP
#define KESTROM_RUNNER_STUDY_JOBS_HPP

#include <ostream>
#include <string>
#include <vector>

#include "pipeline/one_run.hpp"
#include "pipeline/stop_signals.hpp"
#include "scenario/study.hpp"
#include "study/run_study.hpp"

namespace ksrun {

// The plan of one run of a study: its name, axis values, repetition and
// random streams, its settings after the axes' (the command line's last).
RunPlan study_run_plan(const RunPlan& plan, const StudyDef& study, const StudyRun& r);

// The study's file when --out names none: results/SCENARIO-study-HASH.db,
// the hash of its runs and of what the command line changes, so that two
// studies of a scenario (other axes, another -r, --set or --seed) never
// share a file, and the same study run again (or resumed) finds its own.
std::string study_default_out(const stage::Loaded& in, const RunPlan& plan,
                              const std::vector<StudyRun>& runs);

// Runs `runs` into the file at `out_path`: opt.jobs at a time (at least
// one), and, when an MPI launcher started this process, over the ranks of
// the job. With opt.resume, the runs already complete in the file are
// skipped. Returns the study's exit code: the highest of its runs'.
int run_study_jobs(const StudyOptions& opt, const stage::Loaded& in,
                   const std::vector<StudyRun>& runs, const std::string& out_path,
                   StopSignals& stop, std::ostream& out, std::ostream& err);

}  // namespace ksrun

#endif
