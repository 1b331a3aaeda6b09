// Statistics and their C entry points.
#include "statistics/statistics.hpp"

#include <algorithm>
#include <cmath>

namespace kestrom {

// Registers statistics, folds samples into their summaries and passes the samples on. A write past
// the warm-up updates the summary first, then record sends the sample to the shared log when a
// sink is set, or to the statistic's own vector, while bucketed statistics fold it into the bucket
// that covers its time. A full log goes out through hand_over with one tally per statistic in it.
// Statistics that keep data are listed in kept_, which discard_recorded walks.
void Statistic::add_to_bucket(double now, double value) {
  double start = std::floor(now / bucket_width) * bucket_width;
  if (buckets.empty() || buckets.back().start != start) {
    buckets.push_back(Bucket{start, 0, 0, value, value, value});
  }
  Bucket& b = buckets.back();
  ++b.count;
  b.sum += value;
  b.min = std::min(b.min, value);
  b.max = std::max(b.max, value);
  b.last = value;
}

// Works on a copy, so it can be called while the statistic is still being written. The last value
// is held up to end_time: 2 at time 0 and 4 at time 1, ended at 4, give 2 * 1 + 4 * 3 = 14 over 4,
// an average of 3.5. With no time span the average is the last value.
StatSummary Statistic::finished(double end_time, double duration) const {
  StatSummary out = s;
  if (s.count == 0) return out;
  out.mean = s.sum / static_cast<double>(s.count);
  double span = end_time - first_time;
  double a = area + s.last * (end_time - last_time);
  out.time_average = span > 0 ? a / span : s.last;
  out.sum_per_second = duration > 0 ? s.sum / duration : 0;
  return out;
}

Recording Statistic::recording() const {
  if (bucket_width > 0) return Recording{Recording::kBuckets, bucket_width};
  return Recording{record_samples ? Recording::kAll : Recording::kNone, 0};
}

// The rule for the exact name wins, then the "*" rule, and only with neither does the
// record_samples_ switch decide.
Recording Statistics::recording_for(const std::string& name) const {
  auto it = rules_.find(name);
  if (it == rules_.end()) it = rules_.find("*");
  if (it != rules_.end()) return it->second;
  return Recording{record_samples_ ? Recording::kAll : Recording::kNone, 0};
}

KsStatistic* Statistics::find(const std::string& name, bool global, int module) const {
  if (global) {
    auto it = global_.find(name);
    return it == global_.end() ? nullptr : it->second;
  }
  auto it = local_.find({module, name});
  return it == local_.end() ? nullptr : it->second;
}

// An existing statistic is returned as it was registered: a later call's meta and later rules
// change nothing in it.
KsStatistic& Statistics::find_or_add(const std::string& name, bool global, int module,
                                     const StatMeta& meta) {
  if (KsStatistic* found = find(name, global, module)) return *found;
  KsStatistic& st = store_.emplace_back();
  st.id = static_cast<uint32_t>(store_.size() - 1);
  st.name = name;
  st.global = global;
  st.module = global ? -1 : module;
  st.counter = meta.kind == StatKind::kCounter;
  Recording r = recording_for(name);
  st.record_samples = r.mode == Recording::kAll;
  st.bucket_width = r.mode == Recording::kBuckets ? r.bucket_width : 0;
  st.records = st.record_samples || st.bucket_width > 0;
  if (global) {
    global_[name] = &st;
  } else {
    local_[{module, name}] = &st;
  }
  if (sink_ != nullptr) {
    sink_->registered(StatInfo{st.id, st.name, st.global,
                               global || !module_name_ ? std::string() : module_name_(module),
                               st.recording(), meta});
  }
  return st;
}

void Statistics::record(KsStatistic& st, double now, double value) {
  if (st.record_samples) {
    if (__builtin_expect(sink_ != nullptr, 1)) {
      // The batch number marks the statistic as listed, so it enters in_batch_ once per batch
      // without a search.
      if (st.tallied != batch_no_) {
        st.tallied = batch_no_;
        in_batch_.push_back(&st);
      }
      log_.push_back(StatRecord{now, value, st.id});
      if (__builtin_expect(log_.size() >= batch_, 0)) hand_over(now);
    } else {
      keep(st);
      st.samples.push_back(Sample{now, value});
    }
  }
  if (st.bucket_width > 0) bucket(st, now, value);
}

// A warm-up's samples leave only what a counter's count after it needs. A
// statistic that counted by ones up to it, and goes on doing so, is a
// counter as much as one of the kernel's own: models write their counts so.
void Statistics::warm_write(KsStatistic& st, double now, double value) {
  // Samples 0, 1, 2 in the warm-up leave offset 2 and counting true; a first sample of 3 after it
  // confirms the counter and is written as 1, while a 7 clears rebased and is written as 7. A
  // counter by its kind skips that test.
  if (now < warmup_) {
    bool steps = st.warm_samples == 0 ? value == 0 || value == 1 : value == st.offset + 1;
    st.counting = st.counting && steps;
    ++st.warm_samples;
    st.offset = value;
    st.rebased = st.counter || st.counting;
    st.settling = st.rebased && !st.counter;
    return;
  }
  if (st.settling) {
    st.settling = false;
    st.rebased = value == st.offset + 1;
  }
  if (st.rebased) value -= st.offset;
  st.summarise(now, value);
  if (st.records) record(st, now, value);
}

void Statistics::hand_over(double now) {
  // The summaries go with the samples, taken once here, where they are
  // kept as each sample is written.
  tallies_.clear();
  for (const KsStatistic* st : in_batch_) {
    tallies_.push_back(StatTally{st->id, st->s.count, st->s.sum, st->s.sum_squares, st->s.min,
                                 st->s.max, st->first_time, st->last_time});
  }
  in_batch_.clear();
  if (++batch_no_ == 0) {
    // Once in 2^32 batches: no statistic may look tallied already.
    for (KsStatistic& st : store_) st.tallied = 0;
    // 0 is the mark of a statistic that is in no batch yet, so numbering restarts at 1.
    batch_no_ = 1;
  }
  sink_->samples(log_, tallies_, now);
  log_.clear();
  if (log_.capacity() < batch_) log_.reserve(batch_);
}

void Statistics::bucket(KsStatistic& st, double now, double value) {
  st.add_to_bucket(now, value);
  if (st.buckets.size() < 2) return;
  if (sink_ == nullptr) {
    keep(st);
    return;
  }
  // The last bucket stays behind because later samples may still fall into it.
  std::vector<Bucket> finished(st.buckets.begin(), st.buckets.end() - 1);
  st.buckets.erase(st.buckets.begin(), st.buckets.end() - 1);
  sink_->buckets(st.id, std::move(finished));
}

// Only the statistics that keep something: a network of many thousands
// keeps samples of few between two calls.
void Statistics::discard_recorded() {
  for (KsStatistic* st : kept_) {
    st->samples.clear();
    if (st->buckets.size() > 1) st->buckets.erase(st->buckets.begin(), st->buckets.end() - 1);
    // Must be reset together with kept_, or keep would not list the statistic again.
    st->kept = false;
  }
  kept_.clear();
}

}  // namespace kestrom
