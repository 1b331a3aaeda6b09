// The runner end to end: the default network, bad input, the command-line
// settings, interruption, and reading the result file back.
#include <csignal>
#include <nlohmann/json.hpp>

#include "runner_fixture.hpp"

namespace {

using namespace kstest;

int64_t count_of(const ksrun::ResultReader& r, const std::string& sql) {
  ksrun::Database db(r.path(), ksrun::OpenMode::kRead);
  ksrun::Statement st(db.handle(), sql.c_str());
  return st.step() ? st.int_at(0) : -1;
}

// The samples of a statistic as the file gives them back, chunks decoded.
int64_t samples_of(const ksrun::ResultReader& r, int64_t stat_id) {
  int64_t n = 0;
  r.samples(stat_id, [&](double, double) { ++n; });
  return n;
}

uint64_t summary_count(const std::vector<ksrun::StatRow>& rows, const std::string& name) {
  const ksrun::StatRow* r = find_row(rows, name);
  EXPECT_NE(r, nullptr) << name;
  return r ? r->summary.count : 0;
}

// The default network with its default seed. The pinned values change only
// when the behaviour of a model, the kernel or the scenario changes; update
// them then, knowingly.
TEST(DefaultNetwork, ShowsEveryRoadAndKeepsItsResults) {
  Scratch s;
  fs::path db = s / "default.db";
  Exec r = run_kestrom(
      {"run", source_path("scenarios/gprs/default.toml"), "--out", db.string(), "--no-progress"},
      s.dir());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* text :
       {"SINK: init performed \n", "State information of MS after simulation, 0 = Detached",
        "SGSN MM and PDP Context after simulation\n", "outcome          success (exit code 0)",
        "simulated time   3600 s of 3600 s", "leak report"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }

  ksrun::ResultReader rr(db.string());
  EXPECT_EQ(run_field(db, "outcome"), "success");
  EXPECT_EQ(run_field(db, "exitCode"), "0");
  EXPECT_EQ(run_field(db, "simTime"), "3600.0");
  EXPECT_EQ(run_field(db, "fingerprint"), "0ebabdcf23d1d3c3");
  EXPECT_NE(r.out.find("fingerprint      0ebabdcf23d1d3c3"), std::string::npos);

  std::vector<ksrun::StatRow> rows = rr.statistics();
  // Attach accepted and rejected; contexts accepted (fast and slow) and
  // rejected by the GGSN; deactivation, detach; user data on both links.
  EXPECT_EQ(summary_count(rows, "Num of Attach Accept Sent"), 81u);
  EXPECT_EQ(summary_count(rows, "Num of Attach Reject Sent"), 382u);
  EXPECT_EQ(summary_count(rows, "Num of Activate PDP Context Accept Sent"), 123u);
  EXPECT_EQ(summary_count(rows, "Num of Activate PDP Context Reject Sent"), 219u);
  EXPECT_EQ(summary_count(rows, "Num of DeactivatePDP Context Accept Sent"), 63u);
  EXPECT_EQ(summary_count(rows, "Num of Detach Accept Sent"), 70u);
  EXPECT_EQ(summary_count(rows, "Sink.Fast Receiver Packet End-to-End Delay (seconds)"), 60439u);
  EXPECT_EQ(summary_count(rows, "Sink.Slow Receiver Packet End-to-End Delay (seconds)"), 40736u);
  const ksrun::StatRow* fast =
      find_row(rows, "Sink.Fast Receiver Packet End-to-End Delay (seconds)");
  const ksrun::StatRow* slow =
      find_row(rows, "Sink.Slow Receiver Packet End-to-End Delay (seconds)");
  ASSERT_TRUE(fast && slow);
  EXPECT_LT(fast->summary.mean, slow->summary.mean);
  // The slow link carries a real load and keeps up with it.
  const ksrun::StatRow* util = find_row(rows, "slow_link [ggsn_node -> sink_node] utilisation");
  ASSERT_NE(util, nullptr);
  EXPECT_GT(util->summary.time_average, 0.5);
  EXPECT_LT(util->summary.time_average, 0.85);

  // Every sample reached the file exactly once, over many batches.
  int64_t stats_with_samples = 0;
  for (const ksrun::StatRow& st : rows) {
    if (st.recording == "all") {
      int64_t n = samples_of(rr, st.id);
      EXPECT_EQ(n, static_cast<int64_t>(st.summary.count)) << st.module << " " << st.name;
      stats_with_samples += st.summary.count > 0;
    } else if (st.recording == "buckets") {
      int64_t n =
          count_of(rr, "SELECT sum(count) FROM bucket WHERE statId = " + std::to_string(st.id));
      EXPECT_EQ(n, static_cast<int64_t>(st.summary.count)) << st.name;
    } else {
      EXPECT_EQ(count_of(rr, "SELECT count(*) FROM vectorChunk WHERE vectorId = " +
                                 std::to_string(st.id)),
                0);
      EXPECT_EQ(samples_of(rr, st.id), 0);
    }
  }
  EXPECT_GT(count_of(rr, "SELECT count(*) FROM vectorChunk"), 5 * stats_with_samples);
  EXPECT_GT(count_of(rr, "SELECT count(*) FROM runconfig"), 50);
}

// `kestrom run` without a scenario runs the copy built into the executable.
TEST(DefaultNetwork, EmbeddedCopyIsTheSourceFile) {
  Scratch s;
  Exec a = run_kestrom({"run", "--duration", "200", "--out", (s / "a.db").string()}, s.dir());
  std::string a_out = a.out;
  Exec b = run_kestrom({"run", source_path("scenarios/gprs/default.toml"), "--duration", "200",
                        "--out", (s / "b.db").string()},
                       s.dir());
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(run_field(s / "a.db", "fingerprint"), run_field(s / "b.db", "fingerprint"));
  EXPECT_EQ(run_field(s / "a.db", "scenario"), "(embedded) scenarios/gprs/default.toml");
  EXPECT_NE(a_out.find("SINK: init performed"), std::string::npos);
}

// The summary lines whose values depend on the machine, the build folder or
// the clock; the rest of the line stays as it is.
struct MaskedLine {
  const char* label;  // the line starts with this
  const char* kept;   // and keeps its text from this on, when set
};

std::string masked(const std::string& text) {
  static const MaskedLine kMasked[] = {
      {"wall time        ", nullptr},
      {"events/second    ", nullptr},
      {"model library    ", " (kernel release "},
      {"results          ", nullptr},
  };
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(pos, end - pos);
    pos = end;
    for (const MaskedLine& m : kMasked) {
      if (line.rfind(m.label, 0) != 0) continue;
      size_t kept = m.kept ? line.find(m.kept) : std::string::npos;
      std::string tail = kept != std::string::npos ? line.substr(kept)
                         : line.back() == '\n'     ? "\n"
                                                   : "";
      line = m.label + std::string("<masked>") + tail;
    }
    out += line;
  }
  return out;
}

// `kestrom run` alone prints, byte for byte, what it printed when the
// golden text was taken, but for the values masked above.
TEST(DefaultNetwork, PrintsTheGoldenText) {
  Scratch s;
  Exec r = run_kestrom_in({"run"}, s.dir());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(masked(r.out), read_file(source_path("tests/runner/data/default_run.txt")));
  EXPECT_TRUE(fs::exists(s / "results" / "default.db"));  // the default result file
}

struct BadCase {
  const char* name;
  const char* from;  // replaced in the default scenario...
  const char* to;    // ...by this
  std::vector<std::string> extra_args;
  int code;
  std::string message;  // in stderr
  const char* line_of;  // the message names the line holding this text of the variant, if set
};

TEST(Runner, BadInputNamesWhereAndLeavesAResultFile) {
  const std::string hlr_dir = "\"" + source_path("scenarios/gprs") + "\", ";
  const std::vector<BadCase> cases = {
      {"malformed TOML", "seed = 1", "seed = = 1", {}, 2, "not valid TOML", "seed = = 1"},
      {"unknown model",
       "model = \"ggsnProc\"",
       "model = \"ggsnProcess\"",
       {},
       2,
       "unknown process model \"ggsnProcess\"",
       "model = \"ggsnProcess\""},
      {"unknown attribute",
       "model = \"ggsnProc\"",
       "model = \"ggsnProc\"\nattributes = { \"fast limit\" = 8 }",
       {},
       2,
       "process model \"ggsnProc\" has no attribute \"fast limit\"",
       "\"fast limit\""},
      {"misspelt attribute",
       "\"Start Time\" = 30.0",
       "\"Start Tme\" = 30.0",
       {},
       2,
       "needs the attribute \"Start Time\" (a number), which the scenario does not set; did you "
       "mean the \"Start Tme\"",
       nullptr},
      {"wrong attribute type",
       "\"Start Time\" = 30.0",
       "\"Start Time\" = \"soon\"",
       {},
       2,
       "attribute \"Start Time\" = \"soon\" (text): process model \"simple_source\" reads it as a "
       "number",
       "\"Start Time\" = \"soon\""},
      {"unconnected stream",
       "[[stream]]  # HLR response\nfrom = \"hlr.0\"\nto = \"sgsn.1\"",
       "",
       {},
       2,
       "module \"hlr\" sends on its output stream 0, which no [[stream]] or [[link]] connects",
       "[[module]]\nname = \"hlr\""},
      {"missing data file",
       hlr_dir.c_str(),
       "",
       {},
       4,
       "the subscriber data file \"InternalHLR\" cannot be read",
       nullptr},
      {"bad distribution",
       "\"exponential (40)\"",
       "\"exponential (mean)\"",
       {},
       4,
       "Error loading distribution \"exponential (mean)\"",
       "\"exponential (mean)\""},
      {"unknown stage",
       "delay = 0.002",
       "delay = 0.002\nstages = { error = \"error_zero\" }",
       {},
       2,
       "unknown error stage \"error_zero\"",
       "stages = { error"},
      {"unknown link key",
       "delay = 0.002",
       "delay = 0.002\nrate = 5",
       {},
       2,
       "unknown key \"rate\"",
       "rate = 5"},
      {"stream to no module",
       "to = \"sgsn.1\"",
       "to = \"sgsn2.1\"",
       {},
       2,
       "unknown module \"sgsn2\" in \"sgsn2.1\"",
       nullptr},
      {"output used twice",
       "from = \"detach_src.0\"",
       "from = \"attach_src.0\"",
       {},
       2,
       "output stream attach_src.0 is already connected at",
       nullptr},
      {"--set unknown module", "", "", {"--set", "mss.x=1"}, 2, "no module \"mss\"", nullptr},
      {"--set wrong type",
       "",
       "",
       {"--set", "attach_src.Start Time=soon"},
       2,
       "is a number",
       nullptr},
      {"--duration not a time", "", "", {"--duration", "long"}, 2, "--duration long", nullptr},
      {"unknown library", "", "", {"--library", "no_such_models"}, 2, "not found", nullptr},
      {"--trace-module unknown",
       "",
       "",
       {"--trace-module", "nobody"},
       2,
       "no such module",
       nullptr},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    std::string text = default_scenario();
    if (*c.from) text = replaced(text, c.from, c.to);
    fs::path sc = s / "net.toml";
    fs::path db = s / "net.db";
    write_file(sc, text);
    std::vector<std::string> args = {"run", sc.string(), "--out", db.string()};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    if (std::find(args.begin(), args.end(), "--duration") == args.end()) {
      args.insert(args.end(), {"--duration", "50"});
    }
    Exec r = run_kestrom(args, s.dir());
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.line_of) {
      std::string where = sc.string() + ":" + std::to_string(line_of(text, c.line_of)) + ":";
      EXPECT_NE(r.err.find(where), std::string::npos) << "expected " << where << " in " << r.err;
    }
    ASSERT_TRUE(fs::exists(db));
    EXPECT_EQ(run_field(db, "exitCode"), std::to_string(c.code));
  }
}

struct HintCase {
  const char* name;
  std::string from;  // replaced in the default scenario...
  const char* to;    // ...by this
  int code;
  const char* at;    // the hint names the line holding this text of the variant; null: no hint
  std::string hint;  // the hint after "FILE:LINE: "
};

// After a model's fault the runner points at the scenario lines it is
// about, and at nothing else.
TEST(Runner, HintsPointAtTheScenarioLines) {
  const std::string hlr_dir = "\"" + source_path("scenarios/gprs") + "\", ";
  const std::vector<HintCase> cases = {
      {"unconnected output stream", "[[stream]]  # HLR response\nfrom = \"hlr.0\"\nto = \"sgsn.1\"",
       "", 2, "[[module]]\nname = \"hlr\"",
       "module \"hlr\" sends on its output stream 0, which no [[stream]] or [[link]] connects "
       "(expected one with from = \"hlr.0\")"},
      {"attribute the message names", "\"exponential (40)\"", "\"exponential (mean)\"", 4,
       "\"exponential (mean)\"",
       "module \"detach_src\", attribute \"Packet Interarrival Time\" = \"exponential (mean)\""},
      {"missing data file", hlr_dir, "", 4, "mod_dirs",
       "data files are looked up in the model directories\n    " + source_path("GPRS")},
      {"model error in no scenario line", "\"detachRequest\"", "\"noSuchFormat\"", 3, nullptr, ""},
  };
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    std::string text = replaced(default_scenario(), c.from, c.to);
    fs::path sc = s / "net.toml";
    write_file(sc, text);
    Exec r = run_kestrom({"run", sc.string(), "--out", (s / "net.db").string(), "--duration", "50"},
                         s.dir());
    EXPECT_EQ(r.code, c.code) << r.err;
    // The hints come last.
    size_t p = r.err.find("kestrom: see ");
    std::string hints = p == std::string::npos ? "" : r.err.substr(p);
    std::string expected = c.at ? "kestrom: see " + sc.string() + ":" +
                                      std::to_string(line_of(text, c.at)) + ": " + c.hint + "\n"
                                : "";
    EXPECT_EQ(hints, expected) << r.err;
  }
}

TEST(Runner, MissingModelDirectoryIsBadInput) {
  Scratch s;
  std::string text = replaced(default_scenario(), source_path("GPRS"), source_path("GPRS-gone"));
  write_file(s / "net.toml", text);
  Exec r =
      run_kestrom({"run", (s / "net.toml").string(), "--out", (s / "net.db").string()}, s.dir());
  EXPECT_EQ(r.code, 2);
  std::string where =
      (s / "net.toml").string() + ":" + std::to_string(line_of(text, "mod_dirs")) + ":";
  EXPECT_NE(r.err.find(where + " model directory \"" + source_path("GPRS-gone")), std::string::npos)
      << r.err;
}

TEST(Runner, SetSeedDurationAndLibraryChangeTheRun) {
  Scratch s;
  std::string sc = source_path("scenarios/gprs/default.toml");
  auto run = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> args = {"run", sc, "--out", (s / name).string(), "--duration", "300"};
    args.insert(args.end(), extra.begin(), extra.end());
    Exec r = run_kestrom(args, s.dir());
    EXPECT_EQ(r.code, 0) << name << ": " << r.err;
    return ksrun::ResultReader((s / name).string()).statistics();
  };
  auto base = run("base.db", {});
  auto again = run("again.db", {"--library", kstest::lib_path("gprs_models")});
  auto seeded = run("seed.db", {"--seed", "7"});
  auto sparse =
      run("sparse.db", {"--set", "user_data_src.Packet Interarrival Time=exponential (1)"});
  EXPECT_EQ(run_field(s / "base.db", "simTime"), "300.0");
  EXPECT_EQ(run_field(s / "base.db", "fingerprint"), run_field(s / "again.db", "fingerprint"));
  EXPECT_NE(run_field(s / "base.db", "fingerprint"), run_field(s / "seed.db", "fingerprint"));
  EXPECT_EQ(run_field(s / "seed.db", "seed"), "7");
  const std::string pk = "Sink.Traffic Received (packets)";
  // Fifty times fewer user packets on average.
  EXPECT_LT(summary_count(sparse, pk) * 10, summary_count(base, pk));
  EXPECT_GT(summary_count(sparse, pk), 0u);
}

TEST(Runner, InterruptionKeepsTheResultsSoFar) {
  Scratch s;
  fs::path db = s / "long.db";
  PipedRunner runner({"run", source_path("scenarios/gprs/default.toml"), "--duration", "1000 h",
                      "--out", db.string(), "--progress"},
                     s.dir());
  // The first status line comes once a slice of the run has gone by and
  // its samples are in the file.
  ASSERT_TRUE(runner.wait_for_line("t = ", std::chrono::minutes(2))) << runner.err();
  kill(runner.pid(), SIGINT);
  Exec r = runner.finish();
  EXPECT_EQ(r.code, 5) << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  EXPECT_EQ(run_field(db, "outcome"), "interrupted");
  double reached = std::stod(run_field(db, "simTime"));
  EXPECT_GT(reached, 0);
  EXPECT_LT(reached, 3.6e6);
  ksrun::ResultReader rr(db.string());
  EXPECT_GT(count_of(rr, "SELECT count(*) FROM vectorChunk"), 0);
  std::vector<ksrun::StatRow> rows = rr.statistics();
  const ksrun::StatRow* pk = find_row(rows, "Sink.Traffic Received (packets)");
  ASSERT_NE(pk, nullptr);
  EXPECT_GT(pk->summary.count, 0u);  // summaries are written on interruption too
}

TEST(Results, SummaryExportAndPlot) {
  Scratch s;
  fs::path db = s / "run.db";
  Exec r = run_kestrom({"run", "--duration", "60", "--out", db.string()}, s.dir());
  ASSERT_EQ(r.code, 0) << r.err;

  Exec sum = run_kestrom({"results", "summary", db.string()}, s.dir());
  EXPECT_EQ(sum.code, 0);
  EXPECT_NE(sum.out.find("outcome        success"), std::string::npos) << sum.out;
  EXPECT_NE(sum.out.find("Num of Attach Accept Sent"), std::string::npos);

  // Long format: one row per summary value, sample and bucket value.
  ksrun::ResultReader rr(db.string());
  int64_t rows = 0;
  for (const ksrun::StatRow& st : rr.statistics()) {
    rows += st.summary.count > 0 ? 8 : 2;
    rows += samples_of(rr, st.id);
    rows += 5 * count_of(rr, "SELECT count(*) FROM bucket WHERE statId = " + std::to_string(st.id));
  }
  Exec csv = run_kestrom(
      {"results", "export", db.string(), "--format", "csv", "-o", (s / "x.csv").string()}, s.dir());
  ASSERT_EQ(csv.code, 0) << csv.err;
  std::string text = read_file(s / "x.csv");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), rows + 1);
  EXPECT_EQ(text.substr(0, text.find('\n')), "module,statistic,kind,time,field,value");

  Exec json = run_kestrom({"export", db.string(), "--json", (s / "x.json").string()}, s.dir());
  ASSERT_EQ(json.code, 0) << json.err;
  nlohmann::json j = nlohmann::json::parse(read_file(s / "x.json"));
  EXPECT_EQ(j["run"]["exitCode"], 0);
  EXPECT_EQ(j["run"]["outcome"], "success");
  EXPECT_EQ(static_cast<int64_t>(j["rows"].size()), rows);

  Exec dir = run_kestrom({"export", db.string(), "--csv", (s / "csv").string()}, s.dir());
  ASSERT_EQ(dir.code, 0) << dir.err;
  for (const char* f : {"run.csv", "config.csv", "statistics.csv", "log.csv", "messages.csv"}) {
    EXPECT_TRUE(fs::exists(s / "csv" / f)) << f;
  }
  EXPECT_EQ(read_file(s / "csv" / "statistics.csv"), text);

  EXPECT_EQ(run_kestrom({"results", "summary", (s / "none.db").string()}, s.dir()).code, 2);
  write_file(s / "junk.db", "not a database at all, not even close to one");
  EXPECT_EQ(run_kestrom({"results", "export", (s / "junk.db").string()}, s.dir()).code, 2);

  if (system("command -v gnuplot > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gnuplot";
  // A file name that a shell or a careless gnuplot string would misread.
  fs::path png = s / "it's $(a) plot.png";
  Exec p = run_kestrom(
      {"plot", db.string(), "--stat", "Sink.Fast Receiver Packet End-to-End Delay (seconds)",
       "Sink.Traffic Received (bits/sec)", "-o", png.string()},
      s.dir());
  ASSERT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(read_file(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  Exec svg = run_kestrom(
      {"plot", db.string(), "Num of Attach Accept Sent", "-o", (s / "a.svg").string()}, s.dir());
  ASSERT_EQ(svg.code, 0) << svg.err;
  EXPECT_NE(read_file(s / "a.svg").find("<svg"), std::string::npos);
  Exec none = run_kestrom({"plot", db.string(), "--stat", "No Such Statistic", "-o", png.string()},
                          s.dir());
  EXPECT_EQ(none.code, 2);
  EXPECT_NE(none.err.find("Num of Attach Accept Sent"), std::string::npos);  // lists what there is
}

}  // namespace
