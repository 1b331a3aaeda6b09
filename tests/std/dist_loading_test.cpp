// Distribution loading, in both generations' kits: strings and scaled
// strings, shared and counted handles, scripted files, the constant
// fallback, the load errors, the names a kit exports, and the kit's state
// across simulations. The older kit keeps its shared handles in a sorted
// list, cuts strings at blanks, reads numbers in the user's locale and holds
// names in the handle.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kit.hpp"

using kestrom::Outcome;
using kstest::arg0;
using kstest::arg1;
using kstest::end_lines;
using kstest::kit;
using kstest::KitRun;
using kstest::kLegacy;
using kstest::name_of;
using kstest::per_generation;
using kstest::refs;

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

TEST(DistLoading, ExportsItsGenerationsInterface) {
  struct Case {
    const char* name;
    bool current, legacy;  // exported by that generation's library
  };
  const Case cases[] = {
      {"ksm_dist_load", true, true},
      {"ksm_dist_scripted_file_outcome", true, true},
      {"ksm_dist_parameters_get", true, true},
      {"ksm_dist_smoothed_pareto_first_outcome", true, true},
      {"ksm_dist_lognormal_from_normal_outcome", true, true},
      {"ksm_dist_list_order", false, true},
      {"ksm_dist_name_get", true, false},
      {"ksm_dist_first_arg", true, false},
      {"ksm_dist_second_arg", true, false},
      {"ksm_dist_max_value_compute", true, false},
      {"ksm_dist_get_max_count", false, false},  // internal in both
      {"ksm_dist_positive_outcome_with_error_msg", true, false},
      {"ksm_dist_nonnegative_outcome_with_error_msg", true, false},
      {"ksm_dist_try_positive_outcome_max_count_times", false, false},
      {"ksm_dist_try_nonnegative_outcome_max_count_times", false, false},
      {"ksm_string_white_space_trim", true, false},
      {"ksm_string_to_double_unlocalize", true, false},
      {"ksm_string_leading_and_trailing_spaces_remove", true, false},
      {"generic_earth_LOS_closure", true, false},
  };
  void* lib = kstest::models_handle();  // loaded with every symbol bound
  for (const Case& c : cases) {
    EXPECT_EQ(dlsym(lib, c.name) != nullptr, per_generation(c.current, c.legacy)) << c.name;
  }
}

TEST(DistLoading, EqualRequestsShareOneCountedHandle) {
  KitRun run;
  run.start();
  KsmT_Dist_Handle a = kit().ksm_dist_load_from_string("normal (0, 1)");
  KsmT_Dist_Handle b = kit().ksm_dist_load_from_string("normal(0,1)");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(refs(a), 2);
  EXPECT_STREQ(name_of(a), "normal");
  // A kernel object (the older kit fetches the built-in names its own way).
  EXPECT_NE(a->distribution_ptr, nullptr);
  EXPECT_EQ(kernel_dists(run), 1u);
  EXPECT_EQ(kit().ksm_dist_load("normal", 0, 1), a);  // the same key by the direct load
  EXPECT_EQ(refs(a), 3);

  // Other arguments or another name: separate handles.
  KsmT_Dist_Handle other_name = kit().ksm_dist_load("fast_normal", 0, 1);
  KsmT_Dist_Handle wider = kit().ksm_dist_load("normal", 0, 2);
  KsmT_Dist_Handle lower = kit().ksm_dist_load("normal", -1, 1);
  EXPECT_NE(other_name, a);
  EXPECT_NE(wider, a);
  EXPECT_NE(lower, a);
  EXPECT_EQ(kernel_dists(run), 4u);

  // The last reference takes exactly that handle out.
  kit().ksm_dist_destroy(other_name);
  EXPECT_EQ(kernel_dists(run), 3u);
  EXPECT_EQ(kit().ksm_dist_load("normal", 0, 1), a);
  EXPECT_EQ(refs(a), 4);

  // Usable until the last holder lets go; then the kernel object goes too.
  for (int i = 0; i < 3; ++i) kit().ksm_dist_destroy(a);
  EXPECT_EQ(refs(a), 1);
  kit().ksm_dist_outcome(a);
  kit().ksm_dist_destroy(a);
  EXPECT_EQ(kernel_dists(run), 2u);

  // A destroy too many is refused rather than releasing the record twice.
  kit().ksm_dist_destroy(a);
  EXPECT_NE(run.console.str().find("not a live distribution handle"), std::string::npos);
  EXPECT_EQ(kernel_dists(run), 2u);

  // The released key is free again: a new load is a fresh handle, and the
  // others are still found.
  KsmT_Dist_Handle again = kit().ksm_dist_load("normal", 0, 1);
  EXPECT_EQ(refs(again), 1);
  EXPECT_EQ(kernel_dists(run), 3u);
  EXPECT_EQ(kit().ksm_dist_load("normal", -1, 1), lower);

  for (KsmT_Dist_Handle h : {again, wider, lower, lower}) kit().ksm_dist_destroy(h);
  EXPECT_EQ(kernel_dists(run), 0u);
  auto r = run.finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  // Neither records nor the emptied list are left behind.
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

#if defined(KS_LEGACY) && KS_LEGACY
// The order of the older kit's sorted list of shared handles.
TEST(DistLoading, ListOrderIsFirstArgumentSecondArgumentThenName) {
  struct Key {
    const char* name;
    double a, b;
  };
  struct Case {
    Key x, y;
    int order;
  };
  const Case cases[] = {
      {{"b", 1, 5}, {"a", 2, 0}, -1},  // the first argument decides before the name
      {{"a", 1, 5}, {"a", 1, 3}, 1},
      {{"z", 1, 3}, {"a", 1, 5}, -1},
      {{"fast_normal", 0, 1}, {"normal", 0, 1}, -1},
      {{"normal", 0, 1}, {"fast_normal", 0, 1}, 1},
      {{"normalx", 0, 1}, {"normal", 0, 1}, 1},  // a text order, as -1, 0 or +1
      {{"normal", 0, 1}, {"normal", 0, 1}, 0},
      // NaN orders after every number and equals itself.
      {{"normal", NAN, 1}, {"normal", 5, 1}, 1},
      {{"normal", 5, 1}, {"normal", NAN, 1}, -1},
      {{"normal", NAN, 1}, {"normal", NAN, 1}, 0},
      {{"normal", 0, NAN}, {"normal", 0, INFINITY}, 1},
  };
  auto record = [](const Key& k) {
    KsmT_Distribution d{};
    std::strcpy(d.dist_name, k.name);
    d.dist_info.dist_params.dist_arg0 = k.a;
    d.dist_info.dist_params.dist_arg1 = k.b;
    return d;
  };
  for (const Case& c : cases) {
    KsmT_Distribution x = record(c.x);
    KsmT_Distribution y = record(c.y);
    EXPECT_EQ(kit().ksm_dist_list_order(&x, &y), c.order)
        << c.x.name << " (" << c.x.a << ", " << c.x.b << ") against " << c.y.name << " (" << c.y.a
        << ", " << c.y.b << ")";
  }
}
#endif

// What a string becomes in each kit. The current kit trims, takes white
// space out of the name and rewrites "power_function" to the kernel's name;
// the older one cuts at every blank and takes the pieces as they are.
TEST(DistLoading, StringsBecomeNameAndTwoArguments) {
  struct Parsed {
    const char* name;  // as the handle carries it
    double arg0, arg1;
    bool fallback;  // the constant fallback with its message
  };
  struct Case {
    const char* text;
    std::optional<Parsed> current, legacy;  // none: not a case of that kit
    bool kernel_object;                     // false: the kit's own sampler
  };
  const Case cases[] = {
      {"exponential (1.5)", Parsed{"exponential", 1.5, 0, false},
       Parsed{"exponential", 1.5, 0, false}, true},
      {"exponential (1, 2, 3)", Parsed{"exponential", 1, 2, false},
       Parsed{"exponential", 1, 2, false}, true},
      {"exponential(1, 2, 3)", std::nullopt, Parsed{"exponential", 1, 2, false}, true},
      {" normal ( 0.5 , 2 ) ", Parsed{"normal", 0.5, 2, false}, std::nullopt, true},
      {"normal ( 0.5 , 2 )", std::nullopt, Parsed{"normal", 0.5, 2, false}, true},
      {"uniform (x, 3)", Parsed{"uniform", 0, 3, false}, Parsed{"uniform", 0, 3, false}, true},
      {"ksm_pareto (1, 2)", Parsed{"ksm_pareto", 1, 2, false}, Parsed{"ksm_pareto", 1, 2, false},
       false},
      // No mean: the kernel refuses a mean of 0 and a constant 0 results.
      {"exponential", Parsed{"exponential", 0, 0, true}, std::nullopt, true},
      {"power_function (1, 2)", Parsed{"powerfunction", 1, 2, true},
       Parsed{"power_function", 1, 2, true}, true},
      // White space goes from the name, so this is not the kit's sampler;
      // the older kit cuts the name at the blank and "pareto" is the first
      // argument.
      {"smoothed pareto (2, 1.5)", Parsed{"smoothedpareto", 2, 1.5, true},
       Parsed{"smoothed", 0, 2, true}, true},
      {"weibull (-1, 2)", Parsed{"weibull", -1, 2, true}, std::nullopt, true},
      // Other white space stays in the older kit's name.
      {"normal\t(0, 1)", std::nullopt, Parsed{"normal\t", 0, 1, true}, true},
  };
  for (const Case& c : cases) {
    const std::optional<Parsed>& expected = per_generation(c.current, c.legacy);
    if (!expected) continue;
    KitRun run;
    run.start();
    KsmT_Dist_Handle h = kit().ksm_dist_load_from_string(c.text);
    ASSERT_NE(h, nullptr) << c.text;
    EXPECT_STREQ(name_of(h), expected->name) << c.text;
#if !(defined(KS_LEGACY) && KS_LEGACY)
    // The kernel's shared constant copy of the name.
    EXPECT_EQ(kit().ksm_dist_name_get(h), prg_string_const(expected->name)) << c.text;
#endif
    EXPECT_EQ(h->distribution_ptr != nullptr, c.kernel_object) << c.text;
    EXPECT_EQ(arg0(h), expected->arg0) << c.text;
    EXPECT_EQ(arg1(h), expected->arg1) << c.text;
    bool told =
        run.console.str().find("Unable to load specified distribution") != std::string::npos;
    EXPECT_EQ(told, expected->fallback) << c.text;
    if (expected->fallback) {
      EXPECT_EQ(kit().ksm_dist_outcome(h), expected->arg0) << c.text;
    }
    kit().ksm_dist_destroy(h);
    EXPECT_EQ(run.finish().outcome, Outcome::kSuccess) << c.text;
  }
}

TEST(DistLoading, UnknownNameFallsBackToAConstantOnce) {
  KitRun run;
  run.start();
  KsmT_Dist_Handle h = kit().ksm_dist_load("nosuch", 4, 5);
  EXPECT_TRUE(kstest::console_has(run.console,
                                  {"Unable to load specified distribution \"nosuch (4.00, 5.00)\".",
                                   "Loading a \"constant (4.00)\" distribution instead."}))
      << run.console.str();
  EXPECT_EQ(kit().ksm_dist_outcome(h), 4.0);
  EXPECT_STREQ(name_of(h), "nosuch");
  EXPECT_EQ(kit().ksm_dist_load("nosuch", 4, 5), h);
  EXPECT_EQ(count_of(run.console.str(), "Unable to load"), 1u);
  EXPECT_EQ(run.finish().outcome, Outcome::kSuccess);
}

// The older kit holds a name in the handle, in room for 64 characters: a
// longer name is cut, and only what fits tells handles apart.
TEST(DistLoading, LongNamesAreHeldWholeOrCutTo64Characters) {
  KitRun run;
  run.start();
  const std::string name64(64, 'n');
  KsmT_Dist_Handle whole = kit().ksm_dist_load(name64.c_str(), 1, 0);
  EXPECT_EQ(std::string(name_of(whole)), name64);
  KsmT_Dist_Handle longer = kit().ksm_dist_load((name64 + "tail").c_str(), 1, 0);
  EXPECT_EQ(longer == whole, kLegacy);
  EXPECT_EQ(refs(whole), per_generation(1, 2));
  EXPECT_EQ(count_of(run.console.str(), "Unable to load specified distribution"),
            per_generation(2u, 1u));
  run.finish();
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

TEST(DistLoading, StringsThatNameNoDistributionEndTheRun) {
  struct Case {
    const char* text;
    bool scaled;
    bool current = true;  // false: the current kit loads it (blanks are no separator there)
  };
  const Case cases[] = {
      {"", false},
      {"  ", false, false},
      {"(,)", false},
      {"unset", false},
      {"unset (1, 2)", false},
      {"scripted", false},
      {"scripted (a, b)", false},
      {"scripted (nosuch)", false},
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
    if (!per_generation(c.current, true)) continue;
    KitRun run;
    run.start();
    KsmT_Dist_Handle h = c.scaled ? kit().ksm_dist_scaled_load_from_string(c.text, 2.0)
                                  : kit().ksm_dist_load_from_string(c.text);
    EXPECT_EQ(h, nullptr) << c.text;
    auto r = run.finish();
    EXPECT_EQ(r.outcome, Outcome::kEndedByModel) << c.text;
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
  KsmT_Dist_Handle h = kit().ksm_dist_load_from_string("binomial (10, success_prob)");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(arg1(h), 0.0);
  EXPECT_EQ(run.finish().outcome, Outcome::kSuccess);
}

// The current kit scales both bounds of a uniform; the older one scales
// the first argument only, whatever the name.
TEST(DistLoading, ScaledLoadScalesTheMeanOrBothUniformBounds) {
  struct Case {
    const char* text;
    double factor;
    const char* name;
    double arg0;
    double arg1_current, arg1_legacy;
  };
  const Case cases[] = {
      {"uniform (1, 3)", 10, "uniform", 10, 30, 3},
      {"uniform_int (2,4)", 3, "uniform_int", 6, 12, 4},
      {"normal (1, 3)", 10, "normal", 10, 3, 3},
      {"uniform (1)", 10, "uniform", 10, 0, 0},
      {"exponential 2", 0.5, "exponential", 1, 0, 0},
      // A blank separates: the name is the first word only.
      {"smoothed pareto (2, 3)", 1, "smoothed", 0, 2, 2},
  };
  for (const Case& c : cases) {
    KitRun run;
    run.start();
    KsmT_Dist_Handle h = kit().ksm_dist_scaled_load_from_string(c.text, c.factor);
    ASSERT_NE(h, nullptr) << c.text;
    EXPECT_STREQ(name_of(h), c.name) << c.text;
    EXPECT_EQ(arg0(h), c.arg0) << c.text;
    EXPECT_EQ(arg1(h), per_generation(c.arg1_current, c.arg1_legacy)) << c.text;
    run.finish();
  }
}

TEST(DistLoading, ScriptedHandlesReplayTheFileAndAreNeverShared) {
  KitRun run;
  run.start();
  KsmT_Dist_Handle a = kit().ksm_dist_load_from_string("scripted (values)");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(name_of(a), "scripted");
  EXPECT_EQ(a->distribution_ptr, nullptr);
  EXPECT_EQ(refs(a), 1);
  std::vector<double> seen;
  for (int i = 0; i < 5; ++i) seen.push_back(kit().ksm_dist_outcome(a));
  EXPECT_EQ(seen, (std::vector<double>{3, 1, 2, 3, 1}));

  KsmT_Dist_Handle b = kit().ksm_dist_load_from_file("scripted", "values");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(kit().ksm_dist_outcome(b), 3.0);  // its own position
  EXPECT_EQ(kit().ksm_dist_outcome(a), 2.0);
  // No arguments: both read as 0.
  EXPECT_EQ(arg0(a), 0.0);
  EXPECT_EQ(arg1(a), 0.0);

  // A shared handle under the same name and key is a different record:
  // destroying the scripted one leaves it in place.
  KsmT_Dist_Handle shared = kit().ksm_dist_load("scripted", 0, 0);
  EXPECT_NE(shared, a);
  kit().ksm_dist_destroy(a);
  EXPECT_EQ(kit().ksm_dist_load("scripted", 0, 0), shared);
  EXPECT_EQ(refs(shared), 2);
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

// A numeric locale with a decimal comma, compiled for the test, in force
// while the object lives.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    std::string dir = testing::TempDir() + "ks_kit_locales";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/comma.def") << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\n"
                                         "grouping -1\nEND LC_NUMERIC\n";
    // The definition has only the numeric category: -c writes it anyway.
    std::string cmd = "localedef -c -f ANSI_X3.4-1968 -i " + dir + "/comma.def " + dir +
                      "/ks_comma >/dev/null 2>&1";
    localedef_status_ = std::system(cmd.c_str());
    if (const char* old = std::getenv("LOCPATH")) old_locpath_ = old;
    setenv("LOCPATH", dir.c_str(), 1);
    saved_ = std::setlocale(LC_NUMERIC, nullptr);
    active_ =
        std::setlocale(LC_NUMERIC, "ks_comma") != nullptr && std::strtod("2,5", nullptr) == 2.5;
  }
  ~DecimalCommaLocale() {
    std::setlocale(LC_NUMERIC, saved_.c_str());
    if (old_locpath_) {
      setenv("LOCPATH", old_locpath_->c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
  }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
  bool active() const { return active_; }
  int localedef_status() const { return localedef_status_; }

 private:
  std::string saved_;
  std::optional<std::string> old_locpath_;
  bool active_ = false;
  int localedef_status_ = -1;
};

// The current kit reads numbers as the POSIX locale writes them, whatever
// the user's; the older one as the user's locale writes them.
TEST(DistLoading, NumbersAreReadInTheLocaleOfTheGeneration) {
  struct Reading {
    double argument;             // of "exponential (2.5)"
    std::vector<double> values;  // of the file with "2,5" and "0.5"
  };
  auto read = [] {
    KitRun run;
    run.start();
    Reading out;
    out.argument = arg0(kit().ksm_dist_load_from_string("exponential (2.5)"));
    KsmT_Dist_Handle file = kit().ksm_dist_load_from_string("scripted (decimal_marks)");
    for (int i = 0; i < 2; ++i) out.values.push_back(kit().ksm_dist_outcome(file));
    run.finish();
    return out;
  };
  Reading posix = read();
  EXPECT_EQ(posix.argument, 2.5);
  EXPECT_EQ(posix.values, (std::vector<double>{2, 0.5}));

  DecimalCommaLocale comma;
  if (!comma.active()) {
    GTEST_SKIP() << "no decimal-comma locale could be made (localedef status "
                 << comma.localedef_status() << ")";
  }
  Reading local = read();
  // Under a decimal comma the point is no decimal mark to the older kit.
  EXPECT_EQ(local.argument, per_generation(2.5, 2.0));
  EXPECT_EQ(local.values, per_generation(std::vector<double>{2, 0.5}, std::vector<double>{2.5, 0}));
}

TEST(DistLoading, ANewSimulationStartsAfresh) {
  {
    KitRun run;
    run.start();
    kit().ksm_dist_outcome(kit().ksm_dist_load_from_string("normal (0, 1)"));
    kit().ksm_dist_load("fast_normal", 0, 1);
    kit().ksm_dist_load_from_string("scripted (values)");
    // The model holding them never lets go; the run ends with them held.
    run.finish();
  }
  KitRun run;
  run.start();
  KsmT_Dist_Handle h = kit().ksm_dist_load_from_string("normal (0, 1)");
  EXPECT_EQ(refs(h), 1);  // not the earlier run's record
  EXPECT_NE(h->distribution_ptr, nullptr);
  EXPECT_EQ(kernel_dists(run), 1u);
  kit().ksm_dist_outcome(h);
  kit().ksm_dist_destroy(h);
  auto r = run.finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

}  // namespace
