// The distribution kit's load from a text takes any text: a handle whose
// draws are numbers, or no handle and the run ended by the model.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "kestrom/links.hpp"
#include "kestrom/simulation.hpp"
#include "ksm_dist_support.h"

namespace {

using Load = KsmT_Dist_Handle (*)(const char*);
using Outcome = double (*)(KsmT_Dist_Handle);
using Destroy = void (*)(KsmT_Dist_Handle);

template <class F>
F bound(kestrom::Simulation& sim, const char* name) {
  auto f = reinterpret_cast<F>(kestrom::find_procedure(sim, name));
  if (f == nullptr) std::abort();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Kept loaded across the simulations, one per input, so that each input
  // frees what it made and the leak check stays meaningful.
  if (dlopen(KS_FUZZ_MODELS, RTLD_NOW | RTLD_LOCAL) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::ostringstream console;
  {
    kestrom::Simulation sim;
    sim.set_console(&console);
    sim.add_model_dir(KS_FUZZ_DATA_DIR);
    sim.load_library(KS_FUZZ_MODELS);
    sim.start(1e9);
    if (KsmT_Dist_Handle h = bound<Load>(sim, "ksm_dist_load_from_string")(text.c_str())) {
      for (int i = 0; i < 4; ++i) bound<Outcome>(sim, "ksm_dist_outcome")(h);
      bound<Destroy>(sim, "ksm_dist_destroy")(h);
    }
    sim.finish();
  }
  return 0;
}
