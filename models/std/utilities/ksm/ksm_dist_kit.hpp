// The distribution kit's own interface, for its sources only: the state of
// a run, the records, the helpers its sources share, and the generation the
// library is built for. Everything here is hidden in the library.
#ifndef KSM_DIST_KIT_HPP
#define KSM_DIST_KIT_HPP

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "ks_calls.hpp"
#include "ksm_dist_support.h"

// What each generation does its own way: the container of the shared
// handles, the name a handle carries, how texts become numbers and pieces,
// the means its table adds, and its threshold report. Both policies offer
// the same members.
#if KS_LEGACY
#include "ksm_dist_legacy.hpp"
namespace ksm {
using Generation = LegacyKit;
}
#else
#include "ksm_dist_current.hpp"
namespace ksm {
using Generation = CurrentKit;
}
#endif

namespace ksm {

// The kit's list, memory, pool and text calls, by generation.
namespace kcall = ks::calls;

// The store of a run's shared handles, in the generation's kernel
// container. One interface; its members are the generation's own
// (ksm_dist_current.cpp, ksm_dist_legacy.cpp).
class KnownHandles {
 public:
  // The shared handle of the key's name and arguments, or null.
  KsmT_Dist_Handle find(const KsmT_Distribution& key) const;
  void add(KsmT_Dist_Handle handle);
  // Takes out that very record, not one of its key: a scripted handle is
  // never in the store, even when it has the key of a shared one.
  void remove(KsmT_Dist_Handle handle);
  // Releases the store, not the records, which are the caller's.
  void forget();

 private:
  Generation::HandleContainer* container_ = nullptr;
};

// Process-wide state of the kit. It serves one simulation at a time: a new
// run id means the handles it holds belong to a finished simulation, whose
// kernel distribution objects are already gone.
struct KitState {
  uint64_t run_id = 0;
  KnownHandles known_handles;
  bool builtin_names_fetched = false;
  std::vector<Generation::BuiltinName> builtin_dist_names;
  int builtin_pdf_list_size = 0;
  int last_hit_index = 0;
  bool dist_poolmem_created = false;
  Pmohandle dist_poolmem_handle = nullptr;
  int32_t positive_max_count = -1;
  int32_t nonnegative_max_count = -1;
  // Every record handed out and not yet destroyed, shared or scripted.
  std::unordered_set<KsmT_Dist_Handle> live_handles;

  KitState() = default;
  KitState(const KitState&) = delete;
  KitState& operator=(const KitState&) = delete;
  // The library is being unloaded: the records are kernel memory blocks,
  // which outlive simulations, so they are returned here.
  ~KitState() { forget_run(); }

  // Releases the records and the store without touching the kernel objects
  // of the records, and clears everything cached for the run. The record
  // pool is process-wide and stays.
  void forget_run();
};

// The state, cleared first when a new run has begun.
KitState& ksm_dist_kit();

// printf-style formatting into a text that grows as needed, so that long
// names are never cut from a message.
__attribute__((format(printf, 1, 2))) std::string ksm_format(const char* fmt, ...);

// A zero-filled record from the kit's pool, counted live; null when the pool
// has no block.
KsmT_Dist_Handle ksm_dist_mem_alloc();

// A number text of a distribution string or a scripted file; 0 when it is
// no number.
double ksm_dist_number(const char* text);

// How the moment tables tell a handle's name.
struct NameTest {
  KsmT_Dist_Handle dist_handle;
  bool operator()(const char* name) const {
    return std::strcmp(Generation::name_of(dist_handle), name) == 0;
  }
};

// A moment of a handle: 0 without a handle, else the table's value for its
// name and its two arguments.
using MomentTable = double (*)(const NameTest& is, double a, double b);
double ksm_dist_moment(KsmT_Dist_Handle dist_handle, MomentTable table);

// Arguments order with NaN after every number and equal to itself, so the
// stores keep a strict order whatever the texts held.
inline bool ksm_dist_arg_less(double x, double y) {
  if (std::isnan(x)) return false;
  if (std::isnan(y)) return true;
  return x < y;
}

// The one guarded-draw loop: draws until `acceptable` holds or max_count
// draws are made, and reports when none held. max_count is the caller's
// cached limit, read again while it is 0 or less.
double ksm_dist_guarded_outcome(KsmT_Dist_Handle dist_handle, int32_t& max_count,
                                bool (*acceptable)(double), const char* error_msg);

// The guarded draws of both generations; error_msg, when not null, goes
// into the threshold report.
inline double ksm_dist_positive_draw(KsmT_Dist_Handle dist_handle, const char* error_msg) {
  return ksm_dist_guarded_outcome(
      dist_handle, ksm_dist_kit().positive_max_count, [](double x) { return x > 0.0; }, error_msg);
}

inline double ksm_dist_nonnegative_draw(KsmT_Dist_Handle dist_handle, const char* error_msg) {
  return ksm_dist_guarded_outcome(
      dist_handle, ksm_dist_kit().nonnegative_max_count, [](double x) { return x >= 0.0; },
      error_msg);
}

}  // namespace ksm

#endif  // KSM_DIST_KIT_HPP
