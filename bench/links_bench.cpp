// Cost of passing a packet through a point-to-point link: the four default
// stages, the end-of-transmission and arrival events, the link statistics
// and the stream interrupt at the far end. A module forwards each packet
// delivered to it, over a link or over a plain stream for comparison; the
// module at the far end destroys it.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "kestrom.h"
#include "kestrom/links.hpp"

namespace {

struct Bench {
  std::ostringstream console;
  kestrom::Simulation sim;
  kestrom::ObjectId a;
  double t = 0;

  explicit Bench(bool over_link) {
    sim.set_console(&console);
    sim.set_record_samples(false);
    sim.load_library(std::string(KS_BENCH_LIB_DIR) + "/libks_test_links.so");
    sim.load_library(std::string(KS_BENCH_LIB_DIR) + "/libgprs_models.so");
    a = sim.add_module("a", "tst_link_end", sim.add_node("A"));
    auto b = sim.add_module("b", "tst_link_end", sim.add_node("B"));
    sim.set_attr(a, "echo", int64_t{1});
    if (over_link) {
      kestrom::add_link(
          sim, {.name = "L", .src_module = a, .dst_module = b, .data_rate = 1e9, .delay = 1e-3});
    } else {
      sim.connect(a, 0, b, 0);
    }
    sim.start(1e15);
  }
  ~Bench() { sim.finish(); }

  void send_and_run(int packets) {
    for (int i = 0; i < packets; ++i) sim.deliver(a, 0, prim_pk_create(12000), t);
    t += 1;
    sim.advance(t);
  }
};

// range(0): 1 over a link, 0 over a plain stream; range(1): packets sent
// together, which queue at the link's transmitter.
void BM_ForwardedPacket(benchmark::State& state) {
  Bench b(state.range(0) != 0);
  const int burst = static_cast<int>(state.range(1));
  for (auto _ : state) b.send_and_run(burst);
  state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_ForwardedPacket)->ArgNames({"link", "burst"})->ArgsProduct({{0, 1}, {1, 64}});

}  // namespace

BENCHMARK_MAIN();
