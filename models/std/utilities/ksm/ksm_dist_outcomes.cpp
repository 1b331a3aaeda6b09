// Distribution kit: outcomes, scripted replays and the guarded draws.
#include <string>

#include "ks_frame.hpp"
#include "ksm_dist_kit.hpp"

namespace ksm {

namespace {

// Draws values from a handle. ksm_dist_outcome picks the source: the kernel object, the replay of
// a scripted file, or the kit's own procedure. A guarded draw repeats it until a test accepts the
// value; when the limit runs out first, a report goes to the log and the simulation is ended. That
// limit is 1024 unless the attribute named here exists, and it is cached in a variable of the
// caller's.
const char* const kLoopLimitAttr = "Distribution Outcome Loop Limit";

// The close of every threshold report, after the generation's own text.
const char* const kLoopLimitSuggestion =
    " 2. Using a simulation attribute (using an .ef file) \n"
    "    set \"Distribution Outcome Loop Limit\" to be \n"
    "    greater than 1024. \n"
    "\n";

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

void ksm_dist_outcome_threshold_reached(KsmT_Dist_Handle dist_handle, const char* error_msg) {
  KS_FUNCTION("ksm_dist_outcome_threshold_reached (dist_handle, error_msg)");
  Log_Handle log = ksm_dist_threshold_log();
  // The generation's text has to end after suggestion 1, as the common close appended next starts
  // with number 2.
  std::string report = Generation::threshold_report(dist_handle, error_msg);
  report += kLoopLimitSuggestion;
  ksm_dist_threshold_log_and_end(log, report);
}

}  // namespace

double ksm_dist_guarded_outcome(KsmT_Dist_Handle dist_handle, int32_t& max_count,
                                bool (*acceptable)(double), const char* error_msg) {
  KS_FUNCTION("ksm_dist_guarded_outcome (dist_handle, max_count, acceptable, error_msg)");
  // Zero or less means the limit is not read yet. The reference stores it with the caller, so
  // later draws skip the attribute lookup.
  if (max_count <= 0) max_count = ksm_dist_get_max_count();
  const int32_t limit = max_count;
  int32_t tries = 0;
  double outcome;
  do {
    ++tries;
    outcome = ksm_dist_outcome(dist_handle);
  } while (!acceptable(outcome) && tries < limit);
  // The value is tested again because a good one may arrive on the very last try: with a limit of
  // 3 and a good third draw, tries equals limit but nothing is reported.
  if (tries == limit && !acceptable(outcome)) {
    ksm_dist_outcome_threshold_reached(dist_handle, error_msg);
  }
  return outcome;
}

}  // namespace ksm

extern "C" {

// Replays the values in order and starts over after the last. With three values and an index of 2
// it returns the third and leaves the index at 0.
double ksm_dist_scripted_file_outcome(KsmT_Dist_Handle dist_handle, int32_t* current_index) {
  KS_FUNCTION("ksm_dist_scripted_file_outcome (dist_handle, current_index)");
  const KsmT_Dist_File_Params& f = dist_handle->dist_info.file_params;
  // A count of 0 must not reach the modulo below, which would divide by it.
  if (f.num_outcomes <= 0 || f.file_outcome_ptr == nullptr) return 0.0;
  int32_t index = *current_index;
  if (index < 0 || index >= f.num_outcomes) index = 0;
  double value = f.file_outcome_ptr[index];
  *current_index = (index + 1) % f.num_outcomes;
  return value;
}

double ksm_dist_outcome(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_outcome (dist_handle)");
  if (dist_handle == nullptr) return 0.0;
  // A kernel object takes precedence. Scripted handles and the kit's Pareto variants have none and
  // go on to the procedures below.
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

// The null means that the caller has no text of its own to add to a threshold report.
double ksm_dist_positive_outcome(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_positive_outcome (dist_handle)");
  return ksm::ksm_dist_positive_draw(dist_handle, nullptr);
}

double ksm_dist_nonnegative_outcome(KsmT_Dist_Handle dist_handle) {
  KS_FUNCTION("ksm_dist_nonnegative_outcome (dist_handle)");
  return ksm::ksm_dist_nonnegative_draw(dist_handle, nullptr);
}

}  // extern "C"
