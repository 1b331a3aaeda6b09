// A statistic's samples reduced to the points of a curve: means per
// bucket of time, rates, the time each value held, bins and the empirical
// distribution.
#ifndef KESTROM_RUNNER_PLOT_VALUES_HPP
#define KESTROM_RUNNER_PLOT_VALUES_HPP

#include <cstdint>
#include <map>
#include <vector>

#include "results/result_reader.hpp"

namespace ksrun {

struct Point {
  double t, v;
};

// Means per bucket [k·width, (k+1)·width). A state's value holds from its
// sample to the next (the last to `end`): a bucket gets the mean of what
// it held over the part of it after the first sample, the value in force
// at its start carried in; each point is at its bucket's start, one more
// closing the last. An event's bucket gets the plain mean of its samples,
// at the bucket's centre; an empty one between them gets NaN, a gap.
std::vector<Point> state_buckets(const std::vector<Point>& samples, double width, double end);
std::vector<Point> event_buckets(const std::vector<Point>& samples, double width);

// Sums of the samples per bucket over its width, every bucket from 0 to
// the last, empty ones as 0.
std::vector<Point> rate_buckets(const std::vector<Point>& samples, double width);

// Whole numbers that never fall, taking more than one value: a running
// count, which holds between its samples.
bool looks_like_counter(const std::vector<Point>& pts);

// Each value with the time it held: to the next sample, the last to `end`.
std::vector<Point> held_times(const std::vector<Point>& samples, double end);

// Bins of one width: their lower edges and what each holds.
struct Bins {
  double width = 1;
  std::map<int64_t, double> at;  // by index: lower edge index·width
};

// The store's bins where the statistic has some, else bins picked for
// these values (each a value and its weight); each value adds its weight.
Bins bin_values(const std::vector<Point>& weighted, const std::vector<HistogramBin>& stored);

// The empirical distribution: at each value, the share of the weight at
// or below it, from a first point at 0.
std::vector<Point> distribution(std::vector<Point> weighted);

}  // namespace ksrun

#endif
