// Statistics: registered by name, global or local to a module, and
// recorded as the run's rules say (every sample, none, or time buckets).
#ifndef KESTROM_STATISTICS_HPP
#define KESTROM_STATISTICS_HPP

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrom/statistics.hpp"

namespace kestrom {

// What a write touches comes first, in the first two cache lines of a
// statistic aligned to them: a network of many thousands of statistics
// writes to one that is seldom in the cache.
struct alignas(128) Statistic {
  StatSummary s;
  double last_time = 0;
  double area = 0;             // integral of the value over time, from the first sample
  double bucket_width = 0;     // > 0: kBuckets
  uint32_t id = 0;             // registration order
  bool record_samples = true;  // every sample; false for kNone and kBuckets
  bool records = true;         // record_samples or buckets: a write goes past the summary
  bool kept = false;           // on the list of statistics that keep samples or finished buckets
  bool global = true;
  uint32_t tallied = 0;  // the last batch whose tallies it is in
  // Past the warm-up: its samples are its count since (warm_write).
  bool rebased = false;
  int module = -1;
  double first_time = 0;
  // The warm-up's: a counter by its kind, or by its samples so far (each
  // the one before plus one, from 0 or 1); its last value before the end of
  // the warm-up; whether the first sample after it is still to come.
  bool counter = false;
  bool counting = true;
  bool settling = false;
  uint64_t warm_samples = 0;
  double offset = 0;
  std::string name;
  std::vector<Sample> samples;
  std::vector<Bucket> buckets;  // the last one is still filling
  // The summary; samples and buckets are Statistics::write's.
  void summarise(double now, double value) {
    if (__builtin_expect(s.count != 0, 1)) {
      area += s.last * (now - last_time);
      if (value < s.min) s.min = value;
      if (value > s.max) s.max = value;
    } else {
      s.min = s.max = value;
      first_time = now;
    }
    ++s.count;
    s.sum += value;
    s.sum_squares += value * value;
    s.last = value;
    last_time = now;
  }
  void add_to_bucket(double now, double value);
  StatSummary finished(double end_time, double duration) const;
  Recording recording() const;
};

}  // namespace kestrom

struct KsStatistic : kestrom::Statistic {};

namespace kestrom {

class Statistics {
 public:
  // The statistic of that name (local to `module` when not global),
  // registered on first use as the rules for its name say; `meta` goes to
  // the sink with it.
  KsStatistic& find_or_add(const std::string& name, bool global, int module,
                           const StatMeta& meta = {});
  // The statistic of that name, or null.
  KsStatistic* find(const std::string& name, bool global, int module) const;

  // Rules apply to statistics registered after they are set.
  void set_rule(const std::string& name, Recording r) { rules_[name] = r; }
  void set_record_samples(bool on) { record_samples_ = on; }

  const std::deque<KsStatistic>& all() const { return store_; }

  // A sink takes the samples of all statistics in batches of `batch`;
  // `names` gives a local statistic's module name.
  void set_sink(StatSink* sink, size_t batch) {
    sink_ = sink;
    batch_ = std::max<size_t>(batch, 1);
    if (sink) log_.reserve(batch_);
  }
  void set_module_names(std::function<std::string(int)> names) { module_name_ = std::move(names); }
  // Every write goes through here. With a sink, samples go into one log
  // for all statistics, handed over when it is full: no work per statistic
  // but for the buckets. Without, each statistic keeps its own for stats().
  // With recording off only the summary is updated here: the samples and
  // buckets go out of line, so that this path saves no registers.
  void write(KsStatistic& st, double now, double value) {
    if (__builtin_expect(now < warmup_ || st.rebased, 0)) return warm_write(st, now, value);
    st.summarise(now, value);
    if (st.records) record(st, now, value);
  }
  // Samples before `t` reach no summary, bucket or log; a counter's
  // samples after it are its count since. Set before the run starts.
  void set_warmup(double t) { warmup_ = t; }
  double warmup() const { return warmup_; }
  // The log to the sink; every sample before `now` is in it.
  void hand_over(double now);
  void flush(double now) {
    if (sink_ != nullptr && !log_.empty()) hand_over(now);
  }
  // Drops the samples and the finished buckets kept so far.
  void discard_recorded();

 private:
  [[gnu::noinline]] void record(KsStatistic& st, double now, double value);
  [[gnu::noinline]] void warm_write(KsStatistic& st, double now, double value);
  void bucket(KsStatistic& st, double now, double value);
  void keep(KsStatistic& st) {
    if (!st.kept) {
      st.kept = true;
      kept_.push_back(&st);
    }
  }

  Recording recording_for(const std::string& name) const;

  std::deque<KsStatistic> store_;  // stable addresses: handles point here
  std::unordered_map<std::string, KsStatistic*> global_;
  std::map<std::pair<int, std::string>, KsStatistic*> local_;
  std::map<std::string, Recording> rules_;  // by statistic name; "*" the default
  bool record_samples_ = true;
  double warmup_ = 0;
  StatSink* sink_ = nullptr;
  size_t batch_ = SIZE_MAX;
  std::vector<StatRecord> log_;         // with a sink: samples not handed over yet
  uint32_t batch_no_ = 1;               // of the batch being filled
  std::vector<KsStatistic*> in_batch_;  // with samples in it
  std::vector<StatTally> tallies_;
  std::vector<KsStatistic*> kept_;  // without: those that keep samples or buckets
  std::function<std::string(int)> module_name_;
};

}  // namespace kestrom

#endif  // KESTROM_STATISTICS_HPP
