#include "cli/run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include "pipeline/stages.hpp"
#include "pipeline/stop_signals.hpp"
#include "scenario/study.hpp"
#include "study/study_jobs.hpp"
#include "study/study_mpi.hpp"

namespace fs = std::filesystem;

namespace ksrun {

namespace {

// Standard output goes nowhere while it lives: models print on it directly
// (their start lines, their end-of-run dumps), which a check does not show.
class QuietStdout {
 public:
  QuietStdout() {
    std::cout.flush();
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStdout() {
    std::cout.flush();
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

// The runs of a study, one after another, into one result file: the first
// replaces what --out may replace, the others join it. Each repetition
// draws random streams of its own, from the scenario's seed; with common
// random numbers (the default) the points of one repetition share them, so
// that they differ by their settings alone.
int run_study(const RunOptions& opt, const stage::Loaded& in, StopSignals& stop, std::ostream& out,
              std::ostream& err) {
  constexpr int kBadInput = static_cast<int>(kestrom::Outcome::kBadInput);
  const StudyDef& study = *in.sc.study;
  std::vector<StudyRun> runs;
  try {
    runs = expand_study(study, fs::path(in.name).stem().string());
    if (!opt.runs_filter.empty()) runs = filter_runs(runs, study, opt.runs_filter);
  } catch (const kestrom::ConfigError& e) {
    err << "kestrom: bad input: " << e.what() << "\n";
    return kBadInput;
  }
  if (opt.list_runs) {
    for (const StudyRun& r : runs) {
      out << r.index << "  " << r.name;
      for (const std::string& s : r.sets) out << "  --set \"" << s << "\"";
      out << "\n";
    }
    return 0;
  }
  const std::string out_path = opt.out.empty() ? study_default_out(in, opt, runs) : opt.out;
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
  for (size_t i = 0; i < runs.size() && !stop.asked(); ++i) {
    const StudyRun& r = runs[i];
    RunOptions one = study_run_options(opt, study, r);
    one.out = out_path;
    one.append = placed;
    err << "kestrom: study run " << i + 1 << " of " << runs.size() << ": " << r.name << "\n";
    int code = run_command(one, out, err);
    if (code != kBadInput || !had_file) placed = true;
    ++done;
    if (code != 0) ++failed;
    worst = std::max(worst, code);
    // An interrupted study stops; a failed run does not stop the others.
    if (code == static_cast<int>(kestrom::Outcome::kInterrupted)) break;
  }
  err << "kestrom: study: " << done - failed << " of " << runs.size() << " runs succeeded";
  if (done < runs.size()) err << ", " << runs.size() - done << " not run (interrupted)";
  err << "\n";
  return worst;
}

// The one run of a study that a study's process was started for, into the
// file it names.
int run_one_of_study(const RunOptions& opt, const stage::Loaded& in, std::ostream& out,
                     std::ostream& err) {
  constexpr int kBadInput = static_cast<int>(kestrom::Outcome::kBadInput);
  if (!in.error.empty() || !in.sc.study) {
    err << "kestrom: bad input: --study-run: "
        << (in.error.empty() ? in.name + " has no [study] table" : in.error) << "\n";
    return kBadInput;
  }
  std::vector<StudyRun> runs;
  try {
    runs = expand_study(*in.sc.study, fs::path(in.name).stem().string());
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
  RunOptions one = study_run_options(opt, *in.sc.study, *r);
  one.append = false;
  one.progress = false;
  return run_command(one, out, err);
}

}  // namespace

int run_command(const RunOptions& opt, std::ostream& out, std::ostream& err) {
  // Every stage before the run ends it only for bad input.
  constexpr int kBadInput = static_cast<int>(kestrom::Outcome::kBadInput);
  // From the start, so that a stop asked for while the network is built
  // still ends the run in order, with its result file.
  if (opt.study_run) tie_to_study_process();
  StopSignals stop;
  std::optional<stage::Loaded> in = stage::load(opt, err);
  if (!in) return kBadInput;
  // --list and --runs are about a study's runs: a listing runs nothing and
  // writes no file, and neither picks from a scenario that is no study.
  if (!opt.in_study && !opt.study_run &&
      (opt.list_runs || !opt.runs_filter.empty() || opt.jobs != 0 || opt.resume)) {
    if (opt.list_runs && !in->error.empty()) {
      err << "kestrom: bad input: " << in->error << "\n";
      return kBadInput;
    }
    if (in->error.empty() && !in->sc.study) {
      err << "kestrom: bad input: "
          << (opt.list_runs              ? std::string("--list")
              : !opt.runs_filter.empty() ? "--runs " + opt.runs_filter
              : opt.resume               ? std::string("--resume")
                                         : "-j " + std::to_string(opt.jobs))
          << ": " << in->name << " has no [study] table, so it has no runs to "
          << (opt.list_runs              ? "list"
              : !opt.runs_filter.empty() ? "pick"
                                         : "run side by side")
          << "\n";
      return kBadInput;
    }
  }
  if (opt.study_run) return run_one_of_study(opt, *in, out, err);
  if (in->sc.study && !opt.in_study && in->error.empty())
    return run_study(opt, *in, stop, out, err);
  int code = kBadInput;
  std::optional<stage::Checked> file = stage::check(opt, *in, err, &code);
  if (!file) return code;
  stage::Session session(std::cout);
  if (!stage::build(opt, *in, stop, *file, session, err, &code)) return code;
  stage::Ran ran = stage::run(opt, in->sc, stop, *file, session, err);
  stage::record(*file, session, ran);
  return stage::report(*in, *file, session, ran, out, err);
}

int check_command(const RunOptions& given, std::ostream& out, std::ostream& err) {
  constexpr int kBadInput = static_cast<int>(kestrom::Outcome::kBadInput);
  RunOptions opt = given;
  opt.check_only = true;
  opt.progress = false;
  StopSignals stop;
  std::optional<stage::Loaded> in = stage::load(opt, err);
  auto refused = [&] {
    std::string name = !in ? opt.scenario : in->embedded ? in->name : in->path;
    err << "kestrom check: " << (name.empty() ? "the default network" : name)
        << ": not ready to run\n";
    return kBadInput;
  };
  if (!in) return refused();
  int code = kBadInput;
  std::optional<stage::Checked> file = stage::check(opt, *in, err, &code);
  if (!file) return refused();
  // What the models print on the way is not what was asked for.
  std::ostringstream console;
  stage::Session session(console);
  std::optional<stage::Ran> ran;
  {
    QuietStdout quiet;
    if (stage::build(opt, *in, stop, *file, session, err, &code)) {
      ran = stage::first_instant(opt, in->sc, session);
    }
  }
  if (!ran) return refused();
  code = stage::check_report(opt, *in, session, *ran, out, err);
  return code == 0 ? 0 : refused();
}

}  // namespace ksrun
