// What the older generation's distribution kit does its own way (see
// ksm_dist_kit.hpp, which selects it); the code is in ksm_dist_legacy.cpp.
#ifndef KSM_DIST_LEGACY_HPP
#define KSM_DIST_LEGACY_HPP

#include <cstdlib>
#include <string>

#include "ksm_dist_support.h"

namespace ksm {

struct NameTest;

struct LegacyKit {
  // The store of shared handles: a kernel list in ksm_dist_list_order,
  // which exists while it holds a handle: an empty list is released, so that
  // no run ends with it unfreed.
  using HandleContainer = PrgT_List;

  // Copies: the kernel's list of names is released at once.
  using BuiltinName = std::string;
  static BuiltinName builtin_name_keep(const char* name) { return name; }

  // A handle carries its own copy of its name, cut to the room it has.
  static const char* name_of(const KsmT_Distribution* dist_handle) {
    return dist_handle->dist_name;
  }
  static void name_set(KsmT_Distribution* dist_handle, const char* name);

  // Numbers read as the user's locale writes them.
  static double number(const char* text) { return std::strtod(text, nullptr); }

  // Both loads cut at blanks and take the pieces as they are.
  static const char* piece_separators(bool /*scaled*/) { return " (,)"; }
  static void pieces_tidy(PrgT_List* /*pieces*/, bool /*scaled*/) {}

  // A scaled load scales the first argument of every distribution only.
  static bool scales_second_argument(const char* /*name*/, int /*arg_count*/) { return false; }

  // The older table stops at "uniform": every further name takes the
  // fallback.
  static bool table_mean(const NameTest& /*is*/, double /*a*/, double /*b*/, double* /*mean*/) {
    return false;
  }

  // The report of a guarded draw none of whose outcomes was acceptable, up
  // to the loop-limit advice that closes every report: the handle's name.
  // The older kit's callers have no text of their own.
  static std::string threshold_report(KsmT_Dist_Handle dist_handle, const char* error_msg);
};

}  // namespace ksm

#endif  // KSM_DIST_LEGACY_HPP
