// The process-model frame, run through the real kernel with the tst_fsm
// model built in both forms.
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "kestrom.h"

using kestrom::Outcome;
using kstest::Net;

namespace {

// The frame fields at the head of every current-generation state record.
struct Header {
  // The record's head is read through a cast, so the order and types here must match it exactly; a
  // field added or moved shifts those after it.
  int gui_state_tracing;
  // Each state has two blocks: state s enters at 2*s and exits at 2*s + 1. Idle is state 1, so a
  // process waiting in it reads 3; boom is state 8, so its enter block is 16.
  int current_block;
  // This text can trail current_block: a process waiting at idle's exit block still reads "tst_fsm
  // [idle enter execs]".
  const char* current_state;
};

// The cast is unchecked and the result refers into the live record, so the process must exist: the
// tests call this after advance() and before finish().
const Header& header(Net& n, kestrom::ObjectId m) {
  return *static_cast<const Header*>(n.sim->state_record(m));
}

// The address of the first character serves as a C string, copied into the result up to its zero
// byte. A value taken earlier does not change when the run goes on.
std::string marks(Net& n, kestrom::ObjectId m) {
  return &n.var<char>(m, "marks");
}

// A final newline adds no empty line, and a last line without one is kept: "a\n\nb" gives "a", ""
// and "b". Empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // After the last newline nl is npos; the count nl - pos is then huge, and substr cuts it to
    // what remains.
    out.push_back(text.substr(pos, nl - pos));
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// Index of the first trace line at or after `from` that contains `needle`.
size_t find_line(const std::vector<std::string>& ls, const std::string& needle, size_t from = 0) {
  // A start at or past the end skips the loop and ends in the not-found result.
  for (size_t i = from; i < ls.size(); ++i) {
    if (ls[i].find(needle) != std::string::npos) return i;
  }
  // Callers assert against this value before they index: npos + 1 wraps to 0, so ls[tr + 1] would
  // quietly read the first line of the trace.
  return std::string::npos;
}

// The needle may stand in whichever message holds it, so a match says nothing about the order of
// the messages.
bool has_message(const kestrom::RunReport& r, const std::string& needle) {
  for (const auto& m : r.messages) {
    if (m.find(needle) != std::string::npos) return true;
  }
  return false;
}

// The parameter is the name of the library that Net loads. A TEST_P here runs once with each form,
// and both must give the same marks, blocks and reports.
class BothForms : public ::testing::TestWithParam<const char*> {};

}  // namespace

// With no script the process has a single event, at time 0. That one invocation passes through
// init, which is forced, and stops in idle, which is not.
TEST_P(BothForms, ForcedChainRunsInOneInvocationAndWaitsInIdle) {
  Net n(GetParam());
  auto m = n.fsm("m");
  // The limit is set before start() so that the counter can be read as a count down from 100: two
  // states entered leave 98.
  n.sim->set_transit_limit(100);
  n.sim->start(10);
  n.sim->advance(0);
  EXPECT_EQ(marks(n, m), "i");
  EXPECT_EQ(header(n, m).current_block, 3);  // exit block of idle
  EXPECT_STREQ(header(n, m).current_state, "tst_fsm [idle enter execs]");
  EXPECT_EQ(VosI_Globals.sim_fsm_transit_counter, 98);  // init and idle entered
  auto r = n.sim->finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  // Two states were entered but one event was run: a forced state costs no event of its own.
  EXPECT_EQ(r.events, 1u);
  // A depth of 0 shows that each push on the function stack in this run was matched by its pop.
  EXPECT_EQ(VosI_Globals.voss_single_thread_local_data.fstack_size, 0);
}

// A script is a list of time:code pairs, so "1:99" raises code 99 at time 1. None of idle's
// conditions holds for 99, which leaves the default.
TEST_P(BothForms, DefaultTransitionIsTakenWithoutError) {
  Net n(GetParam());
  auto m = n.fsm("m", "1:99");
  n.sim->start(10);
  n.sim->advance(2);
  EXPECT_EQ(n.var<int>(m, "last_code"), 99);
  EXPECT_EQ(header(n, m).current_block, 3);
  auto r = n.sim->finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_EQ(n.sim->hooks().transit_errors, 0u);
}

// Code 3 makes two of idle's conditions true at once. The transition is still made, so the error
// shows in the outcome and the hooks, not in a missing mark.
TEST_P(BothForms, TwoTrueConditionsAreReportedAndTheLaterIsTaken) {
  Net n(GetParam());
  auto m = n.fsm("m", "1:3");
  n.sim->start(10);
  n.sim->advance(1);
  // The mark 3 proves that the destination was entered although the choice was reported as an
  // error.
  EXPECT_EQ(marks(n, m), "i3");
  auto r = n.sim->finish();
  EXPECT_EQ(r.outcome, Outcome::kModelError);
  EXPECT_EQ(n.sim->hooks().transit_errors, 1u);
  EXPECT_TRUE(has_message(r, "time 1, module \"m\""));
  EXPECT_TRUE(has_message(r, "transition error in state (idle): 2 transition conditions true"));
}

// "pick" lists its default before its condition CODE_IS(9): code 8 takes the
// default to "two", code 9 the condition to "three".
TEST_P(BothForms, DefaultListedBeforeAConditionIsTakenOnlyWhenNoConditionHolds) {
  Net n(GetParam());
  auto m = n.fsm("m", "1:8,2:9");
  n.sim->start(10);
  n.sim->advance(2);
  // Read the marks as i, then k2 for code 8, then k3 for code 9: pick leaves its k on both visits,
  // and the digit names the branch taken.
  EXPECT_EQ(marks(n, m), "ik2k3");
  EXPECT_EQ(header(n, m).current_block, 3);
  auto r = n.sim->finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_EQ(n.sim->hooks().transit_errors, 0u);
}

// Code 4 at time 1 enters stuck, which waits there. The event at time 2 wakes it, and with no
// transition to take the process is put at block 0 rather than left where it was.
TEST_P(BothForms, StateWithoutTransitionsResetsToTheResetBlock) {
  Net n(GetParam());
  auto m = n.fsm("m", "1:4,2:1");
  n.sim->start(10);
  n.sim->advance(2);
  EXPECT_EQ(header(n, m).current_block, 0);
  auto r = n.sim->finish();
  EXPECT_EQ(r.outcome, Outcome::kModelError);
  EXPECT_TRUE(has_message(r, "state (stuck): 0 transition conditions true"));
}

// Strict, entered by code 6, does have transitions, but none holds for code 2. Unlike stuck it
// keeps its place, so the block stays at 15 instead of going to 0.
TEST_P(BothForms, NoTrueConditionWithoutDefaultWaitsAtTheExitBlock) {
  Net n(GetParam());
  auto m = n.fsm("m", "1:6,2:2");
  n.sim->start(10);
  n.sim->advance(2);
  EXPECT_EQ(header(n, m).current_block, 2 * 7 + 1);  // strict's exit block
  EXPECT_EQ(n.sim->finish().outcome, Outcome::kModelError);
}

// Reports from inside the state machine name the block's line: a
// transition error at transition processing (line 2 of the exit block), a
// livelock at the enter block's line 1.
TEST_P(BothForms, ReportsNameTheLineWithinTheBlock) {
  using kstest::tst_fsm_block;
  // The expected place is a std::string because tst_fsm_block computes it at run time from the
  // block's name, the line within it and a piece of the table row.
  const struct {
    const char* script;
    std::string where;
  } cases[] = {
      // two true conditions
      {"1:3", "time 1, module \"m\", " + tst_fsm_block("idle exit execs", 2, "{\"idle\", ")},
      // no transitions at all
      {"1:4,2:1", "time 2, module \"m\", " + tst_fsm_block("stuck exit execs", 2, "{\"stuck\", ")},
      // a forced loop
      {"1:5", "time 1, module \"m\", " + tst_fsm_block("loop enter execs", 1, "{\"loop\", ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Net n(GetParam());
    n.fsm("m", c.script);
    // Only the forced loop comes near this limit; a low value makes it end quickly, and the other
    // two scripts finish well below it.
    n.sim->set_transit_limit(50);
    auto r = n.sim->run(10);
    EXPECT_EQ(r.outcome, Outcome::kModelError);
    // The closing ": " ties the match to the end of the place, so a longer place that merely
    // begins the same way does not pass.
    EXPECT_TRUE(has_message(r, "model error at " + c.where + ": ")) << n.console.str();
  }
}

// Each step of a block moves the line: "probe"'s executives, its condition
// and its transition's executive each have the kernel say where they run.
TEST_P(BothForms, TheLineFollowsTheStepsOfEachBlock) {
  using kstest::tst_fsm_block;
  // One event with code 10 is enough: the four messages expected below all carry time 1, so probe
  // is entered and left within it.
  Net n(GetParam());
  n.fsm("m", "1:10");
  auto r = n.sim->run(10);
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  const std::string state_row = "{\"probe\", ";
  const struct {
    const char* step;
    std::string where;
  } steps[] = {
      {"enter executives", tst_fsm_block("probe enter execs", 1, state_row)},
      {"exit executives", tst_fsm_block("probe exit execs", 1, state_row)},
      {"condition", tst_fsm_block("probe exit execs", 2, state_row)},
      {"executive",
       tst_fsm_block("probe -> idle : probe_condition() / probe_exec()", 1, "\"tr_21\"")},
  };
  const std::string c = n.console.str();
  // Each message is searched from the start of the console and its position compared with the last
  // one found. A missing message leaves `last` alone, so the later ones are still checked against
  // a real position.
  size_t last = 0;
  for (const auto& s : steps) {
    // The whole message with its closing newline is matched, so extra text after the step's name
    // would fail.
    std::string said =
        "kestrom: message from time 1, module \"m\", " + s.where + ":\n  probe: " + s.step + "\n";
    size_t at = c.find(said);
    EXPECT_NE(at, std::string::npos) << said << "\nin\n" << c;
    if (at != std::string::npos) {
      EXPECT_GE(at, last) << s.step;
      last = at;
    }
  }
}

// The second pair, 3:1, is there to show that the run stops: its event would otherwise move the
// clock to 3.
TEST_P(BothForms, ForcedLoopIsALivelockThatEndsTheRun) {
  Net n(GetParam());
  auto m = n.fsm("m", "1:5,3:1");
  // The forced loop gives control back to no event, so this limit is what ends it; 50 keeps the
  // test short.
  n.sim->set_transit_limit(50);
  auto r = n.sim->run(10);
  EXPECT_EQ(r.outcome, Outcome::kModelError);
  EXPECT_EQ(n.sim->hooks().livelocks, 1u);
  EXPECT_TRUE(has_message(r, "livelock"));
  EXPECT_EQ(r.sim_time, 1.0);  // the event at 3 never ran
  (void)m;
}

// Code 1 goes from idle to one and back. In "i1x" the x comes from the transition's executive,
// after one's own mark.
TEST_P(BothForms, ExecutiveIsTracedAndRunsBeforeTheDestinationsEnterBlock) {
  Net n(GetParam());
  auto m = n.fsm("m", "1:1");
  // Tracing goes on before start(), since the step from init to idle at time 0 is looked up in the
  // trace further down.
  n.sim->set_trace_module(m, true);
  n.sim->start(10);
  n.sim->advance(1);
  EXPECT_EQ(marks(n, m), "i1x");
  n.sim->finish();
  auto ls = lines(n.trace.str());
  size_t tr = find_line(ls, "transition from state (one) to state (idle)");
  // The lines after `tr` are read by offset, so the search must have succeeded first.
  ASSERT_NE(tr, std::string::npos) << n.trace.str();
  // The trace of one transition is a fixed run of lines: the transition, its condition, its
  // executive if it has one, then the enter executives of the destination. That order is the proof
  // that the executive runs first.
  EXPECT_NE(ls[tr + 1].find("condition: \"default\""), std::string::npos);
  EXPECT_NE(ls[tr + 2].find("executive: \"tst_exec()\""), std::string::npos);
  EXPECT_NE(ls[tr + 3].find("state (idle): enter executives"), std::string::npos);
  // init -> idle has no executive: no executive line follows its condition.
  size_t first = find_line(ls, "transition from state (init) to state (idle)");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(ls[first + 2].find("executive: "), std::string::npos);
  // Lines name the time and the module.
  EXPECT_NE(ls[tr].find("1.000000  m: "), std::string::npos) << ls[tr];
}

// Code 2 makes the first condition false and the second true, so both results appear in one pass.
TEST_P(BothForms, TracesConditionsInOrderAndFramesEachInvocation) {
  Net n(GetParam());
  auto m = n.fsm("m", "1:2");
  n.sim->set_trace_all(true);
  n.sim->run(10);
  auto ls = lines(n.trace.str());
  size_t c = find_line(ls, "computing transition conditions");
  ASSERT_NE(c, std::string::npos);
  // Both searches start at the first computation of conditions, so the results on the lines right
  // after e1 and e2 belong to the same pass over idle.
  size_t e1 = find_line(ls, "evaluating condition \"CODE_IS(1)\"", c);
  size_t e2 = find_line(ls, "evaluating condition \"CODE_IS(2) || CODE_IS(3)\"", c);
  ASSERT_NE(e1, std::string::npos);
  ASSERT_NE(e2, std::string::npos);
  EXPECT_LT(e1, e2);
  EXPECT_NE(ls[e1 + 1].find("evaluated false"), std::string::npos);
  EXPECT_NE(ls[e2 + 1].find("evaluated true"), std::string::npos);
  EXPECT_NE(find_line(ls, "entering process model (tst_fsm)"), std::string::npos);
  EXPECT_NE(find_line(ls, "leaving process model (tst_fsm)"), std::string::npos);
  (void)m;
}

// Inhibiting does not undo tracing: the module stays traced, and the lines about transitions and
// executives remain while those about executives of blocks and conditions go.
TEST_P(BothForms, InhibitedTracingKeepsTransitionsButDropsSections) {
  Net n(GetParam());
  auto m = n.fsm("m", "1:1");
  n.sim->set_trace_module(m, true);
  n.sim->set_trace_inhibited(m, true);
  n.sim->run(10);
  const std::string t = n.trace.str();
  EXPECT_NE(t.find("transition from state (one) to state (idle)"), std::string::npos);
  EXPECT_NE(t.find("executive: \"tst_exec()\""), std::string::npos);
  EXPECT_EQ(t.find("state (one): enter executives"), std::string::npos);
  EXPECT_EQ(t.find("evaluating condition"), std::string::npos);
  EXPECT_EQ(t.find("computing transition"), std::string::npos);
}

// Two events with transitions take place, so the empty text is not for want of something to trace.
TEST_P(BothForms, NoTraceTextWithoutDebug) {
  Net n(GetParam());
  n.fsm("m", "1:1,2:2");
  n.sim->run(10);
  EXPECT_EQ(n.trace.str(), "");
}

// Three switches are set, all before the run, and each has its own record in the hooks: debug
// gives the transition names, state tracing the change notices, animation the state names.
TEST_P(BothForms, DebuggerAndAnimationHooks) {
  Net n(GetParam());
  auto m = n.fsm("m", "1:1");
  n.sim->set_debug(true);
  n.sim->set_gui_state_tracing(m, true);
  n.sim->set_animation(true);
  n.sim->run(10);
  const auto& h = n.sim->hooks();
  // The path is init to idle, idle to one and one to idle, which are tr_0, tr_1 and tr_10 in that
  // order.
  EXPECT_EQ(h.transition_names, (std::vector<std::string>{"tr_0", "tr_1", "tr_10"}));
  // init enter+exit, idle enter; idle exit, one enter+exit, idle enter.
  EXPECT_EQ(h.state_change_notify, 7u);
  // The size is asserted first because the next lines index the vector; states after the third are
  // left unchecked.
  ASSERT_GE(h.anim_states.size(), 3u);
  EXPECT_EQ(h.anim_states[0], "init forced enter");
  EXPECT_EQ(h.anim_states[1], "init forced exit");
  EXPECT_EQ(h.anim_states[2], "idle enter");
  EXPECT_EQ(n.trace.str(), "");  // debug without tracing writes no trace
}

// The lookup is by exact name in the live record, so the process must have been created: start()
// and advance(0) come first.
TEST_P(BothForms, SvarLookup) {
  Net n(GetParam());
  auto m = n.fsm("m");
  n.sim->start(1);
  n.sim->advance(0);
  char* rec = static_cast<char*>(n.sim->state_record(m));
  // A null name is answered like an unknown one, with a null pointer and no error.
  EXPECT_EQ(n.sim->state_var(m, nullptr), nullptr);
  EXPECT_EQ(n.sim->state_var(m, "no_such_var"), nullptr);
  EXPECT_EQ(n.sim->state_var(m, "Count"), nullptr);  // case-sensitive
  EXPECT_EQ(n.sim->state_var(m, "_ks_current_block"), nullptr);
  char* marks_p = static_cast<char*>(n.sim->state_var(m, "marks"));
  EXPECT_STREQ(marks_p, "i");
  int* table = static_cast<int*>(n.sim->state_var(m, "table"));
  ASSERT_NE(table, nullptr);
  // The frame's fields fill the head of the record, so a state variable must lie beyond its first
  // byte.
  EXPECT_GT(reinterpret_cast<char*>(table), rec);
  EXPECT_EQ(table[9], 0);  // the record comes zero-filled
  n.sim->finish();
}

// Module a takes the one record the pool may hold, and b gets none. The run ends as a model error
// that names b, and a's record is still given back, so no leak is listed.
TEST_P(BothForms, AllocOnAnExhaustedPoolReturnsNull) {
  Net n(GetParam());
  n.fsm("a");
  n.fsm("b");
  n.sim->set_pool_limit("proc state vars (tst_fsm)", 1);
  auto r = n.sim->run(1);
  EXPECT_EQ(r.outcome, Outcome::kModelError);
  EXPECT_TRUE(has_message(r, "could not allocate the state record of module \"b\""));
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

// The values are library names. Another form named here would run through every BothForms test.
INSTANTIATE_TEST_SUITE_P(Forms, BothForms, ::testing::Values("ks_test_plain", "ks_test_class"));

// Code 7 leads to boom, whose enter block throws while the attribute is set. The class form
// reports it and leaves the process at that block, so the next event runs the block anew.
TEST(ClassForm, ExceptionInEnterBlockIsReportedAndTheBlockRunsAgain) {
  Net n("ks_test_class");
  auto m = n.fsm("m", "1:7,2:99");
  n.sim->set_attr(m, "throws", int64_t{1});
  n.sim->start(10);
  n.sim->advance(1);
  // The b is written before the throw and is kept; the rerun adds a second, which gives "ibb".
  EXPECT_EQ(marks(n, m), "ib");
  EXPECT_EQ(header(n, m).current_block, 2 * 8);  // boom's enter block
  n.sim->advance(2);
  EXPECT_EQ(marks(n, m), "ibb");
  EXPECT_EQ(header(n, m).current_block, 3);
  auto r = n.sim->finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(has_message(r, "Unhandled C++ exception in process model (tst_fsm)"));
  // The exception left a block halfway, so a depth of 0 shows that the function stack was popped
  // on that path as well.
  EXPECT_EQ(VosI_Globals.voss_single_thread_local_data.fstack_size, 0);
}

// The same model and attribute as in the class form, but here the exception leaves the model
// function, and the kernel ends the run as a model error.
TEST(PlainForm, ExceptionIsAModelErrorOfTheKernel) {
  Net n("ks_test_plain");
  auto m = n.fsm("m", "1:7");
  n.sim->set_attr(m, "throws", int64_t{1});
  auto r = n.sim->run(10);
  EXPECT_EQ(r.outcome, Outcome::kModelError);
  EXPECT_TRUE(has_message(r, "exception escaped process model \"tst_fsm\": boom"));
}

// Two events with code 1 run tst_exec twice, hence the 2; the other calls differ in the switch or
// in the library and must count nothing.
TEST(Profiling, HooksRunOnlyInTheProfilingBuildAndWhenSwitchedOn) {
  auto calls = [](const char* lib, bool on) {
    Net n(lib);
    n.fsm("m", "1:1,2:1");
    n.sim->set_function_profiling(on);
    // The count before the run is subtracted, so calls already recorded for the library do not
    // enter the result. With no row yet it stays 0.
    uint64_t before = 0;
    for (const auto& p : n.sim->profile()) {
      if (p.function == "tst_exec ()") before = p.calls;
    }
    n.sim->run(10);
    for (const auto& p : n.sim->profile()) {
      if (p.function == "tst_exec ()") return p.calls - before;
    }
    // No row means no calls. The type is written out because the lambda's two returns must deduce
    // the same one.
    return uint64_t{0};
  };
  EXPECT_EQ(calls("ks_test_prof", true), 2u);
  EXPECT_EQ(calls("ks_test_prof", false), 0u);
  EXPECT_EQ(calls("ks_test_plain", true), 0u);
}

TEST(FunctionBlock, DebugHookWrapsFunctionBlockFunctionsOnly) {
  // The hook is a plain function pointer, so the lambda cannot capture; a static vector is
  // reachable without that. It outlives the test, hence the clear().
  static std::vector<int> seen;
  seen.clear();
  Net n;
  n.fsm("m", "1:1");
  VosI_Globals.voss_debug_tracing = 1;
  VosI_Globals.voss_debug_tracing_proc = [](int entering) { seen.push_back(entering); };
  n.sim->run(10);
  // These globals outlive the Net, so they are put back for the tests that follow in this process.
  VosI_Globals.voss_debug_tracing = 0;
  VosI_Globals.voss_debug_tracing_proc = nullptr;
  // 1 is the entry and 0 the exit. The model's own function also ran, yet it left no pair of its
  // own.
  EXPECT_EQ(seen, (std::vector<int>{1, 0}));  // tst_exec ran once
}

// Both libraries are opened by hand and their exports looked up through the handles, without a
// kernel in between.
TEST(BuildIdentification, PlainFormExportsItsTextClassFormKeepsItInternal) {
  void* plain = dlopen(kstest::lib_path("ks_test_plain").c_str(), RTLD_NOW);
  void* cls = dlopen(kstest::lib_path("ks_test_class").c_str(), RTLD_NOW);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(cls, nullptr);
  const char* id = static_cast<const char*>(dlsym(plain, "tst_fsm_pr_c"));
  ASSERT_NE(id, nullptr);
  // Exactly 512 characters are copied, whatever they hold; the text must therefore be padded to
  // that length, and its last character is a blank.
  std::string text(id, 512);
  EXPECT_EQ(text.rfind("Kestrom process model tst_fsm", 0), 0u);
  EXPECT_EQ(text.back(), ' ');
  EXPECT_EQ(dlsym(cls, "tst_fsm_pr_c"), nullptr);
  EXPECT_EQ(dlsym(cls, "tst_fsm_pr_cpp"), nullptr);
  // The entry points must be exported by both forms under the same unmangled names.
  for (const char* fn : {"tst_fsm", "_ks_tst_fsm_init", "_ks_tst_fsm_alloc", "_ks_tst_fsm_svar",
                         "_ks_tst_fsm_diag", "_ks_tst_fsm_terminate"}) {
    EXPECT_NE(dlsym(plain, fn), nullptr) << fn;
    EXPECT_NE(dlsym(cls, fn), nullptr) << fn;
  }
  dlclose(plain);
  dlclose(cls);
}

// The refusal comes at load_library(), before a module exists. The message must give the marker
// symbol and say in words what it means.
TEST(Binding, LibraryForAnotherReleaseFailsWithTheMarkerNamed) {
  kestrom::Simulation sim;
  try {
    sim.load_library(kstest::lib_path("ks_test_other_release"));
    FAIL() << "expected the load to fail";
  } catch (const kestrom::ConfigError& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("This_File_Was_Compiled_With_Kestrom_Release_11_0"), std::string::npos)
        << what;
    EXPECT_NE(what.find("another kernel release"), std::string::npos) << what;
  }
}

TEST(Binding, OlderGenerationLibraryDoesNotLoad) {
  kestrom::Simulation sim;
  try {
    sim.load_library(kstest::lib_path("ks_test_legacy"));
    FAIL() << "an older-generation library loaded into the current kernel";
  } catch (const kestrom::ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("This_File_Was_Compiled_With_Kestrom_Release_90A"),
              std::string::npos)
        << e.what();
  }
}

// Here the load succeeds and so does add_module(); the missing function is noticed when run()
// binds the model.
TEST(Binding, MissingSymbolNamesLibraryAndSymbol) {
  kestrom::Simulation sim;
  std::ostringstream console;
  sim.set_console(&console);
  sim.load_library(kstest::lib_path("ks_test_half"));
  sim.add_module("h", "half_model");
  try {
    sim.run(1);
    FAIL() << "expected binding to fail";
  } catch (const kestrom::ConfigError& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("libks_test_half.so"), std::string::npos) << what;
    EXPECT_NE(what.find("\"_ks_half_model_init\""), std::string::npos) << what;
  }
}

// A table that gives a state two defaults or names a state it does not have
// is refused when the model is bound: the run is a model error that names
// the model and the state, and no process runs.
TEST(Binding, FaultyTablesAreRefusedWithTheModelAndStateNamed) {
  // Both faults are tried in both forms with the same expected text, so the check of the tables
  // must not depend on the form.
  const struct {
    const char* library;
    const char* model;
    const char* why;
  } cases[] = {
      {"ks_test_bad_tables", "bad_default",
       "process model (bad_default): state (wait) has two default transitions"},
      {"ks_test_bad_tables", "bad_state",
       "process model (bad_state): transition \"tr_1\" from state (done) to state 7: "
       "the model has states 0 to 1"},
      {"ks_test_bad_tables_class", "bad_default",
       "process model (bad_default): state (wait) has two default transitions"},
      {"ks_test_bad_tables_class", "bad_state",
       "process model (bad_state): transition \"tr_1\" from state (done) to state 7: "
       "the model has states 0 to 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + c.model);
    Net n(c.library);
    // The module is added directly because its model is not the tst_fsm that n.fsm() sets up.
    n.sim->add_module("m", c.model);
    auto r = n.sim->run(10);
    EXPECT_EQ(r.outcome, Outcome::kModelError);
    EXPECT_TRUE(has_message(r, c.why)) << n.console.str();
    EXPECT_EQ(r.events, 0u);
    EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
  }
}

// The name is accepted by add_module() and refused at run(), as an exception rather than as a run
// that ends in a model error.
TEST(Binding, UnknownProcessModelIsBadInput) {
  Net n;
  n.sim->add_module("x", "no_such_model");
  EXPECT_THROW(n.sim->run(1), kestrom::ConfigError);
}

// A name that something exports but no library declares as a process model
// is not called: a C library function, or a stage.
TEST(Binding, OnlyDeclaredProcessModelsAreBound) {
  for (const char* name : {"free", "tst_fsm_pr_c"}) {
    SCOPED_TRACE(name);
    Net n;
    n.sim->add_module("x", name);
    try {
      n.sim->run(1);
      // ADD_FAILURE lets the loop go on to the next name, where FAIL would leave the test.
      ADD_FAILURE() << "ran";
    } catch (const kestrom::ConfigError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find("declares no process model of that name"), std::string::npos) << what;
      EXPECT_NE(what.find("(the process models declared: tst_fsm)"), std::string::npos) << what;
    }
  }
}

// Two records are pushed and popped in the wrong order. Popping outer while inner is on top must
// be reported and must still leave the stack able to return to where it began.
TEST(FunctionStack, DiscrepancyIsReportedAndTheStackStillPops) {
  kestrom::Simulation sim;
  std::ostringstream console;
  sim.set_console(&console);
  VosT_Thread_Local_Data& td = VosI_Globals.voss_single_thread_local_data;
  // The stack is global and may not be empty here, so each expected depth is taken relative to
  // this one.
  int depth = td.fstack_size;
  VosT_Fstack_Static_Info outer_info = {0, "outer ()"};
  VosT_Fstack_Static_Info inner_info = {0, "inner ()"};
  VosT_Fstack_Local_Info outer, inner;
  ks_fstack_push(&outer, &outer_info, 1);
  ks_fstack_push(&inner, &inner_info, 2);
  EXPECT_EQ(td.fstack[depth % VOSC_FSTACK_SLOTS], &outer);
  // A record keeps the depth after its own push: from a start of 0, outer holds 1 and inner 2. The
  // report compares these numbers.
  EXPECT_EQ(inner._ks_current_fstack_size, depth + 2);
  EXPECT_EQ(inner._ks_current_call_number, 1u);
  ks_fstack_pop(&outer);  // out of order: expected depth 1 below actual 2
  EXPECT_EQ(sim.hooks().fstack_discrepancies, 1u);
  EXPECT_NE(console.str().find("expected depth " + std::to_string(depth + 1) + ", actual depth " +
                               std::to_string(depth + 2)),
            std::string::npos);
  ks_fstack_pop(&inner);
  EXPECT_EQ(td.fstack_size, depth);
}

// The report names where the running function is: the line it was entered
// at in a plain function, a line of the block inside a state machine.
TEST(FunctionStack, DiscrepancyReportNamesTheLineOfTheRunningFunction) {
  // An origin of 0 stands for a plain function, reported with its line alone; another origin is
  // the source line where the block starts, and the line counts within it.
  const struct {
    unsigned origin;
    unsigned line;
    const char* where;
  } cases[] = {
      {0, 7, "at time 0, in inner (), entered at line 7: "},
      {120, 2, "at time 0, in inner (), line 2 of the block from source line 120: "},
  };
  for (const auto& c : cases) {
    kestrom::Simulation sim;
    std::ostringstream console;
    sim.set_console(&console);
    VosT_Fstack_Static_Info outer_info = {0, "outer ()"};
    VosT_Fstack_Static_Info inner_info = {0, "inner ()"};
    VosT_Fstack_Local_Info outer, inner;
    ks_fstack_push(&outer, &outer_info, 1);
    ks_fstack_push(&inner, &inner_info, 7);
    // The fields are set by hand after the push, as a block of a state machine would leave them;
    // the report reads them when outer is popped, with inner still running.
    inner._ks_block_origin = c.origin;
    inner._ks_last_line_passed = c.line;
    ks_fstack_pop(&outer);
    ks_fstack_pop(&inner);
    EXPECT_NE(console.str().find(std::string("function stack discrepancy ") + c.where),
              std::string::npos)
        << console.str();
  }
}

// The stack keeps pointers in a ring of 1024 slots while the depth counts on. Pushing 1100 records
// overwrites the oldest 76 slots, and popping must still come out even.
TEST(FunctionStack, RingWrapsAt1024Slots) {
  kestrom::Simulation sim;
  VosT_Thread_Local_Data& td = VosI_Globals.voss_single_thread_local_data;
  int depth = td.fstack_size;
  // The vector gets its full size at once: the ring holds addresses into it, which growth would
  // move.
  std::vector<VosT_Fstack_Local_Info> recs(1100);
  VosT_Fstack_Static_Info info = {0, "deep ()"};
  for (auto& r : recs) ks_fstack_push(&r, &info, 0);
  // From a depth of 0, record 1025 falls in slot 1, where record 1 was.
  EXPECT_EQ(td.fstack[(depth + 1025) % 1024], &recs[1025]);
  EXPECT_EQ(info._ks_num_calls, 1100u);
  // The test i-- > 0 lets an unsigned index run from 1099 down to 0 without wrapping; records must
  // be popped newest first.
  for (size_t i = recs.size(); i-- > 0;) ks_fstack_pop(&recs[i]);
  EXPECT_EQ(td.fstack_size, depth);
  EXPECT_EQ(sim.hooks().fstack_discrepancies, 0u);
}
