// Statistics as readers and sinks see them: samples, buckets, summaries,
// what the kernel knows of each, and the sink that gets them while a run goes.
#ifndef KESTROM_API_STATISTICS_HPP
#define KESTROM_API_STATISTICS_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrom/basics.hpp"

namespace kestrom {

struct Sample {
  double time;
  double value;
};

// Samples collected into fixed time buckets [start, start + width).
struct Bucket {
  double start;
  uint64_t count;
  double sum;
  double min;
  double max;
  double last;
};

// What a statistic keeps besides its summary: every sample, nothing, or
// one bucket per time interval.
struct Recording {
  enum Mode { kAll, kNone, kBuckets } mode = kAll;
  double bucket_width = 0;  // seconds, for kBuckets
};

struct StatSummary {
  uint64_t count = 0;
  double sum = 0;
  double sum_squares = 0;  // for the standard deviation
  double min = 0;
  double max = 0;
  double mean = 0;
  double time_average = 0;
  double last = 0;
  double sum_per_second = 0;
};

struct StatView {
  std::string name;
  bool global = true;
  std::string module;  // empty for a global statistic
  StatSummary summary;
  const std::vector<Sample>* samples = nullptr;
  const std::vector<Bucket>* buckets = nullptr;
  Recording recording;
};

// How a statistic's samples read over time. An event's sample is a value
// at that instant (a delay); a state's holds until the next sample (a
// queue length), so its averages weigh each value by the time it held.
// A counter's holds too, and is the count so far (packets dropped): it
// reads as its last value. A model's statistics say none of these.
enum class StatKind { kUnknown, kEvent, kState, kCounter };

// What the kernel knows of its own statistics, for readers of the results.
struct StatMeta {
  StatKind kind = StatKind::kUnknown;
  std::string description;  // a sentence for a plot's title
  std::string unit;         // of the values: "s", "bits/s", "packets"
};

// What a statistic sink is told of a statistic when it is registered.
struct StatInfo {
  uint32_t id;  // 0, 1, 2 ... in registration order
  std::string name;
  bool global = true;
  std::string module;  // empty for a global statistic
  Recording recording;
  StatMeta meta = {};
};

// One sample of the statistic `stat` (its StatInfo::id), as a sink gets it.
struct StatRecord {
  double time;
  double value;
  uint32_t stat;
};

// A statistic's running summary as of its last sample in a batch: a sink
// that keeps counts and sums need not add the samples up again.
struct StatTally {
  uint32_t stat;
  uint64_t count;
  double sum;
  double sum_squares;
  double min;
  double max;
  double first_time;  // of its first sample
  double last_time;   // of its last
};

// Receives what statistics record while the run goes, on the simulation's
// thread: each statistic once when registered, then the samples of all
// statistics together in batches, and each statistic's finished buckets,
// oldest first.
class StatSink {
 public:
  virtual ~StatSink() = default;
  virtual void registered(const StatInfo& info) = 0;
  // Every sample written since the last batch, in the order written (so
  // by time); every sample before `horizon` has now come. The sink takes
  // what it keeps out of `batch`, by copying or by swapping in a buffer of
  // its own for the kernel to fill next: the kernel clears it afterwards.
  // `tallies`: one for each statistic with samples in the batch, its
  // summary with every sample so far.
  virtual void samples(std::vector<StatRecord>& batch, const std::vector<StatTally>& tallies,
                       double horizon) = 0;
  virtual void buckets(uint32_t id, std::vector<Bucket>&& finished) = 0;
};

}  // namespace kestrom

#endif  // KESTROM_API_STATISTICS_HPP
