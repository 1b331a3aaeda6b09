// The executor of every process model: ks::Fsm runs a model's table of
// states and transitions with the kernel's trace, animation, debugger and
// livelock hooks. The state-variable table that svar looks names up in is
// in ks_svar.hpp.
#ifndef KS_FSM_HPP
#define KS_FSM_HPP

#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ks_function.hpp"
#include "ks_svar.hpp"

namespace ks {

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
    num_blocks_ = 2u * static_cast<unsigned>(n);
    // What run() reads, packed once the labels no longer move.
    for (int st = 0; st < n; ++st) {
      const Out& o = per_state_[st];
      const StateDef<Rec>& d = states_[st];
      run_states_.push_back(
          RunState{d.enter, d.exit, enter_labels_[st].c_str(), exit_labels_[st].c_str(), d.row.line,
                   st, static_cast<int>(run_trans_.size()), static_cast<int>(o.conds.size()),
                   o.default_tr, d.kind, nullptr});
      for (size_t i = 0; i < o.all.size(); ++i) {
        const TransDef<Rec>& t = o.all[i];
        run_trans_.push_back(
            RunTrans{t.cond, t.exec, o.labels[i].c_str(), t.row.line, t.to, nullptr});
      }
    }
    // Pointers between the packed rows, now that neither vector grows.
    for (RunState& st : run_states_) st.trans = run_trans_.data() + st.first_trans;
    for (RunTrans& t : run_trans_) t.to_state = &run_states_[t.to];
  }
  // The packed rows point into each other.
  Fsm(const Fsm&) = delete;
  Fsm& operator=(const Fsm&) = delete;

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
  //
  // The trace, animation and debugger hooks fire only with SimE_Debug or
  // the animation on. Both are set for the whole run before it starts, so
  // one look here picks the walk: with both off, one that tests no hook and
  // leaves out the labels of a transition that runs no executive (nothing
  // can see them before the next state's block replaces them).
  void run(Rec& r, VosT_Fstack_Local_Info& at) const {
    if (hooks_on()) [[unlikely]]
      return walk<true>(r, at);
    walk<false>(r, at);
  }

 private:
  static constexpr int kNoTransitions = -2;

  // The tables walked are packed (RunState, RunTrans); the hooks, tested
  // at each point where they apply, run out of line.
  template <bool kHooks>
  void walk(Rec& r, VosT_Fstack_Local_Info& at) const {
    const int blk = r._ks_current_block;
    if (static_cast<unsigned>(blk) >= num_blocks_) return leave<kHooks>(r, reset_block_);
    VosT_Fstack_Static_Info& entry = *at._ks_static_info_ptr;
    const RunState* st = &run_states_[blk / 2];
    bool at_exit = (blk % 2) == 1;
    for (;;) {
      if (!at_exit) {
        enter_block(r, entry, at, st->enter_label, st->row);
        if (--transit_counter() == -1) {
          sim_pro_err_livelock();
          if (VosI_Globals.sim_invocation_abort) return;
        }
        if (kHooks && hooks_on()) state_hooks(r, st->index, 1);
        if (st->enter) st->enter(r);
        r._ks_current_block = 2 * st->index + 1;
        if (st->kind == kUnforced) return leave<kHooks>(r, r._ks_current_block);
      }
      at_exit = false;
      enter_block(r, entry, at, st->exit_label, st->row);
      if (kHooks && hooks_on()) state_hooks(r, st->index, 0);
      if (st->exit) st->exit(r);
      at._ks_last_line_passed = kLineTransitionProcessing;
      const int ti = select_transition<kHooks>(r, *st);
      if (ti == kNoTransitions) return leave<kHooks>(r, reset_block_);
      if (ti < 0) return leave<kHooks>(r, r._ks_current_block);
      const RunTrans& t = st->trans[ti];
      if (kHooks || t.exec) enter_block(r, entry, at, t.label, t.row);
      if (kHooks && SimE_Debug) transition_hooks(r, st->index, ti);
      if (t.exec) t.exec(r);
      st = t.to_state;
      r._ks_current_block = 2 * t.to;
    }
  }
  template <bool kHooks>
  void leave(Rec& r, int block) const {
    if (kHooks) return leave_at(r, block);
    r._ks_current_block = block;
  }

  // Lines within a block, counted from 1 at the table row it comes from (a
  // state's row for its enter and exit blocks, a transition's row for the
  // transition's): the executives are line 1 of every block, and
  // transition processing is line 2 of a state's exit block.
  static constexpr unsigned kLineExecs = 1;
  static constexpr unsigned kLineTransitionProcessing = 2;

  static void enter_block(Rec& r, VosT_Fstack_Static_Info& entry, VosT_Fstack_Local_Info& at,
                          const char* label, unsigned row) {
    set_label(r, entry, label);
    at._ks_block_origin = row;
    at._ks_last_line_passed = kLineExecs;
  }

  struct RunTrans;
  // A state as run() needs it.
  struct RunState {
    Exec<Rec> enter;
    Exec<Rec> exit;
    const char* enter_label;
    const char* exit_label;
    unsigned row;
    int index;        // in states_
    int first_trans;  // its transitions in run_trans_: conditions, then the default
    int num_conds;
    int default_tr;  // -1 when none
    Kind kind;
    const RunTrans* trans;  // &run_trans_[first_trans]
  };
  struct RunTrans {
    Cond<Rec> cond;  // null for the default
    Exec<Rec> exec;
    const char* label;
    unsigned row;
    int to;
    const RunState* to_state;  // &run_states_[to]
  };

  static bool hooks_on() { return SimE_Debug || anim_active(); }

  // The animation, trace and debugger hooks of entering (1) or leaving (0)
  // state s, in the order the executives' block reports them.
  [[gnu::noinline, gnu::cold]] void state_hooks(Rec& r, int s, int entering) const {
    const StateDef<Rec>& st = states_[s];
    if (anim_active()) sim_obj_aapb_pr_state_update(st.name, st.kind, entering);
    if (SimE_Debug) {
      if (section_traces_on()) {
        trace_section_fmt(entering ? "state (%s): enter executives" : "state (%s): exit executives",
                          st.name);
      }
      gui_state_change(r);
    }
  }
  [[gnu::noinline, gnu::cold]] void transition_hooks(Rec& r, int s, int ti) const {
    const TransDef<Rec>& t = per_state_[s].all[ti];
    if (tracing_active()) {
      trace_section_fmt("transition from state (%s) to state (%s)", states_[s].name,
                        states_[t.to].name);
      trace_print_fmt("condition: \"%s\"", t.cond_name ? t.cond_name : "default");
      if (t.exec_text) trace_print_fmt("executive: \"%s\"", t.exec_text);
    }
    if (SimE_Debug) gui_transition(r, t.name);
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
  template <bool kHooks>
  int select_transition(Rec& r, const RunState& st) const {
    const int n = st.num_conds;
    if (n == 0) {
      if (st.default_tr >= 0) return st.default_tr;
      sim_pro_err_transit(states_[st.index].name, 0);
      return kNoTransitions;
    }
    // The older frame traces no conditions.
    if (kHooks && !KS_LEGACY && SimE_Debug) return select_traced(r, st);
    const RunTrans* tr = st.trans;
    int num_true = 0;
    int true_index = -1;
    for (int i = 0; i < n; ++i) {
      if (tr[i].cond(r)) {
        ++num_true;
        true_index = i;
      }
    }
    return chosen(st, num_true, true_index);
  }
  [[gnu::noinline]] int select_traced(Rec& r, const RunState& st) const {
    const Out& o = per_state_[st.index];
    const bool sections = section_traces_on();
    if (sections) trace_section_fmt("computing transition condition%s", "s");
    int num_true = 0;
    int true_index = -1;
    for (int i = 0; i < st.num_conds; ++i) {
      if (sections) trace_section_fmt("evaluating condition \"%s\"", o.conds[i].cond_name);
      bool holds = o.conds[i].cond(r);
      if (sections) sim_trace_section(holds ? "evaluated true" : "evaluated false");
      if (holds) {
        ++num_true;
        true_index = i;
      }
    }
    return chosen(st, num_true, true_index);
  }
  // A state's default is taken when no condition holds; otherwise exactly
  // one must.
  int chosen(const RunState& st, int num_true, int true_index) const {
    if (st.default_tr >= 0 && num_true == 0) return st.default_tr;
    if (num_true != 1) sim_pro_err_transit(states_[st.index].name, num_true);
    return true_index;
  }

  const char* model_;
  int initial_state_;
  int reset_block_;
  std::vector<StateDef<Rec>> states_;
  unsigned num_blocks_ = 0;  // two per state: its enter and its exit block
  std::vector<Out> per_state_;
  std::vector<std::string> enter_labels_;
  std::vector<std::string> exit_labels_;
  std::vector<RunState> run_states_;
  std::vector<RunTrans> run_trans_;
  std::string refusal_;
};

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

#endif  // KS_FSM_HPP
