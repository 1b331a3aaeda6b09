// The runs of a result file as a study's answers read them: each run's
// axis values, its random streams, whether it succeeded, and its
// statistics; and the choice of runs by their axis values ("iat=2,lib=x")
// that compare and plot take.
#ifndef KESTROM_RUNNER_STUDY_RESULTS_HPP
#define KESTROM_RUNNER_STUDY_RESULTS_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result_reader.hpp"

namespace ksrun {

struct RunResult {
  int64_t id = 0;
  std::string name;
  std::vector<std::pair<std::string, std::string>> axes;  // by name
  std::string point;                                      // "iat=2, lib=x"; empty outside a study
  int repetition = 0;
  // Runs of one seed and replication draw the same random numbers.
  std::string seed;
  std::string replication;
  int exit_code = 0;
  std::string outcome;
  std::vector<StatRow> stats;

  bool succeeded() const { return exit_code == 0; }
  // The statistic's mean in this run, when it recorded a value.
  std::optional<double> mean(const std::string& label) const;
  const std::string* axis(const std::string& name) const;
};

// "MODULE: NAME", or the name of a global statistic.
std::string stat_label(const StatRow& s);

// Every run of the file, in runId order.
std::vector<RunResult> read_runs(ResultReader& reader);

// Two axis values are one when their texts are, or when both read as the
// same number ("2" and "2.0").
bool same_value(const std::string& a, const std::string& b);

// A choice of runs: AXIS=VALUE, several joined by commas. Throws
// std::invalid_argument for a text of another form.
using AxisFilter = std::vector<std::pair<std::string, std::string>>;
AxisFilter parse_axis_filter(const std::string& text);
bool matches(const RunResult& run, const AxisFilter& filter);

// The names of the axes the runs have, in order of name.
std::vector<std::string> axis_names(const std::vector<RunResult>& runs);

}  // namespace ksrun

#endif
