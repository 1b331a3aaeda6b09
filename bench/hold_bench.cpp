// The hold model on the kernel, with the anchors' command line and result
// line, so that bench/hold_compare.sh runs it beside them:
//
//   hold_bench --variant frame|cif [--n N] [--m M] [--warmup W] [--min-time S] [--seed X]
//
// frame: the model hold_proc, through the frame's state-machine executor;
// cif: the model hold_cif, a hand-written entry function on the C
// interface alone. One module; the model prints the RESULT line and ends
// the run when its timed phase is over.
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>

#include "holdbench_common.h"
#include "kestrom/simulation.hpp"

int main(int argc, char** argv) {
  const char* variants = "frame cif";
  hb::Options o = hb::ParseArgs(argc, argv, variants);
  std::string model;
  if (o.variant == "frame") {
    model = "hold_proc";
  } else if (o.variant == "cif") {
    model = "hold_cif";
  } else {
    hb::Usage(argv[0], variants);
  }
  std::ostringstream console;
  kestrom::Simulation sim;
  sim.set_console(&console);
  sim.set_record_samples(false);
  sim.load_library(std::string(KS_BENCH_LIB_DIR) + "/libks_bench_hold.so");
  kestrom::ObjectId m = sim.add_module("hold", model, sim.add_node("node"));
  sim.set_attr(m, "n", int64_t{o.n});
  sim.set_attr(m, "m", int64_t{o.m});
  sim.set_attr(m, "warmup", int64_t{o.warmup});
  sim.set_attr(m, "min time", o.minTime);
  sim.set_attr(m, "seed", static_cast<int64_t>(o.seed));
  kestrom::RunReport r = sim.run(std::numeric_limits<double>::max());
  if (r.outcome != kestrom::Outcome::kEndedByModel) {
    std::fprintf(stderr, "hold_bench: the run ended as \"%s\", not by the model\n%s",
                 kestrom::outcome_name(r.outcome), console.str().c_str());
    return 1;
  }
  if (sim.pending_events() != static_cast<size_t>(o.n)) {
    std::fprintf(stderr, "pending count %zu != N %ld\n", sim.pending_events(), o.n);
    return 1;
  }
  return 0;
}
