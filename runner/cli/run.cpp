/*
 * Carries out the run and check commands by turning parsed options into a plan for the stages and
 * driving the stages with it. Both commands build the plan through plan_of, set up StopSignals and
 * then load the scenario. A run goes on as one run of a study, as a whole study, or as a single
 * run with or without a live page. A check instead steps through stage::check, stage::build and
 * stage::first_instant itself, and a step that yields nothing ends in one common refusal.
 */
#include "cli/run.hpp"

#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>

#include "pipeline/one_run.hpp"
#include "pipeline/quiet_stdout.hpp"
#include "pipeline/stages.hpp"
#include "pipeline/stop_signals.hpp"
#include "study/run_study.hpp"
#include "view/view_command.hpp"

namespace ksrun {

namespace {

// Each stage's options, from the command line.
RunPlan plan_of(const RunCommand& cmd) {
  RunPlan p;
  p.load.read.scenario = cmd.scenario;
  p.load.settings.sets = cmd.sets;
  p.load.settings.seed = cmd.seed;
  p.load.settings.duration = cmd.duration;
  p.load.settings.warmup = cmd.warmup;
  p.load.settings.fingerprint = cmd.fingerprint;
  // A --set, a seed, a duration or a library clears this, while a warmup or a fingerprint alone
  // leaves it true.
  p.load.settings.pinned = cmd.sets.empty() && !cmd.seed && !cmd.duration && cmd.library.empty();
  p.load.hand_over.argv = cmd.argv;
  p.use_library(cmd.library);
  p.file.out = cmd.out;
  p.file.side_by_side = cmd.side_by_side;
  p.file.trace_file = cmd.trace_file;
  p.build.network.trace_all = cmd.trace;
  p.build.network.trace_modules = cmd.trace_modules;
  p.build.network.side_by_side = cmd.side_by_side;
  p.build.trace_packets = cmd.trace_packets;
  p.build.journal = {cmd.journal, cmd.journal_modules, cmd.journal_formats, cmd.journal_from,
                     cmd.journal_to};
  p.run.progress = cmd.progress;
  p.run.strict = cmd.strict;
  return p;
}

// The whole plan is nested in runs, so run_command takes the plan of a single run from the same
// object that a study gets.
StudyOptions study_of(const RunCommand& cmd) {
  StudyOptions s;
  s.runs = plan_of(cmd);
  s.list_runs = cmd.list_runs;
  s.runs_filter = cmd.runs_filter;
  s.jobs = cmd.jobs;
  s.resume = cmd.resume;
  s.study_run = cmd.study_run;
  s.verbose = cmd.verbose;
  return s;
}

}  // namespace

int run_command(const RunCommand& cmd, std::ostream& out, std::ostream& err) {
  // Every stage before the run ends it only for bad input.
  constexpr int kBadInput = static_cast<int>(kestrom::Outcome::kBadInput);
  const StudyOptions study = study_of(cmd);
  const RunPlan& plan = study.runs;
  // From the start, so that a stop asked for while the network is built
  // still ends the run in order, with its result file.
  if (cmd.study_run) tie_to_study_process();
  StopSignals stop;
  std::optional<stage::Loaded> in = stage::load(plan.load, err);
  if (!in) return kBadInput;
  // --list and --runs are about a study's runs: a listing runs nothing and
  // writes no file, and neither picks from a scenario that is no study.
  if (!cmd.study_run &&
      (cmd.list_runs || !cmd.runs_filter.empty() || cmd.jobs != 0 || cmd.resume)) {
    // A scenario can load and still carry an error. The study branch below needs an empty error,
    // so without this test a listing would fall through to run_one and start a run.
    if (cmd.list_runs && !in->error.empty()) {
      err << "kestrom: bad input: " << in->error << "\n";
      return kBadInput;
    }
    if (in->error.empty() && !in->sc.study) {
      // Only the first option that applies is named, in the order --list, --runs, --resume, -j:
      // with both --runs a and -j 4 the message says "--runs a" and "pick".
      err << "kestrom: bad input: "
          << (cmd.list_runs              ? std::string("--list")
              : !cmd.runs_filter.empty() ? "--runs " + cmd.runs_filter
              : cmd.resume               ? std::string("--resume")
                                         : "-j " + std::to_string(cmd.jobs))
          << ": " << in->name << " has no [study] table, so it has no runs to "
          << (cmd.list_runs              ? "list"
              : !cmd.runs_filter.empty() ? "pick"
                                         : "run side by side")
          << "\n";
      return kBadInput;
    }
  }
  // Tested before the view and study branches, because the scenario here is still a study and
  // would otherwise start all over as one. The option is tested for presence, so run 0 counts.
  if (cmd.study_run) return run_one_of_study(study, *in, out, err);
  if (cmd.view && in->sc.study) {
    err << "kestrom: bad input: --view follows one run; a study's file opens afterwards with "
           "kestrom view FILE.db\n";
    return kBadInput;
  }
  if (in->sc.study && in->error.empty()) return run_study(study, *in, stop, out, err);
  if (!cmd.view) return run_one(plan, *in, stop, out, err);
  // The page has to be up before run_one starts, since it is served while the run goes on. If it
  // cannot start, nothing is run.
  std::unique_ptr<ViewServer> view =
      start_live_view(stage::result_path(plan.file, *in), cmd.view_port, err);
  if (!view) return kBadInput;
  int code = run_one(plan, *in, stop, out, err);
  view->run_ended();
  // A run that was ended by a signal does not wait for a second one. The wait leaves code alone,
  // so the exit code is still the run's.
  if (!stop.signalled()) {
    err << "inspector: the run has ended; the page stays up until Ctrl-C\n";
    serve_until_stopped(stop);
  }
  return code;
}

int check_command(const RunCommand& cmd, std::ostream& out, std::ostream& err) {
  constexpr int kBadInput = static_cast<int>(kestrom::Outcome::kBadInput);
  RunPlan plan = plan_of(cmd);
  plan.check_only();
  StopSignals stop;
  std::optional<stage::Loaded> in = stage::load(plan.load, err);
  // Captures in by reference, so it works both when the load gave nothing and after later stages
  // fail. It returns kBadInput whatever a stage stored in code.
  auto refused = [&] {
    std::string name = !in ? cmd.scenario : in->embedded ? in->name : in->path;
    err << "kestrom check: " << (name.empty() ? "the default network" : name)
        << ": not ready to run\n";
    return kBadInput;
  };
  if (!in) return refused();
  int code = kBadInput;
  std::optional<stage::Checked> file = stage::check(plan.file, *in, err, &code);
  if (!file) return refused();
  // What the models print on the way is not what was asked for.
  std::ostringstream console;
  // The session prints into console, whose text is never passed on; console is declared first so
  // that it outlives the session.
  stage::Session session(console, nullptr);
  std::optional<stage::Ran> ran;
  {
    // The inner block ends the quiet period before check_report writes its result to out.
    QuietStdout quiet;
    if (stage::build(plan.build, *in, stop, *file, session, err, &code)) {
      ran = stage::first_instant(plan.run, in->sc, session);
    }
  }
  if (!ran) return refused();
  code = stage::check_report(cmd.sets.size(), *in, session, *ran, out, err);
  return code == 0 ? 0 : refused();
}

}  // namespace ksrun
