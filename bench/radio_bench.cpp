// Cost of one radio transmission to N receivers: the transmission-delay
// stage, and for each receiver the positions, a copy of the packet, the
// closure, propagation-delay and reception stages, its arrival event, the
// statistics and the stream interrupt at the receiving module, which
// destroys it. A satellite 1000 km up sends; the receivers stand on the
// ground below it, all in sight, or half of them on the far side of the
// earth, where the closure blocks them.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "kestrom.h"
#include "kestrom/radio.hpp"

namespace {

struct Bench {
  std::ostringstream console;
  kestrom::Simulation sim;
  kestrom::ObjectId sat;
  double t = 0;

  Bench(int receivers, bool half_blocked) {
    sim.set_console(&console);
    sim.set_record_samples(false);
    sim.load_library(std::string(KS_BENCH_LIB_DIR) + "/libks_test_links.so");
    sim.load_library(std::string(KS_BENCH_LIB_DIR) + "/libgprs_models.so");
    kestrom::ObjectId sat_node = sim.add_node("sat");
    kestrom::set_position(sim, sat_node, {0, 0, 1e6});
    sat = sim.add_module("sat", "tst_link_end", sat_node);
    sim.set_attr(sat, "echo", int64_t{1});  // sends on what it is handed
    kestrom::RadioSpec spec;
    spec.name = "r";
    spec.data_rate = 1e9;
    spec.transmitters = {{sat, 0}};
    for (int i = 0; i < receivers; ++i) {
      const std::string name = "gs" + std::to_string(i);
      kestrom::ObjectId node = sim.add_node(name);
      const bool far = half_blocked && i % 2 == 1;
      kestrom::set_position(sim, node, {0.01 * i, far ? 180.0 : 0.01 * i, 0});
      spec.receivers.push_back({sim.add_module(name, "tst_link_end", node), 0});
    }
    kestrom::add_radio(sim, spec);
    sim.start(1e15);
  }
  ~Bench() { sim.finish(); }

  void transmit() {
    sim.deliver(sat, 0, prim_pk_create(12000), t);
    t += 1;
    sim.advance(t);
  }
};

// range(0): receivers; range(1): 1 when half of them are blocked.
void BM_RadioTransmission(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) b.transmit();
  state.SetItemsProcessed(state.iterations());
  state.counters["receivers"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_RadioTransmission)
    ->ArgNames({"receivers", "half_blocked"})
    ->ArgsProduct({{10, 100}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
