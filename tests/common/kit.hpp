// Set-up for the support-kit and packet-source tests, for either kernel
// generation. The suite in tests/std is built once per generation: against
// the current kernel and `gprs_models`, and (with KS_LEGACY) against the
// older kernel and `gprs_models_legacy`. Where the two kits differ, a case
// says what each generation does, through `per_generation` or `kLegacy`.
//
// The kit lives in the model library; tests reach its operations by name,
// as the kernel reaches models, and call them while a simulation is set up.
#ifndef KS_TESTS_KIT_HPP
#define KS_TESTS_KIT_HPP

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fixture.hpp"
#include "generation.hpp"
#include "kept_library.hpp"
#include "kestrom/simulation.hpp"
#include "kit_run.hpp"
#include "ksm_dist_support.h"
#if !(defined(KS_LEGACY) && KS_LEGACY)
#include "ksm_string_support.h"
#endif

namespace kstest {

inline std::string models_lib() {
  return generation_lib("gprs_models");
}
// The scripted distribution files of the kit tests.
inline std::string std_data_dir() {
  return std::string(KS_SOURCE_DIR) + "/tests/std/data";
}
// The tst_fsm library of this generation.
inline std::string fsm_lib() {
  return lib_path(kLegacy ? "ks_test_legacy" : "ks_test_plain");
}

inline void* models_handle() {
  return kstest::kept_library(models_lib());
}

template <class Fn>
Fn bound(const char* name) {
  return kstest::bound_in<Fn>(models_lib(), name);
}

// The kit's exported operations, bound by name from the model library; the
// older kit has no string kit and fewer distribution operations.
#define KSM_FN(fn) decltype(&::fn) fn = bound<decltype(&::fn)>(#fn)
struct Kit {
#if defined(KS_LEGACY) && KS_LEGACY
  KSM_FN(ksm_dist_list_order);
#else
  KSM_FN(ksm_string_leading_and_trailing_spaces_remove);
  KSM_FN(ksm_string_white_space_trim);
  KSM_FN(ksm_string_shorten);
  KSM_FN(ksm_string_char_count);
  KSM_FN(ksm_string_compare);
  KSM_FN(ksm_string_compare_proc);
  KSM_FN(ksm_string_to_int);
  KSM_FN(ksm_string_to_double_unlocalize);
  KSM_FN(ksm_string_prune);
  KSM_FN(ksm_string_reverse_hex_from_uint32);
  KSM_FN(ksm_string_reverse_hex_from_int32);
  KSM_FN(ksm_string_reverse_hex_from_uint64);
  KSM_FN(ksm_string_reverse_hex_from_int64);
  KSM_FN(ksm_dist_name_get);
  KSM_FN(ksm_dist_first_arg);
  KSM_FN(ksm_dist_second_arg);
  KSM_FN(ksm_dist_positive_outcome_with_error_msg);
  KSM_FN(ksm_dist_nonnegative_outcome_with_error_msg);
  KSM_FN(ksm_dist_max_value_compute);
#endif
  KSM_FN(ksm_dist_load_from_string);
  KSM_FN(ksm_dist_scaled_load_from_string);
  KSM_FN(ksm_dist_parameters_get);
  KSM_FN(ksm_dist_load_from_file);
  KSM_FN(ksm_dist_load);
  KSM_FN(ksm_dist_destroy);
  KSM_FN(ksm_dist_scripted_file_outcome);
  KSM_FN(ksm_dist_outcome);
  KSM_FN(ksm_dist_positive_outcome);
  KSM_FN(ksm_dist_nonnegative_outcome);
  KSM_FN(ksm_dist_mean_compute);
  KSM_FN(ksm_dist_variance_compute);
  KSM_FN(ksm_dist_pareto_outcome);
  KSM_FN(ksm_dist_smoothed_pareto_outcome);
  KSM_FN(ksm_dist_smoothed_pareto_first_outcome);
  KSM_FN(ksm_dist_exponential_outcome);
  KSM_FN(ksm_dist_normal_box_mueller_outcome);
  KSM_FN(ksm_dist_lognormal_parameters_get);
  KSM_FN(ksm_dist_lognormal_from_normal_outcome);
};
#undef KSM_FN

inline const Kit& kit() {
  static const Kit k;
  return k;
}

// A handle's name and arguments: the current kit answers through its
// accessors, the older one has none and is read in the handle.
#if defined(KS_LEGACY) && KS_LEGACY
inline const char* name_of(KsmT_Dist_Handle h) {
  return h->dist_name;
}
inline double arg0(KsmT_Dist_Handle h) {
  return h->dist_info.dist_params.dist_arg0;
}
inline double arg1(KsmT_Dist_Handle h) {
  return h->dist_info.dist_params.dist_arg1;
}
#else
inline const char* name_of(KsmT_Dist_Handle h) {
  return kit().ksm_dist_name_get(h);
}
inline double arg0(KsmT_Dist_Handle h) {
  return kit().ksm_dist_first_arg(h);
}
inline double arg1(KsmT_Dist_Handle h) {
  return kit().ksm_dist_second_arg(h);
}
#endif
inline int refs(KsmT_Dist_Handle h) {
  return h->dist_info.dist_params.num_references;
}

// The model library, with the kit bound (and the library kept) first.
inline std::string kit_library() {
  kit();
  return models_lib();
}

// A simulation with the model library loaded and the test data directory
// on the model dirs, in which tests call the kit directly.
struct KitRun : KitRunOf {
  explicit KitRun(uint64_t seed = 1) : KitRunOf(kit_library(), std_data_dir(), seed) {}
};

}  // namespace kstest

#endif
