// Cost of one draw through a distribution handle of the support kit,
// against the bare generator behind every draw (a 64-bit Mersenne Twister
// turned into a double in [0, 1)) and against the kernel's own calls.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "kestrom.h"
#include "kestrom/simulation.hpp"
#include "ksm_dist_support.h"

namespace {

struct Kit {
  decltype(&ksm_dist_load_from_string) load = nullptr;
  decltype(&ksm_dist_outcome) outcome = nullptr;
  decltype(&ksm_dist_positive_outcome) positive = nullptr;
};

// A started simulation with the model library loaded, and the kit's calls.
struct Bench {
  std::ostringstream console;
  kestrom::Simulation sim;
  Kit kit;

  Bench() {
    std::string lib = std::string(KS_BENCH_LIB_DIR) + "/libgprs_models.so";
    sim.set_console(&console);
    sim.add_model_dir(KS_BENCH_DATA_DIR);
    sim.load_library(lib);
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) std::abort();
    kit.load = reinterpret_cast<decltype(kit.load)>(dlsym(h, "ksm_dist_load_from_string"));
    kit.outcome = reinterpret_cast<decltype(kit.outcome)>(dlsym(h, "ksm_dist_outcome"));
    kit.positive = reinterpret_cast<decltype(kit.positive)>(dlsym(h, "ksm_dist_positive_outcome"));
    dlclose(h);
    sim.start(1);
  }
  ~Bench() { sim.finish(); }
};

void BM_BareGenerator(benchmark::State& state) {
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    double u = static_cast<double>(rng() >> 11) * 0x1.0p-53;
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_BareGenerator);

void BM_KernelUniform(benchmark::State& state) {
  Bench b;
  for (auto _ : state) benchmark::DoNotOptimize(prim_dist_uniform(1.0));
}
BENCHMARK(BM_KernelUniform);

void BM_KernelOutcome(benchmark::State& state) {
  Bench b;
  Distribution* d = prim_dist_load("uniform", 0, 1);
  for (auto _ : state) benchmark::DoNotOptimize(prim_dist_outcome(d));
  prim_dist_unload(d);
}
BENCHMARK(BM_KernelOutcome);

// A handle served by a kernel object, by the kit's own sampler, or by a
// scripted file.
void BM_HandleOutcome(benchmark::State& state, const char* text) {
  Bench b;
  KsmT_Dist_Handle h = b.kit.load(text);
  for (auto _ : state) benchmark::DoNotOptimize(b.kit.outcome(h));
}
BENCHMARK_CAPTURE(BM_HandleOutcome, uniform, "uniform (0, 1)");
BENCHMARK_CAPTURE(BM_HandleOutcome, exponential, "exponential (1)");
BENCHMARK_CAPTURE(BM_HandleOutcome, ksm_pareto, "ksm_pareto (1, 2)");
BENCHMARK_CAPTURE(BM_HandleOutcome, scripted, "scripted (values)");

void BM_HandlePositiveOutcome(benchmark::State& state) {
  Bench b;
  KsmT_Dist_Handle h = b.kit.load("exponential (1)");
  for (auto _ : state) benchmark::DoNotOptimize(b.kit.positive(h));
}
BENCHMARK(BM_HandlePositiveOutcome);

}  // namespace

BENCHMARK_MAIN();
