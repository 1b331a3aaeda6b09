// Hold model on the kernel's event list against a plain std::priority_queue:
// N events pending; each executed event schedules one more at now + Exp(1).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "core/kernel.hpp"
#include "events/event_list.hpp"

namespace {

// The same exponential increments for both lists, drawn up front so that
// the generator's cost is not part of the measurement.
const std::vector<double>& increments() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(12345);
    std::exponential_distribution<double> exp1(1.0);
    std::vector<double> out(1 << 20);
    for (double& x : out) x = exp1(rng);
    return out;
  }();
  return v;
}

void BM_HoldKernelEventList(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto& inc = increments();
  const size_t mask = inc.size() - 1;
  kestrom::EventList<kestrom::Event> ev;
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) ev.schedule(inc[k++ & mask], kestrom::Event{4, 0, 0, nullptr});
  for (auto _ : state) {
    auto [t, e] = ev.pop();
    ev.schedule(t + inc[k++ & mask], e);
  }
  state.SetItemsProcessed(state.iterations());
}

struct Entry {
  double time;
  uint64_t seq;
  bool operator>(const Entry& o) const { return time > o.time || (time == o.time && seq > o.seq); }
};

void BM_HoldPriorityQueueBaseline(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto& inc = increments();
  const size_t mask = inc.size() - 1;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> pq;
  size_t k = 0;
  uint64_t seq = 0;
  for (size_t i = 0; i < n; ++i) pq.push(Entry{inc[k++ & mask], seq++});
  for (auto _ : state) {
    Entry e = pq.top();
    pq.pop();
    pq.push(Entry{e.time + inc[k++ & mask], seq++});
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_HoldKernelEventList)->Arg(100)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_HoldPriorityQueueBaseline)->Arg(100)->Arg(10000)->Arg(1000000);
