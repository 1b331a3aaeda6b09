// A study's [study] table: the runs it expands to (crossed or zipped axes,
// ranges, constraints, repetitions, names), the filters that pick some, and
// the errors that name the line at fault.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "answers/study_summary.hpp"
#include "kestrom/simulation.hpp"
#include "results/result_reader.hpp"
#include "runner_fixture.hpp"
#include "scenario/scenario.hpp"
#include "scenario/scenario_parse.hpp"
#include "scenario/study.hpp"

namespace fs = std::filesystem;

namespace {

using ksrun::StudyRun;

// Parses the text as a whole scenario. The path gives the messages their file name, which is why
// the error cases below expect them to start with /x/attach.toml and a line number.
ksrun::Scenario with_study(const std::string& study) {
  return ksrun::parse_scenario(study, "/x/attach.toml");
}

// Each run as "name: sets".
std::vector<std::string> shown(const std::vector<StudyRun>& runs) {
  // The index is part of each text, so runs in the right order under wrong numbers still fail. A
  // run with no settings ends at its colon, as in "0 attach-r0:".
  std::vector<std::string> out;
  for (const StudyRun& r : runs) {
    std::string line = std::to_string(r.index) + " " + r.name + ":";
    for (const std::string& s : r.sets) line += " " + s;
    out.push_back(line);
  }
  return out;
}

// The scenario must have a [study] table, since sc.study is followed without a check. The second
// argument is the name that default run names start with, as in attach-iat=10-r0; a study with a
// name pattern of its own goes without it.
std::vector<StudyRun> runs_of(const ksrun::Scenario& sc) {
  return ksrun::expand_study(*sc.study, "attach");
}

// One study text and the complete list of runs it must expand to, in order; a missing, extra or
// moved run fails the case.
struct ExpandCase {
  const char* name;
  const char* study;
  std::vector<std::string> runs;
};

TEST(Study, ExpandsItsAxes) {
  // In the constraints case x runs from 2 to 6 with a count of 3, so it is 2, 4, 6, and y is 1 or
  // 5. "x * y < 20" drops 4 * 5 = 20 and 6 * 5 = 30 but keeps 2 * 5 = 10, and "repetition != 1"
  // leaves r0 and r2 of each point. That makes 4 points times 2, and the indexes go 0 to 7 without
  // gaps: runs are numbered after the constraints have dropped theirs, while a repetition keeps
  // its own number.
  const std::vector<ExpandCase> cases = {
      {"crossed, the last axis fastest",
       R"toml(
[study]
[[study.axis]]
name = "iat"
set = "attach_src.Packet Interarrival Time"
values = [10, 20]
[[study.axis]]
name = "lib"
set = "library"
values = ["gprs_models", "gprs_models_b"]
)toml",
       {"0 attach-iat=10-lib=gprs_models-r0: attach_src.Packet Interarrival Time=10 "
        "library=gprs_models",
        "1 attach-iat=10-lib=gprs_models_b-r0: attach_src.Packet Interarrival Time=10 "
        "library=gprs_models_b",
        "2 attach-iat=20-lib=gprs_models-r0: attach_src.Packet Interarrival Time=20 "
        "library=gprs_models",
        "3 attach-iat=20-lib=gprs_models_b-r0: attach_src.Packet Interarrival Time=20 "
        "library=gprs_models_b"}},
      {"zipped, with a value pattern and a name pattern",
       R"toml(
[study]
combine = "zip"
name = "load${index}-${rate}"
[[study.axis]]
name = "rate"
set = "attach_src.Packet Interarrival Time"
value = "exponential (${rate})"
values = [1.5, 3]
[[study.axis]]
name = "d"
set = "duration"
values = ["10 min", "20 min"]
)toml",
       {"0 load0-1.5: attach_src.Packet Interarrival Time=exponential (1.5) duration=10 min",
        "1 load1-3: attach_src.Packet Interarrival Time=exponential (3) duration=20 min"}},
      {"a range with a step reaches its end; repetitions in a row",
       R"toml(
[study]
repetitions = 2
[[study.axis]]
name = "x"
set = "m.a"
from = 0.1
to = 0.3
step = 0.1
)toml",
       {"0 attach-x=0.1-r0: m.a=0.1", "1 attach-x=0.1-r1: m.a=0.1", "2 attach-x=0.2-r0: m.a=0.2",
        "3 attach-x=0.2-r1: m.a=0.2", "4 attach-x=0.3-r0: m.a=0.3", "5 attach-x=0.3-r1: m.a=0.3"}},
      {"a range with a count; constraints drop points and repetitions",
       R"toml(
[study]
repetitions = 3
constraints = ["x * y < 20", "repetition != 1"]
[[study.axis]]
name = "x"
set = "m.a"
from = 2
to = 6
count = 3
[[study.axis]]
name = "y"
set = "m.b"
values = [1, 5]
)toml",
       {"0 attach-x=2-y=1-r0: m.a=2 m.b=1", "1 attach-x=2-y=1-r2: m.a=2 m.b=1",
        "2 attach-x=2-y=5-r0: m.a=2 m.b=5", "3 attach-x=2-y=5-r2: m.a=2 m.b=5",
        "4 attach-x=4-y=1-r0: m.a=4 m.b=1", "5 attach-x=4-y=1-r2: m.a=4 m.b=1",
        "6 attach-x=6-y=1-r0: m.a=6 m.b=1", "7 attach-x=6-y=1-r2: m.a=6 m.b=1"}},
      {"numbers as they were written, however many digits",
       R"toml(
[study]
[[study.axis]]
name = "x"
set = "m.a"
values = [0.1234567, 2.000001, 1e-300, 12345678.9]
)toml",
       {"0 attach-x=0.1234567-r0: m.a=0.1234567", "1 attach-x=2.000001-r0: m.a=2.000001",
        "2 attach-x=1e-300-r0: m.a=1e-300", "3 attach-x=12345678.9-r0: m.a=12345678.9"}},
      {"ranges finer than six digits, each point the decimal it stands for",
       R"toml(
[study]
combine = "zip"
[[study.axis]]
name = "x"
set = "m.a"
from = 1
to = 1.0000003
step = 0.0000001
[[study.axis]]
name = "y"
set = "m.b"
from = 0.1
to = 0.46
count = 4
[[study.axis]]
name = "z"
set = "m.c"
from = 0
to = 1
count = 4
)toml",
       {"0 attach-x=1-y=0.1-z=0-r0: m.a=1 m.b=0.1 m.c=0",
        "1 attach-x=1.0000001-y=0.22-z=0.3333333333333333-r0: m.a=1.0000001 m.b=0.22 "
        "m.c=0.3333333333333333",
        "2 attach-x=1.0000002-y=0.34-z=0.6666666666666666-r0: m.a=1.0000002 m.b=0.34 "
        "m.c=0.6666666666666666",
        "3 attach-x=1.0000003-y=0.46-z=1-r0: m.a=1.0000003 m.b=0.46 m.c=1"}},
      {"no axes: the repetitions alone",
       "[study]\nrepetitions = 2\n",
       {"0 attach-r0:", "1 attach-r1:"}},
  };
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A study that does not parse throws here and fails the test as an uncaught exception; the
    // cases after it are then not tried.
    ksrun::Scenario sc = with_study(c.study);
    // Has to be an ASSERT: runs_of dereferences the pointer on the next line.
    ASSERT_NE(sc.study, nullptr);
    EXPECT_EQ(shown(runs_of(sc)), c.runs);
  }
}

// A study text that must be refused, with a part of the message and the line it must name.
struct ErrorCase {
  const char* name;
  const char* study;
  const char* says;  // after "/x/attach.toml:LINE: "
  int line;
};

TEST(Study, ErrorsNameTheLine) {
  // Several cases pin the help in a message as well as the refusal: the axes an expression may
  // name, the likely spelling for "iatt", and the place where a repeated axis was first named.
  const std::vector<ErrorCase> cases = {
      {"zipped axes of different lengths",
       "[study]\ncombine = \"zip\"\n[[study.axis]]\nname = \"a\"\nset = \"m.a\"\nvalues = [1, "
       "2]\n[[study.axis]]\nname = \"b\"\nset = \"m.b\"\nvalues = [1]\n",
       "[study]: zipped axes take as many values each: \"a\" has 2, \"b\" 1", 7},
      {"unknown combination", "[study]\ncombine = \"all\"\n", "[study]: combine must be", 2},
      {"constraint over an unknown name",
       "[study]\nconstraints = [\"z > 1\"]\n[[study.axis]]\nname = \"a\"\nset = \"m.a\"\nvalues "
       "= [1]\n",
       "[study]: constraint \"z > 1\": \"z\" is no axis of the study (an expression may name "
       "the numeric axis a, and repetition and index, as in \"a >= 8 && repetition == 0\")",
       2},
      {"constraint over an axis of texts",
       "[study]\nconstraints = [\"d > 1\"]\n[[study.axis]]\nname = \"d\"\nset = "
       "\"duration\"\nvalues = [\"1 h\"]\n",
       "axis \"d\" takes texts, and only numeric axes are in expressions", 2},
      {"name pattern with no axis of that name",
       "[study]\nname = \"run-${speed}\"\n[[study.axis]]\nname = \"a\"\nset = \"m.a\"\nvalues = "
       "[1]\n",
       "names \"speed\", which is no axis", 1},
      {"name pattern with a misspelt axis",
       "[study]\nname = \"run-${iatt}\"\n[[study.axis]]\nname = \"iat\"\nset = \"m.a\"\nvalues "
       "= [1]\n",
       "names \"iatt\", which is no axis (nor repetition or index); did you mean \"iat\"?", 1},
      {"names that do not tell runs apart", "[study]\nname = \"same\"\nrepetitions = 2\n",
       "runs 0 and 1 are both named \"same\"", 1},
      {"axis named like a variable of its own",
       "[study]\n[[study.axis]]\nname = \"repetition\"\nset = \"m.a\"\nvalues = [1]\n",
       "must be letters, digits and _", 3},
      {"axis with values and a range",
       "[study]\n[[study.axis]]\nname = \"a\"\nset = \"m.a\"\nvalues = [1]\nfrom = 1\nto = 2\n",
       "give \"values\", or a range", 2},
      {"range with a step away from its end",
       "[study]\n[[study.axis]]\nname = \"a\"\nset = \"m.a\"\nfrom = 1\nto = 2\nstep = -1\n",
       "\"step\" must be a finite number, not 0, that goes", 2},
      {"range with a step and a count",
       "[study]\n[[study.axis]]\nname = \"a\"\nset = \"m.a\"\nfrom = 1\nto = 2\nstep = 1\ncount "
       "= 2\n",
       "a range takes \"step\" or \"count\", one of them", 2},
      {"repetitions not a count", "[study]\nrepetitions = 0\n",
       "repetitions must be an integer from 1 to 100000", 2},
      {"axis named twice",
       "[study]\n[[study.axis]]\nname = \"a\"\nset = \"m.a\"\nvalues = [1]\n[[study.axis]]\nname "
       "= \"a\"\nset = \"m.b\"\nvalues = [2]\n",
       "\"a\" is named twice (first at /x/attach.toml:2)", 6},
      {"unknown key", "[study]\nsweep = 3\n", "[study]: unknown key \"sweep\"", 2},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // Parsing alone must refuse the study. No case here gets as far as expand_study, so even run
      // names that clash ("runs 0 and 1 are both named") have to be found while the scenario is
      // read.
      with_study(c.study);
      // Reached only when nothing was thrown. It does not end the test, so the remaining cases are
      // still tried.
      ADD_FAILURE() << "accepted";
    } catch (const kestrom::ConfigError& e) {
      std::string want = "/x/attach.toml:" + std::to_string(c.line) + ": ";
      std::string what = e.what();
      // rfind with position 0 can match only at the start of the text, so this asks that the
      // message begins with the file and line, where the find below accepts its text anywhere.
      EXPECT_EQ(what.rfind(want, 0), 0u) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
    }
  }
}

TEST(Study, FiltersPickRunsByIndexOrByValue) {
  // Three values times two repetitions make six runs: 0 and 1 have iat 10, 2 and 3 have iat 20, 4
  // and 5 have iat 40, and the even ones are repetition 0. The picks below follow from that: "iat
  // >= 20 && repetition == 0" leaves 2 and 4.
  ksrun::Scenario sc = with_study(R"toml(
[study]
repetitions = 2
[[study.axis]]
name = "iat"
set = "m.a"
values = [10, 20, 40]
)toml");
  std::vector<StudyRun> all = runs_of(sc);
  ASSERT_EQ(all.size(), 6u);
  const struct {
    const char* filter;
    // Indexes in the order of the study, not of the filter: "4,1" picks 1 and then 4.
    std::vector<size_t> picked;
  } cases[] = {
      {"3", {3}},
      {"0-2,5", {0, 1, 2, 5}},
      {"4,1", {1, 4}},
      {"iat >= 20 && repetition == 0", {2, 4}},
      {"index > 3 || iat == 10", {0, 1, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<size_t> got;
    // A picked run keeps the index it had in the whole study; were the runs numbered afresh after
    // filtering, "3" would give 0 here.
    for (const StudyRun& r : ksrun::filter_runs(all, *sc.study, c.filter)) got.push_back(r.index);
    EXPECT_EQ(got, c.picked);
  }
  // In turn: an index past the last run, which is 5; a range that goes backwards; a list that ends
  // in a comma; an expression that is cut short; and a name that is no axis.
  for (const char* bad : {"6", "2-1", "1,", "iat >", "speed > 1"}) {
    SCOPED_TRACE(bad);
    try {
      ksrun::filter_runs(all, *sc.study, bad);
      ADD_FAILURE() << "accepted";
    } catch (const kestrom::ConfigError& e) {
      // The message repeats the filter as it was given, after the option's name, so that the user
      // sees which argument is meant.
      EXPECT_EQ(std::string(e.what()).rfind(std::string("-r ") + bad + ": ", 0), 0u) << e.what();
    }
  }
}

// An expression that does not read is told in the study's words: the name
// that is no axis, with the one likely meant, or what is wrong where, and
// what an expression may name.
TEST(Study, ExpressionErrorsNameTheAxes) {
  // Two numeric axes, so that the message has a list to join with "and". The first of them, iat,
  // also serves in its example expression.
  ksrun::Scenario sc = with_study(R"toml(
[study]
[[study.axis]]
name = "iat"
set = "m.a"
values = [10, 20]
[[study.axis]]
name = "x"
set = "m.b"
values = [1, 2]
)toml");
  std::vector<StudyRun> all = runs_of(sc);
  // The help that ends each message of the table below, written once. It depends on the study's
  // axes: the study of texts at the end of this test gets another wording.
  const std::string may =
      " (an expression may name the numeric axes iat and x, and repetition and index, as in "
      "\"iat >= 8 && repetition == 0\")";
  // Positions in the messages count characters from 1, spaces included: in "iat > 1 @ 2" the @ is
  // character 9, and in "iat 8" the 8 is character 5. A spelling is suggested for "iatt", one
  // letter from iat, but none for "speed", which is like neither axis.
  const struct {
    const char* filter;
    std::string says;
  } cases[] = {
      {"iatt >= 8", "\"iatt\" is no axis of the study; did you mean \"iat\"?" + may},
      {"speed > 1", "\"speed\" is no axis of the study" + may},
      {"iat >", "the expression ends before it is whole" + may},
      {"(iat > 1", "its parentheses do not pair" + may},
      {"iat > 1 @ 2", "\"@\" at character 9 is no part of an expression" + may},
      {"iat == \"x\"", "a quoted text has no place in it: expressions compare numbers" + may},
      {"iat 8", "\"8\" at character 5 does not fit there" + may},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    try {
      ksrun::filter_runs(all, *sc.study, c.filter);
      ADD_FAILURE() << "accepted";
    } catch (const kestrom::ConfigError& e) {
      // Compares the whole message, so a change of wording in the parser has to be made here too.
      EXPECT_EQ(std::string(e.what()), std::string("-r ") + c.filter + ": " + c.says);
    }
  }
  // Where the study has no numeric axis, it says so.
  ksrun::Scenario texts =
      with_study("[study]\n[[study.axis]]\nname = \"d\"\nset = \"duration\"\nvalues = [\"1 h\"]\n");
  // The axis d takes texts and so cannot be offered; the example expression falls back to
  // repetition alone.
  try {
    ksrun::filter_runs(runs_of(texts), *texts.study, "e > 1");
    ADD_FAILURE() << "accepted";
  } catch (const kestrom::ConfigError& e) {
    EXPECT_EQ(std::string(e.what()),
              "-r e > 1: \"e\" is no axis of the study (the study has no numeric axes: an "
              "expression may name repetition and index, as in \"repetition == 0\")");
  }
}

// A study runs its runs one after another into one file: each named, with
// its axis values and repetition, random streams per repetition shared
// by the points (common random numbers); a failed run does not stop the others,
// and the study's exit code says that one failed.
TEST(Study, RunsEveryRunIntoOneFile) {
  kstest::Scratch s;
  fs::path sc = s / "attach.toml";
  // The values are texts that the pattern wraps, so "x" becomes "exponential (x)". The study
  // accepts it, and only the run finds out that it does not load.
  kstest::write_file(sc, kstest::default_scenario() + R"toml(
[study]
repetitions = 2
[[study.axis]]
name = "iat"
set = "attach_src.Packet Interarrival Time"
value = "exponential (${iat})"
values = ["1", "4", "x"]
)toml");
  fs::path db = s / "study.db";
  // Listing succeeds although two of the runs cannot work: --list expands the study and does not
  // try the settings.
  kstest::Exec list = kstest::run_kestrom({"run", sc.string(), "--list"}, s.dir());
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("5  attach-iat=x-r1  --set 'attach_src.Packet Interarrival "
                          "Time=exponential (x)'"),
            std::string::npos)
      << list.out;
  // "0-5" names all six runs, so the filter takes part without leaving any out.
  kstest::Exec r = kstest::run_kestrom(
      {"run", sc.string(), "--duration", "30", "--out", db.string(), "-r", "0-5"}, s.dir());
  // "exponential (x)" does not load: the constant 0 drawn instead makes
  // those runs stall at one instant, a model error (3).
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("kestrom: study: 4 of 6 runs succeeded"), std::string::npos) << r.err;
  ksrun::ResultReader rr(db.string());
  std::vector<ksrun::RunSummary> runs = rr.runs();
  // An ASSERT, because the loop over the six names below indexes this vector.
  ASSERT_EQ(runs.size(), 6u);
  // Fingerprints by run name, for comparing repetitions and points without relying on the ids.
  std::map<std::string, std::string> fp;
  for (const ksrun::RunSummary& run : runs) {
    std::string id = std::to_string(run.id);
    fp[run.name] = kstest::run_field(db, "fingerprint", id);
  }
  const std::vector<std::string> names = {"attach-iat=1-r0", "attach-iat=1-r1", "attach-iat=4-r0",
                                          "attach-iat=4-r1", "attach-iat=x-r0", "attach-iat=x-r1"};
  // The order of the names is the order of the study, repetitions innermost. The first four runs
  // have the values 1 and 4 and end with 0; the last two have x and end with 3.
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(runs[i].name, names[i]);
    std::string id = std::to_string(runs[i].id);
    // The seed is the same in all six runs. What sets repetitions apart is the replication, stored
    // as '#0' or '#1', which the last query of this test checks against the repetition.
    EXPECT_EQ(kstest::run_field(db, "seed", id), "1") << names[i];
    EXPECT_EQ(kstest::run_field(db, "exitCode", id), i < 4 ? "0" : "3") << names[i];
  }
  // Repetitions differ; so do the points.
  EXPECT_NE(fp["attach-iat=1-r0"], fp["attach-iat=1-r1"]);
  EXPECT_NE(fp["attach-iat=1-r0"], fp["attach-iat=4-r0"]);
  // One row for each run, the failed ones included: the axis values are recorded however a run
  // ends.
  EXPECT_EQ(kstest::count_rows(db, "SELECT count(*) FROM runItervar WHERE itervarName = 'iat'"), 6);
  // Repetition 1 occurs once at each of the three values of iat.
  EXPECT_EQ(kstest::count_rows(db,
                               "SELECT count(*) FROM runAttr WHERE attrName = 'repetition' "
                               "AND attrValue = '1'"),
            3);
  // Common random numbers: repetition r is replication r at every point.
  EXPECT_EQ(kstest::count_rows(db,
                               "SELECT count(*) FROM runAttr a JOIN runAttr b USING (runId) "
                               "WHERE a.attrName = 'repetition' AND b.attrName = "
                               "'replication' AND b.attrValue = '#' || a.attrValue"),
            6);
}

// A run that the runner itself ends for bad input at time 0 (here --strict
// and a distribution that does not load) fails that run alone: the study
// goes on to the next, and nothing is counted as interrupted.
TEST(Study, ARunsOwnBadInputEndsOnlyThatRun) {
  kstest::Scratch s;
  fs::path sc = s / "attach.toml";
  // The value that fails comes first, so a study that stopped at it would never reach the good
  // run.
  kstest::write_file(sc, kstest::default_scenario() + R"toml(
[study]
[[study.axis]]
name = "iat"
set = "attach_src.Packet Interarrival Time"
value = "exponential (${iat})"
values = ["x", "1"]
)toml");
  fs::path db = s / "study.db";
  // The same "exponential (x)" ends with 3 in the test before this one. With --strict the
  // distribution that does not load is itself bad input, hence 2.
  kstest::Exec r = kstest::run_kestrom(
      {"run", sc.string(), "--duration", "30", "--strict", "--out", db.string()}, s.dir());
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("kestrom: study run 1 of 2: attach-iat=x-r0: exit code 2 (bad input)"),
            std::string::npos)
      << r.err;
  // The study's table says how each point's runs ended.
  auto row = [&](const std::string& value, const std::string& outcomes) {
    // Looks for a line of the printed table whose first column is the axis value and whose second
    // is a single run.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string first, runs;
      words >> first >> runs;
      std::string rest;
      std::getline(words, rest);
      // The two words are read with the space before them skipped, but getline keeps what follows,
      // so the rest still has the two blanks that separate the columns. For "x     1  1 bad input"
      // it is "  1 bad input".
      if (first == value && runs == "1" && rest == "  " + outcomes) return true;
    }
    return false;
  };
  EXPECT_TRUE(row("x", "1 bad input")) << r.out;
  EXPECT_TRUE(row("1", "1 success")) << r.out;
  // The newline is part of the text: the line must end after "succeeded", with no added note about
  // runs that did not take place.
  EXPECT_NE(r.err.find("kestrom: study: 1 of 2 runs succeeded\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("interrupted"), std::string::npos) << r.err;
  // The run after the failed one has to be in the file as a success, not just counted in the
  // messages.
  EXPECT_EQ(kstest::count_rows(db,
                               "SELECT count(*) FROM run WHERE runName = 'attach-iat=1-r0' "
                               "AND exitCode = 0"),
            1);
}

// --list prints a study's runs and runs none: it writes no result file, not
// even for a study it cannot expand; --list and --runs on a scenario that is
// no study are bad input, rather than a run of the whole scenario.
TEST(Study, ListingAndPickingNeedAStudyAndRunNothing) {
  kstest::Scratch s;
  // An axis without its values; each scenario below appends its own, so this text must stay last
  // before them.
  const std::string axis = R"toml(
[[study.axis]]
name = "t"
set = "attach_src.Start Time"
)toml";
  kstest::write_file(s / "plain.toml", kstest::default_scenario());
  // Two values against three, which a zip cannot pair. Only the expansion is at fault, so this
  // shows that --list reports such a study and makes no file for it.
  kstest::write_file(s / "zip.toml", kstest::default_scenario() + "\n[study]\ncombine = \"zip\"\n" +
                                         axis +
                                         "values = [1, 2]\n[[study.axis]]\nname = \"u\"\n"
                                         "set = \"detach_src.Start Time\"\n"
                                         "values = [1, 2, 3]\n");
  kstest::write_file(s / "good.toml",
                     kstest::default_scenario() + "\n[study]\n" + axis + "values = [1, 2]\n");
  // The messages name the option by its long form even when -r was given. With "-r 1" the listed
  // run still has the index 1, as in the whole list.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string says;  // on stdout for 0, else on stderr
  } cases[] = {
      {{"plain.toml", "--list"},
       2,
       "kestrom: bad input: --list: plain.toml has no [study] table, so it has no runs to list"},
      {{"plain.toml", "-r", "0"},
       2,
       "kestrom: bad input: --runs 0: plain.toml has no [study] table, so it has no runs to pick"},
      {{"plain.toml", "--runs", "t > 1"}, 2, "--runs t > 1: plain.toml has no [study] table"},
      {{"zip.toml", "--list"}, 2, "zipped axes take as many values each"},
      {{"good.toml", "--list"}, 0, "1  good-t=2-r0  --set 'attach_src.Start Time=2'"},
      {{"good.toml", "--list", "-r", "1"}, 0, "1  good-t=2-r0"},
  };
  for (const auto& c : cases) {
    fs::path db = s / "listed.db";
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--duration", "1", "--out", db.string()});
    // The scenarios are given by bare file names and run from the scratch folder, which is why the
    // expected messages say plain.toml without a path.
    kstest::Exec r = kstest::run_kestrom_in(args, s.dir());
    std::string shown = c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.code, c.code) << shown << "\n" << r.err;
    // A list goes to stdout and a refusal to stderr; looking in the right one also shows that the
    // text was not sent to the other.
    const std::string& text = c.code == 0 ? r.out : r.err;
    EXPECT_NE(text.find(c.says), std::string::npos) << shown << "\n" << text;
    // Nothing ran: no model printed, and no result file was made.
    EXPECT_EQ(r.out.find("SINK: init performed"), std::string::npos) << shown << "\n" << r.out;
    EXPECT_FALSE(fs::exists(db)) << shown;
    // The folder for default result files must not appear either, since a file made there would
    // escape the check of --out above.
    EXPECT_FALSE(fs::exists(s / "results")) << shown;
  }
}

// What a run is given reaches its process and the file exactly: an axis
// value in the run's setting, its itervar and its configuration, and the
// numbers of the configuration record.
TEST(Study, NumbersReachTheRunAndTheFileExactly) {
  kstest::Scratch s;
  fs::path sc = s / "exact.toml";
  // Both values need seven digits. Printed with the usual six, 0.1234567 would become 0.123457 and
  // 2.000001 would become 2, so a conversion on the way that loses digits shows up below.
  kstest::write_file(sc, kstest::default_scenario() + R"toml(
[study]
[[study.axis]]
name = "t"
set = "attach_src.Start Time"
values = [0.1234567, 2.000001]
)toml");
  fs::path db = s / "exact.db";
  // These settings come from the command line, not from the axis, and apply to both runs. They too
  // have more than six digits: 3.0000001 would shrink to 3.
  kstest::Exec r = kstest::run_kestrom({"run", sc.string(), "--out", db.string(), "--set",
                                        "gb_gmm.delay=0.0123456789", "--set", "duration=3.0000001"},
                                       s.dir());
  ASSERT_EQ(r.code, 0) << r.err;
  // Run ids start at 1 and follow the order of the axis values.
  const std::map<std::string, std::string> want = {{"1", "0.1234567"}, {"2", "2.000001"}};
  for (const auto& [run, t] : want) {
    SCOPED_TRACE(run);
    // Appends the run to the condition, so each query passed in must already have a WHERE. A row
    // that is not there gives "(none)", which equals none of the expected values.
    auto text = [&](const std::string& sql) {
      ksrun::Database d(db.string(), ksrun::OpenMode::kRead);
      ksrun::Statement st(d.handle(), (sql + " AND runId = " + run).c_str());
      return st.step() ? st.text_at(0) : std::string("(none)");
    };
    // Compared as text, not as numbers, so the digits themselves must survive.
    EXPECT_EQ(text("SELECT itervarValue FROM runItervar WHERE itervarName = 't'"), t);
    EXPECT_EQ(text("SELECT configValue FROM runConfig WHERE configKey = "
                   "'module.attach_src.attribute.Start Time'"),
              t);
    EXPECT_EQ(text("SELECT configValue FROM runConfig WHERE configKey = 'link.gb_gmm.delay'"),
              "0.0123456789");
    EXPECT_EQ(text("SELECT configValue FROM runConfig WHERE configKey = 'simulation.duration'"),
              "3.0000001");
  }
}

// A listed run's settings paste into a shell as they were: each --set one
// word, with nothing in it run or expanded.
TEST(Study, ListedSettingsPasteIntoAShellAsTheyAre) {
  kstest::Scratch s;
  // A file that exists only if a shell ran one of the touch commands hidden in the values.
  const fs::path marker = s / "pasted";
  // Between them the values hold both forms of command substitution, a variable, a backslash and
  // both kinds of quote. The apostrophe in "it's" matters most: it would end a plain single-quoted
  // word early.
  const std::vector<std::string> values = {"$(touch " + marker.string() + ")",
                                           "it's `touch " + marker.string() + "` \\ $HOME \"q\""};
  std::string list_text;
  for (const std::string& v : values) {
    std::string escaped;
    // Escapes for the TOML text only: inside its double quotes a " and a backslash each need a
    // backslash before them. The parser takes these off again, so the study sees the values as
    // they stand above.
    for (char c : v) escaped += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    list_text += (list_text.empty() ? "\"" : ", \"") + escaped + "\"";
  }
  fs::path sc = s / "quoted.toml";
  kstest::write_file(sc, kstest::default_scenario() +
                             "\n[study]\n[[study.axis]]\nname = \"v\"\nset = \"attach_src.Note\"\n"
                             "values = [" +
                             list_text + "]\n");
  kstest::Exec list = kstest::run_kestrom({"run", sc.string(), "--list"}, s.dir());
  ASSERT_EQ(list.code, 0) << list.err;
  std::istringstream lines(list.out);
  std::string line;
  size_t n = 0;
  while (std::getline(lines, line)) {
    // One line is expected for each value; the check comes first because values[n] is read further
    // down.
    ASSERT_LT(n, values.size()) << list.out;
    // Everything from --set to the end of the line is pasted, since a listed run's settings are
    // the last thing on it.
    size_t at = line.find("--set ");
    ASSERT_NE(at, std::string::npos) << line;
    // The shell's words, one a line.
    std::string cmd = "printf '%s\\n' " + line.substr(at);
    std::string words;
    // popen hands the text to a real shell, so its own rules for quotes and expansion decide the
    // result.
    FILE* sh = popen(cmd.c_str(), "r");
    ASSERT_NE(sh, nullptr);
    char buf[256];
    while (fgets(buf, sizeof buf, sh) != nullptr) words += buf;
    // Quotes that do not pair would make the shell fail with a syntax error, which shows in this
    // status.
    EXPECT_EQ(pclose(sh), 0) << cmd;
    // printf repeats its format for each argument, so a setting that fell apart at its spaces
    // would print more lines. Exactly two are right: the option, then the setting as one word.
    EXPECT_EQ(words, "--set\nattach_src.Note=" + values[n] + "\n") << cmd;
    ++n;
  }
  // The loop passes if the list is short or empty; this makes sure that both values were tried.
  EXPECT_EQ(n, values.size()) << list.out;
  // Checked after both commands have run, as either of them could have made the file.
  EXPECT_FALSE(fs::exists(marker));
}

// The 95% interval of a mean, worked by hand: t(0.975) with n - 1 degrees
// of freedom times the standard error.
TEST(Study, MeanIntervalsAreStudentT) {
  // In the last case the sum is 40 over 8 values, so the mean is 5. The squared distances 9, 1, 1,
  // 1, 0, 0, 4 and 16 add up to 32, and divided by n - 1 = 7 they give the variance. With t(7) =
  // 2.3646 the half width is about 1.787. Equal values have no spread, so their interval is 0
  // wide, which is not the same as having none.
  const struct {
    std::vector<double> values;
    double mean, half_width;
  } cases[] = {
      {{1, 2, 3}, 2, 4.302652729911275 * 1 / std::sqrt(3.0)},  // sd 1, t(2) = 4.3027
      {{10, 10, 10, 10}, 10, 0},
      {{2, 4, 4, 4, 5, 5, 7, 9}, 5, 2.364624251592785 * std::sqrt(32.0 / 7) / std::sqrt(8.0)},
  };
  for (const auto& c : cases) {
    ksrun::MeanInterval m = ksrun::mean_interval(c.values);
    EXPECT_EQ(m.n, c.values.size());
    EXPECT_DOUBLE_EQ(m.mean, c.mean);
    EXPECT_NEAR(m.half_width, c.half_width, 1e-9);  // the t values of a printed table
  }
  EXPECT_TRUE(std::isnan(ksrun::mean_interval({4}).half_width));  // one replication: no interval
}

// `results summary` of a study's file groups its runs by point, with the
// number of replications, and the interval narrows as they grow.
TEST(Study, TheSummaryGroupsRunsByPoint) {
  kstest::Scratch s;
  // Runs a study of two points with this many repetitions and returns the text of its summary. The
  // scenario and result file are named after the count, so the two studies of this test keep
  // apart.
  auto study = [&](int reps) {
    fs::path sc = s / ("r" + std::to_string(reps) + ".toml");
    kstest::write_file(sc, kstest::default_scenario() +
                               "\n[study]\nrepetitions = " + std::to_string(reps) + R"toml(
[[study.axis]]
name = "iat"
set = "attach_src.Packet Interarrival Time"
value = "exponential (${iat})"
values = [1, 4]
)toml");
    fs::path db = s / ("r" + std::to_string(reps) + ".db");
    kstest::Exec r = kstest::run_kestrom(
        {"run", sc.string(), "--duration", "120", "--out", db.string()}, s.dir());
    EXPECT_EQ(r.code, 0) << r.err;
    return kstest::run_kestrom({"results", "summary", db.string()}, s.dir()).out;
  };
  // The interval of one statistic at one point, from the summary's text.
  auto interval = [](const std::string& out, const std::string& point, const std::string& stat) {
    // The point stands on a line of its own. The newlines on both sides keep the search from
    // stopping at the same text inside a longer line.
    size_t at = out.find("\n" + point + "\n");
    EXPECT_NE(at, std::string::npos) << out;
    // Searched from the point onwards, as each point repeats the same statistics; the first match
    // after it is this point's.
    size_t line = out.find("  " + stat + " ", at);
    EXPECT_NE(line, std::string::npos) << out;
    // Skips the two blanks of the indent and the statistic's name, which has spaces and a number
    // of words of its own, so that the stream starts at the columns: replications, mean, half
    // width.
    std::istringstream row(out.substr(line + 2 + stat.size(), 200));
    double n = 0, mean = 0, hw = 0;
    row >> n >> mean >> hw;
    return std::vector<double>{n, mean, hw};
  };
  std::string two = study(2), eight = study(8);
  EXPECT_NE(two.find("study: the mean of each statistic's value (its kind's: a counter's last, "
                     "a state's time average, a rate's sum per second, an event's mean) over the "
                     "replications"),
            std::string::npos)
      << two;
  const std::string stat = "attach_src: Generator.Packet Interarrival Time (secs)";
  // The same point in both studies, so that only the number of replications differs.
  std::vector<double> a2 = interval(two, "iat=4", stat), a8 = interval(eight, "iat=4", stat);
  EXPECT_EQ(a2[0], 2);
  EXPECT_EQ(a8[0], 8);
  EXPECT_NEAR(a8[1], 4, 1.5);  // the mean interarrival time asked for
  EXPECT_LT(a8[2], a2[2]);     // more replications, a narrower interval
  std::vector<double> b8 = interval(eight, "iat=1", stat);
  // The other point has a mean of its own near 1; runs of both points thrown together would lie
  // between 1 and 4.
  EXPECT_NEAR(b8[1], 1, 0.4);
}


// A study shows each run's own output only with --verbose; without, one
// table of its points.
TEST(Study, VerboseShowsEachRunsOwnOutput) {
  kstest::Scratch s;
  fs::path sc = s / "two.toml";
  kstest::write_file(sc, kstest::default_scenario() + R"toml(
[study]
[[study.axis]]
name = "t"
set = "attach_src.Start Time"
values = [1, 2]
)toml");
  // --no-progress keeps progress reports out of stderr, which is compared as a whole at the end.
  const std::vector<std::string> args = {"run",           sc.string(), "--duration",         "30",
                                         "--no-progress", "--out",     (s / "x.db").string()};
  kstest::Exec quiet = kstest::run_kestrom(args, s.dir());
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  std::vector<std::string> loud_args = args;
  loud_args.push_back("--verbose");
  kstest::Exec loud = kstest::run_kestrom(loud_args, s.dir());
  ASSERT_EQ(loud.code, 0) << loud.err;
  // Traces of a single run's output: a line printed by a model, a section heading and the run's
  // fingerprint. Each must be missing from the quiet output and present in the loud one, which
  // also shows that the texts searched for are still the ones printed.
  for (const char* own : {"SINK: init performed", "\n== ", "fingerprint      "}) {
    EXPECT_EQ(quiet.out.find(own), std::string::npos) << own << "\n" << quiet.out;
    EXPECT_NE(loud.out.find(own), std::string::npos) << own << "\n" << loud.out;
  }
  // The whole of stdout, so that anything more a study prints fails here. The columns are as wide
  // as the heading or the longest value, with two blanks between them.
  EXPECT_EQ(quiet.out, "t  runs  outcomes\n1     1  1 success\n2     1  1 success\n");
  EXPECT_NE(loud.err.find("kestrom: study run 2 of 2: two-t=2-r0\n"), std::string::npos)
      << loud.err;
  // Nothing is said of the single runs because both succeeded; a failed run is named on stderr
  // even without --verbose, as the test with --strict expects.
  EXPECT_EQ(quiet.err,
            "kestrom: study: 2 of 2 runs succeeded\nresults: " + (s / "x.db").string() + "\n");
}

}  // namespace
