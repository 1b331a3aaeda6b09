// The answers of a study: its runs grouped by the values of their axes,
// and for each statistic the mean over the replications of a point, with
// a 95% confidence interval (Student t) and the number of replications.
#ifndef KESTROM_RUNNER_STUDY_SUMMARY_HPP
#define KESTROM_RUNNER_STUDY_SUMMARY_HPP

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "answers/estimates.hpp"
#include "answers/study_results.hpp"
#include "results/result_reader.hpp"

namespace ksrun {

// One point of a study: its axis values, and per statistic (in the order
// first seen) the interval of its mean over the point's replications.
struct PointSummary {
  std::string point;
  std::vector<std::pair<std::string, std::string>> axes;
  size_t runs = 0;
  std::vector<std::pair<std::string, MeanInterval>> stats;
};

// The points of the runs, in the order first seen; runs without axis
// values (a study of repetitions alone) make the point kNoAxes. Only runs
// that succeeded count; a run that recorded nothing for a statistic does
// not count towards it.
extern const char* const kNoAxes;
// Each replication's value of a statistic is its `field`, or by its kind.
std::vector<PointSummary> summarise_points(const std::vector<RunResult>& runs,
                                           std::optional<StatField> field = std::nullopt);

// "runs: 8: 3 success, 5 write error; --resume runs 5 of them again (...)":
// how many runs of each outcome, and how many a resumed study runs again.
std::string outcome_counts(const std::vector<RunResult>& runs);

// Prints, when the file holds several runs (a study), one table per point
// of the study. False for a file of one run.
bool print_study_summary(ResultReader& reader, std::ostream& out,
                         std::optional<StatField> field = std::nullopt);

}  // namespace ksrun

#endif
