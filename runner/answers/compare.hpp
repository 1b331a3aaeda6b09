// `kestrom compare`: two sets of runs, from two result files or two groups
// of one, statistic by statistic: the difference of the means over their
// replications, its 95% confidence interval, a t-test's p-value, and which
// differences stay significant after Holm's correction for the number of
// statistics compared. Runs on the same random numbers (one seed, the same
// replications on both sides) are compared pair by pair.
#ifndef KESTROM_RUNNER_COMPARE_HPP
#define KESTROM_RUNNER_COMPARE_HPP

#include <ostream>
#include <string>
#include <vector>

#include "answers/estimates.hpp"
#include "answers/study_results.hpp"

namespace ksrun {

struct CompareOptions {
  std::vector<std::string> files;  // one, or two: A then B
  std::string a, b;                // AXIS=VALUE,...: the runs of each side
  double alpha = 0.05;             // family-wise level
  std::string field = "mean";      // the value of each statistic that stands for a run
};

int compare_command(const CompareOptions& opt, std::ostream& out, std::ostream& err);

struct StatComparison {
  std::string label;
  size_t na = 0, nb = 0;  // replications with a value
  double mean_a = 0, mean_b = 0;
  Difference d;  // of B - A
  bool significant = false;
};

struct Comparison {
  bool paired = false;
  std::vector<StatComparison> stats;  // in order of A's statistics, then B's own
  size_t tested = 0;                  // the statistics tested: Holm's m
  size_t exact = 0;                   // those that did not vary, tested by no one
  std::vector<std::string> only_a, only_b;
};

// One side: the runs of a file that the filter (AXIS=VALUE,...) picks,
// all of one point; the failed ones counted, not kept. Throws
// std::invalid_argument naming the file, the side (`letter`, "a" or "b")
// and what is wrong.
struct CompareSide {
  std::string what;  // "FILE, FILTER", for the header
  std::vector<RunResult> runs;
  size_t failed = 0;
};
CompareSide compare_side(const std::string& file, const std::string& filter_text,
                         const char* letter);

// Whether the runs of the two sides draw the same random numbers pairwise:
// one seed, each side's replications distinct, and the same on both sides.
bool on_common_random_numbers(const std::vector<RunResult>& a, const std::vector<RunResult>& b);

// Compares the runs (all of them: the caller leaves out the failed ones).
// A statistic that varies in no run on either side (a constant, or a
// difference within pairs that never changes) is no hypothesis to test: it
// does not count in Holm's m, and it is significant when it differs at all.
Comparison compare_runs(const std::vector<RunResult>& a, const std::vector<RunResult>& b,
                        double alpha, StatField field = StatField::kMean);

}  // namespace ksrun

#endif
