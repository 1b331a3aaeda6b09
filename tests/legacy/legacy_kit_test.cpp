// The older distribution kit of the legacy model library, in the older
// kernel: its interface, the sorted list of shared handles, the string and
// scaled loads, number conversion in the user's locale, the shorter mean
// table, the guarded draws and their threshold report.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "legacy_kit.hpp"

using kestrom::Outcome;
using kslegacy::arg0;
using kslegacy::arg1;
using kslegacy::end_lines;
using kslegacy::kit;
using kslegacy::KitRun;
using kslegacy::refs;

namespace {

// Simulation attribute the guarded draws read for their limit on tries. The tests below set it
// under this exact name; without it the limit is 1024.
const char* const kLimit = "Distribution Outcome Loop Limit";

// The kernel's own count of loaded distributions. It checks the kit from the other side: equal
// requests must add one object between them, and the last destroy must take it away again.
size_t kernel_dists(KitRun& run) {
  return run.sim->loaded_distributions();
}

// The search resumes one character after each match starts, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

TEST(LegacyKit, ExportsTheOlderInterfaceOnly) {
  void* lib = kslegacy::models_handle();  // loaded with every symbol bound
  for (const char* gone :
       {"ksm_dist_name_get", "ksm_dist_first_arg", "ksm_dist_second_arg",
        "ksm_dist_max_value_compute", "ksm_dist_get_max_count",
        "ksm_dist_positive_outcome_with_error_msg", "ksm_dist_nonnegative_outcome_with_error_msg",
        "ksm_dist_try_positive_outcome_max_count_times",
        "ksm_dist_try_nonnegative_outcome_max_count_times", "ksm_string_white_space_trim",
        "ksm_string_to_double_unlocalize", "ksm_string_leading_and_trailing_spaces_remove",
        "generic_earth_LOS_closure"}) {
    // dlsym on a library handle also searches the libraries it depends on, so a null result means
    // that none of those supplies the name either.
    EXPECT_EQ(dlsym(lib, gone), nullptr) << gone;
  }
  // These names are only looked up, not called, so this loop checks their presence and nothing
  // about their behaviour.
  for (const char* kept : {"ksm_dist_load", "ksm_dist_list_order", "ksm_dist_scripted_file_outcome",
                           "ksm_dist_parameters_get", "ksm_dist_smoothed_pareto_first_outcome",
                           "ksm_dist_lognormal_from_normal_outcome"}) {
    EXPECT_NE(dlsym(lib, kept), nullptr) << kept;
  }
}

TEST(LegacyKit, ListOrderIsFirstArgumentSecondArgumentThenName) {
  struct Key {
    const char* name;
    double a, b;
  };
  struct Case {
    Key x, y;
    int order;
  };
  // Each pair isolates one step of the comparison. For example ("z", 1, 3) comes before ("a", 1,
  // 5) because 3 < 5 settles it before the names are looked at. Pairs given in both directions
  // check that the order is antisymmetric.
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
  // The record starts zeroed, so two records differ only in the three fields the order depends on.
  // The name is copied without a length check and must fit dist_name.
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
    // The exact value is compared, not just its sign, so an order function that returned some
    // other positive or negative number would fail here.
    EXPECT_EQ(kit().ksm_dist_list_order(&x, &y), c.order)
        << c.x.name << " (" << c.x.a << ", " << c.x.b << ") against " << c.y.name << " (" << c.y.a
        << ", " << c.y.b << ")";
  }
}

TEST(LegacyKit, EqualRequestsShareOneCountedHandleOfTheSortedList) {
  KitRun run;
  run.start();
  // The two strings differ only in blanks. Both must come down to the name "normal" with arguments
  // 0 and 1, or the second load would make a record of its own.
  KsmT_Dist_Handle a = kit().ksm_dist_load_from_string("normal (0, 1)");
  KsmT_Dist_Handle b = kit().ksm_dist_load_from_string("normal(0,1)");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(refs(a), 2);
  EXPECT_STREQ(a->dist_name, "normal");
  // A kernel object: the built-in names were fetched with the older code.
  EXPECT_NE(a->distribution_ptr, nullptr);
  EXPECT_EQ(kernel_dists(run), 1u);
  // Loading by name and numbers must reach the same record as loading from a string, which takes
  // the count from 2 to 3.
  EXPECT_EQ(kit().ksm_dist_load("normal", 0, 1), a);
  EXPECT_EQ(refs(a), 3);

  // The same arguments under another name, or other arguments: other handles.
  KsmT_Dist_Handle fast = kit().ksm_dist_load("fast_normal", 0, 1);
  KsmT_Dist_Handle wider = kit().ksm_dist_load("normal", 0, 2);
  KsmT_Dist_Handle lower = kit().ksm_dist_load("normal", -1, 1);
  EXPECT_NE(fast, a);
  EXPECT_NE(wider, a);
  EXPECT_NE(lower, a);
  // Four objects stand for six loads: a was requested three times, and fast, wider and lower once
  // each.
  EXPECT_EQ(kernel_dists(run), 4u);

  // The last reference takes exactly that handle out of the list.
  kit().ksm_dist_destroy(fast);
  // By the list order the records stand as lower (-1, 1), fast (0, 1), a (0, 1), wider (0, 2), so
  // the one removed here lies between two others. The next load shows that a can still be found
  // after the gap is closed.
  EXPECT_EQ(kernel_dists(run), 3u);
  EXPECT_EQ(kit().ksm_dist_load("normal", 0, 1), a);
  EXPECT_EQ(refs(a), 4);
  // Four references are held at this point. Dropping three leaves one, which must keep the record
  // alive for the draw below.
  for (int i = 0; i < 3; ++i) kit().ksm_dist_destroy(a);
  EXPECT_EQ(refs(a), 1);
  kit().ksm_dist_outcome(a);  // still usable
  kit().ksm_dist_destroy(a);
  EXPECT_EQ(kernel_dists(run), 2u);
  // A destroy too many is refused rather than releasing the record twice.
  kit().ksm_dist_destroy(a);
  // The refusal shows as a console message and does not end the run. The count stays at 2, for
  // wider and lower.
  EXPECT_NE(run.console.str().find("not a live distribution handle"), std::string::npos);
  EXPECT_EQ(kernel_dists(run), 2u);

  // A count of 1 shows that this is a new record. Its address is not compared with a, since the
  // allocator may hand out the same memory again.
  KsmT_Dist_Handle again = kit().ksm_dist_load("normal", 0, 1);
  EXPECT_EQ(refs(again), 1);
  // This load also adds a second reference to lower, which is why lower appears twice in the
  // clean-up loop below.
  EXPECT_EQ(kit().ksm_dist_load("normal", -1, 1), lower);  // the others are still found

  for (KsmT_Dist_Handle h : {again, wider, lower, lower}) kit().ksm_dist_destroy(h);
  EXPECT_EQ(kernel_dists(run), 0u);
  auto r = run.finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  // Neither records nor the emptied list are left behind.
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

TEST(LegacyKit, ScriptedHandlesStayOutOfTheList) {
  KitRun run;
  run.start();
  KsmT_Dist_Handle scripted = kit().ksm_dist_load_from_string("scripted (values)");
  ASSERT_NE(scripted, nullptr);
  EXPECT_STREQ(scripted->dist_name, "scripted");
  std::vector<double> seen;
  for (int i = 0; i < 4; ++i) seen.push_back(kit().ksm_dist_outcome(scripted));
  // The fourth draw expects the first value, 3, once more after 3, 1, 2.
  EXPECT_EQ(seen, (std::vector<double>{3, 1, 2, 3}));

  // A shared handle with the scripted one's name and arguments is another
  // record, and destroying the scripted one leaves it in the list.
  KsmT_Dist_Handle shared = kit().ksm_dist_load("scripted", 0, 0);
  EXPECT_NE(shared, scripted);
  kit().ksm_dist_destroy(scripted);
  EXPECT_EQ(kit().ksm_dist_load("scripted", 0, 0), shared);
  EXPECT_EQ(refs(shared), 2);
  // The shared record does not read the values file: it returns its first argument, 0, where the
  // scripted handle gave 3, 1, 2.
  EXPECT_EQ(kit().ksm_dist_outcome(shared), 0.0);
  kit().ksm_dist_destroy(shared);
  kit().ksm_dist_destroy(shared);
  auto r = run.finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

struct ParseCase {
  const char* text;
  const char* name;  // as the handle carries it
  double arg0, arg1;
  bool fallback;  // the constant fallback with its message
};

TEST(LegacyKit, StringsAreCutAtBlanksAndTakenAsTheyAre) {
  // Extra arguments are dropped, so (1, 2, 3) leaves 1 and 2, and text that is not a number reads
  // as 0. In "smoothed pareto (2, 1.5)" the pieces are smoothed, pareto, 2 and 1.5: pareto becomes
  // argument 0 with value 0, 2 becomes argument 1, and 1.5 is lost.
  const ParseCase cases[] = {
      {"exponential (1.5)", "exponential", 1.5, 0, false},
      {"exponential(1, 2, 3)", "exponential", 1, 2, false},
      {"normal ( 0.5 , 2 )", "normal", 0.5, 2, false},
      {"ksm_pareto (1, 2)", "ksm_pareto", 1, 2, false},
      {"uniform (x, 3)", "uniform", 0, 3, false},
      // Not rewritten to the kernel's name.
      {"power_function (1, 2)", "power_function", 1, 2, true},
      // The blank cuts the name: "pareto" is the first argument.
      {"smoothed pareto (2, 1.5)", "smoothed", 0, 2, true},
      // Other white space stays in the name.
      {"normal\t(0, 1)", "normal\t", 0, 1, true},
  };
  // A new run for each case gives it a console of its own, so a fallback message from an earlier
  // case cannot be taken for this one's.
  for (const ParseCase& c : cases) {
    KitRun run;
    run.start();
    KsmT_Dist_Handle h = kit().ksm_dist_load_from_string(c.text);
    ASSERT_NE(h, nullptr) << c.text;
    EXPECT_STREQ(h->dist_name, c.name) << c.text;
    EXPECT_EQ(arg0(h), c.arg0) << c.text;
    EXPECT_EQ(arg1(h), c.arg1) << c.text;
    bool told =
        run.console.str().find("Unable to load specified distribution") != std::string::npos;
    EXPECT_EQ(told, c.fallback) << c.text;
    if (c.fallback) {
      // The fallback is a constant with the first argument as its value, so "power_function (1,
      // 2)" draws 1.
      EXPECT_EQ(kit().ksm_dist_outcome(h), c.arg0) << c.text;
    }
    EXPECT_EQ(run.finish().outcome, Outcome::kSuccess) << c.text;
  }
}

TEST(LegacyKit, StringsThatNameNoDistributionEndTheRun) {
  struct Case {
    const char* text;
    bool scaled;
  };
  const Case cases[] = {
      {"", false},
      {"  ", false},
      {"unset", false},
      {"scripted (a, b)", false},
      {"scripted (nosuch)", false},
      {"normal (mean, variance)", false},
      {"binomial (10, success_prob)", true},
  };
  for (const Case& c : cases) {
    KitRun run;
    run.start();
    // The failed load still returns to its caller with a null handle. The end of the run that it
    // asked for is seen in the result of finish.
    KsmT_Dist_Handle h = c.scaled ? kit().ksm_dist_scaled_load_from_string(c.text, 2.0)
                                  : kit().ksm_dist_load_from_string(c.text);
    EXPECT_EQ(h, nullptr) << c.text;
    auto r = run.finish();
    EXPECT_EQ(r.outcome, Outcome::kEndedByModel) << c.text;
    EXPECT_EQ(end_lines(r), (std::vector<std::string>{
                                "Error loading distribution \"" + std::string(c.text) + "\"",
                                "Please check the input string ....."}))
        << c.text;
    // A failed load must also release whatever it had set up before it gave up.
    EXPECT_TRUE(r.leaks.empty()) << c.text << ": " << r.leaks.text();
  }
}

TEST(LegacyKit, NamesAreHeldInTheHandleUpTo64Characters) {
  KitRun run;
  run.start();
  const std::string name64(64, 'n');
  KsmT_Dist_Handle whole = kit().ksm_dist_load(name64.c_str(), 1, 0);
  // Reading the name back as a C string also needs a terminator after the 64th character, so the
  // field has to hold 65 bytes.
  EXPECT_EQ(std::string(whole->dist_name), name64);
  KsmT_Dist_Handle cut = kit().ksm_dist_load((name64 + "tail").c_str(), 1, 0);
  EXPECT_EQ(cut, whole);  // only the 64 characters that fit count
  EXPECT_EQ(refs(whole), 2);
  // The name is unknown to the kernel, so the first load gives the fallback message. The second
  // finds the record in the list and must not try the kernel again, which keeps the count at 1.
  EXPECT_EQ(count_of(run.console.str(), "Unable to load specified distribution"), 1u);
  run.finish();
}

TEST(LegacyKit, ScaledLoadScalesTheFirstArgumentOnly) {
  struct Case {
    const char* text;
    double factor;
    const char* name;
    double arg0, arg1;
  };
  // Only the first number is multiplied: "uniform_int (2,4)" by 3 gives 6 and 4, and the pair is
  // not put back in ascending order. "exponential 2" shows that the parentheses are optional: 2
  // times 0.5 is 1.
  const Case cases[] = {
      {"uniform (1, 3)", 10, "uniform", 10, 3},    {"uniform_int (2,4)", 3, "uniform_int", 6, 4},
      {"normal (1, 3)", 10, "normal", 10, 3},      {"uniform (1)", 10, "uniform", 10, 0},
      {"exponential 2", 0.5, "exponential", 1, 0},
  };
  for (const Case& c : cases) {
    KitRun run;
    run.start();
    KsmT_Dist_Handle h = kit().ksm_dist_scaled_load_from_string(c.text, c.factor);
    ASSERT_NE(h, nullptr) << c.text;
    EXPECT_STREQ(h->dist_name, c.name) << c.text;
    EXPECT_EQ(arg0(h), c.arg0) << c.text;
    EXPECT_EQ(arg1(h), c.arg1) << c.text;
    run.finish();
  }
}

// A numeric locale with a decimal comma, compiled for the test, in force
// while the object lives.
class DecimalCommaLocale {
 public:
  // Writes a locale definition, compiles it with localedef, points LOCPATH at the result and
  // switches LC_NUMERIC to it. A failure on the way does not throw for a missing tool or locale;
  // it leaves active() false, so the caller must check that before relying on the comma.
  DecimalCommaLocale() {
    std::string dir = testing::TempDir() + "ks_legacy_locales";
    std::filesystem::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before localedef reads it.
    std::ofstream(dir + "/comma.def") << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\n"
                                         "grouping -1\nEND LC_NUMERIC\n";
    // The definition has only the numeric category: -c writes it anyway.
    std::string cmd = "localedef -c -f ANSI_X3.4-1968 -i " + dir + "/comma.def " + dir +
                      "/ks_comma >/dev/null 2>&1";
    localedef_status_ = std::system(cmd.c_str());
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("LOCPATH")) old_locpath_ = old;
    setenv("LOCPATH", dir.c_str(), 1);
    // A null name only queries the current locale. The result is copied because a later setlocale
    // call may overwrite the returned string.
    saved_ = std::setlocale(LC_NUMERIC, nullptr);
    // Success is judged by effect and not by localedef's exit status: "2,5" must convert to 2.5,
    // whereas with a decimal point conversion would stop at the comma and give 2.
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
  // A copy would restore the locale and LOCPATH a second time, and possibly too early, when it was
  // destroyed.
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
  bool active() const { return active_; }
  int localedef_status() const { return localedef_status_; }

 private:
  std::string saved_;
  // Empty means that LOCPATH was not set at all, in which case the destructor removes the variable
  // instead of setting it to an empty string.
  std::optional<std::string> old_locpath_;
  bool active_ = false;
  int localedef_status_ = -1;
};

TEST(LegacyKit, NumbersAreReadAsTheUsersLocaleWritesThem) {
  struct Reading {
    double argument;             // of "exponential (2.5)"
    std::vector<double> values;  // of the file with "2,5" and "0.5"
  };
  // One complete run under whatever locale is in force when it is called. It is called twice, so
  // the two readings differ in the locale alone.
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
  // With a decimal point, "2,5" is read up to the comma and gives 2, while "0.5" is read whole.
  EXPECT_EQ(posix.values, (std::vector<double>{2, 0.5}));

  // Declared only after the first reading, which needs the decimal point. It stays in force to the
  // end of the test, and its destructor also runs when the test is skipped.
  DecimalCommaLocale comma;
  if (!comma.active()) {
    GTEST_SKIP() << "no decimal-comma locale could be made (localedef status "
                 << comma.localedef_status() << ")";
  }
  Reading local = read();
  EXPECT_EQ(local.argument, 2);  // the point is no decimal mark here
  // The results swap: "2,5" is now read whole, and "0.5" stops at the point and gives 0.
  EXPECT_EQ(local.values, (std::vector<double>{2.5, 0}));
}

// NaN serves as the marker because no entry in the table has it as a real mean or variance. It
// must be tested with isnan, since NaN compares unequal even to itself.
constexpr double kFallback = NAN;

TEST(LegacyKit, MeanTableIsTheShorterOneAndVarianceTheSame) {
  struct Case {
    const char* name;
    double a, b;
    double mean, variance;  // kFallback: the message, and the argument returned
  };
  // Worked entries: uniform (2, 8) has mean (2 + 8) / 2 = 5 and variance 6 * 6 / 12 = 3; erlang
  // (4, 2) has mean 4 / 2 = 2 and variance 4 / 4 = 1. For weibull (1, 3) the second argument is
  // the mean and its square the variance.
  const Case cases[] = {
      {"chi_square", 3, 0, 3, 6},
      {"constant", 4, 0, 4, 0},
      {"exponential", 2, 0, 2, 4},
      {"normal", 1, 9, 1, 9},
      {"poisson", 5, 0, 5, 5},
      {"uniform", 2, 8, 5, 3},
      {"uniform_int", 2, 8, kFallback, kFallback},
      {"triangular", 2, 8, kFallback, kFallback},
      {"geometric", 0.25, 0, kFallback, kFallback},
      {"binomial", 10, 0.3, kFallback, kFallback},
      {"rayleigh", 2, 0, kFallback, kFallback},
      {"fast_normal", 1, 4, 1, 4},
      {"erlang", 4, 2, 2, 1},
      {"weibull", 1, 3, 3, 9},
      {"bernoulli", 0.5, 0, kFallback, kFallback},
  };
  KitRun run;
  run.start();
  for (const Case& c : cases) {
    KsmT_Dist_Handle h = kit().ksm_dist_load(c.name, c.a, c.b);
    // Clearing the console before each computation keeps messages from the load, or from the mean,
    // out of the check that follows.
    run.console.str("");
    double mean = kit().ksm_dist_mean_compute(h);
    bool mean_told = kslegacy::console_has(
        run.console, {"Unknown Distribution: Returning first argument as mean"});
    run.console.str("");
    double variance = kit().ksm_dist_variance_compute(h);
    bool variance_told = kslegacy::console_has(
        run.console, {"Unknown Distribution: Returning seconds argument as variance"});
    EXPECT_EQ(mean_told, std::isnan(c.mean)) << c.name;
    EXPECT_EQ(variance_told, std::isnan(c.variance)) << c.name;
    EXPECT_DOUBLE_EQ(mean, std::isnan(c.mean) ? c.a : c.mean) << c.name;
    // Where no formula is known the second argument comes back, so rayleigh (2, 0) expects 0. The
    // tolerance allows for rounding in the computed variances.
    EXPECT_NEAR(variance, std::isnan(c.variance) ? c.b : c.variance, 1e-12) << c.name;
  }
  run.finish();
}

// The last, empty line is part of the expected message, since the whole vector is compared.
const std::vector<std::string> kThresholdLines = {
    "Simulation terminated by KSM distribution sub-package",
    "Refer to a simulation log  under the \"Distributions\" category",
    "for more details on the cause of this termination.",
    "",
};

// The text is compared character for character, blanks and line ends included. The figure 1024 is
// fixed wording: the test below expects it although it sets the limit to 1.
std::string threshold_report(const std::string& name) {
  return "ERROR(S):\n Unable to draw requested outcome from \"" + name +
         "\". \n\nPOSSIBLE CAUSE(S):\n 1. The above distribution does not support positive \n"
         "    or non-negative outcomes. \n 2. The threshold for generating outcomes for this \n"
         "    distribution (default = 1024) is reached. \n\nSUGGESTIONS:\n 1. Specify a "
         "different distribution/arguments. \n 2. Using a simulation attribute (using an .ef "
         "file) \n    set \"Distribution Outcome Loop Limit\" to be \n    greater than 1024. \n\n";
}

TEST(LegacyKit, ThresholdReportNamesTheDistributionOnly) {
  struct Case {
    const char* text;
    bool positive;
    const char* name;
  };
  const Case cases[] = {
      {"ksm_pareto (0, 1.5)", true, "ksm_pareto"},
      {"scripted (signs)", false, "scripted"},
  };
  for (const Case& c : cases) {
    KitRun run;
    // With a limit of 1, the first unsuitable outcome already reaches the threshold: 0 for the
    // positive draw, a negative value for the non-negative one.
    run.sim->set_sim_attr(kLimit, int64_t{1});
    run.start();
    KsmT_Dist_Handle h = kit().ksm_dist_load_from_string(c.text);
    c.positive ? kit().ksm_dist_positive_outcome(h) : kit().ksm_dist_nonnegative_outcome(h);
    auto r = run.finish();
    EXPECT_EQ(r.outcome, Outcome::kEndedByModel) << c.text;
    EXPECT_EQ(end_lines(r), kThresholdLines) << c.text;
    // An assertion and not an expectation, because the entry at index 0 is read next.
    ASSERT_EQ(run.sim->log().size(), 1u) << c.text;
    const kestrom::LogEntry& e = run.sim->log()[0];
    EXPECT_EQ(e.category, "Distributions");
    EXPECT_EQ(e.subcategory, "Results");
    EXPECT_EQ(e.text, threshold_report(c.name)) << c.text;
  }
}

// "ksm_pareto (0, 1)" always gives 0 and draws one uniform per outcome.
TEST(LegacyKit, GuardedDrawsBoundTheirTriesByTheLoopLimit) {
  struct Case {
    const char* what;
    std::optional<int64_t> limit;
    bool positive;
    size_t draws;
    bool ends;
  };
  // A limit of 1 or more is the number of tries before the run is ended. With 0 or a negative
  // limit a single outcome is drawn and returned as it is, without ending the run.
  const Case cases[] = {
      {"default limit", std::nullopt, true, 1024, true},
      {"limit 5", 5, true, 5, true},
      {"limit 0", 0, true, 1, false},
      {"negative limit", -3, true, 1, false},
      {"non-negative accepts 0", 1, false, 1, false},
  };
  for (const Case& c : cases) {
    KitRun run;
    // The default case leaves the attribute unset, so the draw must fall back on its own 1024.
    if (c.limit) run.sim->set_sim_attr(kLimit, *c.limit);
    run.start();
    KsmT_Dist_Handle zero = kit().ksm_dist_load("ksm_pareto", 0, 1);
    run.inject({});
    double outcome = c.positive ? kit().ksm_dist_positive_outcome(zero)
                                : kit().ksm_dist_nonnegative_outcome(zero);
    // Even when the tries run out the call returns, and it returns the last outcome drawn.
    EXPECT_EQ(outcome, 0.0) << c.what;
    // This distribution takes one uniform per outcome, so the number of calls equals the number of
    // tries.
    EXPECT_EQ(run.uniforms.calls, c.draws) << c.what;
    auto r = run.finish();
    EXPECT_EQ(r.outcome, c.ends ? Outcome::kEndedByModel : Outcome::kSuccess) << c.what;
  }
}

TEST(LegacyKit, EachGuardedDrawCachesItsOwnLimit) {
  {
    KitRun run;
    run.sim->set_sim_attr(kLimit, int64_t{3});
    run.start();
    KsmT_Dist_Handle late = kit().ksm_dist_load_from_string("scripted (late_positive)");
    EXPECT_EQ(kit().ksm_dist_positive_outcome(late), 5.0);  // 0, 0, 5: the third try
    run.sim->set_sim_attr(kLimit, int64_t{1});
    // Three tries are needed again. Had the new limit of 1 been read, the call would have returned
    // 0 and ended the run.
    EXPECT_EQ(kit().ksm_dist_positive_outcome(late), 5.0);  // the cached 3 holds
    // The non-negative draw has not read the limit yet: it reads 1 now.
    KsmT_Dist_Handle signs = kit().ksm_dist_load_from_string("scripted (signs)");
    // The first value is negative and the limit allows one try, so -1 comes back and the run is
    // ended by the model.
    EXPECT_EQ(kit().ksm_dist_nonnegative_outcome(signs), -1.0);
    EXPECT_EQ(run.finish().outcome, Outcome::kEndedByModel);
  }
  {
    // A limit below 1 is read again at the next call, and a new
    // simulation reads its own.
    KitRun run;
    run.sim->set_sim_attr(kLimit, int64_t{0});
    run.start();
    KsmT_Dist_Handle zero = kit().ksm_dist_load("ksm_pareto", 0, 1);
    run.inject({});
    kit().ksm_dist_positive_outcome(zero);
    EXPECT_EQ(run.uniforms.calls, 1u);
    run.sim->set_sim_attr(kLimit, int64_t{4});
    kit().ksm_dist_positive_outcome(zero);
    // The counter runs on from the first call: 1 draw under the limit of 0, then 4 under the new
    // limit, makes 5.
    EXPECT_EQ(run.uniforms.calls, 5u);
    EXPECT_EQ(run.finish().outcome, Outcome::kEndedByModel);
  }
}

TEST(LegacyKit, ANewSimulationStartsAfresh) {
  {
    KitRun run;
    run.start();
    // None of the three handles in this block is destroyed, so the kit still has records of this
    // simulation when it goes away.
    kit().ksm_dist_outcome(kit().ksm_dist_load_from_string("normal (0, 1)"));
    kit().ksm_dist_load("fast_normal", 0, 1);
    kit().ksm_dist_load_from_string("scripted (values)");
    // The holders never let go; the run ends with the list full.
    run.finish();
  }
  // The same process and library now serve a second simulation. Any list left from the first would
  // hold pointers to objects that no longer exist, so the same request must build a new record.
  KitRun run;
  run.start();
  KsmT_Dist_Handle h = kit().ksm_dist_load_from_string("normal (0, 1)");
  EXPECT_EQ(refs(h), 1);  // not the earlier run's record
  EXPECT_NE(h->distribution_ptr, nullptr);
  // One object only: the earlier run's normal, fast_normal and scripted loads do not count here.
  EXPECT_EQ(kernel_dists(run), 1u);
  kit().ksm_dist_outcome(h);
  kit().ksm_dist_destroy(h);
  auto r = run.finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

}  // namespace
