// Distribution kit: handles, loading, outcomes, moments and samplers.
#include "ksm_dist_support.h"
#include "ks_calls.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ks_frame.hpp"
#if !KS_LEGACY
#include "ksm_string_support.h"
#endif

namespace {

// The kit's list, memory, pool and text calls, by generation.
namespace kcall = ks::calls;

// ------------------------------------------------------------ kit state

// Process-wide state of the kit. It serves one simulation at a time: a new
// run id means the handles it holds belong to a finished simulation, whose
// kernel distribution objects are already gone.
struct KsmT_Dist_Kit_State {
  uint64_t run_id = 0;
#if KS_LEGACY
  // The shared handles in ksm_dist_list_order. It exists while it holds a
  // handle: an empty list is released, so that no run ends with it unfreed.
  PrgT_List* known_dist_handle_lptr = nullptr;
  bool builtin_names_fetched = false;
  std::vector<std::string> builtin_dist_names;  // copies: the kernel's list is released at once
#else
  PrgT_Mapping* known_dist_handle_mapping = nullptr;
  std::vector<const char*> builtin_dist_names;  // kernel constant texts
#endif
  int builtin_pdf_list_size = 0;
  int last_hit_index = 0;
  bool dist_poolmem_created = false;
  Pmohandle dist_poolmem_handle = nullptr;
  int32_t positive_max_count = -1;
  int32_t nonnegative_max_count = -1;
  // Every record handed out and not yet destroyed, shared or scripted.
  std::unordered_set<KsmT_Dist_Handle> live_handles;

  KsmT_Dist_Kit_State() = default;
  KsmT_Dist_Kit_State(const KsmT_Dist_Kit_State&) = delete;
  KsmT_Dist_Kit_State& operator=(const KsmT_Dist_Kit_State&) = delete;
  // The library is being unloaded: the records are kernel memory blocks,
  // which outlive simulations, so they are returned here.
  ~KsmT_Dist_Kit_State() {
    forget_run();
  }

  // Releases the records and the mapping without touching the kernel
  // objects of the records, and clears everything cached for the run. The
  // record pool is process-wide and stays.
  void forget_run() {
#if KS_LEGACY
    // The list's elements are among the live records freed below: empty it
    // first, as releasing a list frees what it still holds.
    if (known_dist_handle_lptr != nullptr) {
      while (kcall::list_size(known_dist_handle_lptr) > 0) {
        prim_prg_list_remove(known_dist_handle_lptr, PRGC_LISTPOS_TAIL);
      }
      kcall::list_release(known_dist_handle_lptr);
    }
    known_dist_handle_lptr = nullptr;
    builtin_names_fetched = false;
#endif
    for (KsmT_Dist_Handle h : live_handles) {
      kcall::mem_free(h->dist_info.file_params.file_outcome_ptr);
      kcall::mem_free(h);
    }
    live_handles.clear();
#if !KS_LEGACY
    if (known_dist_handle_mapping != nullptr) prg_mapping_destroy(known_dist_handle_mapping);
    known_dist_handle_mapping = nullptr;
#endif
    builtin_dist_names.clear();
    builtin_pdf_list_size = 0;
    last_hit_index = 0;
    positive_max_count = -1;
    nonnegative_max_count = -1;
  }
};

KsmT_Dist_Kit_State kit_state;

KsmT_Dist_Kit_State& ksm_dist_kit() {
  KS_FUNCTION("ksm_dist_kit ()");
  uint64_t run = prim_sim_run_id();
  if (kit_state.run_id != run) {
    kit_state.forget_run();
    kit_state.run_id = run;
  }
  return kit_state;
}

// printf-style formatting into a text that grows as needed, so that long
// names are never cut from a message.
__attribute__((format(printf, 1, 2))) std::string ksm_format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  va_end(again);
  return out;
}

// The name a handle carries.
const char* ksm_dist_name_of(const KsmT_Distribution* dist_handle) {
#if KS_LEGACY
  return dist_handle->dist_name;
#else
  return dist_handle->const_dist_name;
#endif
}

void ksm_dist_name_set(KsmT_Distribution* dist_handle, const char* name) {
  KS_FUNCTION("ksm_dist_name_set (dist_handle, name)");
#if KS_LEGACY
  // Cut to the room in the handle.
  size_t n = strnlen(name, KsmC_Dist_Name_Length);
  std::memcpy(dist_handle->dist_name, name, n);
  dist_handle->dist_name[n] = '\0';
#else
  dist_handle->const_dist_name = prg_string_const(name);
#endif
}

// ------------------------------------------------------------- samplers

// A uniform draw in (0, 1): the kernel's draw, repeated while it is 0.
double ksm_dist_uniform_nonzero() {
  KS_FUNCTION("ksm_dist_uniform_nonzero ()");
  double u;
  do {
    u = prim_dist_uniform(1.0);
  } while (u == 0.0);
  return u;
}

// The outcome procedure of a constant whose value the kernel refuses (a
// non-finite first argument).
double ksm_dist_constant_outcome(double dist_arg0, double /*dist_arg1*/) {
  KS_FUNCTION("ksm_dist_constant_outcome (dist_arg0, dist_arg1)");
  return dist_arg0;
}

// ---------------------------------------------------------- handle store

// Arguments order with NaN after every number and equal to itself, so the
// store keeps a strict order whatever the texts held.
bool ksm_dist_arg_less(double x, double y) {
  if (std::isnan(x)) return false;
  if (std::isnan(y)) return true;
  return x < y;
}

#if !KS_LEGACY
const void* ksm_dist_mapping_kov(const void* value) {
  KS_FUNCTION("ksm_dist_mapping_kov (value)");
  return value;
}

int ksm_dist_mapping_lessthan(const void* a, const void* b) {
  KS_FUNCTION("ksm_dist_mapping_lessthan (a, b)");
  auto* ha = static_cast<const KsmT_Distribution*>(a);
  auto* hb = static_cast<const KsmT_Distribution*>(b);
  if (ha->const_dist_name != hb->const_dist_name) {
    return std::less<const char*>{}(ha->const_dist_name, hb->const_dist_name);
  }
  const KsmT_Distribution_Params& pa = ha->dist_info.dist_params;
  const KsmT_Distribution_Params& pb = hb->dist_info.dist_params;
  if (ksm_dist_arg_less(pa.dist_arg0, pb.dist_arg0)) return 1;
  if (ksm_dist_arg_less(pb.dist_arg0, pa.dist_arg0)) return 0;
  return ksm_dist_arg_less(pa.dist_arg1, pb.dist_arg1);
}
#endif

KsmT_Dist_Handle ksm_dist_mem_alloc() {
  KS_FUNCTION("ksm_dist_mem_alloc ()");
  KsmT_Dist_Kit_State& kit = ksm_dist_kit();
  if (!kit.dist_poolmem_created) {
    kit.dist_poolmem_handle =
        kcall::pmo_define("KSM Distribution Handles", sizeof(KsmT_Distribution), 64);
    // Shared handles outlive the processes that load them.
    prg_pmo_keep_for_process(kit.dist_poolmem_handle);
    kit.dist_poolmem_created = true;
  }
  auto* handle = static_cast<KsmT_Dist_Handle>(kcall::pmo_alloc(kit.dist_poolmem_handle));
  if (handle == nullptr) return nullptr;
  std::memset(handle, 0, sizeof *handle);
  handle->distribution_ptr = nullptr;
  kit.live_handles.insert(handle);
  return handle;
}

// Returns a record and its values to the kernel; its kernel object, if
// any, has been dealt with by the caller.
void ksm_dist_mem_free(KsmT_Dist_Kit_State& kit, KsmT_Dist_Handle handle) {
  KS_FUNCTION("ksm_dist_mem_free (kit, handle)");
  kit.live_handles.erase(handle);
  kcall::mem_free(handle->dist_info.file_params.file_outcome_ptr);
  kcall::mem_free(handle);
}

#if KS_LEGACY
// The first load of a run: the kernel's built-in names, copied (the
// kernel's list itself is released at once).
void ksm_dist_builtin_names_fetch(KsmT_Dist_Kit_State& kit) {
  KS_FUNCTION("ksm_dist_builtin_names_fetch (kit)");
  PrgT_List* names = prg_tfile_name_list_get(kcall::kDistributionFiles);
  kit.builtin_pdf_list_size = kcall::list_size(names);
  for (int i = 0; i < kit.builtin_pdf_list_size; ++i) {
    kit.builtin_dist_names.emplace_back(static_cast<const char*>(kcall::list_access(names, i)));
  }
  kcall::list_release(names);
  kit.last_hit_index = 0;
  kit.builtin_names_fetched = true;
}

// The shared handle of that key, or null.
KsmT_Dist_Handle ksm_dist_known_handle_find(const KsmT_Dist_Kit_State& kit,
                                            const KsmT_Distribution& key) {
  KS_FUNCTION("ksm_dist_known_handle_find (kit, key)");
  if (kit.known_dist_handle_lptr == nullptr) return nullptr;
  return static_cast<KsmT_Dist_Handle>(
      prim_prg_list_elem_find(kit.known_dist_handle_lptr, ksm_dist_list_order, &key, nullptr));
}

void ksm_dist_known_handle_add(KsmT_Dist_Kit_State& kit, KsmT_Dist_Handle handle) {
  KS_FUNCTION("ksm_dist_known_handle_add (kit, handle)");
  if (kit.known_dist_handle_lptr == nullptr) kit.known_dist_handle_lptr = prim_prg_list_create();
  prim_prg_list_insert_sorted(kit.known_dist_handle_lptr, handle, ksm_dist_list_order);
}

// By identity, not by key: a scripted handle is never in the list, even
// when it has the key of a shared one.
void ksm_dist_known_handle_remove(KsmT_Dist_Kit_State& kit, KsmT_Dist_Handle handle) {
  KS_FUNCTION("ksm_dist_known_handle_remove (kit, handle)");
  PrgT_List* list = kit.known_dist_handle_lptr;
  if (list == nullptr) return;
  int size = kcall::list_size(list);
  for (int i = 0; i < size; ++i) {
    if (kcall::list_access(list, i) == handle) {
      prim_prg_list_remove(list, i);
      break;
    }
  }
  if (kcall::list_size(list) == 0) {
    kcall::list_release(list);
    kit.known_dist_handle_lptr = nullptr;
  }
}
#else
// The first load of a run: the mapping, and the kernel's built-in names as
// constant texts (the kernel's list itself is released at once).
void ksm_dist_known_handles_create(KsmT_Dist_Kit_State& kit) {
  KS_FUNCTION("ksm_dist_known_handles_create (kit)");
  kit.known_dist_handle_mapping =
      prg_mapping_create(ksm_dist_mapping_kov, ksm_dist_mapping_lessthan, 0);
  PrgT_List* names = prg_tfile_name_list_get(KSC_TFILE_DISTRIBUTION);
  kit.builtin_pdf_list_size = prg_list_size(names);
  for (int i = 0; i < kit.builtin_pdf_list_size; ++i) {
    kit.builtin_dist_names.push_back(
        prg_string_const(static_cast<const char*>(prg_list_access(names, i))));
  }
  prg_list_free(names);
  prg_mem_free(names);
  kit.last_hit_index = 0;
}
#endif

// Step 5 of a load: the built-in names, searched from the last hit on.
void ksm_dist_builtin_load(KsmT_Dist_Kit_State& kit, KsmT_Dist_Handle handle) {
  KS_FUNCTION("ksm_dist_builtin_load (kit, handle)");
  const KsmT_Distribution_Params& p = handle->dist_info.dist_params;
  const char* name = ksm_dist_name_of(handle);
  for (int i = 0; i < kit.builtin_pdf_list_size; ++i) {
    int pos = (kit.last_hit_index + i) % kit.builtin_pdf_list_size;
    if (kit.builtin_dist_names[static_cast<size_t>(pos)] == std::string_view(name)) {
      handle->distribution_ptr = prim_dist_load(name, p.dist_arg0, p.dist_arg1);
      kit.last_hit_index = pos;
      return;
    }
  }
}

// Step 6 of a load: the kit's Pareto variants, or a constant of the first
// argument with a message.
void ksm_dist_kit_outcome_set(KsmT_Dist_Handle handle) {
  KS_FUNCTION("ksm_dist_kit_outcome_set (handle)");
  KsmT_Distribution_Params& p = handle->dist_info.dist_params;
  const char* name = ksm_dist_name_of(handle);
  if (std::strcmp(name, "ksm_pareto") == 0) {
    p.dist_outcome_proc = ksm_dist_pareto_outcome;
    return;
  }
  if (std::strcmp(name, "smoothed pareto") == 0) {
    p.dist_outcome_proc = ksm_dist_smoothed_pareto_outcome;
    return;
  }
  std::string unable = ksm_format("Unable to load specified distribution \"%s (%.2f, %.2f)\".",
                                  name, p.dist_arg0, p.dist_arg1);
  std::string instead =
      ksm_format("Loading a \"constant (%.2f)\" distribution instead.", p.dist_arg0);
  handle->distribution_ptr = prim_dist_load("constant", p.dist_arg0, 0.0);
  if (handle->distribution_ptr == nullptr) p.dist_outcome_proc = ksm_dist_constant_outcome;
  prim_sim_message(unable.c_str(), instead.c_str());
}

// ------------------------------------------------------- string loading

bool ksm_dist_is_one_of(const char* text, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (std::strcmp(text, w) == 0) return true;
  }
  return false;
}

// A number text of a distribution string or a scripted file; 0 when it is
// no number.
double ksm_dist_number(const char* text) {
  KS_FUNCTION("ksm_dist_number (text)");
#if KS_LEGACY
  // The older kit reads numbers as the user's locale writes them.
  return std::strtod(text, nullptr);
#else
  return ksm_string_to_double_unlocalize(text);
#endif
}

// Steps 3 to 6 of the string loads over the decomposed pieces: the handle,
// or null when the pieces name none.
KsmT_Dist_Handle ksm_dist_handle_from_pieces(PrgT_List* pieces, bool scaled,
                                             double scaling_factor) {
  KS_FUNCTION("ksm_dist_handle_from_pieces (pieces, scaled, scaling_factor)");
  int count = kcall::list_size(pieces) - 1;
  auto piece = [pieces](int i) { return static_cast<const char*>(kcall::list_access(pieces, i)); };
  const char* name = piece(0);
  if (std::strcmp(name, "unset") == 0) return nullptr;
  if (std::strcmp(name, "scripted") == 0) {
    if (count != 1) return nullptr;
    return ksm_dist_load_from_file(name, piece(1));
  }
  const char* first = count >= 1 ? piece(1) : "";
  const char* second = count >= 2 ? piece(2) : "";
  if (ksm_dist_is_one_of(first, {"mean", "order", "min", "location", "shape"})) return nullptr;
  if (ksm_dist_is_one_of(second, {"variance", "shape", "max", "scale"})) return nullptr;
  if (scaled && std::strcmp(second, "success_prob") == 0) return nullptr;
  double second_value = ksm_dist_number(second);
  double first_value = ksm_dist_number(first);
  if (!scaled) return ksm_dist_load(name, first_value, second_value);
  double scaled_mean = first_value * scaling_factor;
#if !KS_LEGACY
  // Both bounds of a uniform scale; the older kit scales the first argument
  // of every distribution only.
  if (count >= 2 && (std::strcmp(name, "uniform") == 0 || std::strcmp(name, "uniform_int") == 0)) {
    return ksm_dist_load(name, scaled_mean, second_value * scaling_factor);
  }
#endif
  return ksm_dist_load(name, scaled_mean, second_value);
}

#if !KS_LEGACY
// Name: no white space at all, and the one rewritten name. Arguments:
// trimmed at both ends.
void ksm_dist_pieces_tidy(PrgT_List* pieces) {
  KS_FUNCTION("ksm_dist_pieces_tidy (pieces)");
  char* name = static_cast<char*>(prg_list_access(pieces, 0));
  ksm_string_white_space_trim(name);
  if (std::strcmp(name, "power_function") == 0) std::strcpy(name, "powerfunction");
  for (int i = 1; i < prg_list_size(pieces); ++i) {
    ksm_string_leading_and_trailing_spaces_remove(static_cast<char*>(prg_list_access(pieces, i)));
  }
}
#endif

// The common frame of both string loads: decomposition, the handle, the
// release of the pieces and the load error.
KsmT_Dist_Handle ksm_dist_string_load(const char* dist_string, bool scaled, double scaling_factor) {
  KS_FUNCTION("ksm_dist_string_load (dist_string, scaled, scaling_factor)");
  const char* text = dist_string ? dist_string : "";
#if KS_LEGACY
  // The older kit cuts both loads at blanks and takes the pieces as they are.
  PrgT_List* pieces = kcall::str_decomp(text, " (,)");
#else
  PrgT_List* pieces = kcall::str_decomp(text, scaled ? " (,)" : "(,)");
#endif
  KsmT_Dist_Handle handle = nullptr;
  if (kcall::list_size(pieces) > 0) {
#if !KS_LEGACY
    if (!scaled) ksm_dist_pieces_tidy(pieces);
#endif
    handle = ksm_dist_handle_from_pieces(pieces, scaled, scaling_factor);
  }
  // The kernel hands back a list even when there is no piece.
  kcall::list_release(pieces);
  if (handle == nullptr) {
    std::string error = ksm_format("Error loading distribution \"%s\"", text);
    prim_sim_end(error.c_str(), "Please check the input string .....", nullptr, nullptr);
  }
  return handle;
}

// ------------------------------------------------------ guarded draws

const char* const kLoopLimitAttr = "Distribution Outcome Loop Limit";

Log_Handle ksm_dist_threshold_log() {
  KS_FUNCTION("ksm_dist_threshold_log ()");
  return prim_prg_log_handle_create(3, "Distributions", "Results", 100);
}

// The end of a threshold report: the text into the log, then the end of the
// simulation.
void ksm_dist_threshold_log_and_end(Log_Handle log, const std::string& report) {
  KS_FUNCTION("ksm_dist_threshold_log_and_end (log, report)");
  prim_prg_log_entry_write(log, report.c_str());
  prim_sim_end("Simulation terminated by KSM distribution sub-package",
               "Refer to a simulation log  under the \"Distributions\" category",
               "for more details on the cause of this termination.", "");
}

int32_t ksm_dist_get_max_count() {
  KS_FUNCTION("ksm_dist_get_max_count ()");
  int32_t max_count = 1024;
  if (prim_ima_sim_attr_exists(kLoopLimitAttr)) prim_ima_sim_attr_get(kLoopLimitAttr, &max_count);
  return max_count;
}

// The older kit's draws carry no caller's text: error_msg is null there.
void ksm_dist_outcome_threshold_reached(KsmT_Dist_Handle dist_handle, const char* error_msg) {
  KS_FUNCTION("ksm_dist_outcome_threshold_reached (dist_handle, error_msg)");
  Log_Handle log = ksm_dist_threshold_log();
#if KS_LEGACY
  (void)error_msg;
  std::string report = ksm_format("ERROR(S):\n Unable to draw requested outcome from \"%s\". \n\n",
                                  dist_handle ? ksm_dist_name_of(dist_handle) : "");
  report +=
      "POSSIBLE CAUSE(S):\n"
      " 1. The above distribution does not support positive \n"
      "    or non-negative outcomes. \n"
      " 2. The threshold for generating outcomes for this \n"
      "    distribution (default = 1024) is reached. \n"
      "\n"
      "SUGGESTIONS:\n"
      " 1. Specify a different distribution/arguments. \n"
      " 2. Using a simulation attribute (using an .ef file) \n"
      "    set \"Distribution Outcome Loop Limit\" to be \n"
      "    greater than 1024. \n"
      "\n";
#else
  const char* name = ksm_dist_name_get(dist_handle);
  std::string report = ksm_format(
      "ERROR(S):\n Unable to draw requested outcome from \"%s\" with \n arguments %f and %f.\n",
      name ? name : "", ksm_dist_first_arg(dist_handle), ksm_dist_second_arg(dist_handle));
  if (error_msg != nullptr) report += error_msg;
  report +=
      "\nPOSSIBLE CAUSE(S):\n"
      " 1. The above distribution with the specified arguments \n"
      "    does not generate positive (>0) or non-negative outcomes. \n"
      " 2. The threshold for the number of attempts to generate the \n"
      "    positive outcomes for this distribution (default = 1024) \n"
      "    has reached. \n"
      "\n"
      "SUGGESTIONS:\n"
      " 1. For some attribute values, the outcome requested is \n"
      "\ta positive (>0) number. For example, inter-request time, \n"
      "\tpacket size etc. For such attributes, specify a different  \n"
      "\tdistribution/arguments. \n"
      "\n"
      " 2. Using a simulation attribute (using an .ef file) \n"
      "    set \"Distribution Outcome Loop Limit\" to be \n"
      "    greater than 1024. \n"
      "\n";
#endif
  ksm_dist_threshold_log_and_end(log, report);
}

// Every guarded draw of both generations: draws until `acceptable` holds or
// max_count draws are made, and reports when none held. max_count is the
// caller's cached limit, read again while it is 0 or less.
double ksm_dist_guarded_outcome(KsmT_Dist_Handle dist_handle, int32_t& max_count,
                                bool (*acceptable)(double), const char* error_msg) {
  KS_FUNCTION("ksm_dist_guarded_outcome (dist_handle, max_count, acceptable, error_msg)");
  if (max_count <= 0) max_count = ksm_dist_get_max_count();
  const int32_t limit = max_count;
  int32_t tries = 0;
  double outcome;
  do {
    ++tries;
    outcome = ksm_dist_outcome(dist_handle);
  } while (!acceptable(outcome) && tries < limit);
  if (tries == limit && !acceptable(outcome)) {
    ksm_dist_outcome_threshold_reached(dist_handle, error_msg);
  }
  return outcome;
}

bool ksm_dist_is_positive(double outcome) {
  return outcome > 0.0;
}

bool ksm_dist_is_nonnegative(double outcome) {
  return outcome >= 0.0;
}

// ------------------------------------------------------------- moments

double ksm_dist_mean_fallback(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_mean_fallback (dist_handle)");
  prim_sim_message("Unknown Distribution: Returning first argument as mean", nullptr);
  return dist_handle->dist_info.dist_params.dist_arg0;
}

double ksm_dist_variance_fallback(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_variance_fallback (dist_handle)");
  prim_sim_message("Unknown Distribution: Returning seconds argument as variance", nullptr);
  return dist_handle->dist_info.dist_params.dist_arg1;
}

// |gamma(x)|, through the log-gamma function.
double ksm_dist_abs_gamma(double x) {
  return std::exp(std::lgamma(x));
}

bool ksm_dist_named(KsmT_Dist_Handle dist_handle, const char* name) {
  return std::strcmp(ksm_dist_name_of(dist_handle), name) == 0;
}

}  // namespace

extern "C" {

// ------------------------------------------------------------- samplers

double ksm_dist_pareto_outcome(double location_parameter, double shape_parameter) {
  KS_FUNCTION("ksm_dist_pareto_outcome (location_parameter, shape_parameter)");
  double u = ksm_dist_uniform_nonzero();
  return location_parameter * std::pow(u, -1.0 / shape_parameter);
}

double ksm_dist_smoothed_pareto_outcome(double location_parameter, double shape_parameter) {
  KS_FUNCTION("ksm_dist_smoothed_pareto_outcome (location_parameter, shape_parameter)");
  const double k = location_parameter;
  const double alpha = shape_parameter;
  double u = ksm_dist_uniform_nonzero();
  if (u >= std::exp(-alpha)) return -std::log(u) * k / alpha;
  return std::exp(-1.0) * k * std::pow(u, -1.0 / alpha);
}

double ksm_dist_smoothed_pareto_first_outcome(double location_parameter, double shape_parameter) {
  KS_FUNCTION("ksm_dist_smoothed_pareto_first_outcome (location_parameter, shape_parameter)");
  const double k = location_parameter;
  const double alpha = shape_parameter;
  double u = ksm_dist_uniform_nonzero();
  double v = u * (1.0 + (alpha - 1.0) * std::exp(alpha)) / alpha;
  if (v >= 1.0) return -(k / alpha) * std::log(u * (alpha * v - 1.0) / (alpha * v - u));
  return k * std::pow(v, 1.0 / (1.0 - alpha));
}

double ksm_dist_exponential_outcome(double expon_mean) {
  KS_FUNCTION("ksm_dist_exponential_outcome (expon_mean)");
  return std::log(ksm_dist_uniform_nonzero()) * (-expon_mean);
}

double ksm_dist_normal_box_mueller_outcome(double normal_mean, double normal_stddev) {
  KS_FUNCTION("ksm_dist_normal_box_mueller_outcome (normal_mean, normal_stddev)");
  double u1 = ksm_dist_uniform_nonzero();
  double u2 = ksm_dist_uniform_nonzero();
  double normal_rv1 = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.2831852 * u2);
  return normal_mean + normal_stddev * normal_rv1;
}

void ksm_dist_lognormal_parameters_get(double lognormal_mean, double lognormal_variance,
                                       double* normal_mean_ptr, double* normal_sdev_ptr) {
  KS_FUNCTION(
      "ksm_dist_lognormal_parameters_get (lognormal_mean, lognormal_variance, normal_mean_ptr, "
      "normal_sdev_ptr)");
  double normal_mean = 0.0;
  double normal_sdev = 0.0;
  if (lognormal_mean != 0.0) {
    double normal_variance = std::log(1.0 + lognormal_variance / (lognormal_mean * lognormal_mean));
    normal_sdev = std::sqrt(normal_variance);
    normal_mean = std::log(lognormal_mean) + normal_variance / (-2.0);
  }
  *normal_mean_ptr = normal_mean;
  *normal_sdev_ptr = normal_sdev;
}

double ksm_dist_lognormal_from_normal_outcome(double normal_outcome) {
  KS_FUNCTION("ksm_dist_lognormal_from_normal_outcome (normal_outcome)");
  return std::exp(normal_outcome);
}

// -------------------------------------------------------------- loading

KsmT_Dist_Handle ksm_dist_load_from_string(const char* dist_string) {
  KS_FUNCTION("ksm_dist_load_from_string (dist_string)");
  return ksm_dist_string_load(dist_string, false, 1.0);
}

KsmT_Dist_Handle ksm_dist_scaled_load_from_string(const char* dist_string, double scaling_factor) {
  KS_FUNCTION("ksm_dist_scaled_load_from_string (dist_string, scaling_factor)");
  return ksm_dist_string_load(dist_string, true, scaling_factor);
}

void ksm_dist_parameters_get(char* dist_arg_string, double* first_argument_ptr,
                             double* second_argument_ptr) {
  KS_FUNCTION("ksm_dist_parameters_get (dist_arg_string, first_argument_ptr, second_argument_ptr)");
  double values[2] = {0.0, 0.0};
  char* position = nullptr;
  char* token = dist_arg_string ? strtok_r(dist_arg_string, ", :;", &position) : nullptr;
  for (double& value : values) {
    if (token == nullptr) break;
    if (std::sscanf(token, "%lf", &value) != 1) value = 0.0;
    token = strtok_r(nullptr, ", :;", &position);
  }
  *first_argument_ptr = values[0];
  *second_argument_ptr = values[1];
}

KsmT_Dist_Handle ksm_dist_load_from_file(const char* dist_name, const char* file_name) {
  KS_FUNCTION("ksm_dist_load_from_file (dist_name, file_name)");
  const char* file = file_name ? file_name : "";
  PrgT_List* values = prim_prg_gdf_read(file);
  if (values == nullptr) {
    std::string unable = ksm_format(
        "Unable to read file: \"%s\". Please check the name of the file you entered", file);
    std::string verify = ksm_format("Use \"ks_manfile -find -m %s\" to verify that", file);
    prim_prg_odb_print_minor(unable.c_str(), verify.c_str(),
                             "file is contained in one of the directories in your \"mod_dirs\".",
                             nullptr);
    // No handle: a scripted distribution without values cannot be drawn.
    return nullptr;
  }
  int count = kcall::list_size(values);
  KsmT_Dist_Handle handle = count > 0 ? ksm_dist_mem_alloc() : nullptr;
  if (handle != nullptr) {
    ksm_dist_name_set(handle, dist_name ? dist_name : "");
    KsmT_Dist_File_Params& f = handle->dist_info.file_params;
    f.file_outcome_proc = ksm_dist_scripted_file_outcome;
    f.current_index = 0;
    f.num_outcomes = count;
    f.file_outcome_ptr = static_cast<double*>(kcall::mem_alloc(sizeof(double) * count));
    for (int i = 0; i < count; ++i) {
      f.file_outcome_ptr[i] =
          ksm_dist_number(static_cast<const char*>(kcall::list_access(values, i)));
    }
    handle->dist_info.dist_params.num_references = 1;
  } else if (count == 0) {
    std::string empty = ksm_format("The file \"%s\" holds no values to replay.", file);
    prim_prg_odb_print_minor(empty.c_str(), nullptr);
  }
  kcall::list_release(values);
  return handle;
}

KsmT_Dist_Handle ksm_dist_load(const char* dist_name, double dist_arg0, double dist_arg1) {
  KS_FUNCTION("ksm_dist_load (dist_name, dist_arg0, dist_arg1)");
  KsmT_Dist_Kit_State& kit = ksm_dist_kit();
#if KS_LEGACY
  if (!kit.builtin_names_fetched) ksm_dist_builtin_names_fetch(kit);
  KsmT_Distribution key{};
  ksm_dist_name_set(&key, dist_name ? dist_name : "");
  key.dist_info.dist_params.dist_arg0 = dist_arg0;
  key.dist_info.dist_params.dist_arg1 = dist_arg1;
  if (KsmT_Dist_Handle known = ksm_dist_known_handle_find(kit, key)) {
    ++known->dist_info.dist_params.num_references;
    return known;
  }
  dist_name = key.dist_name;
#else
  dist_name = prg_string_const(dist_name ? dist_name : "");
  if (kit.known_dist_handle_mapping == nullptr) {
    ksm_dist_known_handles_create(kit);
  } else {
    KsmT_Distribution key{};
    key.const_dist_name = dist_name;
    key.dist_info.dist_params.dist_arg0 = dist_arg0;
    key.dist_info.dist_params.dist_arg1 = dist_arg1;
    auto* known =
        static_cast<KsmT_Dist_Handle>(prg_mapping_value_get(kit.known_dist_handle_mapping, &key));
    if (known != nullptr) {
      ++known->dist_info.dist_params.num_references;
      return known;
    }
  }
#endif
  KsmT_Dist_Handle handle = ksm_dist_mem_alloc();
  if (handle == nullptr) return nullptr;
  KsmT_Distribution_Params& p = handle->dist_info.dist_params;
  p.num_references = 1;
  ksm_dist_name_set(handle, dist_name);
  p.dist_arg0 = dist_arg0;
  p.dist_arg1 = dist_arg1;
  ksm_dist_builtin_load(kit, handle);
  if (handle->distribution_ptr == nullptr) ksm_dist_kit_outcome_set(handle);
#if KS_LEGACY
  ksm_dist_known_handle_add(kit, handle);
#else
  prg_mapping_value_add(kit.known_dist_handle_mapping, handle);
#endif
  return handle;
}

#if KS_LEGACY
int ksm_dist_list_order(const void* d1, const void* d2) {
  KS_FUNCTION("ksm_dist_list_order (d1, d2)");
  auto* a = static_cast<const KsmT_Distribution*>(d1);
  auto* b = static_cast<const KsmT_Distribution*>(d2);
  const KsmT_Distribution_Params& pa = a->dist_info.dist_params;
  const KsmT_Distribution_Params& pb = b->dist_info.dist_params;
  if (ksm_dist_arg_less(pa.dist_arg0, pb.dist_arg0)) return -1;
  if (ksm_dist_arg_less(pb.dist_arg0, pa.dist_arg0)) return 1;
  if (ksm_dist_arg_less(pa.dist_arg1, pb.dist_arg1)) return -1;
  if (ksm_dist_arg_less(pb.dist_arg1, pa.dist_arg1)) return 1;
  int by_name = std::strcmp(a->dist_name, b->dist_name);
  return (by_name > 0) - (by_name < 0);
}
#else
const char* ksm_dist_name_get(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_name_get (dist_handle)");
  return dist_handle ? dist_handle->const_dist_name : nullptr;
}

double ksm_dist_first_arg(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_first_arg (dist_handle)");
  return dist_handle ? dist_handle->dist_info.dist_params.dist_arg0 : 0.0;
}

double ksm_dist_second_arg(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_second_arg (dist_handle)");
  return dist_handle ? dist_handle->dist_info.dist_params.dist_arg1 : 0.0;
}
#endif

void ksm_dist_destroy(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_destroy (dist_handle)");
  if (dist_handle == nullptr) return;
  KsmT_Dist_Kit_State& kit = ksm_dist_kit();
  // A handle destroyed once too often, or one of an earlier simulation, is
  // no record any more: releasing it again would corrupt the pool.
  if (kit.live_handles.count(dist_handle) == 0) {
    prim_prg_odb_print_minor("ksm_dist_destroy: not a live distribution handle; nothing released.",
                             nullptr);
    return;
  }
  if (--dist_handle->dist_info.dist_params.num_references > 0) return;
#if KS_LEGACY
  ksm_dist_known_handle_remove(kit, dist_handle);
#else
  // Only the mapped record leaves the mapping: a scripted handle may have
  // the key of a shared one.
  PrgT_Mapping* map = kit.known_dist_handle_mapping;
  if (map != nullptr && prg_mapping_value_get(map, dist_handle) == dist_handle) {
    prg_mapping_key_remove(map, dist_handle);
  }
#endif
  if (dist_handle->distribution_ptr != nullptr) prim_dist_unload(dist_handle->distribution_ptr);
  ksm_dist_mem_free(kit, dist_handle);
}

double ksm_dist_scripted_file_outcome(KsmT_Dist_Handle dist_handle, int32_t* current_index) {
  KS_FUNCTION("ksm_dist_scripted_file_outcome (dist_handle, current_index)");
  const KsmT_Dist_File_Params& f = dist_handle->dist_info.file_params;
  if (f.num_outcomes <= 0 || f.file_outcome_ptr == nullptr) return 0.0;
  int32_t index = *current_index;
  if (index < 0 || index >= f.num_outcomes) index = 0;
  double value = f.file_outcome_ptr[index];
  *current_index = (index + 1) % f.num_outcomes;
  return value;
}

// ------------------------------------------------------------- outcomes

double ksm_dist_outcome(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_outcome (dist_handle)");
  if (dist_handle == nullptr) return 0.0;
  if (dist_handle->distribution_ptr != nullptr) {
    return prim_dist_outcome(dist_handle->distribution_ptr);
  }
  // Scripted handles are told by their file procedure, which only they
  // carry, so a shared handle that merely has the name cannot reach it.
  KsmT_Dist_File_Params& f = dist_handle->dist_info.file_params;
  if (f.file_outcome_proc != nullptr) return f.file_outcome_proc(dist_handle, &f.current_index);
  const KsmT_Distribution_Params& p = dist_handle->dist_info.dist_params;
  return p.dist_outcome_proc(p.dist_arg0, p.dist_arg1);
}

double ksm_dist_positive_outcome(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_positive_outcome (dist_handle)");
  return ksm_dist_guarded_outcome(dist_handle, ksm_dist_kit().positive_max_count,
                                  ksm_dist_is_positive, nullptr);
}

double ksm_dist_nonnegative_outcome(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_nonnegative_outcome (dist_handle)");
  return ksm_dist_guarded_outcome(dist_handle, ksm_dist_kit().nonnegative_max_count,
                                  ksm_dist_is_nonnegative, nullptr);
}

#if !KS_LEGACY
double ksm_dist_positive_outcome_with_error_msg(KsmT_Dist_Handle dist_handle,
                                                const char* error_msg) {
  KS_FUNCTION("ksm_dist_positive_outcome_with_error_msg (dist_handle, error_msg)");
  return ksm_dist_guarded_outcome(dist_handle, ksm_dist_kit().positive_max_count,
                                  ksm_dist_is_positive, error_msg);
}

double ksm_dist_nonnegative_outcome_with_error_msg(KsmT_Dist_Handle dist_handle,
                                                   const char* error_msg) {
  KS_FUNCTION("ksm_dist_nonnegative_outcome_with_error_msg (dist_handle, error_msg)");
  return ksm_dist_guarded_outcome(dist_handle, ksm_dist_kit().nonnegative_max_count,
                                  ksm_dist_is_nonnegative, error_msg);
}
#endif

// -------------------------------------------------------------- moments

double ksm_dist_mean_compute(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_mean_compute (dist_handle)");
  if (dist_handle == nullptr) return 0.0;
  const double a = dist_handle->dist_info.dist_params.dist_arg0;
  const double b = dist_handle->dist_info.dist_params.dist_arg1;
  auto is = [dist_handle](const char* name) { return ksm_dist_named(dist_handle, name); };
  if (is("chi_square") || is("constant") || is("exponential") || is("normal") || is("poisson")) {
    return a;
  }
#if KS_LEGACY
  // The older table: "uniform_int", "triangular", "geometric", "binomial"
  // and "rayleigh" have no formula and take the fallback.
  if (is("uniform")) return (a + b) / 2.0;
#else
  if (is("uniform") || is("uniform_int") || is("triangular")) return (a + b) / 2.0;
  if (is("geometric")) return (1.0 - a) / a;
  if (is("binomial")) return a * b;
  if (is("rayleigh")) return a * 1.2533141373155003;
#endif
  if (is("fast_normal")) return a;
  if (is("erlang")) return b;
  if (is("weibull")) return (b / a) * ksm_dist_abs_gamma(1.0 / a);
  return ksm_dist_mean_fallback(dist_handle);
}

double ksm_dist_variance_compute(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_variance_compute (dist_handle)");
  if (dist_handle == nullptr) return 0.0;
  const double a = dist_handle->dist_info.dist_params.dist_arg0;
  const double b = dist_handle->dist_info.dist_params.dist_arg1;
  auto is = [dist_handle](const char* name) { return ksm_dist_named(dist_handle, name); };
  if (is("chi_square")) return 2.0 * a;
  if (is("constant")) return 0.0;
  if (is("exponential")) return a * a;
  if (is("normal") || is("fast_normal")) return b;
  if (is("poisson")) return a;
  if (is("uniform")) return (b - a) * (b - a) / 12.0;
  if (is("erlang")) return b * b / a;
  if (is("weibull")) {
    double g1 = ksm_dist_abs_gamma(1.0 / a);
    return (b * b / a) * (2.0 * ksm_dist_abs_gamma(2.0 / a) - g1 * g1 / a);
  }
  return ksm_dist_variance_fallback(dist_handle);
}

#if !KS_LEGACY
double ksm_dist_max_value_compute(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_max_value_compute (dist_handle)");
  if (dist_handle == nullptr) return 0.0;
  const double a = dist_handle->dist_info.dist_params.dist_arg0;
  const double b = dist_handle->dist_info.dist_params.dist_arg1;
  auto is = [dist_handle](const char* name) { return ksm_dist_named(dist_handle, name); };
  if (is("constant") || is("binomial")) return a;
  if (is("uniform") || is("uniform_int") || is("triangular")) return b;
  if (is("bernoulli")) return 1.0;
  if (is("scripted")) {
    const KsmT_Dist_File_Params& f = dist_handle->dist_info.file_params;
    double max = -2e100;
    for (int32_t i = 0; i < f.num_outcomes; ++i) {
      if (f.file_outcome_ptr[i] > max) max = f.file_outcome_ptr[i];
    }
    return max;
  }
  return 1e100;
}
#endif

}  // extern "C"
