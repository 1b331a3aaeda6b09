// Drawing from handles, in both generations' kits: the three kinds of
// handle, and the guarded draws with their loop limits and threshold
// report. The older kit's report names the distribution only.
#include <optional>
#include <string>
#include <vector>

#include "kit.hpp"

using kestrom::Outcome;
using kstest::end_lines;
using kstest::kit;
using kstest::KitRun;
using kstest::per_generation;

namespace {

const char* const kLimit = "Distribution Outcome Loop Limit";

// Compared as a whole with the lines the run ended with, so the double space after "log" and the
// empty last line both count.
const std::vector<std::string> kThresholdLines = {
    "Simulation terminated by KSM distribution sub-package",
    "Refer to a simulation log  under the \"Distributions\" category",
    "for more details on the cause of this termination.",
    "",
};

// Builds the full text expected in the log, compared character by character, tabs and trailing
// spaces included. error_msg goes in unchanged between the arguments and the causes, so a caller's
// text brings its own line break; an empty one leaves just the blank line.
std::string threshold_report(const std::string& name, const std::string& args,
                             const std::string& error_msg) {
  return "ERROR(S):\n Unable to draw requested outcome from \"" + name + "\" with \n arguments " +
         args + ".\n" + error_msg +
         "\nPOSSIBLE CAUSE(S):\n 1. The above distribution with the specified arguments \n    "
         "does not generate positive (>0) or non-negative outcomes. \n 2. The threshold for the "
         "number of attempts to generate the \n    positive outcomes for this distribution "
         "(default = 1024) \n    has reached. \n\nSUGGESTIONS:\n 1. For some attribute values, "
         "the outcome requested is \n\ta positive (>0) number. For example, inter-request time, "
         "\n\tpacket size etc. For such attributes, specify a different  "
         "\n\tdistribution/arguments. \n\n 2. Using a simulation attribute (using an .ef file) "
         "\n    set \"Distribution Outcome Loop Limit\" to be \n    greater than 1024. \n\n";
}

// Takes no arguments or caller's text, as the older kit's report holds neither. It is matched as
// strictly as the current one.
std::string legacy_threshold_report(const std::string& name) {
  return "ERROR(S):\n Unable to draw requested outcome from \"" + name +
         "\". \n\nPOSSIBLE CAUSE(S):\n 1. The above distribution does not support positive \n"
         "    or non-negative outcomes. \n 2. The threshold for generating outcomes for this \n"
         "    distribution (default = 1024) is reached. \n\nSUGGESTIONS:\n 1. Specify a "
         "different distribution/arguments. \n 2. Using a simulation attribute (using an .ef "
         "file) \n    set \"Distribution Outcome Loop Limit\" to be \n    greater than 1024. \n\n";
}

TEST(DistOutcomes, EachKindOfHandleIsServed) {
  KitRun run;
  run.start();
  // With 0.25 as the uniform, ksm_pareto (1, 2) gives 1 / sqrt(0.25) = 2.
  run.inject({0.25});
  EXPECT_EQ(kit().ksm_dist_outcome(kit().ksm_dist_load("constant", 7, 0)), 7.0);    // kernel
  EXPECT_EQ(kit().ksm_dist_outcome(kit().ksm_dist_load("ksm_pareto", 1, 2)), 2.0);  // kit
  // Shows that the constant used no uniform and the pareto draw exactly one.
  EXPECT_EQ(run.uniforms.calls, 1u);
  // Here 10 * 0.693147 / 2 = 3.465736.
  run.inject({0.5});  // k ln 2 / alpha for smoothed pareto (10, 2)
  EXPECT_NEAR(kit().ksm_dist_outcome(kit().ksm_dist_load("smoothed pareto", 10, 2)),
              3.4657359027997265, 1e-12);
  KsmT_Dist_Handle scripted = kit().ksm_dist_load_from_string("scripted (values)");
  // A scripted handle replays its file in order, so the two draws differ though the call is the
  // same.
  EXPECT_EQ(kit().ksm_dist_outcome(scripted), 3.0);
  EXPECT_EQ(kit().ksm_dist_outcome(scripted), 1.0);
  EXPECT_EQ(kit().ksm_dist_outcome(nullptr), 0.0);  // no distribution
  EXPECT_EQ(run.finish().outcome, Outcome::kSuccess);
}

// One row of the limit test. Since the handle used takes one uniform per outcome, draws is also
// the number of tries made.
struct LimitCase {
  const char* what;
  // Left empty, the attribute is never set and the default of 1024 has to apply.
  std::optional<int64_t> limit;  // the simulation attribute, if set
  bool positive;                 // positive or non-negative draw
  size_t draws;                  // kernel uniforms drawn
  bool ends;
};

// "ksm_pareto (0, 1)" always gives 0 and draws one uniform per outcome:
// the positive draw rejects every outcome, the non-negative one the first.
TEST(DistOutcomes, LoopLimitBoundsTheTries) {
  const LimitCase cases[] = {
      {"default limit", std::nullopt, true, 1024, true},
      {"limit 1", 1, true, 1, true},
      {"limit 5", 5, true, 5, true},
      {"limit 0", 0, true, 1, false},
      {"negative limit", -3, true, 1, false},
      {"non-negative accepts 0", 1, false, 1, false},
  };
  for (const LimitCase& c : cases) {
    // Each row needs a run of its own, because a positive limit is kept for the rest of the run
    // once read.
    KitRun run;
    if (c.limit) run.sim->set_sim_attr(kLimit, *c.limit);
    run.start();
    // With 0 as first argument the outcome is 0 whatever the uniform, so the row's result depends
    // only on the limit and on which draw is called.
    KsmT_Dist_Handle zero = kit().ksm_dist_load("ksm_pareto", 0, 1);
    run.inject({});
    double outcome = c.positive ? kit().ksm_dist_positive_outcome(zero)
                                : kit().ksm_dist_nonnegative_outcome(zero);
    // A draw that gives up still returns to its caller, with the last rejected outcome, so 0 is
    // expected in the ending rows too.
    EXPECT_EQ(outcome, 0.0) << c.what;
    // Limit 5 means five tries in all, not five retries after the first. Limits of 0 and -3 give a
    // single try whose outcome is returned unchecked.
    EXPECT_EQ(run.uniforms.calls, c.draws) << c.what;
    auto r = run.finish();
    EXPECT_EQ(r.outcome, c.ends ? Outcome::kEndedByModel : Outcome::kSuccess) << c.what;
    EXPECT_EQ(end_lines(r), c.ends ? kThresholdLines : std::vector<std::string>{}) << c.what;
    // Giving up logs one entry, however many tries were rejected.
    EXPECT_EQ(run.sim->log().size(), c.ends ? 1u : 0u) << c.what;
  }
}

// The current kit's report gives the arguments and the caller's text too.
TEST(DistOutcomes, ThresholdReportIsLoggedUnderDistributions) {
  // The rows reach the report by different ways: the pareto row has 0 rejected by the positive
  // draw, the scripted row has -1 rejected by the non-negative one.
  struct Case {
    const char* text;
    bool positive;
    const char* name;
    const char* args;  // as the current kit's report gives them
  };
  const Case cases[] = {
      {"ksm_pareto (0, 1.5)", true, "ksm_pareto", "0.000000 and 1.500000"},
      {"scripted (signs)", false, "scripted", "0.000000 and 0.000000"},  // no arguments
  };
  for (const Case& c : cases) {
    KitRun run;
    // With a limit of 1 the first rejected outcome already triggers the report.
    run.sim->set_sim_attr(kLimit, int64_t{1});
    run.start();
    KsmT_Dist_Handle h = kit().ksm_dist_load_from_string(c.text);
    // The outcome is dropped, as only the log and the end of the run matter here.
    c.positive ? kit().ksm_dist_positive_outcome(h) : kit().ksm_dist_nonnegative_outcome(h);
    auto r = run.finish();
    EXPECT_EQ(r.outcome, Outcome::kEndedByModel) << c.text;
    EXPECT_EQ(end_lines(r), kThresholdLines) << c.text;
    // Must stop the test on failure, since the next line takes a reference to entry 0.
    ASSERT_EQ(run.sim->log().size(), 1u) << c.text;
    const kestrom::LogEntry& e = run.sim->log()[0];
    EXPECT_EQ(e.category, "Distributions");
    EXPECT_EQ(e.subcategory, "Results");
    EXPECT_EQ(e.text,
              per_generation(threshold_report(c.name, c.args, ""), legacy_threshold_report(c.name)))
        << c.text;
  }
}

#if !(defined(KS_LEGACY) && KS_LEGACY)
TEST(DistOutcomes, ThresholdReportCarriesTheCallersText) {
  KitRun run;
  // Both tries give 0, which a positive draw rejects, so the second one ends the run and writes
  // the report.
  run.sim->set_sim_attr(kLimit, int64_t{2});
  run.start();
  // The text ends in its own line break, which the expected report repeats unchanged.
  kit().ksm_dist_positive_outcome_with_error_msg(kit().ksm_dist_load("ksm_pareto", 0, 1.5),
                                                 "while drawing a packet size\n");
  auto r = run.finish();
  ASSERT_EQ(run.sim->log().size(), 1u);
  const kestrom::LogEntry& e = run.sim->log()[0];
  EXPECT_EQ(e.category, "Distributions");
  EXPECT_EQ(e.subcategory, "Results");
  EXPECT_EQ(e.text, threshold_report("ksm_pareto", "0.000000 and 1.500000",
                                     "while drawing a packet size\n"));
  EXPECT_EQ(end_lines(r), kThresholdLines);
}
#endif

// "late_positive" replays 0, 0, 5; "signs" replays -1, 0, 2.
TEST(DistOutcomes, AcceptableOutcomeAtTheLastTryIsNoError) {
  struct Case {
    const char* file;
    int64_t limit;
    bool positive;
    double outcome;
    bool ends;
  };
  // Each file is tried on both sides of its limit. For "signs" and the non-negative draw, limit 2
  // rejects -1 and accepts 0 on the last try, while limit 1 stops at -1, returns it and ends the
  // run.
  const Case cases[] = {
      {"late_positive", 3, true, 5, false},  {"late_positive", 2, true, 0, true},
      {"late_positive", 1, false, 0, false}, {"signs", 3, true, 2, false},
      {"signs", 2, false, 0, false},         {"signs", 1, false, -1, true},
  };
  for (const Case& c : cases) {
    std::string label = std::string(c.file) + " limit " + std::to_string(c.limit);
    KitRun run;
    run.sim->set_sim_attr(kLimit, c.limit);
    run.start();
    // The temporary string behind c_str() lives until the end of this full statement, so the text
    // is valid throughout the load call.
    KsmT_Dist_Handle h =
        kit().ksm_dist_load_from_string(("scripted (" + std::string(c.file) + ")").c_str());
    double outcome =
        c.positive ? kit().ksm_dist_positive_outcome(h) : kit().ksm_dist_nonnegative_outcome(h);
    EXPECT_EQ(outcome, c.outcome) << label;
    EXPECT_EQ(run.finish().outcome, c.ends ? Outcome::kEndedByModel : Outcome::kSuccess) << label;
  }
}

// Each guarded draw caches its own limit: a positive limit once per run,
// a limit of 0 or below read again at every call.
TEST(DistOutcomes, EachGuardedDrawReadsItsLimitOncePerRun) {
  {
    KitRun run;
    run.sim->set_sim_attr(kLimit, int64_t{3});
    run.start();
    KsmT_Dist_Handle h = kit().ksm_dist_load_from_string("scripted (late_positive)");
    EXPECT_EQ(kit().ksm_dist_positive_outcome(h), 5.0);  // 0, 0, 5: the third try
    // A lower limit now would fail on the same values: the cached 3 holds.
    run.sim->set_sim_attr(kLimit, int64_t{2});
    // The replay starts over after 5, so this call again meets 0, 0, 5 and needs all three tries.
    EXPECT_EQ(kit().ksm_dist_positive_outcome(h), 5.0);
    run.sim->set_sim_attr(kLimit, int64_t{1});
    EXPECT_EQ(kit().ksm_dist_positive_outcome(h), 5.0);
    // The non-negative draw has not read the limit yet: it reads 1 now.
    KsmT_Dist_Handle signs = kit().ksm_dist_load_from_string("scripted (signs)");
    // One try gives -1, which is rejected and returned. With the positive draw's cached 3 it would
    // have gone on to 0.
    EXPECT_EQ(kit().ksm_dist_nonnegative_outcome(signs), -1.0);
    // The end comes from the non-negative draw alone; the three positive draws were all accepted.
    EXPECT_EQ(run.finish().outcome, Outcome::kEndedByModel);
  }
  {
    // The next simulation reads its own limit.
    KitRun run;
    // A 3 left over from the run before would reach the 5 and succeed, so ending here proves that
    // 2 was read afresh.
    run.sim->set_sim_attr(kLimit, int64_t{2});
    run.start();
    kit().ksm_dist_positive_outcome(kit().ksm_dist_load_from_string("scripted (late_positive)"));
    EXPECT_EQ(run.finish().outcome, Outcome::kEndedByModel);
  }
  {
    // A limit of 0 is read again at the next call.
    KitRun run;
    run.sim->set_sim_attr(kLimit, int64_t{0});
    run.start();
    KsmT_Dist_Handle zero = kit().ksm_dist_load("ksm_pareto", 0, 1);
    run.inject({});
    EXPECT_EQ(kit().ksm_dist_positive_outcome(zero), 0.0);
    // Without a limit in force, the rejected 0 comes back after one try.
    EXPECT_EQ(run.uniforms.calls, 1u);
    run.sim->set_sim_attr(kLimit, int64_t{4});
    kit().ksm_dist_positive_outcome(zero);
    // The count runs on from the first call: 1 + 4 = 5. Had the 0 been cached, the second call
    // would have made one try and stopped at 2.
    EXPECT_EQ(run.uniforms.calls, 5u);
    EXPECT_EQ(run.finish().outcome, Outcome::kEndedByModel);
  }
}

}  // namespace
