// Distribution kit: the state of a run, the records, and the shared handles
// that loading by name hands out and destroying gives back.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "ks_frame.hpp"
#include "ksm_dist_kit.hpp"

namespace ksm {

namespace {

KitState kit_state;

// The outcome procedure of a constant whose value the kernel refuses (a
// non-finite first argument).
double ksm_dist_constant_outcome(double dist_arg0, double /*dist_arg1*/) {
  KS_FUNCTION("ksm_dist_constant_outcome (dist_arg0, dist_arg1)");
  return dist_arg0;
}

// Returns a record and its values to the kernel; its kernel object, if
// any, has been dealt with by the caller.
void ksm_dist_mem_free(KitState& kit, KsmT_Dist_Handle handle) {
  KS_FUNCTION("ksm_dist_mem_free (kit, handle)");
  kit.live_handles.erase(handle);
  kcall::mem_free(handle->dist_info.file_params.file_outcome_ptr);
  kcall::mem_free(handle);
}

// The first load of a run: the kernel's built-in names, kept as the
// generation keeps them (the kernel's list itself is released at once).
void ksm_dist_builtin_names_fetch(KitState& kit) {
  KS_FUNCTION("ksm_dist_builtin_names_fetch (kit)");
  PrgT_List* names = prg_tfile_name_list_get(kcall::kDistributionFiles);
  kit.builtin_pdf_list_size = kcall::list_size(names);
  for (int i = 0; i < kit.builtin_pdf_list_size; ++i) {
    kit.builtin_dist_names.push_back(
        Generation::builtin_name_keep(static_cast<const char*>(kcall::list_access(names, i))));
  }
  kcall::list_release(names);
  kit.last_hit_index = 0;
  kit.builtin_names_fetched = true;
}

// Step 5 of a load: the built-in names, searched from the last hit on.
void ksm_dist_builtin_load(KitState& kit, KsmT_Dist_Handle handle) {
  KS_FUNCTION("ksm_dist_builtin_load (kit, handle)");
  const KsmT_Distribution_Params& p = handle->dist_info.dist_params;
  const char* name = Generation::name_of(handle);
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
  const char* name = Generation::name_of(handle);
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

}  // namespace

void KitState::forget_run() {
  // The store goes first: the older kit's list would free the records it
  // still holds, which are freed below.
  known_handles.forget();
  for (KsmT_Dist_Handle h : live_handles) {
    kcall::mem_free(h->dist_info.file_params.file_outcome_ptr);
    kcall::mem_free(h);
  }
  live_handles.clear();
  builtin_names_fetched = false;
  builtin_dist_names.clear();
  builtin_pdf_list_size = 0;
  last_hit_index = 0;
  positive_max_count = -1;
  nonnegative_max_count = -1;
}

KitState& ksm_dist_kit() {
  KS_FUNCTION("ksm_dist_kit ()");
  uint64_t run = prim_sim_run_id();
  if (kit_state.run_id != run) {
    kit_state.forget_run();
    kit_state.run_id = run;
  }
  return kit_state;
}

std::string ksm_format(const char* fmt, ...) {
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

KsmT_Dist_Handle ksm_dist_mem_alloc() {
  KS_FUNCTION("ksm_dist_mem_alloc ()");
  KitState& kit = ksm_dist_kit();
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

}  // namespace ksm

extern "C" {

KsmT_Dist_Handle ksm_dist_load(const char* dist_name, double dist_arg0, double dist_arg1) {
  KS_FUNCTION("ksm_dist_load (dist_name, dist_arg0, dist_arg1)");
  using namespace ksm;
  KitState& kit = ksm_dist_kit();
  KsmT_Distribution key{};
  Generation::name_set(&key, dist_name ? dist_name : "");
  key.dist_info.dist_params.dist_arg0 = dist_arg0;
  key.dist_info.dist_params.dist_arg1 = dist_arg1;
  if (!kit.builtin_names_fetched) ksm_dist_builtin_names_fetch(kit);
  if (KsmT_Dist_Handle known = kit.known_handles.find(key)) {
    ++known->dist_info.dist_params.num_references;
    return known;
  }
  KsmT_Dist_Handle handle = ksm_dist_mem_alloc();
  if (handle == nullptr) return nullptr;
  KsmT_Distribution_Params& p = handle->dist_info.dist_params;
  p.num_references = 1;
  // The key's name: as the generation keeps it (the older kit's cut copy).
  Generation::name_set(handle, Generation::name_of(&key));
  p.dist_arg0 = dist_arg0;
  p.dist_arg1 = dist_arg1;
  ksm_dist_builtin_load(kit, handle);
  if (handle->distribution_ptr == nullptr) ksm_dist_kit_outcome_set(handle);
  kit.known_handles.add(handle);
  return handle;
}

void ksm_dist_destroy(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_destroy (dist_handle)");
  if (dist_handle == nullptr) return;
  ksm::KitState& kit = ksm::ksm_dist_kit();
  // A handle destroyed once too often, or one of an earlier simulation, is
  // no record any more: releasing it again would corrupt the pool.
  if (kit.live_handles.count(dist_handle) == 0) {
    prim_prg_odb_print_minor("ksm_dist_destroy: not a live distribution handle; nothing released.",
                             nullptr);
    return;
  }
  if (--dist_handle->dist_info.dist_params.num_references > 0) return;
  kit.known_handles.remove(dist_handle);
  if (dist_handle->distribution_ptr != nullptr) prim_dist_unload(dist_handle->distribution_ptr);
  ksm::ksm_dist_mem_free(kit, dist_handle);
}

}  // extern "C"
