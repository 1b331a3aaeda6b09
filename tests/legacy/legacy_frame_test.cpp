// The older kernel generation (libkestrom90) with the tst_fsm model built
// for it: the legacy frame's record, exports, traces, function stacks and
// calls.
#include <dlfcn.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "kestrom.h"
#include "kestrom/radio.hpp"

using kestrom::Outcome;
using kstest::Net;

namespace {

// Works only while the block number is the first thing in the record. The next test holds the
// frame to that by finding count exactly one int further on.
int current_block(Net& n, kestrom::ObjectId m) {
  return *static_cast<const int*>(n.sim->state_record(m));  // the record's only frame field
}

}  // namespace

TEST(LegacyFrame, RecordHoldsTheCurrentBlockFollowedByTheVariables) {
  Net n("ks_test_legacy");
  auto m = n.fsm("m");
  n.sim->start(10);
  // Advancing by nothing still handles the events due at time 0, which bring the model from its
  // start to its wait in idle.
  n.sim->advance(0);
  EXPECT_EQ(current_block(n, m), 3);  // waiting in idle
  char* rec = static_cast<char*>(n.sim->state_record(m));
  EXPECT_EQ(static_cast<char*>(n.sim->state_var(m, "count")), rec + sizeof(int));
  EXPECT_STREQ(&n.var<char>(m, "marks"), "i");
  auto r = n.sim->finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  // The state record is kernel memory too, so an empty report shows that finish() gave it back.
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

TEST(LegacyFrame, ExportsTheOlderNames) {
  // RTLD_NOW resolves the functions the library needs at once, so one that is missing fails here
  // with a message and not at a later call.
  void* lib = dlopen(kstest::lib_path("ks_test_legacy").c_str(), RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* fn :
       {"tst_fsm", "tst_fsm_init", "tst_fsm_svar", "tst_fsm_diag", "tst_fsm_terminate"}) {
    EXPECT_NE(dlsym(lib, fn), nullptr) << fn;
  }
  EXPECT_EQ(dlsym(lib, "_ks_tst_fsm_alloc"), nullptr);
  EXPECT_EQ(dlsym(lib, "_ks_tst_fsm_init"), nullptr);
  dlclose(lib);
}

TEST(LegacyFrame, TracesEachInvocationAndNoConditions) {
  Net n("ks_test_legacy");
  auto m = n.fsm("m", "1:1");
  // Tracing has to be on before the run, or the first invocation would pass unseen.
  n.sim->set_trace_module(m, true);
  n.sim->run(10);
  const std::string t = n.trace.str();
  size_t first_in = t.find("invoking process (\"tst_fsm\")");
  size_t first_out = t.find("returning from process (\"tst_fsm\")");
  ASSERT_NE(first_in, std::string::npos) << t;
  ASSERT_NE(first_out, std::string::npos) << t;
  EXPECT_LT(first_in, first_out);
  // The search starts after the first return, so a hit can only be a later invocation.
  EXPECT_NE(t.find("invoking process", first_out), std::string::npos);  // the second invocation
  EXPECT_NE(t.find("transition from state (one) to state (idle)"), std::string::npos);
  EXPECT_NE(t.find("executive: \"tst_exec()\""), std::string::npos);
  EXPECT_EQ(t.find("evaluating condition"), std::string::npos);
  EXPECT_EQ(t.find("computing transition"), std::string::npos);
  EXPECT_EQ(t.find("entering process model"), std::string::npos);  // no FSM trace calls
}

TEST(LegacyFrame, InhibitedTracingSaysSoOnEntry) {
  Net n("ks_test_legacy");
  auto m = n.fsm("m");
  n.sim->set_trace_module(m, true);
  // The trace is switched on and inhibited at once; what it then carries is the notice.
  n.sim->set_trace_inhibited(m, true);
  n.sim->run(1);
  EXPECT_NE(n.trace.str().find("<restricted process; tracing inhibited>"), std::string::npos)
      << n.trace.str();
}

TEST(LegacyFrame, TwoTrueConditionsAreStillReported) {
  Net n("ks_test_legacy");
  auto m = n.fsm("m", "1:3");
  n.sim->start(10);
  // Stops right after the event at time 1, so that marks can be read while the module still has
  // its record. The error does not undo the transition; it shows in the outcome of finish().
  n.sim->advance(1);
  EXPECT_STREQ(&n.var<char>(m, "marks"), "i3");  // the later one taken
  EXPECT_EQ(n.sim->finish().outcome, Outcome::kModelError);
}

TEST(LegacyFrame, DefaultListedBeforeAConditionIsTakenOnlyWhenNoConditionHolds) {
  Net n("ks_test_legacy");
  auto m = n.fsm("m", "1:8,2:9");
  n.sim->start(10);
  n.sim->advance(2);
  // Code 8 at time 1 adds k2 and code 9 at time 2 adds k3. The outcome below adds that a default
  // beside a true condition is not counted as two true conditions.
  EXPECT_STREQ(&n.var<char>(m, "marks"), "ik2k3");
  EXPECT_EQ(n.sim->finish().outcome, Outcome::kSuccess);
}

TEST(LegacyFrame, FaultyTablesAreRefusedWithTheModelAndStateNamed) {
  const struct {
    const char* model;
    const char* why;
  } cases[] = {
      {"bad_default", "process model (bad_default): state (wait) has two default transitions"},
      {"bad_state",
       "process model (bad_state): transition \"tr_1\" from state (done) to state 7: "
       "the model has states 0 to 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    Net n("ks_test_bad_tables_legacy");
    n.sim->add_module("m", c.model);
    // A faulty table does not make add_module throw: it shows as the outcome of the run, with the
    // reason on the console.
    auto r = n.sim->run(10);
    EXPECT_EQ(r.outcome, Outcome::kModelError);
    EXPECT_NE(n.console.str().find(c.why), std::string::npos) << n.console.str();
    // The refusal comes before any event is handled.
    EXPECT_EQ(r.events, 0u);
  }
}

// The older kernel names the line within the block too: of a transition
// error, and of a message from a condition.
TEST(LegacyFrame, ReportsNameTheLineWithinTheBlock) {
  const struct {
    const char* script;
    // A std::string because the expected text is put together at run time by tst_fsm_block.
    std::string said;
  } cases[] = {
      {"1:3", "model error at time 1, module \"m\", " +
                  kstest::tst_fsm_block("idle exit execs", 2, "{\"idle\", ") + ": "},
      {"1:10", "message from time 1, module \"m\", " +
                   kstest::tst_fsm_block("probe exit execs", 2, "{\"probe\", ") +
                   ":\n  probe: condition\n"},
  };
  for (const auto& c : cases) {
    Net n("ks_test_legacy");
    n.fsm("m", c.script);
    n.sim->run(10);
    EXPECT_NE(n.console.str().find(c.said), std::string::npos) << n.console.str();
  }
}

TEST(LegacyFrame, AllocationFailureMakesInitReturnZero) {
  Net n("ks_test_legacy");
  n.fsm("a");
  n.fsm("b");
  // The limit is set by the pool's name, which contains the model's name. With room for one
  // record, module a gets it and the allocation for module b fails.
  n.sim->set_pool_limit("proc state vars (tst_fsm)", 1);
  auto r = n.sim->run(1);
  EXPECT_EQ(r.outcome, Outcome::kModelError);
  // Ends the test if there is no message, since the next line reads the first one.
  ASSERT_FALSE(r.messages.empty());
  EXPECT_NE(r.messages[0].find("module \"b\""), std::string::npos) << r.messages[0];
}

TEST(LegacyBinding, CurrentGenerationLibraryDoesNotLoad) {
  kestrom::Simulation sim;
  try {
    sim.load_library(kstest::lib_path("ks_test_plain"));
    FAIL() << "a current-generation library loaded into the older kernel";
  } catch (const kestrom::ConfigError& e) {
    // The loader's own text is passed on in the exception, so the symbol that the library needs
    // and the older kernel lacks can be read from it.
    EXPECT_NE(std::string(e.what()).find("This_File_Was_Compiled_With_Kestrom_Release_12_0"),
              std::string::npos)
        << e.what();
  }
}

namespace {
// The stack expects the last record pushed to be popped first. Here a is popped while b still lies
// on top of it.
void pop_out_of_order() {
  kestrom::Simulation sim;
  VosT_Fstack_Static_Info a_info = {0, "outer ()"};
  VosT_Fstack_Static_Info b_info = {0, "inner ()"};
  VosT_Fstack_Local_Info a, b;
  ks_fstack_push(&a, &a_info, 1);
  ks_fstack_push(&b, &b_info, 2);
  ks_fstack_pop(&a);
}
}  // namespace

TEST(LegacyFunctionStack, DiscrepancyEndsTheProgram) {
  // The call runs in a child process, so the exit it causes does not take the test program along.
  EXPECT_EXIT(pop_out_of_order(), ::testing::ExitedWithCode(static_cast<int>(Outcome::kModelError)),
              "");
}

TEST(LegacyFunctionStack, EachThreadHasItsOwnStackWhenThreadsAreOn) {
  kestrom::Simulation sim;
  // A switch for the whole process: it is set back at the end, or later tests would run with
  // per-thread stacks.
  VosS_Mt_Multiple_Threads = 1;
  VosT_Fstack_Static_Info info = {0, "worker ()"};
  auto work = [&](int depth, int* seen) {
    // A thread attaches before its first push, and the depth is read through the data it got back.
    VosT_Thread_Local_Data* mine = Vos_Thread_Fstack_Attach();
    // The records are pushed by address, so the vector gets its full size first and must not grow
    // while they are on the stack.
    std::vector<VosT_Fstack_Local_Info> recs(static_cast<size_t>(depth));
    for (auto& r : recs) ks_fstack_push(&r, &info, 0);
    *seen = mine->fstack_size;
    // Pops in reverse order. The test comes before the decrement, so the unsigned index stops at 0
    // without wrapping.
    for (size_t i = recs.size(); i-- > 0;) ks_fstack_pop(&recs[i]);
  };
  Vos_Thread_Fstack_Attach();
  int seen_a = -1, seen_b = -1;
  std::thread ta(work, 3, &seen_a);
  ta.join();
  std::thread tb(work, 5, &seen_b);
  tb.join();
  EXPECT_EQ(seen_a, 3);
  EXPECT_EQ(seen_b, 5);
  // The main thread attached as well but pushed nothing, so the data found under its key must
  // still show 0.
  EXPECT_EQ(
      static_cast<VosT_Thread_Local_Data*>(thr_getspecific(VosS_Thread_Data_Key))->fstack_size, 0);
  EXPECT_EQ(VosI_Globals.voss_single_thread_local_data.fstack_size, 0);  // untouched
  VosS_Mt_Multiple_Threads = 0;
}

TEST(LegacyCalls, SortedListsAndFileTypeCodes) {
  kestrom::Simulation sim;
  PrgT_List* l = prim_prg_list_create();
  // Three-way order by comparing, not by subtracting, which could overflow for distant values. The
  // search below uses the same function.
  auto cmp = [](const void* a, const void* b) {
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
  };
  for (int v : {5, 1, 3}) {
    // Each number gets a block of its own in kernel memory because freeing the list releases its
    // entries.
    int* p = static_cast<int*>(prim_prg_mem_alloc(sizeof(int)));
    *p = v;
    prim_prg_list_insert_sorted(l, p, cmp);
  }
  std::vector<int> got;
  for (int i = 0; i < prim_prg_list_size(l); ++i) {
    got.push_back(*static_cast<int*>(prim_prg_list_access(l, i)));
  }
  EXPECT_EQ(got, (std::vector<int>{1, 3, 5}));
  // pos starts at a value that is no position, so the 1 below must have been written by the
  // search: 3 is the second of 1, 3, 5.
  int probe = 3, pos = -2;
  EXPECT_NE(prim_prg_list_elem_find(l, cmp, &probe, &pos), nullptr);
  EXPECT_EQ(pos, 1);
  prim_prg_list_free(l);
  prim_prg_mem_free(l);

  PrgT_List* dists = prg_tfile_name_list_get(KSC_TFILE_DISTRIBUTION_90A);
  EXPECT_GT(prg_list_size(dists), 10);
  prg_list_free(dists);
  prg_mem_free(dists);
  // A code that this generation does not know gives an empty list, not null, and it has to be
  // freed like a filled one.
  PrgT_List* none = prg_tfile_name_list_get(KSC_TFILE_DISTRIBUTION);  // the newer code
  EXPECT_EQ(prg_list_size(none), 0);
  prg_list_free(none);
  prg_mem_free(none);
}

namespace {

// The older generation declares its stages under their older names.

TEST(LegacyBinding, DeclaresTheOlderStageNames) {
  using kestrom::Declared;
  using Names = std::vector<std::string>;
  kestrom::Simulation sim;
  sim.load_library(kstest::lib_path("gprs_models_legacy"));
  EXPECT_EQ(sim.declared(Declared::kTxdelStage), (Names{"dpt_txdel"}));
  EXPECT_EQ(sim.declared(Declared::kPropdelStage), (Names{"dpt_propdel"}));
  EXPECT_EQ(sim.declared(Declared::kErrorStage), (Names{"error_zero_err"}));
  EXPECT_EQ(sim.declared(Declared::kEccStage), (Names{"ecc_zero_err"}));
  // No closure stage exists in this library, which is why the radio channel in the next test
  // leaves that name empty.
  EXPECT_EQ(sim.declared(Declared::kClosureStage), Names{});
  EXPECT_TRUE(sim.declares(Declared::kProcessModel, "simple_source"));
  EXPECT_FALSE(sim.declares(Declared::kTxdelStage, "dpt_txdel_mt"));
  EXPECT_EQ(sim.declared(Declared::kRadioPropdelStage), (Names{"radio_propdel"}));
  EXPECT_EQ(sim.declared(Declared::kReceptionStage), (Names{"radio_reception"}));
}

// Without a closure, a radio channel of the older generation reaches a
// receiver on the far side of the earth, 2 x 6378137 m away.
TEST(LegacyRadio, ChannelsHaveNoClosureAndReachEveryReceiver) {
  kestrom::Simulation sim;
  std::ostringstream console;
  sim.set_console(&console);
  sim.load_library(kstest::lib_path("gprs_models_legacy"));
  kestrom::RadioSpec spec;
  // A fresh spec is checked before it is filled in: its default stage names must be those that the
  // older library declares.
  EXPECT_EQ(spec.closure_stage, "");
  EXPECT_EQ(spec.propdel_stage, "radio_propdel");
  EXPECT_EQ(spec.reception_stage, "radio_reception");
  kestrom::ObjectId a = sim.add_node("a");
  kestrom::ObjectId b = sim.add_node("b");
  kestrom::set_position(sim, a, {0, 0, 0});
  // Half a turn from the first node at height 0, so the straight line between them runs through
  // the centre of the earth.
  kestrom::set_position(sim, b, {0, 180, 0});
  kestrom::ObjectId src = sim.add_module("src", "simple_source", a);
  sim.set_attr(src, "Packet Interarrival Time", std::string("constant (1.0)"));
  sim.set_attr(src, "Packet Size", std::string("constant (1000)"));
  sim.set_attr(src, "Packet Format", std::string("NONE"));
  sim.set_attr(src, "Start Time", 0.0);
  // One packet a second from time 0 with a stop at 2.5 gives packets at 0, 1 and 2, the three
  // receptions expected below.
  sim.set_attr(src, "Stop Time", 2.5);
  kestrom::ObjectId sink = sim.add_module("sink", "abcGateWaySink", b);
  spec.name = "r";
  spec.transmitters = {{src, 0}};
  spec.receivers = {{sink, 0}};
  kestrom::add_radio(sim, spec);
  kestrom::RunReport rep = sim.run(10);
  ASSERT_EQ(rep.outcome, kestrom::Outcome::kSuccess) << console.str();
  EXPECT_EQ(sim.find_stat("r [-> b] receptions")->summary.last, 3);
  // The statistic exists and stays at 0: the earth lies in between, yet nothing is held back.
  EXPECT_EQ(sim.find_stat("r [-> b] blocked by the earth")->summary.last, 0);
  // The delay follows the straight line: 12756274 m at the speed of light take about 0.04255 s.
  EXPECT_NEAR(sim.find_stat("r [-> b] propagation delay (sec)")->summary.mean,
              2 * 6378137.0 / 299792458.0, 1e-12);
}

}  // namespace
