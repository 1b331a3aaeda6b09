// `kestrom run`: loads a scenario (or the embedded default network), runs
// it with a live status line, writes the result file and prints the end
// summary. Returns the exit code, which is the run's Outcome.
#ifndef KESTROM_RUNNER_RUN_HPP
#define KESTROM_RUNNER_RUN_HPP

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pipeline/run_options.hpp"

namespace ksrun {

int run_command(const RunOptions& opt, std::ostream& out, std::ostream& err);

// `kestrom check`: load, check and build as a run does, then start the
// processes at time 0 (where the models read their attributes and data
// files) and go no further. Prints what was checked on `out`, or the
// problems on `err`; writes no result file. Returns 0 or 2.
int check_command(const RunOptions& opt, std::ostream& out, std::ostream& err);

}  // namespace ksrun

#endif
