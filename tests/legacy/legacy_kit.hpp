// Set-up for the tests of the older-generation model library: its support
// kit reached by name, as the kernel reaches models, and small simulations
// in the older kernel in which the tests call it.
#ifndef KS_TESTS_LEGACY_KIT_HPP
#define KS_TESTS_LEGACY_KIT_HPP

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "kept_library.hpp"
#include "kestrom/simulation.hpp"
#include "ksm_dist_support.h"

namespace kslegacy {

inline std::string models_lib() {
  return std::string(KS_TEST_LIB_DIR) + "/libgprs_models_legacy.so";
}
inline std::string data_dir() {
  return std::string(KS_SOURCE_DIR) + "/tests/legacy/data";
}

inline void* models_handle() {
  return kstest::kept_library(models_lib());
}

template <class Fn>
Fn bound(const char* name) {
  return kstest::bound_in<Fn>(models_lib(), name);
}

#define KSM_FN(fn) decltype(&::fn) fn = bound<decltype(&::fn)>(#fn)
struct Kit {
  KSM_FN(ksm_dist_load_from_string);
  KSM_FN(ksm_dist_scaled_load_from_string);
  KSM_FN(ksm_dist_load_from_file);
  KSM_FN(ksm_dist_load);
  KSM_FN(ksm_dist_list_order);
  KSM_FN(ksm_dist_destroy);
  KSM_FN(ksm_dist_outcome);
  KSM_FN(ksm_dist_positive_outcome);
  KSM_FN(ksm_dist_nonnegative_outcome);
  KSM_FN(ksm_dist_mean_compute);
  KSM_FN(ksm_dist_variance_compute);
};
#undef KSM_FN

inline const Kit& kit() {
  static const Kit k;
  return k;
}

// Uniform draws chosen by the test, then `fill`; `calls` counts every draw.
struct Uniforms {
  std::vector<double> values;
  double fill = 0.5;
  size_t calls = 0;
  double next() {
    double u = calls < values.size() ? values[calls] : fill;
    ++calls;
    return u;
  }
};

// A started simulation in the older kernel with the legacy library loaded
// and the test data on the model dirs.
struct KitRun {
  std::ostringstream console;
  std::unique_ptr<kestrom::Simulation> sim;
  Uniforms uniforms;

  KitRun() {
    kit();
    sim = std::make_unique<kestrom::Simulation>();
    sim->set_console(&console);
    sim->add_model_dir(data_dir());
    sim->load_library(models_lib());
  }

  void start() { sim->start(1000); }

  void inject(std::vector<double> values, double fill = 0.5) {
    uniforms = Uniforms{std::move(values), fill, 0};
    sim->set_uniform_source([this] { return uniforms.next(); });
  }

  kestrom::RunReport finish() { return sim->finish(); }
};

// The lines a model passed to prim_sim_end, as the run report holds them.
inline std::vector<std::string> end_lines(const kestrom::RunReport& r) {
  std::vector<std::string> out;
  bool after_head = false;
  for (const std::string& m : r.messages) {
    if (m.rfind("simulation ended by a model", 0) == 0) {
      after_head = true;
      out.clear();
    } else if (after_head && m.rfind("  ", 0) == 0) {
      out.push_back(m.substr(2));
    }
  }
  return out;
}

// `lines` as consecutive console lines, indented as the kernel shows them.
inline bool console_has(const std::ostringstream& console, const std::vector<std::string>& lines) {
  std::string block = "\n";
  for (const std::string& l : lines) block += "  " + l + "\n";
  return console.str().find(block) != std::string::npos;
}

inline int refs(KsmT_Dist_Handle h) {
  return h->dist_info.dist_params.num_references;
}
inline double arg0(KsmT_Dist_Handle h) {
  return h->dist_info.dist_params.dist_arg0;
}
inline double arg1(KsmT_Dist_Handle h) {
  return h->dist_info.dist_params.dist_arg1;
}

}  // namespace kslegacy

#endif
