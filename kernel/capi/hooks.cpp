// The C entry points of hooks: thin shims that find the current run and
// call into it.
#include <chrono>
#include <cstdio>
#include <new>
#include <string>

#include "core/kernel.hpp"
#include "hooks/hooks.hpp"

using namespace kestrom;

extern "C" {

// Receives what generated process code and its support calls report while they run. Trace calls
// become indented trace lines; animation, transition and error calls leave counts and texts in the
// run's hooks record, and errors also go to the log or end in a model error. The profiling calls
// work on records found by function name, registered first, then entered and left, with times
// taken from the clock at the end.
void sim_trace_fsm(int entering, const char* model_name) {
  Kernel& k = K();
  k.trace_line(std::string(entering ? "entering process model (" : "leaving process model (") +
               (model_name ? model_name : "") + ")");
}

void sim_trace_section(const char* text) {
  if (text == nullptr) return;
  K().trace_line(std::string("  ") + text);
}

void sim_trace_print(const char* text, const char* text2, int /*flags*/) {
  Kernel& k = K();
  if (text) k.trace_line(std::string("    ") + text);
  if (text2) k.trace_line(std::string("    ") + text2);
}

int sim_ev_trace_inhibited(void) {
  Module* m = K().current_module();
  return m && m->trace_inhibited ? 1 : 0;
}

void sim_obj_aapb_pr_state_update(const char* state_name, int forced, int entering) {
  Kernel& k = K();
  // Each call adds one count and one text: state "idle", not forced and entering, gives "idle
  // enter"; forced and leaving, it gives "idle forced exit".
  ++k.hooks.anim_updates;
  k.hooks.anim_states.push_back(std::string(state_name ? state_name : "") +
                                (forced ? " forced" : "") + (entering ? " enter" : " exit"));
}

void sim_odb_gui_pr_state_change_notify(void) {
  ++K().hooks.state_change_notify;
}

void sim_odb_gui_pr_transition_notify(const char* transition_name) {
  Kernel& k = K();
  ++k.hooks.transition_notify;
  k.hooks.transition_names.push_back(transition_name ? transition_name : "");
}

// A forced loop that never reaches an unforced state: the invocation is cut
// short and the run ends as a model error.
void sim_pro_err_livelock(void) {
  Kernel& k = K();
  ++k.hooks.livelocks;
  VosI_Globals.sim_invocation_abort = 1;
  k.model_error("livelock: more than " + std::to_string(k.settings.transit_limit) +
                " state entries in one invocation");
}

void sim_pro_err_transit(const char* state_name, int num_true_conditions) {
  Kernel& k = K();
  ++k.hooks.transit_errors;
  k.model_error(std::string("transition error in state (") + (state_name ? state_name : "") +
                "): " + std::to_string(num_true_conditions) +
                " transition conditions true, exactly one expected");
}

void Vos_Error_Fstack_Discrepancy_Detected(int expected, int actual,
                                           VosT_Thread_Local_Data* /*fstack*/) {
  Kernel& k = K();
  ++k.hooks.fstack_discrepancies;
  k.logs.report("function stack discrepancy at " + k.where() + ": expected depth " +
                std::to_string(expected) + ", actual depth " + std::to_string(actual));
}

int Vos_Error_Print(int /*severity*/, const char* package, const char* text, const char* text2,
                    int /*flags*/) {
  Kernel& k = K();
  ++k.hooks.error_prints;
  // The frame's report of an exception it caught: refused memory is the
  // kernel's to report, from its reserve, and ends the run.
  if (handling_bad_alloc()) {
    k.out_of_memory();
    return 0;
  }
  // Building the message allocates, so it may itself run out of memory; the catch keeps that
  // exception from leaving a C entry point and reports it the same way as above.
  try {
    std::string msg = "error at " + k.where() + ": " +
                      (package ? std::string(package) + ": " : "") + (text ? text : "");
    if (text2) msg += std::string(" ") + text2;
    k.logs.report(msg);
  } catch (const std::bad_alloc&) {
    k.out_of_memory();
  }
  return 0;
}

VosT_Prof_Handle Vos_Prof_Fun_Register(const char* function_name, int /*flags*/) {
  std::string name = function_name ? function_name : "";
  // One record per name: registering a name again gives the same handle. The registry owns the
  // record, and the caller holds a bare pointer to it.
  auto& slot = prof_registry()[name];
  if (!slot) {
    slot = std::make_unique<KsProfFun>();
    slot->name = name;
  }
  return slot.get();
}

void Vos_Prof_Fun_Enter(VosT_Prof_Handle fun, VosT_Prof_Record* /*record*/) {
  if (fun == nullptr) return;
  const uint64_t run = K().run_id;
  // A record may still carry the figures of another run, so its first entry in this one starts it
  // from zero. The new value, with its copy of the name, is complete before the old one is
  // overwritten.
  if (fun->run != run) *fun = KsProfFun{fun->name, run, 0, 0};
  ++fun->calls;
}

void Vos_Prof_Fun_Exit(VosT_Prof_Handle fun, VosT_Prof_Record* record, double end_time,
                       int /*flags*/) {
  // Vos_Prof_Fun_Enter leaves the record alone, so start_time must be set elsewhere before this.
  // The span includes the functions called in between: from 2.0 to 2.5 adds 0.5, whatever part of
  // it they took.
  if (fun && record) fun->seconds += end_time - record->start_time;
}

double Vos_Precision_Timing_Value_Get(void) {
  using namespace std::chrono;
  // A steady clock never steps back, so a span cannot come out negative; its zero is arbitrary,
  // and only differences between two readings mean something.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // extern "C"
