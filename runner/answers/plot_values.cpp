/*
 * Does the arithmetic behind the curves: samples to buckets over time, or to weighted values for a
 * histogram or distribution. Buckets and bins are numbered by the floor of position over width, so
 * each includes its lower edge and not its upper. In held_times' result, and in what bin_values
 * and distribution take, a Point's t is a value and its v a weight. The functions share no state,
 * but those for states and counters rely on samples being in time order.
 */
#include "answers/plot_values.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "results/histogram.hpp"

namespace ksrun {

// Times must not be negative, which samples_of sees to, as output starts at bucket 0. With width
// 2, a 6 at 1 s and a 4 at 5 s give 3, 0 and 2 at 0, 2 and 4 s, then 2 again at 6 s to close the
// last step.
std::vector<Point> rate_buckets(const std::vector<Point>& samples, double width) {
  std::map<int64_t, double> acc;
  for (const Point& p : samples) acc[static_cast<int64_t>(std::floor(p.t / width))] += p.v;
  std::vector<Point> out;
  if (acc.empty()) return out;
  int64_t last = acc.rbegin()->first;
  for (int64_t k = 0; k <= last; ++k) {
    auto it = acc.find(k);
    out.push_back({static_cast<double>(k) * width, it == acc.end() ? 0 : it->second / width});
  }
  out.push_back({static_cast<double>(last + 1) * width, out.back().v});
  return out;
}

// Whole numbers that never fall and rise at least once: 0, 1, 1, 2 passes, 5, 5, 5 does not. A NaN
// fails the first test.
bool looks_like_counter(const std::vector<Point>& pts) {
  bool changes = false;
  for (size_t i = 0; i < pts.size(); ++i) {
    if (pts[i].v != std::floor(pts[i].v)) return false;
    if (i > 0 && pts[i].v < pts[i - 1].v) return false;
    if (i > 0 && pts[i].v != pts[i - 1].v) changes = true;
  }
  return changes;
}

std::vector<Point> held_times(const std::vector<Point>& samples, double end) {
  std::vector<Point> out;  // t: the value, v: its weight
  for (size_t i = 0; i < samples.size(); ++i) {
    // Each value holds until the next sample, the last until the end: 3 at 0 s and 5 at 4 s in a
    // run of 10 s weigh 4 and 6. The max keeps the last weight from being negative.
    double until = i + 1 < samples.size() ? samples[i + 1].t : std::max(end, samples[i].t);
    out.push_back({samples[i].v, until - samples[i].t});
  }
  return out;
}

Bins bin_values(const std::vector<Point>& weighted, const std::vector<HistogramBin>& stored) {
  Bins b;
  double stored_width = stored.size() >= 2 ? stored[1].lower_edge - stored[0].lower_edge : 0;
  if (stored_width > 0 && std::isfinite(stored_width)) {
    b.width = stored_width;
  } else {
    Histogram h;
    for (const Point& p : weighted) h.add(p.t);
    b.width = h.width();
  }
  for (const Point& p : weighted) {
    // Infinities and NaN are left out, since converting them to an integer is undefined.
    if (std::isfinite(p.t)) b.at[static_cast<int64_t>(std::floor(p.t / b.width))] += p.v;
  }
  return b;
}

std::vector<Point> distribution(std::vector<Point> weighted) {
  // NaN has to go before the sort, whose comparison would not be a valid order with it.
  std::erase_if(weighted, [](const Point& p) { return !std::isfinite(p.t); });
  std::stable_sort(weighted.begin(), weighted.end(),
                   [](const Point& a, const Point& b) { return a.t < b.t; });
  double total = 0;
  for (const Point& p : weighted) total += p.v;
  std::vector<Point> out;
  if (weighted.empty() || !(total > 0)) return out;
  // Starts the curve at 0, so that the first value shows as a rise.
  out.push_back({weighted.front().t, 0});
  double sum = 0;
  for (size_t i = 0; i < weighted.size(); ++i) {
    sum += weighted[i].v;
    // Equal values make one step, written at the last of them: 1, 2, 2, 5 with weight 1 give 0.25
    // at 1, 0.75 at 2 and 1 at 5.
    if (i + 1 < weighted.size() && weighted[i + 1].t == weighted[i].t) continue;
    out.push_back({weighted[i].t, sum / total});
  }
  return out;
}

// Cuts each holding time at the bucket edges and averages over the time covered, not the full
// width. With width 10 and end 20, a 2 from 5 s and a 4 from 15 s give 10/5 = 2 in the first
// bucket and (10 + 20)/10 = 3 in the second.
std::vector<Point> state_buckets(const std::vector<Point>& samples, double width, double end) {
  std::map<int64_t, std::pair<double, double>> acc;  // by bucket: area, time covered
  for (size_t i = 0; i < samples.size(); ++i) {
    double a = samples[i].t;
    double b = i + 1 < samples.size() ? samples[i + 1].t : end;
    auto k = static_cast<int64_t>(std::floor(a / width));
    while (a < b) {
      double bucket_end = static_cast<double>(k + 1) * width;
      if (bucket_end <= a) {  // a lies on the edge, rounded into the bucket before
        ++k;
        continue;
      }
      double e = std::min(b, bucket_end);
      // An entry is made only for a stretch longer than 0, so the division by covered time below
      // is never by 0.
      auto& c = acc[k];
      c.first += samples[i].v * (e - a);
      c.second += e - a;
      a = e;
      ++k;
    }
  }
  std::vector<Point> out;
  if (acc.empty()) {
    // Every sample at the end: the last value, for its bucket.
    if (samples.empty()) return out;
    double k = std::floor(samples.back().t / width);
    return {{k * width, samples.back().v}, {(k + 1) * width, samples.back().v}};
  }
  for (const auto& [k, c] : acc)
    out.push_back({static_cast<double>(k) * width, c.first / c.second});
  out.push_back({static_cast<double>(acc.rbegin()->first + 1) * width, out.back().v});
  return out;
}

std::vector<Point> event_buckets(const std::vector<Point>& samples, double width) {
  std::map<int64_t, std::pair<double, int64_t>> acc;
  for (const Point& p : samples) {
    auto& a = acc[static_cast<int64_t>(std::floor(p.t / width))];
    a.first += p.v;
    ++a.second;
  }
  std::vector<Point> out;
  if (acc.empty()) return out;
  // Runs from the first bucket with samples to the last. A bucket without any has no mean, so it
  // gets NaN, which is drawn as a gap, and not a misleading 0.
  for (int64_t k = acc.begin()->first; k <= acc.rbegin()->first; ++k) {
    auto it = acc.find(k);
    double centre = (static_cast<double>(k) + 0.5) * width;
    out.push_back({centre, it == acc.end()
                               ? std::numeric_limits<double>::quiet_NaN()
                               : it->second.first / static_cast<double>(it->second.second)});
  }
  return out;
}

}  // namespace ksrun
