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

#include "kestrom/simulation.hpp"

namespace kestrom {

struct Statistic {
  uint32_t id = 0;  // registration order
  std::string name;
  bool global = true;
  int module = -1;
  bool record_samples = true;  // every sample; false for kNone and kBuckets
  double bucket_width = 0;     // > 0: kBuckets
  StatSummary s;
  std::vector<Sample> samples;
  std::vector<Bucket> buckets;  // the last one is still filling
  double first_time = 0;
  double last_time = 0;
  double area = 0;  // integral of the value over time, from the first sample
  // The summary inline; samples and buckets out of line, as most
  // statistics keep neither.
  void write(double now, double value) {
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
    if (record_samples || bucket_width > 0) record(now, value);
  }
  void record(double now, double value);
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

  // A sink takes the samples in chunks; `names` gives a local statistic's
  // module name.
  void set_sink(StatSink* sink, size_t chunk) {
    sink_ = sink;
    chunk_ = sink ? std::max<size_t>(chunk, 1) : SIZE_MAX;
  }
  void set_module_names(std::function<std::string(int)> names) { module_name_ = std::move(names); }
  // Every write goes through here: a full chunk, or a finished bucket,
  // goes to the sink.
  void write(KsStatistic& st, double now, double value) {
    st.write(now, value);
    if (__builtin_expect(sink_ != nullptr, 0) &&
        (st.samples.size() >= chunk_ || st.buckets.size() > 1)) {
      hand_over(st);
    }
  }
  void hand_over(KsStatistic& st);
  void flush();
  // Drops the samples and the finished buckets kept so far.
  void discard_recorded();

 private:
  Recording recording_for(const std::string& name) const;

  std::deque<KsStatistic> store_;  // stable addresses: handles point here
  std::unordered_map<std::string, KsStatistic*> global_;
  std::map<std::pair<int, std::string>, KsStatistic*> local_;
  std::map<std::string, Recording> rules_;  // by statistic name; "*" the default
  bool record_samples_ = true;
  StatSink* sink_ = nullptr;
  size_t chunk_ = SIZE_MAX;
  std::function<std::string(int)> module_name_;
};

}  // namespace kestrom

#endif  // KESTROM_STATISTICS_HPP
