// A function of the library: the scope that keeps the function-stack
// convention (push on entry, pop however the function is left), with the
// profiling hooks and, for a model's function-block functions, the debug
// tracing hook; and the kernel context the frame reads, per generation.
#ifndef KS_FUNCTION_HPP
#define KS_FUNCTION_HPP

#include <cstdio>
#include <type_traits>

#include "kestrom.hpp"
#include "ks_generation.h"

#ifndef KS_CLASS_FORM
#define KS_CLASS_FORM 0
#endif
#ifndef KS_PROFILING
#define KS_PROFILING 0
#endif
// KS_LEGACY=1 builds the model for the older kernel generation: the legacy
// frame (plain form only), its exports and its traces.
#ifndef KS_LEGACY
#define KS_LEGACY 0
#endif
#if KS_LEGACY && KS_CLASS_FORM
#error "the older kernel generation has no class form"
#endif

namespace ks {

#if KS_LEGACY
inline bool tracing_active() {
  return SimE_Debug && (SimI_Debug_Global_Trace || SimI_Event_Mod_Trace || SimI_Debug_Pro_Trace ||
                        sim_pk_trace_active(nullptr));
}
inline int& transit_counter() {
  return SimI_Fsm_Transit_Counter;
}
inline bool anim_active() {
  return SimS_Anim_Active == 1;
}
inline bool debug_hook_on() {
  return VosS_Debug_Tracing && VosS_Debug_Tracing_Proc;
}
inline void debug_hook(int entering) {
  VosS_Debug_Tracing_Proc(entering);
}
inline void* current_record() {
  return SimI_Mod_State_Ptr;
}
#else
inline bool tracing_active() {
  return SimE_Debug && (SimI_Debug_Global_Trace || VosI_Globals.sim_event_mod_trace ||
                        VosI_Globals.sim_debug_pro_trace);
}
inline int& transit_counter() {
  return VosI_Globals.sim_fsm_transit_counter;
}
inline bool anim_active() {
  return VosI_Globals.sims_anim_active == 1;
}
inline bool debug_hook_on() {
  return VosI_Globals.voss_debug_tracing && VosI_Globals.voss_debug_tracing_proc;
}
inline void debug_hook(int entering) {
  VosI_Globals.voss_debug_tracing_proc(entering);
}
inline void* current_record() {
  return VosI_Globals.sim_mod_state_ptr;
}
#endif

// Trace lines are formatted into 256-character buffers, and only when a
// trace is wanted: with SimE_Debug clear nothing is formatted.
template <class... A>
inline void trace_section_fmt(const char* fmt, A... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  sim_trace_section(buf);
}
template <class... A>
inline void trace_print_fmt(const char* fmt, A... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  sim_trace_print(buf, nullptr, 0);
}
inline bool section_traces_on() {
  return tracing_active() && sim_ev_trace_inhibited() == 0;
}

// The trace at the start of an invocation, when tracing is active.
inline void trace_invocation(const char* model) {
#if KS_LEGACY
  char buf[256];
  std::snprintf(buf, sizeof buf, "invoking process (\"%s\")", model);
  sim_trace_print(
      buf, sim_ev_trace_inhibited() ? "<restricted process; tracing inhibited>" : nullptr, 0);
#else
  sim_trace_fsm(1, model);
#endif
}
// Profiling hooks, compiled in only for builds that ask for them.
struct ProfSite {
  VosT_Prof_Handle handle = nullptr;
  bool registered = false;
};

// Scope of one function of the library: pushes the call record, and pops it
// however the function is left. Carries the profiling hooks when enabled.
// The profiling switch is a template parameter, not a test of the macro
// inside one inline class: models of one library built with and without
// the hooks must not share (and so override) each other's definition.
template <bool kProfiled>
class FnScopeT {
 public:
  FnScopeT(VosT_Fstack_Static_Info& info, unsigned line, ProfSite* prof = nullptr,
           bool function_block = false)
      : rec_(info, line) {
    if constexpr (kProfiled) {
      if (prof && VosI_Globals.vose_function_profiling) {
        if (!prof->registered) {
          prof->handle = Vos_Prof_Fun_Register(info._ks_func_name, 0);
          prof->registered = true;
        }
        Vos_Prof_Fun_Enter(prof->handle, &prof_.rec);
        prof_.rec.start_time = Vos_Precision_Timing_Value_Get();
        prof_.site = prof;
      }
    } else {
      (void)prof;
    }
    if (function_block && debug_hook_on()) {
      debug_hook(1);
      debug_hook_ = true;
    }
  }
  ~FnScopeT() {
    if (debug_hook_ && debug_hook_on()) debug_hook(0);
    if constexpr (kProfiled) {
      if (prof_.site) {
        Vos_Prof_Fun_Exit(prof_.site->handle, &prof_.rec, Vos_Precision_Timing_Value_Get(), 0);
      }
    }
  }
  FnScopeT(const FnScopeT&) = delete;
  FnScopeT& operator=(const FnScopeT&) = delete;
  VosT_Fstack_Local_Info& record() { return rec_; }

 private:
  // Without the hooks a scope holds no profiling record: nothing to
  // zero-fill on every call.
  struct Prof {
    ProfSite* site = nullptr;  // set while this call is profiled
    VosT_Prof_Record rec{};
  };
  struct NoProf {};

  VosT_Fstack_Local_Info rec_;
  [[no_unique_address]] std::conditional_t<kProfiled, Prof, NoProf> prof_;
  bool debug_hook_ = false;
};
using FnScope = FnScopeT<KS_PROFILING != 0>;

// Marks a function of the library: keeps the function-stack convention.
#define KS_FUNCTION(signature)                                 \
  static VosT_Fstack_Static_Info _ks_fn_info = {0, signature}; \
  static ::ks::ProfSite _ks_fn_prof;                           \
  ::ks::FnScope _ks_fn_scope(_ks_fn_info, __LINE__, &_ks_fn_prof)

// Marks a model's function-block function (one its executives call): the
// function-stack convention plus the debug-tracing hook.
#define KS_FUNCTION_BLOCK(signature)                           \
  static VosT_Fstack_Static_Info _ks_fn_info = {0, signature}; \
  static ::ks::ProfSite _ks_fn_prof;                           \
  ::ks::FnScope _ks_fn_scope(_ks_fn_info, __LINE__, &_ks_fn_prof, true)

}  // namespace ks

#endif  // KS_FUNCTION_HPP
