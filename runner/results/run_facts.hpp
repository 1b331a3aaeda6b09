// The facts of one run in its result file: what it was asked to be (its
// row in `run`, its attributes and iteration variables) and how it ended
// (the rest of its row, and the run's own scalars).
#ifndef KESTROM_RUNNER_RUN_FACTS_HPP
#define KESTROM_RUNNER_RUN_FACTS_HPP

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ksrun {

class Database;
class RowWriter;

struct RunInfo {
  std::string run_name;
  std::string scenario;
  uint64_t seed = 0;
  double duration = 0;
  double warmup = 0;  // seconds before which no sample was taken
  std::string version;
  std::string library;
  std::string started_at;  // UTC, ISO 8601
  // A run of a study: the values of its axes, and its repetition.
  std::vector<std::pair<std::string, std::string>> itervars;
  int repetition = 0;
  uint64_t replication = 0;  // of its random streams
  size_t run_number = 0;     // its index in the study
};

struct RunEnd {
  std::string ended_at;
  double wall_seconds = 0;
  double sim_time = 0;
  uint64_t events = 0;
  uint64_t fingerprint = 0;
  std::string outcome;
  int exit_code = 0;
};

// The exponent of 10 that the raw times of a run count in: picoseconds,
// unless the run is too long for them in 63 bits.
int simtime_exp(double duration);

// Adds the run's row, iteration variables and attributes, inside the
// caller's transaction; its runId. A second run of one name in the file is
// named "NAME-RUNID".
int64_t add_run(Database& db, const RunInfo& info, int time_exp);

// The end of the run: the rest of its row, and its own facts as scalars
// under the module "_run_".
void end_run(RowWriter& rows, const RunEnd& e);

}  // namespace ksrun

#endif
