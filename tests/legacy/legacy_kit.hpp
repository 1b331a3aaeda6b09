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

#include "kit_run.hpp"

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

// The model library, with the kit bound (and the library kept) first.
inline std::string kit_library() {
  kit();
  return models_lib();
}

using kstest::console_has;
using kstest::end_lines;
using kstest::Uniforms;

// A simulation in the older kernel with the legacy library loaded and the
// test data on the model dirs.
struct KitRun : kstest::KitRunOf {
  KitRun() : KitRunOf(kit_library(), data_dir(), 1) {}
};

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
