// The runs of a study on a rank other than the first of an MPI job. Only
// the study's own files use it.
#ifndef KESTROM_RUNNER_RANK_RUNS_HPP
#define KESTROM_RUNNER_RANK_RUNS_HPP

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <utility>

#include "pipeline/stop_signals.hpp"
#include "study/run_study.hpp"
#include "study/study_mpi.hpp"

namespace ksrun {

// Where a rank's runs write their files: made here.
std::filesystem::path rank_folder(int rank, std::ostream& err);

// A rank other than the first: asks for runs, runs them here, and sends
// each one's file back. `head`: the run it took without asking, if any.
int serve_runs(const StudyOptions& opt, MpiRanks& ranks, StopSignals& stop,
               const std::filesystem::path& dir, std::optional<std::pair<int64_t, pid_t>> head);

}  // namespace ksrun

#endif
