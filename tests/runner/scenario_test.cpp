// Scenario loading in process: what the text may say, what it may not, and
// how command-line settings land in it.
#include <filesystem>
#include <fstream>
#include <functional>

#include "answers/export.hpp"
#include "answers/gnuplot.hpp"
#include "answers/plot.hpp"
#include "build/library.hpp"
#include "fixture.hpp"
#include "scenario/overrides.hpp"
#include "scenario/scenario.hpp"
#include "scenario/scenario_parse.hpp"

namespace fs = std::filesystem;

namespace {

using ksrun::Scenario;

const char* const kTwoModules = R"toml(
[[node]]
name = "a"
[[node]]
name = "b"
[[module]]
name = "src"
model = "simple_source"
node = "a"
attributes = { "Start Time" = 1.5, "Packet Format" = "userData", "Count" = 3 }
[[module]]
name = "sink.one"
model = "abcGateWaySink"
node = "b"
)toml";

// Parses one text holding each kind of section and checks the resulting fields. The shared modules
// come after the top-level keys because in TOML a key that follows a table header belongs to that
// table, so `description` or `library` placed after them would land in the last module.
TEST(Scenario, ReadsEverySection) {
  Scenario sc = ksrun::parse_scenario(std::string(R"toml(
description = "two"
library = "../lib/x.so"
mod_dirs = ["data"]
[simulation]
duration = "2 min"
seed = 9
attributes = { "Distribution Outcome Loop Limit" = 10, "Geocentric Reference" = "left sphere" }
[statistics]
"*" = "none"
"Sink.Traffic Received (bits/sec)" = { buckets = "500 ms" }
"gprs sink rec bits" = "all"
[report]
statistics = ["gprs sink rec bits"]
)toml") + kTwoModules + R"toml(
[[stream]]
from = "src.0"
to = "sink.one.0"
[[link]]
name = "l"
from = "src.1"
to = "sink.one.1"
duplex = true
reverse_from = "sink.one.2"
reverse_to = "src.3"
"data rate" = 64000
delay = "distance"
"delay procedure" = "link_delay"
stages = { error = "my_err" }
)toml",
                                      "dir/net.toml");
  EXPECT_EQ(sc.dir, "dir");
  EXPECT_EQ(sc.description, "two");
  // Times are stored in seconds whatever unit the text used: "2 min" gives 120, and the "500 ms"
  // bucket below gives 0.5.
  EXPECT_EQ(sc.duration, 120);
  EXPECT_EQ(sc.seed, 9u);
  ASSERT_EQ(sc.sim_attrs.size(), 2u);
  ASSERT_EQ(sc.stat_rules.size(), 3u);
  // The rules are indexed in the order they are written in the file, the "*" rule first.
  EXPECT_EQ(sc.stat_rules[0].recording.mode, kestrom::Recording::kNone);
  EXPECT_EQ(sc.stat_rules[1].recording.mode, kestrom::Recording::kBuckets);
  EXPECT_EQ(sc.stat_rules[1].recording.bucket_width, 0.5);
  EXPECT_EQ(sc.stat_rules[1].at.str(), "dir/net.toml:11");
  const ksrun::ModuleDef* src = sc.find_module("src");
  ASSERT_NE(src, nullptr);
  // `std::get` throws when the variant holds another type, so this also checks that 1.5 was stored
  // as a double and, below, that 3 stayed an integer.
  EXPECT_EQ(std::get<double>(src->find_attr("Start Time")->value), 1.5);
  EXPECT_EQ(std::get<int64_t>(src->find_attr("Count")->value), 3);
  ASSERT_EQ(sc.streams.size(), 1u);
  EXPECT_EQ(sc.streams[0].to.module, "sink.one");  // a module name may hold dots
  EXPECT_EQ(sc.streams[0].to.stream, 0);
  ASSERT_EQ(sc.links.size(), 1u);
  // The word "distance" is stored as a special constant in the same field that otherwise holds a
  // delay in seconds.
  EXPECT_EQ(sc.links[0].delay, kestrom::kDistanceBasedDelay);
  // Stages are indexed in the order txdel, propdel, error, ecc, so `error` is slot 2. Slot 0 was
  // not given in the text and holds its default name.
  EXPECT_EQ(sc.links[0].stages[2], "my_err");
  EXPECT_EQ(sc.links[0].stages[0], "dpt_txdel_mt");
  EXPECT_EQ(sc.links[0].reverse_to.stream, 3);
}

// Each text must be refused with a ConfigError that names the right line and contains the given
// message. A text may appear twice, since one entry checks a single piece of the message.
TEST(Scenario, RefusesWhatItCannotUse) {
  struct Case {
    std::string text;
    std::string message;
    int line;
  };
  const std::vector<Case> cases = {
      {"[simulation]\nduration = \"soon\"\n", "must be a time in seconds", 2},
      {"[simulation]\nspeed = 2\n", "unknown key \"speed\" (expected one of \"duration\", \"seed\"",
       2},
      {"[simulation]\nattributes = { \"Geocentric Reference\" = \"flat\" }\n",
       "\"Geocentric Reference\" must be", 2},
      {"[statistics]\n\"x\" = \"some\"\n", "expected \"all\", \"none\" or { buckets = SECONDS }",
       2},
      {"[statistics]\n\"x\" = { buckets = 0 }\n", "bucket width must be above 0", 2},
      {"colour = 1\n", "unknown key \"colour\"", 1},
      {std::string(kTwoModules) + "[[module]]\nname = \"src\"\nmodel = \"m\"\n",
       "module \"src\" defined twice", 15},
      {std::string(kTwoModules) + "[[module]]\nname = \"c\"\nmodel = \"m\"\nnode = \"z\"\n",
       "unknown node \"z\"", 18},
      {std::string(kTwoModules) + "[[module]]\nname = \"c\"\n", "missing \"model\"", 15},
      {std::string(kTwoModules) + "[[stream]]\nfrom = \"src\"\nto = \"sink.one.0\"\n",
       "is not \"MODULE.STREAM\"", 16},
      {std::string(kTwoModules) + "[[stream]]\nfrom = \"src.0\"\nto = \"sink.one.x\"\n",
       "is not \"MODULE.STREAM\"", 17},
      {std::string(kTwoModules) +
           "[[module]]\nname = \"c\"\nmodel = \"m\"\nattributes = { a = [1] }\n",
       "attribute \"a\" must be an integer, a number, a text or true/false", 18},
      {std::string(kTwoModules) +
           "[[link]]\nname = \"l\"\nfrom = \"src.0\"\nto = \"sink.one.0\"\nduplex = true\n"
           "reverse_from = \"src.1\"\nreverse_to = \"sink.one.1\"\n",
       "a duplex link runs back from \"sink.one\" to \"src\"", 15},
      {std::string(kTwoModules) + "[[link]]\nname = \"l\"\nfrom = \"src.0\"\nto = \"sink.one.0\"\n"
                                  "\"data rate\" = 0\n",
       "\"data rate\" must be > 0", 19},
      // A misspelt name gets the closest one there is.
      {"[simulation]\nduraton = 5\n", "unknown key \"duraton\" (expected one of", 2},
      {"[simulation]\nduraton = 5\n", "; did you mean \"duration\"?", 2},
      {std::string(kTwoModules) + "[[module]]\nname = \"c\"\nmodel = \"m\"\nnode = \"aa\"\n",
       "unknown node \"aa\" (no [[node]] of that name); did you mean \"a\"?", 18},
      {std::string(kTwoModules) + "[[stream]]\nfrom = \"src.0\"\nto = \"snk.one.0\"\n",
       "unknown module \"snk.one\" in \"snk.one.0\"; did you mean \"sink.one\"?", 15},
      {std::string(kTwoModules) + "[[stream]]\nfrom = \"src.0\"\nto = \"zzz.0\"\n",
       "unknown module \"zzz\" in \"zzz.0\"", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ksrun::parse_scenario(c.text, "net.toml");
      // Reached only if the parser did not throw. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const kestrom::ConfigError& e) {
      std::string what = e.what();
      // `rfind` with position 0 can match only at the start, so this demands that the message
      // begins with the file and line, as in "net.toml:2: ".
      EXPECT_EQ(what.rfind("net.toml:" + std::to_string(c.line) + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

// An override of an existing attribute is read as the type it already has, so "4" becomes the
// double 4.0 for Start Time while "7" stays an integer for Count. A new attribute takes its type
// from the text: "2.5" is a double and "a=b" a text, the setting being split at its first equals
// sign only.
TEST(Scenario, SetKeepsTheScenarioTypeAndAddsNewAttributes) {
  Scenario sc = ksrun::parse_scenario(kTwoModules, "net.toml");
  ksrun::apply_override(sc, "src.Start Time=4");
  ksrun::apply_override(sc, "src.Count=7");
  ksrun::apply_override(sc, "src.Packet Format=NONE");
  ksrun::apply_override(sc, "sink.one.limit=2.5");
  ksrun::apply_override(sc, "sink.one.label=a=b");
  const ksrun::ModuleDef& src = *sc.find_module("src");
  EXPECT_EQ(std::get<double>(src.find_attr("Start Time")->value), 4.0);
  EXPECT_EQ(std::get<int64_t>(src.find_attr("Count")->value), 7);
  EXPECT_EQ(std::get<std::string>(src.find_attr("Packet Format")->value), "NONE");
  // An overridden value carries the command-line setting as its origin in place of a file line, so
  // later messages can point at what the user typed.
  EXPECT_EQ(src.find_attr("Count")->at.str(), "--set src.Count=7");
  const ksrun::ModuleDef& sink = *sc.find_module("sink.one");
  EXPECT_EQ(std::get<double>(sink.find_attr("limit")->value), 2.5);
  EXPECT_EQ(std::get<std::string>(sink.find_attr("label")->value), "a=b");

  // In turn: a fraction for an integer, a word for a number, an unknown module, no equals sign,
  // and an empty attribute name.
  for (const char* bad : {"src.Count=1.5", "src.Start Time=later", "nobody.x=1", "src", "src.=1"}) {
    EXPECT_THROW(ksrun::apply_override(sc, bad), kestrom::ConfigError) << bad;
  }
}

const char* const kWithLink = R"toml(
[[link]]
name = "l"
from = "src.0"
to = "sink.one.0"
delay = 0.5
)toml";

// --set reaches links, the run's settings and modules by pattern; each
// value is read as it would be in the file.
TEST(Scenario, SetReachesLinksSimulationAndPatterns) {
  using Check = std::function<void(const Scenario&)>;
  // Gives the text "(unset)" for a missing attribute, so a check can compare against it; a check
  // that expects a number then throws from `std::get` instead of reading through a null pointer.
  auto attr = [](const Scenario& sc, const char* mod, const char* name) {
    const ksrun::Setting* s = sc.find_module(mod)->find_attr(name);
    return s ? s->value : kestrom::AttrValue{std::string("(unset)")};
  };
  const struct {
    std::vector<std::string> sets;
    Check check;
  } cases[] = {
      {{"l.delay=0.25"}, [](const Scenario& sc) { EXPECT_EQ(sc.links[0].delay, 0.25); }},
      {{"l.delay=10 ms"}, [](const Scenario& sc) { EXPECT_DOUBLE_EQ(sc.links[0].delay, 0.01); }},
      {{"l.delay=distance"},
       [](const Scenario& sc) { EXPECT_EQ(sc.links[0].delay, kestrom::kDistanceBasedDelay); }},
      {{"l.data rate=64000"}, [](const Scenario& sc) { EXPECT_EQ(sc.links[0].data_rate, 64000); }},
      {{"l.stages.error=my_err"},
       [](const Scenario& sc) {
         EXPECT_EQ(sc.links[0].stages[2], "my_err");
         EXPECT_EQ(sc.links[0].stage_at[2].str(), "--set l.stages.error=my_err");
         EXPECT_EQ(sc.links[0].stage_at[0].str(), "net.toml:16");  // the others stay
         EXPECT_EQ(sc.links[0].delay, 0.5);
       }},
      {{"l.delay procedure=link_delay", "l.delay procedure reports length=true"},
       [](const Scenario& sc) {
         EXPECT_EQ(sc.links[0].delay_procedure, "link_delay");
         EXPECT_TRUE(sc.links[0].delay_procedure_reports_length);
       }},
      {{"duration=600", "seed=7", "stall_limit=5"},
       [](const Scenario& sc) {
         // Run settings can be given bare, as here, or with the "simulation." prefix, as in the
         // next case.
         EXPECT_EQ(sc.duration, 600);
         EXPECT_EQ(sc.duration_at.str(), "--set duration=600");
         EXPECT_EQ(sc.seed, 7u);
         EXPECT_EQ(sc.stall_limit, 5u);
       }},
      {{"simulation.duration=2 min"}, [](const Scenario& sc) { EXPECT_EQ(sc.duration, 120); }},
      {{"simulation.attributes.Geocentric Reference=ellipsoid",
        "simulation.attributes.Geocentric Reference=left sphere"},
       [](const Scenario& sc) {
         ASSERT_EQ(sc.sim_attrs.size(), 1u);  // replaced, not added twice
         EXPECT_EQ(std::get<std::string>(sc.sim_attrs[0].value), "left sphere");
       }},
      {{"*rc.Start Time=9"},
       [&](const Scenario& sc) {
         // The value stays a double although "9" looks like an integer, because the attribute
         // already was one.
         EXPECT_EQ(std::get<double>(attr(sc, "src", "Start Time")), 9.0);
       }},
      {{"s*.Count=2"},
       [&](const Scenario& sc) {
         // The star also spans dots, so "s*" matches both modules. Count is replaced in src, where
         // it was 3, and newly added to sink.one.
         EXPECT_EQ(std::get<int64_t>(attr(sc, "src", "Count")), 2);
         EXPECT_EQ(std::get<int64_t>(attr(sc, "sink.one", "Count")), 2);
       }},
      // A pattern matches modules first; "src." names none of their dots.
      {{"sink.*.x=1"},
       [&](const Scenario& sc) {
         EXPECT_EQ(std::get<int64_t>(attr(sc, "sink.one", "x")), 1);
         EXPECT_EQ(std::get<std::string>(attr(sc, "src", "x")), "(unset)");
       }},
      {{"?.delay=1"}, [](const Scenario& sc) { EXPECT_EQ(sc.links[0].delay, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sets.front());
    // Parsed anew for each case, so no override leaks into the next; within a case the settings
    // are applied in order and the later one wins.
    Scenario sc = ksrun::parse_scenario(std::string(kTwoModules) + kWithLink, "net.toml");
    for (const std::string& set : c.sets) ksrun::apply_override(sc, set);
    c.check(sc);
  }
}

// A module whose name holds a wildcard character is set by its name, not
// as a pattern that also matches others.
TEST(Scenario, SetTakesANameWithAWildcardAsItsName) {
  Scenario sc = ksrun::parse_scenario(
      "[[module]]\nname = \"a*b\"\nmodel = \"m\"\n[[module]]\nname = \"axb\"\nmodel = \"m\"\n",
      "net.toml");
  ksrun::apply_override(sc, "a*b.k=1");
  // The exact name is tried before the pattern: read as a pattern, "a*b" would have matched "axb"
  // as well, which the next line rules out.
  EXPECT_NE(sc.find_module("a*b")->find_attr("k"), nullptr);
  EXPECT_EQ(sc.find_module("axb")->find_attr("k"), nullptr);
  ksrun::apply_override(sc, "a?b.j=1");  // no module of that name: a pattern
  EXPECT_NE(sc.find_module("a*b")->find_attr("j"), nullptr);
  EXPECT_NE(sc.find_module("axb")->find_attr("j"), nullptr);
}

// Messages must open with the setting as typed, where a file error has its file and line. The seed
// cases lie below 0 and at 2^64, one more than an unsigned 64-bit integer can hold, while the
// stated upper bound is the largest signed one. A link's `from` is a valid key in the file but is
// refused here.
TEST(Scenario, SetRefusesWhatTheFileWouldAndNamesTheSetting) {
  const struct {
    const char* set;
    const char* message;
  } cases[] = {
      {"l.delay=-1", "link \"l\": \"delay\" must be a finite time >= 0 seconds or \"distance\""},
      {"l.delay=inf", "\"delay\" must be a finite time"},
      {"l.data rate=fast", "\"data rate\" must be a rate in bits/sec (a number, or a text"},
      {"l.data rate=64 kbits",
       "\"data rate\" = \"64 kbits\": \"kbits\" after 64 is a unit of size"},
      {"l.dealy=1", "unknown key \"dealy\" (expected one of"},
      {"l.dealy=1", "; did you mean \"delay\"?"},
      {"l.from=src.3", "unknown key \"from\""},
      {"l.stages.eror=x",
       "unknown key \"eror\" (expected one of \"txdel\", \"propdel\", \"error\", "
       "\"ecc\"); did you mean \"error\"?"},
      {"seed=-1", "seed must be an integer from 0 to 9223372036854775807"},
      {"seed=18446744073709551616", "seed must be an integer from 0 to"},
      {"simulation.duration=soon", "\"duration\" must be a time in seconds"},
      {"simulation.speed=2", "unknown key \"speed\""},
      {"stall_limit=0", "stall_limit must be an integer >= 1"},
      {"simulation.attributes.Geocentric Reference=flat", "\"Geocentric Reference\" must be"},
      {"*_x.Start Time=1",
       "the pattern \"*_x\" matches no module and no link (modules: src, "
       "sink.one; links: l)"},
      {"src*=1", "the pattern \"src*\" names no setting"},
      {"*.Count=1.5", "attribute \"Count\" of module \"src\" is an integer"},
      {"sorc.Start Time=1", "no module \"sorc\" in the scenario"},
      {"sorc.Start Time=1", "; did you mean \"src\"?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    // A fresh scenario for each case, so that a refused setting cannot influence the next one.
    Scenario sc = ksrun::parse_scenario(std::string(kTwoModules) + kWithLink, "net.toml");
    try {
      ksrun::apply_override(sc, c.set);
      ADD_FAILURE() << "accepted";
    } catch (const kestrom::ConfigError& e) {
      std::string what = e.what();
      EXPECT_EQ(what.rfind(std::string("--set ") + c.set + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

TEST(Scenario, TimesTakeUnits) {
  const std::vector<std::pair<const char*, double>> good = {
      {"10", 10},       {"2.5s", 2.5},    {"500 ms", 0.5}, {"3 min", 180},
      {"1h", 3600},     {"1e3", 1000},  // the nearest doubles, as the decimals would give:
      {"0.9 ms", 9e-4}, {"0.1 us", 1e-7}, {"0.1 min", 6}};
  // Compared exactly, not within a tolerance, so a conversion that ends one rounding step away
  // from the literal fails.
  for (const auto& [text, secs] : good) EXPECT_EQ(ksrun::parse_seconds(text), secs) << text;
  // Refused are an empty text, a unit without a number, an unknown unit, text after the unit, and
  // "nan", which common number parsers would accept.
  for (const char* text : {"", "s", "10 days", "1h2", "nan"}) {
    EXPECT_FALSE(ksrun::parse_seconds(text).has_value()) << text;
  }
}

// A relative path is taken from the base folder and normalized: "../lib/x.so" from "/a/b" gives
// "/a/lib/x.so". An absolute path stays as it is, and a bare name is wrapped into a library file
// name.
TEST(Scenario, LibraryNamesAndPaths) {
  EXPECT_EQ(ksrun::resolve_library("../lib/x.so", "/a/b"), "/a/lib/x.so");
  EXPECT_EQ(ksrun::resolve_library("/opt/x.so", "/a/b"), "/opt/x.so");
  std::string by_name = ksrun::resolve_library("gprs_models", "/a/b");
  const std::string tail = "/lib/libgprs_models.so";
  // Must hold before the `substr` below, whose start would wrap around to a huge value if the
  // result were shorter than the tail. Only the tail is compared, since the folder in front of it
  // depends on where the build lives.
  ASSERT_GT(by_name.size(), tail.size());
  EXPECT_EQ(by_name.substr(by_name.size() - tail.size()), tail);

  // "./x.so" stays a path (dlopen would search the system for "x.so"), and
  // a file name is a file, not a NAME to wrap in "lib" and ".so".
  const std::string cwd = fs::current_path().string();
  const std::string dir = testing::TempDir() + "libnames";
  fs::create_directories(dir);
  // An empty file is enough, as the path is only resolved and nothing is loaded. "libnone.so" has
  // no such file and must still resolve against its base.
  std::ofstream(dir + "/libmine.so") << "";
  const struct {
    const char* name;
    std::string base;
    std::string expected;
  } cases[] = {
      {"./x.so", ".", cwd + "/x.so"},
      {"lib/../x.so", ".", cwd + "/x.so"},
      {"libmine.so", dir, fs::path(dir + "/libmine.so").lexically_normal().string()},
      {"libnone.so", "/a/b", "/a/b/libnone.so"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ksrun::resolve_library(c.name, c.base), c.expected) << c.name;
}

// Inside gnuplot's single quotes a backslash is an ordinary character and a quote is written
// twice. Backslashes and double quotes therefore pass unchanged, while a line break becomes a
// space.
TEST(Output, QuotingForGnuplotAndCsv) {
  EXPECT_EQ(ksrun::gnuplot_quote("it's"), "'it''s'");
  EXPECT_EQ(ksrun::gnuplot_quote("a\\b\"c\nd"), "'a\\b\"c d'");
  ksrun::Figure fig;
  // A reference into the panel vector: adding another panel could move the storage and leave it
  // dangling, so fill this one first.
  ksrun::Panel& p = fig.panels.emplace_back();
  p.ylabel = "v";
  // Title, data file and drawing style. The title and the path each hold a quote, so the script
  // checks below show that both are escaped.
  p.series = {{"x 'y'", "/t/d'1.dat", "points"}};
  fig.xmax = 10;
  std::string script = ksrun::gnuplot_script(fig, "o'ut.svg");
  EXPECT_NE(script.find("set terminal svg"), std::string::npos);
  EXPECT_NE(script.find("set output 'o''ut.svg'"), std::string::npos);
  EXPECT_NE(script.find("plot '/t/d''1.dat' using 1:2 with points"), std::string::npos);
  EXPECT_NE(script.find("title 'x ''y'''"), std::string::npos);
  EXPECT_EQ(ksrun::csv_field("plain"), "plain");
  // A CSV field is wrapped in double quotes only when its content needs it, here for a comma and
  // below for quotes, which are also doubled.
  EXPECT_EQ(ksrun::csv_field("a,b"), "\"a,b\"");
  EXPECT_EQ(ksrun::csv_field("say \"x\""), "\"say \"\"x\"\"\"");
}

}  // namespace
