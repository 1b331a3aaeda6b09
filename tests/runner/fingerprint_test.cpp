// Expected fingerprints: a run that ends with another fails with its own
// exit code and is recorded whole; the shipped scenarios end with theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runner_fixture.hpp"

namespace {

using namespace kstest;

constexpr const char* kDefaultFingerprint = "2cf489ab60ff1224";

TEST(Fingerprint, AMismatchFailsTheRunAndKeepsItsResults) {
  Scratch s;
  fs::path db = s / "x.db";
  Exec r = run_kestrom({"run", "--fingerprint", "0123456789ABCDEF", "--out", db.string()}, s.dir());
  EXPECT_EQ(r.code, 7) << r.err;
  EXPECT_NE(r.out.find("outcome          fingerprint mismatch (exit code 7)"), std::string::npos)
      << r.out;
  const std::string said = std::string("fingerprint mismatch: this run's fingerprint is ") +
                           kDefaultFingerprint + ", not 0123456789abcdef as set at --fingerprint";
  EXPECT_NE(r.err.find("kestrom: " + said), std::string::npos) << r.err;
  EXPECT_EQ(run_field(db, "exitCode"), "7");
  EXPECT_EQ(run_field(db, "outcome"), "fingerprint mismatch");
  EXPECT_EQ(run_field(db, "fingerprint"), kDefaultFingerprint);
  bool recorded = false;
  for (const auto& [source, text] : ksrun::ResultReader(db.string()).messages()) {
    recorded |= source == "runner" && text == said;
  }
  EXPECT_TRUE(recorded) << "the mismatch is not among the file's messages";
  const std::vector<ksrun::StatRow> stats = ksrun::ResultReader(db.string()).statistics();
  const ksrun::StatRow* st = find_row(stats, "Num of Attach Request Received");
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->summary.count, 431u);
  EXPECT_NE(r.out.find("Num of Attach Request Received"), std::string::npos) << "the report";

  // The help's table of exit codes has it.
  Exec help = run_kestrom({"run", "--help"}, s.dir());
  EXPECT_NE(help.out.find("  7  fingerprint mismatch"), std::string::npos) << help.out;
}

// The scenario's pin holds for the run it describes: a run the command line
// changes is another, and goes unchecked unless --fingerprint gives one.
TEST(Fingerprint, TheShippedScenariosEndWithTheirsAndChangedRunsAreNotHeldToThem) {
  Scratch s;
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const std::string dflt = source_path("scenarios/gprs/default.toml");
  const std::vector<Case> cases = {
      {{"run"}, 0},  // the embedded default network
      {{"run", dflt}, 0},
      {{"run", source_path("scenarios/radio/satellite-backhaul.toml")}, 0},
      {{"run", dflt, "--seed", "2"}, 0},
      {{"run", dflt, "--duration", "60"}, 0},
      {{"run", dflt, "--set", "attach_src.Start Time=2"}, 0},
      {{"run", dflt, "--set", "simulation.fingerprint=0000000000000000"}, 7},
      {{"run", dflt, "--seed", "2", "--fingerprint", kDefaultFingerprint}, 7},
      // The warm-up changes no event.
      {{"run", dflt, "--warmup", "10 min"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", (s / "x.db").string()});
    Exec r = run_kestrom(args, s.dir());
    EXPECT_EQ(r.code, c.code) << args[1] << " " << (args.size() > 3 ? args[2] : "") << "\n"
                              << r.err;
  }
}

// The shipped study, four runs at a time as its own comment runs it: every
// run ends with its pinned fingerprint, and the study says so in a few
// lines rather than each run's report.
TEST(Fingerprint, TheShippedStudyPinsEachOfItsRuns) {
  Scratch s;
  const std::string study = source_path("scenarios/gprs/attach-load.toml");
  fs::path db = s / "study.db";
  Exec r = run_kestrom({"run", study, "-j", "4", "--out", db.string()}, s.dir());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM run WHERE exitCode = 0"), 35);
  std::string all = r.out + r.err;
  EXPECT_LT(std::count(all.begin(), all.end(), '\n'), 50) << all;
  for (const char* iat : {"0.25", "0.5", "1", "2", "4", "8", "16"}) {
    EXPECT_NE(r.out.find("\n" + std::string(iat) + std::string(5 - std::strlen(iat), ' ') +
                         "    5  5 success\n"),
              std::string::npos)
        << iat << "\n"
        << r.out;
  }
  EXPECT_EQ(r.out.find("SINK: init performed"), std::string::npos) << "a run's own output";
  // One after another in this process the pins hold alike.
  Exec turn = run_kestrom({"run", study, "-r", "0,17,34", "--out", (s / "t.db").string()}, s.dir());
  EXPECT_EQ(turn.code, 0) << turn.err;
  all = turn.out + turn.err;
  EXPECT_LT(std::count(all.begin(), all.end(), '\n'), 10) << all;

  // One run's pin changed: that run fails, the others do not.
  std::string text = read_file(study);
  text = replaced(
      text, "mod_dirs = [\".\", \"../../GPRS\"]",
      "mod_dirs = [\"" + source_path("scenarios/gprs") + "\", \"" + source_path("GPRS") + "\"]");
  fs::path changed = s / "attach-load.toml";
  write_file(changed,
             replaced(text, "\"attach-load-iat=1-r2\" = \"", "\"attach-load-iat=1-r2\" = \"0"));
  // 0 prefixed makes 17 digits: bad input at its line, before any run.
  Exec bad = run_kestrom({"run", changed.string(), "--out", db.string()}, s.dir());
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("fingerprint \"attach-load-iat=1-r2\": expected 16 hex digits"),
            std::string::npos)
      << bad.err;
  size_t at = text.find("\"attach-load-iat=1-r2\" = \"") + 26;
  text.replace(at, 16, "0000000000000000");
  write_file(changed, text);
  Exec one = run_kestrom(
      {"run", changed.string(), "-r", "iat >= 1 && iat <= 2 && repetition >= 2 && repetition <= 3",
       "--out", db.string()},
      s.dir());
  EXPECT_EQ(one.code, 7) << one.err;
  EXPECT_EQ(count_rows(db,
                       "SELECT count(*) FROM run WHERE exitCode = 7 AND "
                       "runName = 'attach-load-iat=1-r2'"),
            1);
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM run WHERE exitCode = 0"), 3);

  // A pin for a run the study does not have is a misspelling.
  write_file(changed, replaced(text, "\"attach-load-iat=1-r2\"", "\"attach-load-iat=1-r9\""));
  Exec typo = run_kestrom({"run", changed.string(), "--out", db.string()}, s.dir());
  EXPECT_EQ(typo.code, 2);
  EXPECT_NE(typo.err.find("fingerprint \"attach-load-iat=1-r9\": the study has no run of that "
                          "name (--list names them); did you mean \"attach-load-iat=1-r"),
            std::string::npos)
      << typo.err;
}

}  // namespace
