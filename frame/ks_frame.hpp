// The process-model frame: one executor for every model, driven by the
// model's table of states and transitions, plus the macros that export the
// six life-cycle functions in the plain or the class form.
//
// A model source defines its state record with KS_STATE_HEADER(MODEL) as the
// first line, its executives and conditions as small functions over the
// record, a ks::Fsm table, a ks::SvarTable, and ends with
// KS_PROCESS_MODEL(MODEL, fsm, svars). The build chooses the form per model
// with KS_CLASS_FORM (0 plain, 1 class) and the profiling hooks with
// KS_PROFILING.
#ifndef KS_FRAME_HPP
#define KS_FRAME_HPP

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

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
      : rec_(info, line), prof_(prof) {
    if (kProfiled && prof_ && VosI_Globals.vose_function_profiling) {
      if (!prof_->registered) {
        prof_->handle = Vos_Prof_Fun_Register(info._ks_func_name, 0);
        prof_->registered = true;
      }
      Vos_Prof_Fun_Enter(prof_->handle, &prof_rec_);
      prof_rec_.start_time = Vos_Precision_Timing_Value_Get();
      profiling_ = true;
    }
    if (function_block && debug_hook_on()) {
      debug_hook(1);
      debug_hook_ = true;
    }
  }
  ~FnScopeT() {
    if (debug_hook_ && debug_hook_on()) debug_hook(0);
    if (profiling_) {
      Vos_Prof_Fun_Exit(prof_->handle, &prof_rec_, Vos_Precision_Timing_Value_Get(), 0);
    }
  }
  FnScopeT(const FnScopeT&) = delete;
  FnScopeT& operator=(const FnScopeT&) = delete;
  VosT_Fstack_Local_Info& record() { return rec_; }

 private:
  VosT_Fstack_Local_Info rec_;
  ProfSite* prof_;
  VosT_Prof_Record prof_rec_{};
  bool profiling_ = false;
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

enum Kind : bool { kUnforced = false, kForced = true };

template <class Rec>
using Exec = void (*)(Rec&);
template <class Rec>
using Cond = bool (*)(Rec&);

// The source line of a table row: the origin of the blocks the row defines.
// It has no default, so a row written without the macros below that supply
// it does not compile.
struct SourceLine {
  explicit constexpr SourceLine(unsigned l) : line(l) {}
  unsigned line;
};

template <class Rec>
struct StateDef {
  const char* name;
  Kind kind;
  SourceLine row;
  Exec<Rec> enter = nullptr;
  Exec<Rec> exit = nullptr;
};

// A transition. cond_name null means the default transition.
template <class Rec>
struct TransDef {
  int from;
  int to;
  const char* cond_name;
  Cond<Rec> cond;
  SourceLine row;
  const char* exec_text;  // as shown in labels and traces; null when none
  Exec<Rec> exec;
  const char* name;  // reported to the debugger
};

// Helpers that keep model tables readable; each row names its kind or
// condition through one of the first four, which record the row's line.
#define KS_FORCED ::ks::kForced, ::ks::SourceLine(__LINE__)
#define KS_UNFORCED ::ks::kUnforced, ::ks::SourceLine(__LINE__)
#define KS_DEFAULT nullptr, nullptr, ::ks::SourceLine(__LINE__)
#define KS_WHEN(COND) \
#COND, [](auto& rec) -> bool { (void)rec; return (COND); }, \
      ::ks::SourceLine(__LINE__)
#define KS_NO_EXEC nullptr, nullptr
#define KS_EXEC(FN) #FN "()", [](auto& rec) { FN(rec); }

// The first fault found in a model's table, as the report gives it. Not a
// template, so one copy serves every model of a library.
class TableFault {
 public:
  explicit TableFault(const char* model) : model_(model) {}
  // "the initial state 12 is not one of its states"
  [[gnu::noinline]] void bad_index(const char* what, int index, const char* kind) {
    add(std::string("the ") + what + " " + std::to_string(index) + " is not one of its " + kind);
  }
  // A state name is null when its index is out of range.
  [[gnu::noinline]] void bad_transition(const char* name, const char* from, int from_index,
                                        const char* to, int to_index, int num_states) {
    add("transition \"" + str(name) + "\" from " + state(from, from_index) + " to " +
        state(to, to_index) + ": the model has states 0 to " + std::to_string(num_states - 1));
  }
  [[gnu::noinline]] void two_defaults(const char* state_name, const char* first,
                                      const char* second) {
    add(state(state_name, 0) + " has two default transitions (\"" + str(first) + "\" and \"" +
        str(second) + "\")");
  }
  std::string text;  // empty while the table is sound

 private:
  static std::string str(const char* s) { return s ? s : ""; }
  static std::string state(const char* name, int index) {
    return name ? "state (" + str(name) + ")" : "state " + std::to_string(index);
  }
  void add(const std::string& why) {
    if (text.empty()) text = "process model (" + str(model_) + "): " + why;
  }
  const char* model_;
};

template <class Rec>
class Fsm {
 public:
  // A table that gives a state two defaults or names a state it does not
  // have is not built: refusal() says why, and the model's init refuses to
  // bind it.
  Fsm(const char* model, int initial_state, int reset_block,
      std::initializer_list<StateDef<Rec>> states, std::initializer_list<TransDef<Rec>> trans)
      : model_(model), initial_state_(initial_state), reset_block_(reset_block), states_(states) {
    const int n = num_states();
    per_state_.resize(states_.size());
    TableFault fault(model);
    if (!has_state(initial_state_)) fault.bad_index("initial state", initial_state_, "states");
    if (reset_block_ < 0 || reset_block_ >= 2 * n) {
      fault.bad_index("reset block", reset_block_, "blocks");
    }
    std::vector<const TransDef<Rec>*> defaults(states_.size(), nullptr);
    for (const auto& t : trans) {
      if (!has_state(t.from) || !has_state(t.to)) {
        fault.bad_transition(t.name, name_of(t.from), t.from, name_of(t.to), t.to, n);
        continue;
      }
      if (t.cond_name == nullptr) {
        if (defaults[t.from] != nullptr) {
          fault.two_defaults(states_[t.from].name, defaults[t.from]->name, t.name);
        }
        defaults[t.from] = &t;
      } else {
        per_state_[t.from].conds.push_back(t);
      }
    }
    refusal_ = std::move(fault.text);
    for (int s = 0; s < n; ++s) {
      Out& o = per_state_[s];
      o.all = o.conds;
      // The default comes after every condition, wherever the table lists it.
      if (defaults[s] != nullptr) {
        o.has_default = true;
        o.default_tr = static_cast<int>(o.all.size());
        o.all.push_back(*defaults[s]);
      }
      enter_labels_.push_back(std::string(model) + " [" + states_[s].name + " enter execs]");
      exit_labels_.push_back(std::string(model) + " [" + states_[s].name + " exit execs]");
      for (const auto& t : o.all) {
        o.labels.push_back(std::string(model) + " [" + states_[t.from].name + " -> " +
                           states_[t.to].name + " : " + (t.cond_name ? t.cond_name : "default") +
                           " / " + (t.exec_text ? t.exec_text : "") + "]");
      }
    }
  }

  // Why the table cannot run, or null when it can.
  const char* refusal() const { return refusal_.empty() ? nullptr : refusal_.c_str(); }
  const char* model() const { return model_; }
  int initial_block() const { return 2 * initial_state_; }
  int reset_block() const { return reset_block_; }
  const char* initial_label() const {
    return has_state(initial_state_) ? enter_labels_[initial_state_].c_str() : "";
  }
  int num_states() const { return static_cast<int>(states_.size()); }

  // Steps 3 to 8 of one invocation. `at` is the entry function's call
  // record: its function name follows the running label, its block origin
  // and last line the block and the step within it.
  void run(Rec& r, VosT_Fstack_Local_Info& at) const {
    int blk = r._ks_current_block;
    if (blk < 0 || blk >= 2 * num_states()) return leave_at(r, reset_block_);
    int s = blk / 2;
    bool at_exit = (blk % 2) == 1;
    for (;;) {
      const StateDef<Rec>& st = states_[s];
      if (!at_exit) {
        enter_block(r, at, enter_labels_[s].c_str(), st.row);
        if (--transit_counter() == -1) {
          sim_pro_err_livelock();
          if (VosI_Globals.sim_invocation_abort) return;
        }
        if (anim_active()) sim_obj_aapb_pr_state_update(st.name, st.kind, 1);
        if (SimE_Debug) {
          if (section_traces_on()) trace_section_fmt("state (%s): enter executives", st.name);
          gui_state_change(r);
        }
        if (st.enter) st.enter(r);
        r._ks_current_block = 2 * s + 1;
        if (st.kind == kUnforced) return leave_at(r, r._ks_current_block);
      }
      at_exit = false;
      enter_block(r, at, exit_labels_[s].c_str(), st.row);
      if (anim_active()) sim_obj_aapb_pr_state_update(st.name, st.kind, 0);
      if (SimE_Debug) {
        if (section_traces_on()) trace_section_fmt("state (%s): exit executives", st.name);
        gui_state_change(r);
      }
      if (st.exit) st.exit(r);
      at._ks_last_line_passed = kLineTransitionProcessing;
      int ti = select_transition(r, s);
      if (ti == kNoTransitions) return leave_at(r, reset_block_);
      if (ti < 0) return leave_at(r, r._ks_current_block);
      const Out& o = per_state_[s];
      const TransDef<Rec>& t = o.all[ti];
      enter_block(r, at, o.labels[ti].c_str(), t.row);
      if (tracing_active()) {
        trace_section_fmt("transition from state (%s) to state (%s)", st.name, states_[t.to].name);
        trace_print_fmt("condition: \"%s\"", t.cond_name ? t.cond_name : "default");
        if (t.exec_text) trace_print_fmt("executive: \"%s\"", t.exec_text);
      }
      if (SimE_Debug) gui_transition(r, t.name);
      if (t.exec) t.exec(r);
      s = t.to;
      r._ks_current_block = 2 * s;
    }
  }

 private:
  static constexpr int kNoTransitions = -2;

  // Lines within a block, counted from 1 at the table row it comes from (a
  // state's row for its enter and exit blocks, a transition's row for the
  // transition's): the executives are line 1 of every block, and
  // transition processing is line 2 of a state's exit block.
  static constexpr unsigned kLineExecs = 1;
  static constexpr unsigned kLineTransitionProcessing = 2;

  static void enter_block(Rec& r, VosT_Fstack_Local_Info& at, const char* label, SourceLine row) {
    set_label(r, *at._ks_static_info_ptr, label);
    at._ks_block_origin = row.line;
    at._ks_last_line_passed = kLineExecs;
  }

  struct Out {
    std::vector<TransDef<Rec>> conds;
    bool has_default = false;
    int default_tr = -1;             // index of the default in `all`
    std::vector<TransDef<Rec>> all;  // conditions in order, then the default
    std::vector<std::string> labels;
  };

  bool has_state(int s) const { return s >= 0 && s < num_states(); }
  const char* name_of(int s) const { return has_state(s) ? states_[s].name : nullptr; }

#if KS_LEGACY
  // The older frame keeps labels only as the entry function's name, and has
  // no debugger notifications; it traces the end of each invocation.
  static void set_label(Rec&, VosT_Fstack_Static_Info& entry, const char* label) {
    entry._ks_func_name = label;
  }
  static void gui_state_change(Rec&) {}
  static void gui_transition(Rec&, const char*) {}
  void leave_at(Rec& r, int block) const {
    r._ks_current_block = block;
    if (tracing_active()) trace_print_fmt("returning from process (\"%s\")", model_);
  }
#else
  static void set_label(Rec& r, VosT_Fstack_Static_Info& entry, const char* label) {
    r._ks_current_state = label;
    entry._ks_func_name = label;
  }
  static void gui_state_change(Rec& r) {
    if (r._ks_gui_state_tracing) sim_odb_gui_pr_state_change_notify();
  }
  static void gui_transition(Rec& r, const char* name) {
    if (r._ks_gui_state_tracing) sim_odb_gui_pr_transition_notify(name);
  }
  void leave_at(Rec& r, int block) const {
    r._ks_current_block = block;
    if (tracing_active()) sim_trace_fsm(0, model_);
  }
#endif

  // Step 6: the index of the transition to take, -1 when there is none to
  // take, kNoTransitions for a state without transitions.
  int select_transition(Rec& r, int s) const {
    const Out& o = per_state_[s];
    const char* name = states_[s].name;
    if (o.conds.empty()) {
      if (o.has_default) return o.default_tr;
      sim_pro_err_transit(name, 0);
      return kNoTransitions;
    }
    bool sections = !KS_LEGACY && section_traces_on();  // the older frame traces no conditions
    if (sections) trace_section_fmt("computing transition condition%s", "s");
    int num_true = 0;
    int true_index = -1;
    for (int i = 0; i < static_cast<int>(o.conds.size()); ++i) {
      if (sections) trace_section_fmt("evaluating condition \"%s\"", o.conds[i].cond_name);
      bool holds = o.conds[i].cond(r);
      if (sections) sim_trace_section(holds ? "evaluated true" : "evaluated false");
      if (holds) {
        ++num_true;
        true_index = i;
      }
    }
    if (o.has_default && num_true == 0) {
      num_true = 1;
      true_index = o.default_tr;
    }
    if (num_true != 1) sim_pro_err_transit(name, num_true);
    return true_index;
  }

  const char* model_;
  int initial_state_;
  int reset_block_;
  std::vector<StateDef<Rec>> states_;
  std::vector<Out> per_state_;
  std::vector<std::string> enter_labels_;
  std::vector<std::string> exit_labels_;
  std::string refusal_;
};

// State-variable lookup table: names in declaration order with their offsets.
struct SvarDef {
  const char* name;
  size_t offset;
};
using SvarTable = std::initializer_list<SvarDef>;
#define KS_SVAR(REC, VAR)    \
  ::ks::SvarDef {            \
#VAR, offsetof(REC, VAR) \
  }

inline void svar_lookup(const SvarTable& table, void* gen_ptr, const char* var_name,
                        void** var_p_ptr) {
  *var_p_ptr = nullptr;
  if (var_name == nullptr || gen_ptr == nullptr) return;
  for (const SvarDef& d : table) {
    if (std::strcmp(d.name, var_name) == 0) {
      *var_p_ptr = static_cast<char*>(gen_ptr) + d.offset;
      return;
    }
  }
}

// A model's init binds only a table that can run; otherwise it reports why
// and gives the kernel no record type, so no process of the model starts.
template <class Rec>
bool table_accepted(const Fsm<Rec>& fsm) {
  if (fsm.refusal() == nullptr) return true;
  Vos_Error_Print(1, nullptr, fsm.refusal(), nullptr, 0);
  return false;
}

// The 512-character, blank-filled build-identification text.
template <size_t N>
constexpr std::array<char, 512> build_id(const char (&text)[N]) {
  static_assert(N <= 512, "build identification text too long");
  std::array<char, 512> out{};
  for (size_t i = 0; i < 512; ++i) out[i] = ' ';
  for (size_t i = 0; i + 1 < N; ++i) out[i] = text[i];
  return out;
}

}  // namespace ks

#define KS_STR2(x) #x
#define KS_STR(x) KS_STR2(x)

// Every model references the release marker of the kernel it was built for.
#define KS_RELEASE_REFS \
  [[gnu::used]] static void (*const Refs_Release_Specific_Funcs[])(void) = {&KS_GEN_RELEASE_MARKER};
#define KS_BUILD_ID_TEXT(MODEL)                                                               \
  "Kestrom process model " #MODEL ", frame release " KS_GEN_FRAME_RELEASE ", built " __DATE__ \
  " " __TIME__

// The three frame fields, and in the class form the class's members.
#if KS_LEGACY
#define KS_STATE_HEADER(MODEL) int _ks_current_block;
#elif KS_CLASS_FORM
#define KS_STATE_HEADER(MODEL)                             \
  int _ks_gui_state_tracing;                               \
  int _ks_current_block;                                   \
  const char* _ks_current_state;                           \
  MODEL##_state() = default;                               \
  ~MODEL##_state();                                        \
  MODEL##_state(const MODEL##_state&) = delete;            \
  MODEL##_state& operator=(const MODEL##_state&) = delete; \
  void MODEL();                                            \
  void _ks_##MODEL##_diag();                               \
  static void* operator new(size_t size);                  \
  static void operator delete(void* ptr);                  \
  static VosT_Obtype obtype;
#else
#define KS_STATE_HEADER(MODEL) \
  int _ks_gui_state_tracing;   \
  int _ks_current_block;       \
  const char* _ks_current_state;
#endif

// The state-variable lookup, exported as FN with the signature text
// PREFIX "_svar (gen_ptr, var_name, var_p_ptr)".
#define KS_SVAR_FUNCTION(FN, PREFIX, SVARS)                                          \
  extern "C" KS_API void FN(void* gen_ptr, const char* var_name, void** var_p_ptr) { \
    KS_FUNCTION(PREFIX "_svar (gen_ptr, var_name, var_p_ptr)");                      \
    ::ks::svar_lookup(SVARS, gen_ptr, var_name, var_p_ptr);                          \
  }

// Pieces shared by the plain and the legacy frame.
#define KS_EXPORTED_BUILD_ID(MODEL)                           \
  extern "C" KS_API const std::array<char, 512> MODEL##_pr_c; \
  const std::array<char, 512> MODEL##_pr_c = ::ks::build_id(KS_BUILD_ID_TEXT(MODEL));
#define KS_ENTRY_FUNCTION(MODEL, FSM)                                \
  extern "C" KS_API void MODEL(void) {                               \
    static VosT_Fstack_Static_Info info = {0, #MODEL " ()"};         \
    static ::ks::ProfSite prof;                                      \
    ::ks::FnScope scope(info, __LINE__, &prof);                      \
    auto* rec = static_cast<MODEL##_state*>(::ks::current_record()); \
    if (::ks::tracing_active()) ::ks::trace_invocation(#MODEL);      \
    (FSM).run(*rec, scope.record());                                 \
  }

#if KS_LEGACY

#define KS_PROCESS_MODEL(MODEL, FSM, SVARS)                                                     \
  KS_RELEASE_REFS                                                                               \
  KS_EXPORTED_BUILD_ID(MODEL)                                                                   \
  KS_ENTRY_FUNCTION(MODEL, FSM)                                                                 \
  extern "C" KS_API int MODEL##_init(void** gen_state_pptr) {                                   \
    KS_FUNCTION(#MODEL "_init (gen_state_pptr)");                                               \
    *gen_state_pptr = nullptr;                                                                  \
    if (!::ks::table_accepted(FSM)) return 0;                                                   \
    static VosT_Obtype type = nullptr;                                                          \
    if (type == nullptr && Vos_Catmem_Register("proc state vars (" #MODEL ")",                  \
                                               sizeof(MODEL##_state), Vos_Vnop, &type) == -1) { \
      return 0;                                                                                 \
    }                                                                                           \
    auto* rec = static_cast<MODEL##_state*>(Vos_Catmem_Alloc(type, 1));                         \
    *gen_state_pptr = rec;                                                                      \
    if (rec == nullptr) return 0;                                                               \
    rec->_ks_current_block = (FSM).initial_block();                                             \
    return -1;                                                                                  \
  }                                                                                             \
  KS_SVAR_FUNCTION(MODEL##_svar, #MODEL, SVARS)                                                 \
  extern "C" KS_API void MODEL##_diag(void) {                                                   \
    KS_FUNCTION(#MODEL "_diag (void)");                                                         \
  }                                                                                             \
  extern "C" KS_API void MODEL##_terminate(void) {                                              \
    KS_FUNCTION(#MODEL "_terminate (void)");                                                    \
    Vos_Catmem_Dealloc(SimI_Mod_State_Ptr);                                                     \
  }

#elif KS_CLASS_FORM

#define KS_PROCESS_MODEL(MODEL, FSM, SVARS)                                                \
  KS_RELEASE_REFS                                                                          \
  [[gnu::used]] static const std::array<char, 512> MODEL##_pr_cpp =                        \
      ::ks::build_id(KS_BUILD_ID_TEXT(MODEL));                                             \
  VosT_Obtype MODEL##_state::obtype = nullptr;                                             \
  void* MODEL##_state::operator new(size_t) {                                              \
    KS_FUNCTION(#MODEL "_state::operator new (size)");                                     \
    void* rec = Vos_Alloc_Object(MODEL##_state::obtype);                                   \
    if (rec == nullptr) throw std::bad_alloc();                                            \
    return rec;                                                                            \
  }                                                                                        \
  void MODEL##_state::operator delete(void* ptr) {                                         \
    KS_FUNCTION(#MODEL "_state::operator delete (ptr)");                                   \
    Vos_Poolmem_Dealloc(ptr);                                                              \
  }                                                                                        \
  MODEL##_state::~MODEL##_state() {                                                        \
    KS_FUNCTION(#MODEL "_state::~" #MODEL "_state ()");                                    \
  }                                                                                        \
  void MODEL##_state::MODEL() {                                                            \
    static VosT_Fstack_Static_Info info = {0, #MODEL "_state::" #MODEL " ()"};             \
    static ::ks::ProfSite prof;                                                            \
    ::ks::FnScope scope(info, __LINE__, &prof);                                            \
    try {                                                                                  \
      if (::ks::tracing_active()) ::ks::trace_invocation(#MODEL);                          \
      (FSM).run(*this, scope.record());                                                    \
    } catch (...) {                                                                        \
      Vos_Error_Print(1, nullptr, "Unhandled C++ exception in process model (" #MODEL ")", \
                      nullptr, 0);                                                         \
    }                                                                                      \
  }                                                                                        \
  void MODEL##_state::_ks_##MODEL##_diag() {                                               \
    KS_FUNCTION(#MODEL "_state::_ks_" #MODEL "_diag ()");                                  \
  }                                                                                        \
  extern "C" KS_API void MODEL(void) {                                                     \
    KS_FUNCTION(#MODEL " ()");                                                             \
    static_cast<MODEL##_state*>(VosI_Globals.sim_mod_state_ptr)->MODEL();                  \
  }                                                                                        \
  extern "C" KS_API VosT_Obtype _ks_##MODEL##_init(int* init_block_ptr) {                  \
    KS_FUNCTION("_ks_" #MODEL "_init (init_block_ptr)");                                   \
    *init_block_ptr = 0;                                                                   \
    if (!::ks::table_accepted(FSM)) return MODEL##_state::obtype = nullptr;                \
    MODEL##_state::obtype =                                                                \
        Vos_Define_Object_Prstate("proc state vars (" #MODEL ")", sizeof(MODEL##_state));  \
    *init_block_ptr = (FSM).initial_block();                                               \
    return MODEL##_state::obtype;                                                          \
  }                                                                                        \
  extern "C" KS_API VosT_Address _ks_##MODEL##_alloc(VosT_Obtype, int) {                   \
    KS_FUNCTION("_ks_" #MODEL "_alloc (obtype)");                                          \
    try {                                                                                  \
      /* Value-initialised: every field starts at 0, whatever the storage held. */         \
      auto* rec = new MODEL##_state();                                                     \
      rec->_ks_current_block = (FSM).initial_block();                                      \
      rec->_ks_current_state = (FSM).initial_label();                                      \
      return rec;                                                                          \
    } catch (const std::bad_alloc&) {                                                      \
      return nullptr;                                                                      \
    }                                                                                      \
  }                                                                                        \
  KS_SVAR_FUNCTION(_ks_##MODEL##_svar, "_ks_" #MODEL, SVARS)                               \
  extern "C" KS_API void _ks_##MODEL##_diag(void) {                                        \
    KS_FUNCTION("_ks_" #MODEL "_diag ()");                                                 \
    auto* rec = static_cast<MODEL##_state*>(VosI_Globals.sim_mod_state_ptr);               \
    if (rec) rec->_ks_##MODEL##_diag();                                                    \
  }                                                                                        \
  extern "C" KS_API void _ks_##MODEL##_terminate(void) {                                   \
    KS_FUNCTION("_ks_" #MODEL "_terminate ()");                                            \
    delete static_cast<MODEL##_state*>(VosI_Globals.sim_mod_state_ptr);                    \
  }

#else

#define KS_PROCESS_MODEL(MODEL, FSM, SVARS)                                                \
  KS_RELEASE_REFS                                                                          \
  KS_EXPORTED_BUILD_ID(MODEL)                                                              \
  KS_ENTRY_FUNCTION(MODEL, FSM)                                                            \
  extern "C" KS_API VosT_Obtype _ks_##MODEL##_init(int* init_block_ptr) {                  \
    KS_FUNCTION("_ks_" #MODEL "_init (init_block_ptr)");                                   \
    *init_block_ptr = 0;                                                                   \
    if (!::ks::table_accepted(FSM)) return nullptr;                                        \
    VosT_Obtype obtype =                                                                   \
        Vos_Define_Object_Prstate("proc state vars (" #MODEL ")", sizeof(MODEL##_state));  \
    *init_block_ptr = (FSM).initial_block();                                               \
    return obtype;                                                                         \
  }                                                                                        \
  extern "C" KS_API VosT_Address _ks_##MODEL##_alloc(VosT_Obtype obtype, int init_block) { \
    KS_FUNCTION("_ks_" #MODEL "_alloc (obtype)");                                          \
    auto* rec = static_cast<MODEL##_state*>(Vos_Alloc_Object(obtype));                     \
    if (rec != nullptr) {                                                                  \
      rec->_ks_current_block = init_block;                                                 \
      rec->_ks_current_state = (FSM).initial_label();                                      \
    }                                                                                      \
    return rec;                                                                            \
  }                                                                                        \
  KS_SVAR_FUNCTION(_ks_##MODEL##_svar, "_ks_" #MODEL, SVARS)                               \
  extern "C" KS_API void _ks_##MODEL##_diag(void) {                                        \
    KS_FUNCTION("_ks_" #MODEL "_diag ()");                                                 \
  }                                                                                        \
  extern "C" KS_API void _ks_##MODEL##_terminate(void) {                                   \
    KS_FUNCTION("_ks_" #MODEL "_terminate ()");                                            \
    Vos_Poolmem_Dealloc(VosI_Globals.sim_mod_state_ptr);                                   \
  }

#endif

#endif  // KS_FRAME_HPP
