// Distribution loading: strings and scaled strings, shared and counted
// handles, scripted files, the constant fallback, the load errors, and the
// kit's state across simulations.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kit.hpp"

using kestrom::Outcome;
using kstest::end_lines;
using kstest::kit;
using kstest::KitRun;

namespace {

// The tests drive the kit's load calls and check what each handle carries, how its record is
// counted and how a failed load is told. Each one builds a KitRun, starts it before asking for a
// handle, and finishes it to see how the run ended. Two records are compared along the way: the
// kit's own, with a reference count behind each handle, and the kernel's, whose total number of
// loaded distributions comes from the simulation. Messages collect in the run's console, so cases
// that look for one use a fresh run each.
size_t kernel_dists(KitRun& run) {
  return run.sim->loaded_distributions();
}

// Counts by searching again one character after each hit, so overlapping matches count separately:
// "aa" is found twice in "aaa".
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// Reads the count from the record behind the handle, so it may be called only while somebody still
// holds that handle.
int refs(KsmT_Dist_Handle h) {
  return h->dist_info.dist_params.num_references;
}

// The count is followed through one full life: three loads, two destroys, one reload, two more
// destroys, and then one destroy beyond the last.
TEST(DistLoading, EqualRequestsShareOneCountedHandle) {
  KitRun run;
  run.start();
  KsmT_Dist_Handle a = kit().ksm_dist_load_from_string("normal (0, 1)");
  KsmT_Dist_Handle b = kit().ksm_dist_load_from_string("normal(0,1)");
  ASSERT_NE(a, nullptr);
  // The two strings differ only in blanks; both come down to the name "normal" with 0 and 1, which
  // is the key the handles are shared by.
  EXPECT_EQ(a, b);
  EXPECT_EQ(refs(a), 2);
  EXPECT_NE(a->distribution_ptr, nullptr);
  // Two loads have been made but the kernel holds one object: sharing happens in the kit, before
  // the kernel is asked.
  EXPECT_EQ(kernel_dists(run), 1u);
  EXPECT_EQ(kit().ksm_dist_load("normal", 0, 1), a);  // the same key by the direct load
  EXPECT_EQ(refs(a), 3);

  // Other arguments or another name: separate handles.
  KsmT_Dist_Handle other_arg = kit().ksm_dist_load("normal", 0, 2);
  KsmT_Dist_Handle other_name = kit().ksm_dist_load("fast_normal", 0, 1);
  EXPECT_NE(other_arg, a);
  EXPECT_NE(other_name, a);
  // Three keys are live now: normal (0, 1), normal (0, 2) and fast_normal (0, 1).
  EXPECT_EQ(kernel_dists(run), 3u);

  // Usable until the last holder lets go; then the kernel object goes too.
  kit().ksm_dist_destroy(a);
  kit().ksm_dist_destroy(a);
  // Three loads less two destroys leave one holder, so the record must still be there to read and
  // to draw from.
  EXPECT_EQ(refs(a), 1);
  kit().ksm_dist_outcome(a);
  // This load finds the surviving record and raises its count from 1 to 2, which is why two
  // destroys follow.
  EXPECT_EQ(kit().ksm_dist_load("normal", 0, 1), a);
  kit().ksm_dist_destroy(a);
  kit().ksm_dist_destroy(a);
  // Only the objects of other_arg and other_name remain; that of the released key is gone.
  EXPECT_EQ(kernel_dists(run), 2u);

  // A destroy too many is refused rather than releasing the record twice.
  kit().ksm_dist_destroy(a);
  // The refusal shows only as a console message: the run goes on and still ends in success below.
  EXPECT_NE(run.console.str().find("not a live distribution handle"), std::string::npos);

  // The released key is free again: a new load is a fresh handle.
  KsmT_Dist_Handle again = kit().ksm_dist_load("normal", 0, 1);
  EXPECT_EQ(refs(again), 1);
  EXPECT_EQ(kernel_dists(run), 3u);
  for (KsmT_Dist_Handle h : {again, other_arg, other_name}) kit().ksm_dist_destroy(h);
  EXPECT_EQ(kernel_dists(run), 0u);
  auto r = run.finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

// One input string and what its handle must report. The arguments are those parsed from the text,
// also when a constant has taken the place of the named distribution.
struct ParseCase {
  const char* text;
  const char* name;  // as the handle carries it
  double arg0, arg1;
  // Stays true in the fallback rows, because the constant put in place is a kernel object as well.
  bool kernel_object;  // false: the kit's own sampler
  bool fallback;       // the constant fallback with its message
};

TEST(DistLoading, StringsBecomeNameAndTwoArguments) {
  // The rows fix the parsing rules: a third argument is dropped, a missing one is 0, and a word
  // that is no number reads as 0, as x does in "uniform (x, 3)". The underscore of
  // "power_function" is lost from the name.
  const ParseCase cases[] = {
      {"exponential (1.5)", "exponential", 1.5, 0, true, false},
      {"exponential (1, 2, 3)", "exponential", 1, 2, true, false},
      {" normal ( 0.5 , 2 ) ", "normal", 0.5, 2, true, false},
      {"uniform (x, 3)", "uniform", 0, 3, true, false},
      {"ksm_pareto (1, 2)", "ksm_pareto", 1, 2, false, false},
      // No mean: the kernel refuses a mean of 0 and a constant 0 results.
      {"exponential", "exponential", 0, 0, true, true},
      {"power_function (1, 2)", "powerfunction", 1, 2, true, true},
      // White space goes from the name, so this is not the kit's sampler.
      {"smoothed pareto (2, 1.5)", "smoothedpareto", 2, 1.5, true, true},
      {"weibull (-1, 2)", "weibull", -1, 2, true, true},
  };
  for (const ParseCase& c : cases) {
    KitRun run;
    run.start();
    KsmT_Dist_Handle h = kit().ksm_dist_load_from_string(c.text);
    ASSERT_NE(h, nullptr) << c.text;
    EXPECT_STREQ(kit().ksm_dist_name_get(h), c.name) << c.text;
    // Compares pointers, not text: the handle must carry the very string that prg_string_const
    // returns for the name, so that names can be compared by address.
    EXPECT_EQ(kit().ksm_dist_name_get(h), prg_string_const(c.name)) << c.text;
    EXPECT_EQ(kit().ksm_dist_first_arg(h), c.arg0) << c.text;
    EXPECT_EQ(kit().ksm_dist_second_arg(h), c.arg1) << c.text;
    EXPECT_EQ(h->distribution_ptr != nullptr, c.kernel_object) << c.text;
    bool told =
        run.console.str().find("Unable to load specified distribution") != std::string::npos;
    EXPECT_EQ(told, c.fallback) << c.text;
    if (c.fallback) {
      // The fallback is a constant of the first argument, so one draw is enough to show it:
      // "weibull (-1, 2)" gives -1, and "exponential" without a mean gives 0.
      EXPECT_EQ(kit().ksm_dist_outcome(h), c.arg0) << c.text;
    }
    kit().ksm_dist_destroy(h);
    EXPECT_EQ(run.finish().outcome, Outcome::kSuccess) << c.text;
  }
}

// The fallback handle is filed under the name and arguments asked for, not under the constant that
// serves it, so that a repeated request finds it.
TEST(DistLoading, UnknownNameFallsBackToAConstantOnce) {
  KitRun run;
  run.start();
  KsmT_Dist_Handle h = kit().ksm_dist_load("nosuch", 4, 5);
  EXPECT_TRUE(kstest::console_has(run.console,
                                  {"Unable to load specified distribution \"nosuch (4.00, 5.00)\".",
                                   "Loading a \"constant (4.00)\" distribution instead."}))
      << run.console.str();
  EXPECT_EQ(kit().ksm_dist_outcome(h), 4.0);
  EXPECT_STREQ(kit().ksm_dist_name_get(h), "nosuch");
  // Found under its key, so the kernel is not tried again and the warning is not repeated; the
  // count of one below rests on this.
  EXPECT_EQ(kit().ksm_dist_load("nosuch", 4, 5), h);
  EXPECT_EQ(count_of(run.console.str(), "Unable to load"), 1u);
  EXPECT_EQ(run.finish().outcome, Outcome::kSuccess);
}

TEST(DistLoading, NonFiniteConstantStaysDrawable) {
  // The kernel refuses non-finite arguments even for the constant fallback;
  // the handle still yields its first argument instead of failing.
  KitRun run;
  run.start();
  // The text "inf" is read as a number, infinity, and not as an unknown word that would become 0.
  KsmT_Dist_Handle h = kit().ksm_dist_load_from_string("exponential (inf)");
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(kstest::console_has(
      run.console, {"Unable to load specified distribution \"exponential (inf, 0.00)\".",
                    "Loading a \"constant (inf)\" distribution instead."}))
      << run.console.str();
  // Here the constant was refused too, so there is no kernel object at all, unlike in an ordinary
  // fallback. Drawing has to cope with this null pointer.
  EXPECT_EQ(h->distribution_ptr, nullptr);
  EXPECT_TRUE(std::isinf(kit().ksm_dist_outcome(h)));
  EXPECT_EQ(run.finish().outcome, Outcome::kSuccess);
}

// With plain floating-point comparison NaN is neither less than, greater than nor equal to
// anything, which would upset an ordered search. These cases load pairs of keys in both orders to
// see that each is still found.
TEST(DistLoading, NanArgumentsAreAKeyOfTheirOwn) {
  // NaN orders after every number and equals itself, so a key with NaN is
  // found again, and neither it nor a key with a number hides the other.
  struct Key {
    const char* name;
    double a, b;
  };
  struct Case {
    const char* what;
    Key x, y;
    // Whether x and y are the same key and must therefore give the same handle.
    bool shared;
  };
  const Case cases[] = {
      {"NaN first argument twice", {"constant", NAN, 0}, {"constant", NAN, 0}, true},
      {"NaN, then a number", {"constant", NAN, 0}, {"constant", 5, 0}, false},
      {"a number, then NaN", {"constant", 5, 0}, {"constant", NAN, 0}, false},
      {"NaN second argument twice", {"uniform", 0, NAN}, {"uniform", 0, NAN}, true},
      {"NaN, then infinity", {"uniform", 0, NAN}, {"uniform", 0, INFINITY}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KitRun run;
    run.start();
    KsmT_Dist_Handle x = kit().ksm_dist_load(c.x.name, c.x.a, c.x.b);
    KsmT_Dist_Handle y = kit().ksm_dist_load(c.y.name, c.y.a, c.y.b);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(x == y, c.shared);
    // Loading both keys a second time shows that the first entry is still found after the other
    // was added.
    EXPECT_EQ(kit().ksm_dist_load(c.x.name, c.x.a, c.x.b), x);
    EXPECT_EQ(kit().ksm_dist_load(c.y.name, c.y.a, c.y.b), y);
    // Each key is loaded twice. If x and y are one record it has all four references, otherwise
    // each record has two.
    EXPECT_EQ(refs(x), c.shared ? 4 : 2);
    // The four destroys match the four loads in both situations: four on one record, or two on
    // each of two.
    for (KsmT_Dist_Handle h : {x, x, y, y}) kit().ksm_dist_destroy(h);
    EXPECT_EQ(run.console.str().find("not a live distribution handle"), std::string::npos);
    auto r = run.finish();
    EXPECT_EQ(r.outcome, Outcome::kSuccess);
    EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
  }
}

// A string that names no distribution is treated more harshly than an unknown name: there is no
// constant fallback, the caller gets null and the run is ended.
TEST(DistLoading, StringsThatNameNoDistributionEndTheRun) {
  struct Case {
    const char* text;
    // Chooses the loader, since the two accept different strings.
    bool scaled;
  };
  // Argument words such as mean, max or shape count as not filled in, and one is enough: "uniform
  // (0, max)" fails although its first argument is a number. Other words do not fail, as "uniform
  // (x, 3)" above shows.
  const Case cases[] = {
      {"", false},
      {"(,)", false},
      {"unset", false},
      {"unset (1, 2)", false},
      {"scripted", false},
      {"scripted (a, b)", false},
      {"normal (mean, variance)", false},
      {"exponential (mean)", false},
      {"poisson (order)", false},
      {"uniform (min, max)", false},
      {"uniform (0, max)", false},
      {"ksm_pareto (location, shape)", false},
      {"weibull (shape, scale)", false},
      {"normal (1, variance)", true},
      {"binomial (10, success_prob)", true},
      {"  ", true},
  };
  for (const Case& c : cases) {
    KitRun run;
    run.start();
    KsmT_Dist_Handle h = c.scaled ? kit().ksm_dist_scaled_load_from_string(c.text, 2.0)
                                  : kit().ksm_dist_load_from_string(c.text);
    EXPECT_EQ(h, nullptr) << c.text;
    auto r = run.finish();
    EXPECT_EQ(r.outcome, Outcome::kEndedByModel) << c.text;
    // The message quotes the input as it was given, so the empty string and the two blanks appear
    // between the quotes unchanged.
    EXPECT_EQ(end_lines(r), (std::vector<std::string>{
                                "Error loading distribution \"" + std::string(c.text) + "\"",
                                "Please check the input string ....."}))
        << c.text;
    EXPECT_TRUE(r.leaks.empty()) << c.text << ": " << r.leaks.text();
  }
}

TEST(DistLoading, SuccessProbIsAPlaceholderOnlyForTheScaledLoad) {
  KitRun run;
  run.start();
  // The same text ends the run when it goes through the scaled load. Here success_prob is just a
  // word that is no number, so it reads as 0.
  KsmT_Dist_Handle h = kit().ksm_dist_load_from_string("binomial (10, success_prob)");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(kit().ksm_dist_second_arg(h), 0.0);
  EXPECT_EQ(run.finish().outcome, Outcome::kSuccess);
}

TEST(DistLoading, ScaledLoadScalesTheMeanOrBothUniformBounds) {
  struct Case {
    const char* text;
    double factor;
    const char* name;
    double arg0, arg1;
  };
  // The factor goes to both bounds of the uniform kinds, so (1, 3) by 10 gives (10, 30), but only
  // to the first argument of the others: normal (1, 3) by 10 keeps its variance of 3. Parentheses
  // are not needed, as "exponential 2" shows. In the last row "pareto" is taken as the first
  // argument and reads as 0, which moves 2 to second place and drops 3.
  const Case cases[] = {
      {"uniform (1, 3)", 10, "uniform", 10, 30},
      {"uniform_int (2,4)", 3, "uniform_int", 6, 12},
      {"normal (1, 3)", 10, "normal", 10, 3},
      {"uniform (1)", 10, "uniform", 10, 0},
      {"exponential 2", 0.5, "exponential", 1, 0},
      // A blank separates: the name is the first word only.
      {"smoothed pareto (2, 3)", 1, "smoothed", 0, 2},
  };
  for (const Case& c : cases) {
    KitRun run;
    run.start();
    KsmT_Dist_Handle h = kit().ksm_dist_scaled_load_from_string(c.text, c.factor);
    // A name the kernel does not know, like "smoothed", still yields a handle; only text without a
    // usable name or with placeholders gives null.
    ASSERT_NE(h, nullptr) << c.text;
    EXPECT_STREQ(kit().ksm_dist_name_get(h), c.name) << c.text;
    EXPECT_EQ(kit().ksm_dist_first_arg(h), c.arg0) << c.text;
    EXPECT_EQ(kit().ksm_dist_second_arg(h), c.arg1) << c.text;
    run.finish();
  }
}

// A scripted handle has a position in its file, so sharing one would let one holder's draws move
// another's. Each load therefore makes a new record with a count of 1.
TEST(DistLoading, ScriptedHandlesReplayTheFileAndAreNeverShared) {
  KitRun run;
  run.start();
  KsmT_Dist_Handle a = kit().ksm_dist_load_from_string("scripted (values)");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(kit().ksm_dist_name_get(a), "scripted");
  EXPECT_EQ(a->distribution_ptr, nullptr);
  EXPECT_EQ(refs(a), 1);
  std::vector<double> seen;
  for (int i = 0; i < 5; ++i) seen.push_back(kit().ksm_dist_outcome(a));
  // The file holds 3, 1, 2; the fourth draw starts again at the top.
  EXPECT_EQ(seen, (std::vector<double>{3, 1, 2, 3, 1}));

  KsmT_Dist_Handle b = kit().ksm_dist_load_from_file("scripted", "values");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(kit().ksm_dist_outcome(b), 3.0);  // its own position
  // The sixth draw of a, following 3, 1, 2, 3, 1: the draw from b in between has not moved it.
  EXPECT_EQ(kit().ksm_dist_outcome(a), 2.0);
  // No arguments: both read as 0.
  EXPECT_EQ(kit().ksm_dist_first_arg(a), 0.0);
  EXPECT_EQ(kit().ksm_dist_second_arg(a), 0.0);

  // A shared handle under the same name and key is a different record:
  // destroying the scripted one leaves it in place.
  KsmT_Dist_Handle shared = kit().ksm_dist_load("scripted", 0, 0);
  kit().ksm_dist_destroy(a);
  EXPECT_EQ(kit().ksm_dist_load("scripted", 0, 0), shared);
  // Two loads and no loss: destroying a, which has the same name and reads the same arguments, did
  // not count against this record.
  EXPECT_EQ(refs(shared), 2);
  // Loaded by name and numbers, this handle has no file behind it and gives 0, not the file's
  // first value, 3.
  EXPECT_EQ(kit().ksm_dist_outcome(shared), 0.0);

  kit().ksm_dist_destroy(b);
  kit().ksm_dist_destroy(shared);
  kit().ksm_dist_destroy(shared);
  auto r = run.finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

TEST(DistLoading, ScriptedFileWithoutValuesGivesNoHandle) {
  struct Case {
    const char* text;
    // Console lines that tell why the file gave nothing; they come in addition to the general
    // lines with which the run ends.
    std::vector<std::string> detail;
  };
  const Case cases[] = {
      {"scripted (nosuch)",
       {"Unable to read file: \"nosuch\". Please check the name of the file you entered",
        "Use \"ks_manfile -find -m nosuch\" to verify that",
        "file is contained in one of the directories in your \"mod_dirs\"."}},
      {"scripted (empty)", {"The file \"empty\" holds no values to replay."}},
  };
  for (const Case& c : cases) {
    KitRun run;
    run.start();
    EXPECT_EQ(kit().ksm_dist_load_from_string(c.text), nullptr);
    EXPECT_TRUE(kstest::console_has(run.console, c.detail)) << run.console.str();
    auto r = run.finish();
    // A missing file and an empty one end the run with the same two lines as a bad string, so only
    // the console tells them apart.
    EXPECT_EQ(end_lines(r), (std::vector<std::string>{
                                "Error loading distribution \"" + std::string(c.text) + "\"",
                                "Please check the input string ....."}));
    EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
  }
}

TEST(DistLoading, ParametersGetReadsTwoTokensInPlace) {
  struct Case {
    const char* text;
    double first, second;
    const char* left;  // the caller's text afterwards
  };
  // Commas, semicolons, colons and blanks separate, and several in a row count as one: "4e1,,5"
  // gives 40 and 5. Text after the second token is ignored, and a missing token gives 0.
  const Case cases[] = {
      {"1.5;2.5", 1.5, 2.5, "1.5"}, {"7", 7, 0, "7"}, {"x, 3", 0, 3, "x"},
      {" 1 : 2 ; 3", 1, 2, " 1"},   {"", 0, 0, ""},   {"4e1,,5", 40, 5, "4e1"},
  };
  KitRun run;
  run.start();
  for (const Case& c : cases) {
    // The call writes into the text, cutting it after the first token, so it needs a writable copy
    // and not the literal from the table.
    char buf[32];
    std::strcpy(buf, c.text);
    // Starting from -1 shows that both results are written even when a token is missing, as for
    // "7" and the empty string.
    double first = -1;
    double second = -1;
    kit().ksm_dist_parameters_get(buf, &first, &second);
    EXPECT_EQ(first, c.first) << c.text;
    EXPECT_EQ(second, c.second) << c.text;
    EXPECT_STREQ(buf, c.left) << c.text;
  }
  run.finish();
}

TEST(DistLoading, ANewSimulationStartsAfresh) {
  {
    KitRun run;
    run.start();
    // The first run leaves a drawn handle and a scripted one behind, so the second would notice
    // any record that was carried over.
    kit().ksm_dist_outcome(kit().ksm_dist_load_from_string("normal (0, 1)"));
    kit().ksm_dist_load_from_string("scripted (values)");
    // The model holding them never lets go; the run ends with them held.
    run.finish();
  }
  KitRun run;
  run.start();
  KsmT_Dist_Handle h = kit().ksm_dist_load_from_string("normal (0, 1)");
  EXPECT_EQ(refs(h), 1);  // not the earlier run's record
  EXPECT_NE(h->distribution_ptr, nullptr);
  // Only this run's object is counted; the one left held by the earlier run plays no part.
  EXPECT_EQ(kernel_dists(run), 1u);
  kit().ksm_dist_outcome(h);
  kit().ksm_dist_destroy(h);
  auto r = run.finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

}  // namespace
