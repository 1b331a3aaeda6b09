// The distribution kit as the older generation has it, and what only its
// interface offers: the order of its list of shared handles.
#include "ksm_dist_kit.hpp"

#if KS_LEGACY

#include <cstring>
#include <string>

#include "ks_frame.hpp"

namespace ksm {

// ---------------------------------------------------------- handle store

// The list is made by the first add and released when it is empty again;
// removal scans it for the record itself.

KsmT_Dist_Handle KnownHandles::find(const KsmT_Distribution& key) const {
  KS_FUNCTION("KnownHandles::find (key)");
  if (container_ == nullptr) return nullptr;
  // The search must use the same order function that add sorts by, or records present in the list
  // could be missed.
  return static_cast<KsmT_Dist_Handle>(
      prim_prg_list_elem_find(container_, ksm_dist_list_order, &key, nullptr));
}

void KnownHandles::add(KsmT_Dist_Handle handle) {
  KS_FUNCTION("KnownHandles::add (handle)");
  if (container_ == nullptr) container_ = prim_prg_list_create();
  prim_prg_list_insert_sorted(container_, handle, ksm_dist_list_order);
}

void KnownHandles::remove(KsmT_Dist_Handle handle) {
  KS_FUNCTION("KnownHandles::remove (handle)");
  if (container_ == nullptr) return;
  int size = kcall::list_size(container_);
  for (int i = 0; i < size; ++i) {
    // The pointer is compared rather than the key, so a record that was never stored leaves an
    // equal one in place.
    if (kcall::list_access(container_, i) == handle) {
      prim_prg_list_remove(container_, i);
      // Stopping here also keeps the loop from running on with a size that the removal has made
      // stale.
      break;
    }
  }
  if (kcall::list_size(container_) == 0) {
    kcall::list_release(container_);
    container_ = nullptr;
  }
}

void KnownHandles::forget() {
  KS_FUNCTION("KnownHandles::forget ()");
  // Only the list's links to the records are dropped; KitState::forget_run frees the records
  // afterwards through live_handles.
  if (container_ != nullptr) {
    while (kcall::list_size(container_) > 0) prim_prg_list_remove(container_, PRGC_LISTPOS_TAIL);
    kcall::list_release(container_);
  }
  container_ = nullptr;
}

// ----------------------------------------------------------------- names

void LegacyKit::name_set(KsmT_Distribution* dist_handle, const char* name) {
  KS_FUNCTION("LegacyKit::name_set (dist_handle, name)");
  // A name is cut at KsmC_Dist_Name_Length characters, so dist_name needs one more place for the
  // terminator. Names that differ only beyond the cut become the same key; keys and records both
  // pass through here, so a long name still finds its record.
  size_t n = strnlen(name, KsmC_Dist_Name_Length);
  std::memcpy(dist_handle->dist_name, name, n);
  dist_handle->dist_name[n] = '\0';
}

// ------------------------------------------------------ guarded draws

std::string LegacyKit::threshold_report(KsmT_Dist_Handle dist_handle, const char* /*error_msg*/) {
  KS_FUNCTION("LegacyKit::threshold_report (dist_handle, error_msg)");
  // The report names no arguments and leaves out the caller's text; a null handle gives an empty
  // name.
  std::string report = ksm_format("ERROR(S):\n Unable to draw requested outcome from \"%s\". \n\n",
                                  dist_handle ? name_of(dist_handle) : "");
  report +=
      "POSSIBLE CAUSE(S):\n"
      " 1. The above distribution does not support positive \n"
      "    or non-negative outcomes. \n"
      " 2. The threshold for generating outcomes for this \n"
      "    distribution (default = 1024) is reached. \n"
      "\n"
      "SUGGESTIONS:\n"
      " 1. Specify a different distribution/arguments. \n";
  return report;
}

}  // namespace ksm

extern "C" {

// Sorts by first argument, then second, and by name last: "uniform" (1, 9) comes before "constant"
// (2, 0) because 1 < 2. A result of 0 means the same shared distribution.
int ksm_dist_list_order(const void* d1, const void* d2) {
  KS_FUNCTION("ksm_dist_list_order (d1, d2)");
  auto* a = static_cast<const KsmT_Distribution*>(d1);
  auto* b = static_cast<const KsmT_Distribution*>(d2);
  const KsmT_Distribution_Params& pa = a->dist_info.dist_params;
  const KsmT_Distribution_Params& pb = b->dist_info.dist_params;
  using ksm::ksm_dist_arg_less;
  if (ksm_dist_arg_less(pa.dist_arg0, pb.dist_arg0)) return -1;
  if (ksm_dist_arg_less(pb.dist_arg0, pa.dist_arg0)) return 1;
  if (ksm_dist_arg_less(pa.dist_arg1, pb.dist_arg1)) return -1;
  if (ksm_dist_arg_less(pb.dist_arg1, pa.dist_arg1)) return 1;
  int by_name = std::strcmp(a->dist_name, b->dist_name);
  // strcmp promises only a sign, so the result is reduced to -1, 0 or 1 like the returns above.
  return (by_name > 0) - (by_name < 0);
}

}  // extern "C"

#endif  // KS_LEGACY
