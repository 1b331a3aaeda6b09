#include "study/run_study.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

#include "pipeline/quiet_stdout.hpp"
#include "pipeline/status_line.hpp"
#include "scenario/study.hpp"
#include "study/study_jobs.hpp"
#include "study/study_mpi.hpp"
#include "study/study_table.hpp"
#include "text/shell_quote.hpp"

namespace fs = std::filesystem;

namespace ksrun {

namespace {

constexpr int kBadInput = static_cast<int>(kestrom::Outcome::kBadInput);

// One run of the study in this process: a copy of the scenario as read,
// settled with the run's settings.
int run_in_turn(const RunPlan& plan, const stage::Loaded& in, std::ostream& out,
                std::ostream& err) {
  // As a run of its own: its stop asked for anew, and the library of its
  // axes handed over to its generation's runner.
  StopSignals stop;
  stage::Loaded one = in;
  stage::settle(one, plan.load.settings);
  pin_fingerprint(one.sc, plan.file.run_name);
  stage::hand_over(one, plan.load.hand_over);
  return run_one(plan, one, stop, out, err);
}

}  // namespace

// The runs of a study, one after another, into one result file: the first
// replaces what --out may replace, the others join it. Each repetition
// draws random streams of its own, from the scenario's seed; with common
// random numbers (the default) the points of one repetition share them, so
// that they differ by their settings alone.
int run_study(const StudyOptions& opt, const stage::Loaded& in, StopSignals& stop,
              std::ostream& out, std::ostream& err) {
  const StudyDef& study = *in.sc.study;
  std::vector<StudyRun> runs;
  try {
    runs = expand_study(study, fs::path(in.name).stem().string());
    check_fingerprint_runs(in.sc, runs);
    if (!opt.runs_filter.empty()) runs = filter_runs(runs, study, opt.runs_filter);
  } catch (const kestrom::ConfigError& e) {
    err << "kestrom: bad input: " << e.what() << "\n";
    return kBadInput;
  }
  if (opt.list_runs) {
    for (const StudyRun& r : runs) {
      out << r.index << "  " << r.name;
      // Each as the shell reads it: a line pasted runs that run, and
      // nothing a name or value holds.
      for (const std::string& s : r.sets) out << "  --set " << shell_quoted(s);
      out << "\n";
    }
    return 0;
  }
  const std::string out_path =
      opt.runs.file.out.empty() ? study_default_out(in, opt.runs, runs) : opt.runs.file.out;
  // Processes of their own: side by side, for a study resumed, or over the
  // ranks of an MPI job.
  if (opt.jobs != 0 || opt.resume || launched_by_mpi())
    return run_study_jobs(opt, in, runs, out_path, stop, out, err);
  int worst = 0;
  size_t failed = 0;
  size_t done = 0;
  // Runs join the file once one has put it in place: bad input leaves a
  // good file there as it was, and the runs after it must not join that.
  std::error_code ec;
  bool placed = false;
  const bool had_file = fs::exists(out_path, ec) && fs::file_size(out_path, ec) > 0;
  // Only a signal stops the study between runs: a run that stops itself for
  // a fault of its own (bad input at time 0, a write error) ends only itself.
  // Without --verbose, one line while the study runs and one table at the
  // end: each run's report and the models' output are not shown (the
  // results are in the file), and a run that fails says why.
  StudyTable table(runs);
  StudyStatus status(err, opt.runs.run.progress.value_or(StatusStyle::for_stderr().terminal),
                     StatusStyle::for_stderr(), runs.size());
  for (size_t i = 0; i < runs.size() && !stop.signalled(); ++i) {
    const StudyRun& r = runs[i];
    RunPlan one = study_run_plan(opt.runs, study, r);
    one.file.out = out_path;
    one.file.append = placed;
    int code = 0;
    if (opt.verbose) {
      err << "kestrom: study run " << i + 1 << " of " << runs.size() << ": " << r.name << "\n";
      code = run_in_turn(one, in, out, err);
    } else {
      one.run.progress = false;
      status.update(done, failed, 1, i == 0);
      std::ostringstream run_out, run_err;
      {
        QuietStdout quiet;
        code = run_in_turn(one, in, run_out, run_err);
      }
      if (code != 0) {
        status.clear();
        err << run_err.str() << "kestrom: study run " << i + 1 << " of " << runs.size() << ": "
            << r.name << ": exit code " << code << " ("
            << kestrom::outcome_name(static_cast<kestrom::Outcome>(code)) << ")\n";
      }
    }
    table.ended(r, kestrom::outcome_name(static_cast<kestrom::Outcome>(code)));
    if (code != kBadInput || !had_file) placed = true;
    ++done;
    if (code != 0) ++failed;
    worst = std::max(worst, code);
    // An interrupted study stops; a failed run does not stop the others.
    if (code == static_cast<int>(kestrom::Outcome::kInterrupted)) break;
  }
  if (!opt.verbose) {
    status.update(done, failed, 0, true);
    status.clear();
    table.print(out);
    out.flush();
  }
  err << "kestrom: study: " << done - failed << " of " << runs.size() << " runs succeeded";
  if (done < runs.size()) err << ", " << runs.size() - done << " not run (interrupted)";
  err << "\n";
  if (!opt.verbose && placed) err << "results: " << out_path << "\n";
  return worst;
}

int run_one_of_study(const StudyOptions& opt, const stage::Loaded& in, std::ostream& out,
                     std::ostream& err) {
  if (!in.error.empty() || !in.sc.study) {
    err << "kestrom: bad input: --study-run: "
        << (in.error.empty() ? in.name + " has no [study] table" : in.error) << "\n";
    return kBadInput;
  }
  std::vector<StudyRun> runs;
  try {
    runs = expand_study(*in.sc.study, fs::path(in.name).stem().string());
    check_fingerprint_runs(in.sc, runs);
  } catch (const kestrom::ConfigError& e) {
    err << "kestrom: bad input: " << e.what() << "\n";
    return kBadInput;
  }
  auto r = std::find_if(runs.begin(), runs.end(),
                        [&](const StudyRun& x) { return x.index == *opt.study_run; });
  if (r == runs.end()) {
    err << "kestrom: bad input: --study-run " << *opt.study_run << ": the study has no such run\n";
    return kBadInput;
  }
  RunPlan one = study_run_plan(opt.runs, *in.sc.study, *r);
  one.file.append = false;
  one.run.progress = false;
  return run_in_turn(one, in, out, err);
}

}  // namespace ksrun
