// How a run ended, as its row in a result file says.
#ifndef KESTROM_RUNNER_RUN_OUTCOME_HPP
#define KESTROM_RUNNER_RUN_OUTCOME_HPP

#include <string>

#include "kestrom/simulation.hpp"

namespace ksrun {

// A run of a study whose process was killed or crashed: its outcome, with
// 128 + the signal as its exit code, as a shell says it.
constexpr const char* kCrashed = "crashed";

// Whether an outcome came from the run's surroundings rather than from the
// run: a write error (a full disk), an interruption, a crash, or no outcome
// at all (the run's process ended before it could record one). Run again,
// such a run may well succeed, so a resumed study runs it again; every
// other outcome is the run's own answer, failures included.
inline bool ended_by_surroundings(const std::string& outcome) {
  return outcome.empty() || outcome == kCrashed ||
         outcome == kestrom::outcome_name(kestrom::Outcome::kInterrupted) ||
         outcome == kestrom::outcome_name(kestrom::Outcome::kWriteError);
}

}  // namespace ksrun

#endif
