// The distribution kit as the current generation has it, and what only its
// interface offers: the name and arguments of a handle, guarded draws with
// the caller's text, and the largest outcome.
#include "ksm_dist_kit.hpp"

#if !KS_LEGACY

#include <cstring>
#include <functional>
#include <string>

#include "ks_frame.hpp"
#include "ksm_string_support.h"

namespace ksm {

namespace {

// The record is its own key, so the ordering below receives whole records and a lookup can pass a
// temporary one with only its name and arguments filled in, as ksm_dist_load does.
const void* ksm_dist_mapping_kov(const void* value) {
  KS_FUNCTION("ksm_dist_mapping_kov (value)");
  return value;
}

// Name (by its constant text), then first and second argument.
int ksm_dist_mapping_lessthan(const void* a, const void* b) {
  // Returns 1 when a sorts before b, else 0; two records count as the same key when neither sorts
  // before the other.
  KS_FUNCTION("ksm_dist_mapping_lessthan (a, b)");
  auto* ha = static_cast<const KsmT_Distribution*>(a);
  auto* hb = static_cast<const KsmT_Distribution*>(b);
  // Pointers are compared, not letters: name_set gives equal names one pointer. The order of names
  // is therefore by address, not by alphabet, and a name stored by any other route could miss its
  // equal.
  if (ha->const_dist_name != hb->const_dist_name) {
    // std::less is used because the plain < on pointers to unrelated texts promises no consistent
    // order.
    return std::less<const char*>{}(ha->const_dist_name, hb->const_dist_name);
  }
  const KsmT_Distribution_Params& pa = ha->dist_info.dist_params;
  const KsmT_Distribution_Params& pb = hb->dist_info.dist_params;
  // Testing both directions tells "greater" from "equal". For (2, 5) against (2, 3) neither first
  // argument is less, so the second decides: 5 < 3 fails and the result is 0.
  if (ksm_dist_arg_less(pa.dist_arg0, pb.dist_arg0)) return 1;
  if (ksm_dist_arg_less(pb.dist_arg0, pa.dist_arg0)) return 0;
  return ksm_dist_arg_less(pa.dist_arg1, pb.dist_arg1);
}

}  // namespace

// ---------------------------------------------------------- handle store

// The mapping stays for the run once made.

KsmT_Dist_Handle KnownHandles::find(const KsmT_Distribution& key) const {
  KS_FUNCTION("KnownHandles::find (key)");
  // Before the first add of a run there is no mapping, which simply means that nothing is known
  // yet.
  if (container_ == nullptr) return nullptr;
  return static_cast<KsmT_Dist_Handle>(prg_mapping_value_get(container_, &key));
}

// ksm_dist_load calls this only after find has returned null for the same name and arguments, and
// after both are set in the record. They must not change while the record is stored, since the
// mapping is ordered by them.
void KnownHandles::add(KsmT_Dist_Handle handle) {
  KS_FUNCTION("KnownHandles::add (handle)");
  if (container_ == nullptr) {
    container_ = prg_mapping_create(ksm_dist_mapping_kov, ksm_dist_mapping_lessthan, 0);
  }
  prg_mapping_value_add(container_, handle);
}

void KnownHandles::remove(KsmT_Dist_Handle handle) {
  KS_FUNCTION("KnownHandles::remove (handle)");
  // Removal goes by key, so the stored record is compared with the handle first; otherwise a
  // different record with an equal key would be dropped. The handle's name and arguments are read
  // here, so its memory must be freed only afterwards.
  if (container_ != nullptr && prg_mapping_value_get(container_, handle) == handle) {
    prg_mapping_key_remove(container_, handle);
  }
}

void KnownHandles::forget() {
  KS_FUNCTION("KnownHandles::forget ()");
  if (container_ != nullptr) prg_mapping_destroy(container_);
  // The null pointer makes the next add create a fresh mapping and lets a second forget do
  // nothing.
  container_ = nullptr;
}

// ----------------------------------------------------- names and numbers

void CurrentKit::name_set(KsmT_Distribution* dist_handle, const char* name) {
  KS_FUNCTION("CurrentKit::name_set (dist_handle, name)");
  dist_handle->const_dist_name = prg_string_const(name);
}

double CurrentKit::number(const char* text) {
  KS_FUNCTION("CurrentKit::number (text)");
  return ksm_string_to_double_unlocalize(text);
}

// ------------------------------------------------------- string loading

// Name: no white space at all, and the one rewritten name. Arguments:
// trimmed at both ends.
void CurrentKit::pieces_tidy(PrgT_List* pieces, bool scaled) {
  KS_FUNCTION("CurrentKit::pieces_tidy (pieces, scaled)");
  if (scaled) return;
  // Piece 0 is read without a size check, so a plain load must pass at least one piece.
  char* name = static_cast<char*>(kcall::list_access(pieces, 0));
  ksm_string_white_space_trim(name);
  // The copy fits in place because the new name is one character shorter. It comes after the
  // trimming, so "power_function " with a trailing blank is matched too.
  if (std::strcmp(name, "power_function") == 0) std::strcpy(name, "powerfunction");
  for (int i = 1; i < kcall::list_size(pieces); ++i) {
    ksm_string_leading_and_trailing_spaces_remove(
        static_cast<char*>(kcall::list_access(pieces, i)));
  }
}

// The count is tested because a uniform given with a single argument has no second bound to scale.
bool CurrentKit::scales_second_argument(const char* name, int arg_count) {
  return arg_count >= 2 &&
         (std::strcmp(name, "uniform") == 0 || std::strcmp(name, "uniform_int") == 0);
}

// -------------------------------------------------------------- moments

bool CurrentKit::table_mean(const NameTest& is, double a, double b, double* mean) {
  // Examples: "uniform_int" with 2 and 6 gives 4, "geometric" with 0.25 gives 0.75 / 0.25 = 3, and
  // "binomial" with 10 and 0.3 gives 3.
  if (is("uniform_int") || is("triangular")) {
    *mean = (a + b) / 2.0;
  } else if (is("geometric")) {
    *mean = (1.0 - a) / a;
  } else if (is("binomial")) {
    *mean = a * b;
  } else if (is("rayleigh")) {
    *mean = a * 1.2533141373155003;
  } else {
    // *mean is left untouched here, so the caller may read it only after true.
    return false;
  }
  return true;
}

namespace {

// The largest outcome: a moment only the current kit offers.
double ksm_dist_max_value_table(const NameTest& is, double a, double b) {
  if (is("constant") || is("binomial")) return a;
  if (is("uniform") || is("uniform_int") || is("triangular")) return b;
  if (is("bernoulli")) return 1.0;
  if (is("scripted")) {
    const KsmT_Dist_File_Params& f = is.dist_handle->dist_info.file_params;
    // Outcomes 3, 7, 5 give 7. An empty list returns this start value, and a NaN outcome is passed
    // over because its comparison is false.
    double max = -2e100;
    for (int32_t i = 0; i < f.num_outcomes; ++i) {
      if (f.file_outcome_ptr[i] > max) max = f.file_outcome_ptr[i];
    }
    return max;
  }
  // Any name not tested above gets this large finite number, not an infinity.
  return 1e100;
}

}  // namespace

// ------------------------------------------------------ guarded draws

std::string CurrentKit::threshold_report(KsmT_Dist_Handle dist_handle, const char* error_msg) {
  KS_FUNCTION("CurrentKit::threshold_report (dist_handle, error_msg)");
  const char* name = ksm_dist_name_get(dist_handle);
  // A null handle still yields a report, with an empty name and zeros, because the three accessors
  // accept null; the name needs its own fallback since %s must not receive a null pointer.
  std::string report = ksm_format(
      "ERROR(S):\n Unable to draw requested outcome from \"%s\" with \n arguments %f and %f.\n",
      name ? name : "", ksm_dist_first_arg(dist_handle), ksm_dist_second_arg(dist_handle));
  // No separator is needed after the caller's text: the next part begins with a line break.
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
      "\n";
  return report;
}

}  // namespace ksm

extern "C" {

const char* ksm_dist_name_get(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_name_get (dist_handle)");
  return dist_handle ? dist_handle->const_dist_name : nullptr;
}

// The 0.0 for a null handle cannot be told from a real argument of 0; the same holds for the
// second argument.
double ksm_dist_first_arg(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_first_arg (dist_handle)");
  return dist_handle ? dist_handle->dist_info.dist_params.dist_arg0 : 0.0;
}

double ksm_dist_second_arg(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_second_arg (dist_handle)");
  return dist_handle ? dist_handle->dist_info.dist_params.dist_arg1 : 0.0;
}

// Outcomes of 0 or less, and NaN, are rejected and drawn again; error_msg matters only once the
// limit of draws is used up.
double ksm_dist_positive_outcome_with_error_msg(KsmT_Dist_Handle dist_handle,
                                                const char* error_msg) {
  KS_FUNCTION("ksm_dist_positive_outcome_with_error_msg (dist_handle, error_msg)");
  return ksm::ksm_dist_positive_draw(dist_handle, error_msg);
}

// Differs from the positive draw in accepting 0, and it keeps its own cached limit.
double ksm_dist_nonnegative_outcome_with_error_msg(KsmT_Dist_Handle dist_handle,
                                                   const char* error_msg) {
  KS_FUNCTION("ksm_dist_nonnegative_outcome_with_error_msg (dist_handle, error_msg)");
  return ksm::ksm_dist_nonnegative_draw(dist_handle, error_msg);
}

double ksm_dist_max_value_compute(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_max_value_compute (dist_handle)");
  // ksm_dist_moment supplies the name test and both arguments to the table, and answers 0 itself
  // for a null handle.
  return ksm::ksm_dist_moment(dist_handle, ksm::ksm_dist_max_value_table);
}

}  // extern "C"

#endif  // !KS_LEGACY
