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

#include "results/result_reader.hpp"

namespace ksrun {

// Which of a statistic's values stands for the run: its mean (of a delay),
// its time average (of a state such as a utilisation), its last value (of
// a running count), its sum per second (of a rate), ...
enum class StatField { kMean, kTimeAverage, kLast, kSumPerSecond, kCount, kSum, kMin, kMax };
// The field of that name ("mean", "timeAverage", "last", "sumPerSecond",
// "count", "sum", "min", "max"), as the result files name the columns.
std::optional<StatField> stat_field(const std::string& name);
const char* stat_field_name(StatField f);
// A statistic's value of that field; none for a statistic without samples
// but its count.
std::optional<double> field_value(const StatRow& s, StatField f);
// The field that stands for a statistic when none is asked for, by its
// kind: a counter's last value (the count at the end), a state's time
// average, a rate's sum per second ("/sec" in its name), an event's mean.
// A model's statistic of no kind whose summary is that of a count by ones
// (1, 2, ... n, or from 0) is a counter.
StatField default_field(const StatRow& s);
// The field asked for, or the statistic's own.
inline StatField field_for(const StatRow& s, std::optional<StatField> asked) {
  return asked ? *asked : default_field(s);
}
// "mean, last, sum, sumPerSecond, timeAverage, count, min or max".
std::string stat_field_names();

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
  double warmup = 0;  // seconds its statistics leave out; files before it have none
  std::vector<StatRow> stats;

  bool succeeded() const { return exit_code == 0; }
  // The statistic's value in this run, when it recorded one.
  std::optional<double> value(const std::string& label, StatField f = StatField::kMean) const;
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
