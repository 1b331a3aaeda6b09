// The answers of a study: its runs grouped by the values of their axes,
// and for each statistic the mean over the replications of a point, with
// a 95% confidence interval (Student t) and the number of replications.
#ifndef KESTROM_RUNNER_STUDY_SUMMARY_HPP
#define KESTROM_RUNNER_STUDY_SUMMARY_HPP

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "result_reader.hpp"

namespace ksrun {

// The mean of `values` and the half-width of its 95% confidence interval;
// the half-width is NaN for fewer than two values.
struct MeanInterval {
  double mean = 0;
  double half_width = 0;
  size_t n = 0;
};
MeanInterval mean_interval(const std::vector<double>& values);

// Prints, when the file holds runs with axis values (a study), one table
// per point of the study. False when no run has axis values.
bool print_study_summary(ResultReader& reader, std::ostream& out);

}  // namespace ksrun

#endif
