// One run, from a loaded scenario to its result file and report: check,
// build, run, record, report. Each stage is given its own part of the plan,
// which the command line (or a study, for each of its runs) fills in.
#ifndef KESTROM_RUNNER_ONE_RUN_HPP
#define KESTROM_RUNNER_ONE_RUN_HPP

#include <cstdint>
#include <ostream>
#include <string>

#include "pipeline/stages.hpp"
#include "pipeline/stop_signals.hpp"

namespace ksrun {

struct RunPlan {
  stage::LoadOptions load;
  stage::FileOptions file;
  stage::BuildStageOptions build;
  stage::RunStageOptions run;

  // The facts more than one stage needs, set in each.
  void use_library(const std::string& library) {
    load.hand_over.library = library;
    file.library = library;
    build.network.library = library;
  }
  void use_replication(uint64_t replication) {
    load.settings.replication = replication;
    file.replication = replication;
  }
  void check_only() {
    file.check_only = true;
    build.check_only = true;
    run.check_only = true;
    run.progress = false;
  }
};

// Runs what load made into its result file and prints the end summary.
// Returns the exit code, which is the run's Outcome.
int run_one(const RunPlan& plan, const stage::Loaded& in, StopSignals& stop, std::ostream& out,
            std::ostream& err);

}  // namespace ksrun

#endif
