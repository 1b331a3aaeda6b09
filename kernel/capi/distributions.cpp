// The C entry points of distributions: thin shims that find the current run,
// and the stream of the module running, and call into it.
#include <cmath>

#include "core/kernel.hpp"
#include "distributions/distributions.hpp"

using namespace kestrom;

namespace {

// The running module's stream, or the one for draws outside any module.
Draws current_draws() {
  Kernel& k = K();
  const Module* m = k.current_module();
  return m ? Draws{k.dists, static_cast<size_t>(k.cur.module) + 1, m->stream_key}
           : Draws{k.dists, 0, 0};
}

}  // namespace

extern "C" {

Distribution* prim_dist_load(const char* name, double a, double b) {
  Distribution* d = Distributions::make(name, a, b);
  if (d != nullptr) K().dists.add(d);
  return d;
}

double prim_dist_outcome(Distribution* d) {
  if (d == nullptr) {
    K().model_error("prim_dist_outcome: null distribution");
    return 0;
  }
  Draws draws = current_draws();
  return Distributions::outcome(d, draws);
}

double prim_dist_uniform(double limit) {
  return limit * current_draws()();
}

void prim_dist_unload(Distribution* d) {
  if (d == nullptr) return;
  if (K().dists.remove(d)) return;
  K().model_error("prim_dist_unload: distribution unloaded twice or never loaded");
}

}  // extern "C"
