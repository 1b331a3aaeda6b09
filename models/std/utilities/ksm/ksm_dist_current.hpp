// What the current generation's distribution kit does its own way (see
// ksm_dist_kit.hpp, which selects it); the code is in ksm_dist_current.cpp.
#ifndef KSM_DIST_CURRENT_HPP
#define KSM_DIST_CURRENT_HPP

#include <string>

#include "ksm_dist_support.h"

namespace ksm {

struct NameTest;

struct CurrentKit {
  // The store of shared handles: a kernel mapping keyed by name and
  // arguments, made by the first add.
  using HandleContainer = PrgT_Mapping;

  // The built-in names as the kernel's constant texts.
  using BuiltinName = const char*;
  static BuiltinName builtin_name_keep(const char* name) { return prg_string_const(name); }

  // A handle carries the kernel's constant copy of its name, so that equal
  // names are one pointer.
  static const char* name_of(const KsmT_Distribution* dist_handle) {
    return dist_handle->const_dist_name;
  }
  static void name_set(KsmT_Distribution* dist_handle, const char* name);

  // Numbers read with a decimal point, whatever the locale.
  static double number(const char* text);

  // The plain load cuts at parentheses and commas and tidies the pieces; the
  // scaled load cuts at blanks too and takes the pieces as they are.
  static const char* piece_separators(bool scaled) { return scaled ? " (,)" : "(,)"; }
  static void pieces_tidy(PrgT_List* pieces, bool scaled);

  // A scaled uniform scales both bounds.
  static bool scales_second_argument(const char* name, int arg_count);

  // The means of "uniform_int", "triangular", "geometric", "binomial" and
  // "rayleigh"; false for any other name.
  static bool table_mean(const NameTest& is, double a, double b, double* mean);

  // The report of a guarded draw none of whose outcomes was acceptable, up
  // to the loop-limit advice that closes every report: the handle's name
  // and arguments, then the caller's text, if any.
  static std::string threshold_report(KsmT_Dist_Handle dist_handle, const char* error_msg);
};

}  // namespace ksm

#endif  // KSM_DIST_CURRENT_HPP
