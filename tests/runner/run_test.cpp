// The runner end to end: the default network, bad input, the command-line
// settings, interruption, and reading the result file back.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "runner_fixture.hpp"

namespace {

using namespace kstest;

// Opens its own read-only connection for each query, apart from the one inside the reader, and
// gives back the first column of the first row. It returns -1 when the query yields no row; a
// count(*) yields a row even over an empty table, so there 0 means nothing matched.
int64_t count_of(const ksrun::ResultReader& r, const std::string& sql) {
  ksrun::Database db(r.path(), ksrun::OpenMode::kRead);
  ksrun::Statement st(db.handle(), sql.c_str());
  return st.step() ? st.int_at(0) : -1;
}

// The samples of a statistic as the file gives them back, chunks decoded.
int64_t samples_of(const ksrun::ResultReader& r, int64_t stat_id) {
  // Goes through the reader's decoding rather than counting table rows, since one chunk can hold
  // many samples. The callback ignores time and value; only the number of calls matters, to be set
  // against the summary's count.
  int64_t n = 0;
  r.samples(stat_id, [&](double, double) { ++n; });
  return n;
}

// A gtest ASSERT needs a function returning void, so a missing statistic is recorded with EXPECT
// and the count falls back to 0. The test has failed by then, and the caller can go on to its
// other checks.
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
  // Fatal, because everything below reads the result file of a run that finished. The next check
  // wants stderr empty, so a single warning from the default scenario fails the test too.
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The texts are matched with their inner spacing, so a change to the width of the summary's
  // label column breaks them as surely as a change of wording.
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
  // The same literal is expected in the result file and in the printed summary below; when
  // behaviour changes on purpose, both have to be updated together.
  EXPECT_EQ(run_field(db, "fingerprint"), "2cf489ab60ff1224");
  EXPECT_NE(r.out.find("fingerprint      2cf489ab60ff1224"), std::string::npos);

  std::vector<ksrun::StatRow> rows = rr.statistics();
  // Attach accepted and rejected; contexts accepted (fast and slow) and
  // rejected by the GGSN; deactivation, detach; user data on both links.
  EXPECT_EQ(summary_count(rows, "Num of Attach Accept Sent"), 81u);
  EXPECT_EQ(summary_count(rows, "Num of Attach Reject Sent"), 350u);
  EXPECT_EQ(summary_count(rows, "Num of Activate PDP Context Accept Sent"), 114u);
  EXPECT_EQ(summary_count(rows, "Num of Activate PDP Context Reject Sent"), 189u);
  EXPECT_EQ(summary_count(rows, "Num of DeactivatePDP Context Accept Sent"), 53u);
  EXPECT_EQ(summary_count(rows, "Num of Detach Accept Sent"), 70u);
  EXPECT_EQ(summary_count(rows, "Sink.Fast Receiver Packet End-to-End Delay (seconds)"), 59133u);
  EXPECT_EQ(summary_count(rows, "Sink.Slow Receiver Packet End-to-End Delay (seconds)"), 39405u);
  const ksrun::StatRow* fast =
      find_row(rows, "Sink.Fast Receiver Packet End-to-End Delay (seconds)");
  const ksrun::StatRow* slow =
      find_row(rows, "Sink.Slow Receiver Packet End-to-End Delay (seconds)");
  // Both pointers are dereferenced next, so a renamed statistic has to stop the test here instead
  // of crashing it.
  ASSERT_TRUE(fast && slow);
  EXPECT_LT(fast->summary.mean, slow->summary.mean);
  // The slow link carries a real load and keeps up with it.
  const ksrun::StatRow* util = find_row(rows, "slow_link [ggsn_node -> sink_node] utilisation");
  ASSERT_NE(util, nullptr);
  EXPECT_GT(util->summary.time_average, 0.5);
  EXPECT_LT(util->summary.time_average, 0.85);

  // Every sample reached the file exactly once, over many batches.
  int64_t stats_with_samples = 0;
  // The check depends on how the statistic was recorded. With "all", the decoded samples must
  // number as many as the summary counted; with "buckets", the bucket counts must add up to it; in
  // any other mode neither chunks nor samples may exist. A lost or doubled batch shows as a
  // difference between the two numbers.
  for (const ksrun::StatRow& st : rows) {
    if (st.recording == "all") {
      int64_t n = samples_of(rr, st.id);
      EXPECT_EQ(n, static_cast<int64_t>(st.summary.count)) << st.module << " " << st.name;
      // The comparison adds 1 or 0, so statistics that never received a sample do not raise the
      // number of chunks asked for below.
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
  // An average over the statistics recorded in full, not a bound on each: with 40 of them holding
  // samples, at least 201 chunks are needed. Fewer would mean the samples had not been spread over
  // many batches, and the counts above would prove less.
  EXPECT_GT(count_of(rr, "SELECT count(*) FROM vectorChunk"), 5 * stats_with_samples);
  EXPECT_GT(count_of(rr, "SELECT count(*) FROM runconfig"), 50);
}

// `kestrom run` without a scenario runs the copy built into the executable.
TEST(DefaultNetwork, EmbeddedCopyIsTheSourceFile) {
  Scratch s;
  // No scenario path is given here, which is what selects the built-in copy; the second run names
  // the source file and is otherwise the same, so equal fingerprints mean both copies describe the
  // same network.
  Exec a = run_kestrom({"run", "--duration", "200", "--out", (s / "a.db").string()}, s.dir());
  std::string a_out = a.out;
  Exec b = run_kestrom({"run", source_path("scenarios/gprs/default.toml"), "--duration", "200",
                        "--out", (s / "b.db").string()},
                       s.dir());
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(run_field(s / "a.db", "fingerprint"), run_field(s / "b.db", "fingerprint"));
  // The recorded scenario name shows that the first run really used the built-in copy. Equal
  // fingerprints alone would also come out if it had found and read the source file.
  EXPECT_EQ(run_field(s / "a.db", "scenario"), "(embedded) scenarios/gprs/default.toml");
  EXPECT_NE(a_out.find("SINK: init performed"), std::string::npos);
}

// The summary lines whose values depend on the machine, the build folder or
// the clock; the rest of the line stays as it is.
struct MaskedLine {
  // The label includes its padding and must match from the first column, so the same words further
  // along a line are left alone.
  const char* label;  // the line starts with this
  const char* kept;   // and keeps its text from this on, when set
};

// Replaces what follows a known label and keeps the rest. For example, "events/second    1234\n"
// becomes "events/second    <masked>\n", and a line "model library    /x/m.so (kernel release
// R)\n" becomes "model library    <masked> (kernel release R)\n".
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
    // The end is one past the newline, so each piece carries its own newline and the pieces join
    // back into the exact text. A last line without a newline runs to the end of the text. The
    // piece is never empty, which the call to back() below relies on.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(pos, end - pos);
    pos = end;
    for (const MaskedLine& m : kMasked) {
      if (line.rfind(m.label, 0) != 0) continue;
      // If the text to keep does not occur in the line, the position stays npos and the whole rest
      // of the line is masked, with only its newline kept.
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
  // Only the program's output goes through the mask; the golden file is compared as it is stored.
  // It therefore has to hold the "<masked>" marks already, and a new golden text must be saved in
  // its masked form.
  EXPECT_EQ(masked(r.out), read_file(source_path("tests/runner/data/default_run.txt")));
  EXPECT_TRUE(fs::exists(s / "results" / "default.db"));  // the default result file
}

// docs/scenarios.md's sample of what a default run prints is the golden
// text, but for the lines it leaves out ("...") and the values masked above.
TEST(DefaultNetwork, ScenariosDocShowsTheGoldenText) {
  std::string doc = read_file(source_path("docs/scenarios.md"));
  size_t at = doc.find("What a default run prints");
  ASSERT_NE(at, std::string::npos) << "docs/scenarios.md's sample moved";
  size_t open = doc.find("```\n", at) + 4, close = doc.find("\n```", open);
  ASSERT_NE(close, std::string::npos);
  std::istringstream sample(masked(doc.substr(open, close - open + 1)));
  std::istringstream golden_text(read_file(source_path("tests/runner/data/default_run.txt")));
  std::vector<std::string> golden;
  for (std::string line; std::getline(golden_text, line);) golden.push_back(line);
  size_t g = 0;
  bool skipping = false;  // after a "...", any golden lines may come first
  for (std::string line; std::getline(sample, line);) {
    if (line == "...") {
      skipping = true;
      continue;
    }
    size_t found = g;
    while (skipping && found < golden.size() && golden[found] != line) ++found;
    ASSERT_TRUE(found < golden.size() && golden[found] == line)
        << "docs/scenarios.md's sample has \"" << line << "\" where the golden text has \""
        << (g < golden.size() ? golden[g] : "(its end)") << "\"";
    g = found + 1;
    skipping = false;
  }
}

// Where a case puts its files besides the scenario.
enum class Layout {
  // Each table test acts only on its own layouts: the bad-input test creates the two directories,
  // the warnings test writes the second format file. A layout used in the other table would change
  // nothing on disk.
  kFile,                 // the scenario as a file
  kScenarioIsDirectory,  // the scenario's path is a directory
  kHlrFileIsDirectory,   // {dir}/data/InternalHLR.gdf is a directory
  kFormatFileTwice,      // {dir}/data/dup.pk.toml declares userData again
};

// One row is one run that must fail. The expected exit codes follow the kind of failure: 2 where
// the scenario or the command line is refused, 4 where a data file or a distribution cannot be
// loaded, 3 where the run stalls.
struct BadCase {
  const char* name;
  // An empty text leaves the default scenario unchanged; the rows that test only a command-line
  // setting use that.
  const char* from;  // replaced in the default scenario...
  const char* to;    // ...by this ("{dir}": the scratch folder)
  std::vector<std::string> extra_args;
  int code;
  std::string message;  // in stderr
  // Looked up in the scenario after the replacement, because a replacement that adds or removes
  // lines moves the ones behind it. It has to be a text found in the variant, not in the default
  // scenario.
  const char* line_of;  // the message names the line holding this text of the variant, if set
  const char* place = nullptr;  // the message names this place off the scenario ("{dir}" as above)
  Layout layout = Layout::kFile;
};

// Works on its own copy of the text and searches from the start after each replacement until no
// "{dir}" is left, so the folder's path must not itself contain that marker. Text without the
// marker comes back unchanged.
std::string with_dir(std::string text, const fs::path& dir) {
  for (size_t p; (p = text.find("{dir}")) != std::string::npos;) text.replace(p, 5, dir.string());
  return text;
}

TEST(Runner, BadInputNamesWhereAndLeavesAResultFile) {
  const std::string hlr_dir = "\"" + source_path("scenarios/gprs") + "\", ";
  const std::vector<BadCase> cases = {
      {"malformed TOML", "seed = 1", "seed = = 1", {}, 2, "not valid TOML", "seed = = 1"},
      // Ends that the models' descriptions do not list.
      {"stream to an input the model does not have",
       "to = \"hlr.0\"",
       "to = \"hlr.3\"",
       {},
       2,
       "stream sgsn.1 -> hlr.3: process model \"internalHLRProc\" of module \"hlr\" has no input "
       "stream 3 (its input streams: 0)",
       "to = \"hlr.3\""},
      {"stream from an output the model does not have",
       "from = \"detach_src.0\"",
       "from = \"detach_src.1\"",
       {},
       2,
       "stream detach_src.1 -> ms.2: process model \"simple_source\" of module \"detach_src\" has "
       "no output stream 1 (its output streams: 0)",
       "from = \"detach_src.1\""},
      {"duplex link back to an input the model does not have",
       "reverse_to = \"ms.6\"",
       "reverse_to = \"ms.9\"",
       {},
       2,
       "link \"gb_sm\": process model \"msProcedure\" of module \"ms\" has no input stream 9 (its "
       "input streams: 0, 1, 2, 3, 4, 5, 6)",
       "reverse_to = \"ms.9\""},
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
      // Names bound only to what a library declares for that role.
      {"libc function as a stage",
       "delay = 0.002",
       "delay = 0.002\nstages = { error = \"free\" }",
       {},
       2,
       "unknown error stage \"free\" (the error stages the model library declares: "
       "error_zero_err_mt)",
       "stages = { error"},
      {"process model as a stage",
       "delay = 0.002",
       "delay = 0.002\nstages = { txdel = \"ggsnProc\" }",
       {},
       2,
       "unknown transmission-delay stage \"ggsnProc\" (the transmission-delay stages the model "
       "library declares: dpt_txdel_mt)",
       "stages = { txdel"},
      {"stage in another role",
       "delay = 0.002",
       "delay = 0.002\nstages = { ecc = \"error_zero_err_mt\" }",
       {},
       2,
       "unknown error-correction stage \"error_zero_err_mt\"",
       "stages = { ecc"},
      {"libc function as a delay procedure",
       "\"delay procedure\" = \"link_delay\"",
       "\"delay procedure\" = \"free\"",
       {},
       2,
       "unknown delay procedure \"free\" (the delay procedures the model library declares: "
       "link_delay, xdsl_link_delay)",
       "\"delay procedure\" = \"free\""},
      {"delay procedure that reports no length",
       "\"delay procedure\" = \"link_delay\"",
       "\"delay procedure\" = \"link_delay\"\n\"delay procedure reports length\" = true",
       {},
       2,
       "delay procedure \"link_delay\" reports no length",
       "\"delay procedure\" = \"link_delay\""},
      {"libc function as a process model",
       "model = \"ggsnProc\"",
       "model = \"free\"",
       {},
       2,
       "unknown process model \"free\" (the process models the model library declares: "
       "abcGateWaySink, ggsnProc, internalHLRProc, msProcedure, sgsnSignallingProcedure2, "
       "simple_source)",
       "model = \"free\""},
      {"stage as a process model",
       "model = \"ggsnProc\"",
       "model = \"dpt_txdel_mt\"",
       {},
       2,
       "unknown process model \"dpt_txdel_mt\"",
       "model = \"dpt_txdel_mt\""},
      // Bad input is bad input, and says where.
      {"scenario is a directory",
       "",
       "",
       {},
       2,
       "is a directory, not a scenario file",
       nullptr,
       "{dir}/net.toml: ",
       Layout::kScenarioIsDirectory},
      {"HLR data file is a directory",
       hlr_dir.c_str(),
       "\"{dir}/data\", ",
       {},
       4,
       "is a directory, not a data file",
       nullptr,
       "{dir}/data/InternalHLR.gdf",
       Layout::kHlrFileIsDirectory},
      {"--seed below 0",
       "",
       "",
       {"--seed", "-1"},
       2,
       "seed must be an integer from 0 to "
       "9223372036854775807",
       nullptr,
       "--seed -1: "},
      {"--seed past 64 bits",
       "",
       "",
       {"--seed", "18446744073709551616"},
       2,
       "seed must be an integer from 0 to 9223372036854775807",
       nullptr,
       "--seed 18446744073709551616: "},
      {"--seed the store cannot hold",
       "",
       "",
       {"--seed", "18446744073709551615"},
       2,
       "seed must be an integer from 0 to 9223372036854775807",
       nullptr,
       "--seed 18446744073709551615: "},
      {"seed below 0 in the file",
       "seed = 1",
       "seed = -1",
       {},
       2,
       "seed must be an integer from 0 to 9223372036854775807",
       "seed = -1"},
      {"duration inf",
       "duration = \"1 h\"",
       "duration = inf",
       {"--duration", "50"},
       2,
       "must be a finite time",
       "duration = inf"},
      {"duration past the largest number",
       "duration = \"1 h\"",
       "duration = \"1e308 h\"",
       {"--duration", "50"},
       2,
       "must be a finite time",
       "duration = \"1e308 h\""},
      {"--duration past the largest number",
       "",
       "",
       {"--duration", "1e308 h"},
       2,
       "--duration 1e308 h",
       nullptr},
      {"position not a number",
       "geo_x = 2000.0",
       "geo_x = nan",
       {},
       2,
       "\"geo_x\" must be a finite number of metres",
       "geo_x = nan"},
      {"position in attributes infinite",
       "geo_x = 2000.0",
       "attributes = { geo_y = -inf }",
       {},
       2,
       "\"geo_y\" must be a finite number of metres",
       "attributes = { geo_y = -inf }"},
      {"data rate infinite",
       "\"data rate\" = 2048000.0",
       "\"data rate\" = inf",
       {},
       2,
       "\"data rate\" must be > 0 bits/sec, a finite number",
       "\"data rate\" = inf"},
      {"propagation speed infinite",
       "\"Propagation Speed\" = 2.0e8",
       "\"Propagation Speed\" = inf",
       {},
       2,
       "\"Propagation Speed\" must be > 0, a finite number",
       "\"Propagation Speed\" = inf"},
      {"delay infinite",
       "delay = 0.002",
       "delay = inf",
       {},
       2,
       "\"delay\" must be a finite time >= 0 seconds or \"distance\"",
       "delay = inf"},
      {"output connected twice by a link",
       "from = \"ggsn.2\"",
       "from = \"ggsn.1\"",
       {},
       2,
       "output stream ggsn.1 is already connected at",
       "from = \"ggsn.1\"\nto = \"sink.1\""},
      {"empty distribution text",
       "\"exponential (40)\"",
       "\"\"",
       {},
       4,
       "Error loading distribution \"\"",
       "\"Packet Interarrival Time\" = \"\""},
      {"--set of a link setting out of range",
       "",
       "",
       {"--set", "slow_link.data rate=0"},
       2,
       "link \"slow_link\": \"data rate\" must be > 0 bits/sec",
       nullptr,
       "--set slow_link.data rate=0: "},
      {"--set of a pattern that matches nothing",
       "",
       "",
       {"--set", "*_sink.Start Time=1"},
       2,
       "the pattern \"*_sink\" matches no module and no link",
       nullptr,
       "--set *_sink.Start Time=1: "},
      {"misspelt process model",
       "model = \"ggsnProc\"",
       "model = \"gsnProc\"",
       {},
       2,
       "unknown process model \"gsnProc\" (the process models the model library declares: "
       "abcGateWaySink, ggsnProc, internalHLRProc, msProcedure, sgsnSignallingProcedure2, "
       "simple_source); did you mean \"ggsnProc\"?",
       "model = \"gsnProc\""},
      {"--set with no attribute name",
       "",
       "",
       {"--set", "attach_src.=5"},
       2,
       "the attribute name is empty",
       nullptr,
       "--set attach_src.=5: "},
      // A run that makes no progress in simulated time.
      {"interarrival that falls back to 0",
       "seed = 1",
       "seed = 1\nstall_limit = 100000",
       {"--set", "user_data_src.Packet Interarrival Time=exponential (-1)"},
       3,
       "no progress in simulated time: 100000 events in a row at time 10; the modules scheduling "
       "at that instant: user_data_src",
       nullptr},
      {"stall limit not a count",
       "seed = 1",
       "seed = 1\nstall_limit = 0",
       {},
       2,
       "stall_limit must be an integer >= 1",
       "stall_limit = 0"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    std::string text = default_scenario();
    if (*c.from) text = replaced(text, c.from, with_dir(c.to, s.dir()));
    fs::path sc = s / "net.toml";
    fs::path db = s / "net.db";
    if (c.layout == Layout::kScenarioIsDirectory) {
      fs::create_directories(sc);
    } else {
      write_file(sc, text);
    }
    if (c.layout == Layout::kHlrFileIsDirectory) fs::create_directories(s / "data/InternalHLR.gdf");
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
    if (c.place) {
      std::string where = with_dir(c.place, s.dir());
      EXPECT_NE(r.err.find(where), std::string::npos) << "expected " << where << " in " << r.err;
    }
    // A scenario that cannot be read starts no run, and leaves no file.
    if (c.layout == Layout::kScenarioIsDirectory || c.message == "not valid TOML") {
      EXPECT_FALSE(fs::exists(db));
      continue;
    }
    ASSERT_TRUE(fs::exists(db));
    EXPECT_EQ(run_field(db, "exitCode"), std::to_string(c.code));
  }
}

// A row here must exit with 0 and still warn. When no line is named, the warning has to follow
// "kestrom: warning: " directly, with no scenario location in between.
struct WarningCase {
  const char* name;
  const char* from;     // replaced in the default scenario...
  const char* to;       // ...by this ("{dir}": the scratch folder)
  std::string warning;  // after "kestrom: warning: "
  const char* line_of;  // the warning starts with the line holding this text of the variant
  Layout layout = Layout::kFile;
};

// Settings that run but are likely not what was meant: the run succeeds and
// the warning says where.
TEST(Runner, WarningsNameWhereAndTheRunGoesOn) {
  // The second row adds the scratch folder's data directory at the end of the list that closes
  // just before [simulation]. Being last, its file is the later declaration of the format, and the
  // one the warning is about.
  const std::vector<WarningCase> cases = {
      {"delay equal to the distance marker", "delay = 0.002", "delay = 1e15",
       "link \"fast_link\": \"delay\" = 1e15 s is the value that marks a distance-based delay; "
       "write delay = \"distance\" for that, or a time in seconds",
       "delay = 1e15"},
      {"format declared again in a later file", "\"]\n\n[simulation]",
       "\", \"{dir}/data\"]\n\n[simulation]",
       "packet format \"userData\" is declared again at {dir}/data/dup.pk.toml:1; the declaration "
       "at " KS_SOURCE_DIR "/GPRS/gprs_messages.pk.toml:",
       nullptr, Layout::kFormatFileTwice},
  };
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    std::string text = replaced(default_scenario(), c.from, with_dir(c.to, s.dir()));
    fs::path sc = s / "net.toml";
    write_file(sc, text);
    if (c.layout == Layout::kFormatFileTwice) {
      // The [[format]] header is put on the first line on purpose: the expected warning names
      // dup.pk.toml:1.
      write_file(s / "data/dup.pk.toml",
                 "[[format]]\nname = \"userData\"\nfields = [ { name = \"x\", size = 8 } ]\n");
    }
    Exec r = run_kestrom({"run", sc.string(), "--out", (s / "net.db").string(), "--duration", "20"},
                         s.dir());
    EXPECT_EQ(r.code, 0) << r.err;
    std::string head = "kestrom: warning: ";
    if (c.line_of) head += sc.string() + ":" + std::to_string(line_of(text, c.line_of)) + ": ";
    // Location and wording are searched as one string, so a right message with a wrong line, or
    // the right line in front of another message, does not pass.
    EXPECT_NE(r.err.find(head + with_dir(c.warning, s.dir())), std::string::npos) << r.err;
  }
}

// Seeds are range-checked alike wherever they are given and recorded as
// given.
TEST(Runner, SeedsAreRecordedAsGiven) {
  Scratch s;
  // The two ends of the accepted range: 9223372036854775807 is 2^63 - 1, the largest signed 64-bit
  // integer. The bad-input table holds values outside it: -1, 2^64 - 1, which fits only an
  // unsigned 64-bit integer, and 2^64, which fits neither.
  for (const char* seed : {"0", "9223372036854775807"}) {
    SCOPED_TRACE(seed);
    fs::path db = s / "seed.db";
    Exec r = run_kestrom({"run", "--duration", "5", "--seed", seed, "--out", db.string()}, s.dir());
    EXPECT_EQ(r.code, 0) << r.err;
    // Compared as text, digit for digit. A seed that had passed through a double on its way would
    // come back rounded, as a double holds integers exactly only up to 2^53.
    EXPECT_EQ(run_field(db, "seed"), seed);
    EXPECT_NE(r.out.find(std::string("seed             ") + seed + "\n"), std::string::npos);
  }
}

// Unlike the other tables, the hint is given in full and compared for equality, so extra words or
// a second hint fail the row. Where no line is set, the run must give no hint at all.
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
    // Takes everything from the first hint to the end of stderr. Comparing that whole tail shows
    // both that the hint is the only one and that nothing is printed after it.
    std::string hints = p == std::string::npos ? "" : r.err.substr(p);
    // Only the chosen branch is evaluated, so the line lookup does not run for a row whose text is
    // null.
    std::string expected = c.at ? "kestrom: see " + sc.string() + ":" +
                                      std::to_string(line_of(text, c.at)) + ": " + c.hint + "\n"
                                : "";
    EXPECT_EQ(hints, expected) << r.err;
  }
}

TEST(Runner, MissingModelDirectoryIsBadInput) {
  Scratch s;
  // The path is changed to a sibling that must not exist in the source tree. The file keeps its
  // number of lines, and the error is expected at the line that lists the model directories.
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
  // Runs the default scenario for 300 s into a file of its own and returns the statistics read
  // back from it. It returns a value, so a failed run is reported with EXPECT and its name, not
  // with a fatal check.
  auto run = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> args = {"run", sc, "--out", (s / name).string(), "--duration", "300"};
    args.insert(args.end(), extra.begin(), extra.end());
    Exec r = run_kestrom(args, s.dir());
    EXPECT_EQ(r.code, 0) << name << ": " << r.err;
    return ksrun::ResultReader((s / name).string()).statistics();
  };
  auto base = run("base.db", {});
  // Names the shipped library by its path instead of leaving it to the scenario. The fingerprint
  // must equal that of the base run, which also shows that the same seed gives the same run twice.
  auto again = run("again.db", {"--library", kstest::lib_path("gprs_models")});
  auto seeded = run("seed.db", {"--seed", "7"});
  // A mean gap of 1 s between user packets. At fifty times fewer packets, ten times the sparse
  // count is still only about a fifth of the base count, which leaves ample room for chance in the
  // comparison below.
  auto sparse =
      run("sparse.db", {"--set", "user_data_src.Packet Interarrival Time=exponential (1)"});
  EXPECT_EQ(run_field(s / "base.db", "simTime"), "300.0");
  EXPECT_EQ(run_field(s / "base.db", "fingerprint"), run_field(s / "again.db", "fingerprint"));
  EXPECT_NE(run_field(s / "base.db", "fingerprint"), run_field(s / "seed.db", "fingerprint"));
  EXPECT_EQ(run_field(s / "seed.db", "seed"), "7");
  const std::string pk = "Sink.Traffic Received (packets)";
  // Fifty times fewer user packets on average.
  EXPECT_LT(summary_count(sparse, pk) * 10, summary_count(base, pk));
  // Without this a source that sent nothing would also meet the bound above, as ten times 0 is
  // below the base count.
  EXPECT_GT(summary_count(sparse, pk), 0u);
}

// The peak memory of a process so far, in kB (VmHWM).
long peak_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // Skips the six characters of the label; stol then passes over the blanks and stops at the
    // unit, so "VmHWM:   51200 kB" gives 51200.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Whatever the duration, a run goes in slices: it shows its progress,
// holds little memory, and stops on a signal with what it has recorded.
TEST(Runner, InterruptionKeepsTheResultsSoFar) {
  // Under AddressSanitizer freed memory waits in a quarantine of 256 MiB by
  // default, which the peak below would count as the run's own.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Adds to the options already set instead of replacing them: "a=1" becomes
  // "a=1:quarantine_size_mb=16". Of two settings of one option the sanitizer takes the later, so
  // the small quarantine wins. The text is built before setenv, which may invalidate the pointer
  // from getenv.
  const std::string asan_options = std::string(asan != nullptr ? asan : "") +
                                   (asan != nullptr ? ":" : "") + "quarantine_size_mb=16";
  // Must come before the runner starts, as a child process gets a copy of the environment at that
  // moment. The setting stays for the rest of this test process.
  setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
  // The first is 3.6e6 s, long but finite in practice; the second is beyond what any run could
  // reach. Slices sized as a share of the duration would never let the second one show a status
  // line.
  for (const char* duration : {"1000 h", "1e300"}) {
    SCOPED_TRACE(duration);
    Scratch s;
    fs::path db = s / "long.db";
    PipedRunner runner({"run", source_path("scenarios/gprs/default.toml"), "--duration", duration,
                        "--out", db.string(), "--progress"},
                       s.dir());
    // The first status line comes once a slice of the run has gone by and
    // its samples are in the file.
    ASSERT_TRUE(runner.wait_for_line("t = ", std::chrono::minutes(2))) << runner.err();
    // Lets the run record for another second after its first status line, so that the peak is
    // taken from a run in full flow. The limit below is 256 * 1024 kB, or 256 MiB.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Everything is recorded, and it goes to the file as the run goes.
    EXPECT_LT(peak_kb(runner.pid()), 256 * 1024);
    kill(runner.pid(), SIGINT);
    Exec r = runner.finish();
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(run_field(db, "outcome"), "interrupted");
    double reached = std::stod(run_field(db, "simTime"));
    EXPECT_GT(reached, 0);
    // 3.6e6 s is the full 1000 h, so the recorded time has to be where the run stopped and not the
    // duration that was asked for.
    EXPECT_LT(reached, 3.6e6);
    ksrun::ResultReader rr(db.string());
    EXPECT_GT(count_of(rr, "SELECT count(*) FROM vectorChunk"), 0);
    std::vector<ksrun::StatRow> rows = rr.statistics();
    const ksrun::StatRow* pk = find_row(rows, "Sink.Traffic Received (packets)");
    ASSERT_NE(pk, nullptr);
    EXPECT_GT(pk->summary.count, 0u);  // summaries are written on interruption too
  }
}

// Whether `sig` is still pending for the process: its bit in the pending
// masks of /proc/PID/status.
bool signal_pending(pid_t pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // The kernel keeps one mask for signals sent to a single thread and one for those sent to the
    // whole process, which is where kill() puts them. Both labels are seven characters long, hence
    // the single offset below.
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      // The mask is hexadecimal and signal n has bit n - 1. SIGINT is 2, so a pending one gives
      // mask 2, and 2 shifted right by 1 leaves the lowest bit set.
      if ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1) return true;
    }
  }
  // Also the answer when the status file cannot be opened because the process is gone, so a caller
  // waiting on this does not wait forever.
  return false;
}

// GNU timeout and an impatient Ctrl-C send a second signal while the
// outcome is being written: it waits for the write.
TEST(Runner, ASecondSignalWaitsForTheOutcomeToBeWritten) {
  Scratch s;
  fs::path db = s / "twice.db";
  PipedRunner runner({"run", source_path("scenarios/gprs/default.toml"), "--duration", "1000 h",
                      "--out", db.string(), "--progress"},
                     s.dir());
  ASSERT_TRUE(runner.wait_for_line("t = ", std::chrono::minutes(2))) << runner.err();
  kill(runner.pid(), SIGINT);
  // The same signal again once the first was taken (two pending ones
  // would merge into one).
  while (signal_pending(runner.pid(), SIGINT)) std::this_thread::yield();
  kill(runner.pid(), SIGINT);
  Exec r = runner.finish();
  // An exit code of 5 means the program ended by its own path; had the second signal killed it,
  // neither this code nor the recorded outcome could be relied on.
  EXPECT_EQ(r.code, 5) << r.err;
  EXPECT_EQ(run_field(db, "outcome"), "interrupted");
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
  // Works out from the result file how many rows every export must have. A statistic with 3 stored
  // samples and no buckets gives 8 + 3 = 11 rows, one with 4 buckets and no stored samples 8 + 5 *
  // 4 = 28, and one that never received a value only 2.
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
  // One more than the rows, for the header line. Counting newlines works only as long as no
  // exported field contains one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), rows + 1);
  EXPECT_EQ(text.substr(0, text.find('\n')), "module,statistic,kind,time,field,value");

  Exec json = run_kestrom({"export", db.string(), "--json", (s / "x.json").string()}, s.dir());
  ASSERT_EQ(json.code, 0) << json.err;
  // The parser throws on malformed JSON, which gtest reports as a failure, so this line also
  // checks the syntax of the export.
  nlohmann::json j = nlohmann::json::parse(read_file(s / "x.json"));
  EXPECT_EQ(j["run"]["exitCode"], 0);
  EXPECT_EQ(j["run"]["outcome"], "success");
  EXPECT_EQ(static_cast<int64_t>(j["rows"].size()), rows);

  Exec dir = run_kestrom({"export", db.string(), "--csv", (s / "csv").string()}, s.dir());
  ASSERT_EQ(dir.code, 0) << dir.err;
  for (const char* f : {"run.csv", "config.csv", "statistics.csv", "log.csv", "messages.csv"}) {
    EXPECT_TRUE(fs::exists(s / "csv" / f)) << f;
  }
  // The folder export and the single-file export must agree byte for byte, so the row count
  // checked above holds for both.
  EXPECT_EQ(read_file(s / "csv" / "statistics.csv"), text);

  // A missing file and a file that is not a database both count as bad input, with exit code 2.
  EXPECT_EQ(run_kestrom({"results", "summary", (s / "none.db").string()}, s.dir()).code, 2);
  write_file(s / "junk.db", "not a database at all, not even close to one");
  EXPECT_EQ(run_kestrom({"results", "export", (s / "junk.db").string()}, s.dir()).code, 2);

  // Skipping leaves the test at this point, so whatever can be checked without gnuplot has to stay
  // above this line.
  if (system("command -v gnuplot > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gnuplot";
  // A file name that a shell or a careless gnuplot string would misread.
  fs::path png = s / "it's $(a) plot.png";
  Exec p = run_kestrom(
      {"plot", db.string(), "--stat", "Sink.Fast Receiver Packet End-to-End Delay (seconds)",
       "Sink.Traffic Received (bits/sec)", "-o", png.string()},
      s.dir());
  ASSERT_EQ(p.code, 0) << p.err;
  // The eight bytes that open every PNG file. The exit code alone would not show that gnuplot
  // wrote an image under this awkward name.
  EXPECT_EQ(read_file(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Here the statistic is given without --stat, and the output name ends in .svg instead of .png.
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

// A library of one's own beside the shipped ones: its model over a link
// with the shipped stages; a later library's fault names its line.
TEST(Runner, SeveralLibrariesAreSearchedInOrder) {
  Scratch s;
  const std::string probe_lib = std::string(KS_TEST_LIB_DIR) + "/libks_test_probe.so";
  auto scenario = [&](const std::string& libraries) {
    // The list opens on the file's first line, and a newline inside the given text moves later
    // entries down. The raw string needs its own delimiter because the scenario contains a closing
    // parenthesis followed by a quote, as in "constant (1)", which would end a plain one.
    return "library = [" + libraries + R"toml(]
[simulation]
duration = "60 s"
[[node]]
name = "a"
[[node]]
name = "b"
[[module]]
name = "src"
node = "a"
model = "simple_source"
[module.attributes]
"Packet Interarrival Time" = "constant (1)"
"Packet Size" = "constant (1000)"
"Packet Format" = "NONE"
"Start Time" = 0.0
"Stop Time" = -1.0
[[module]]
name = "probe"
node = "b"
model = "tst_probe"
[[link]]
name = "ab"
from = "src.0"
to = "probe.0"
"data rate" = 64000.0
delay = 0.01
)toml";
  };
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the runner opens it.
  std::ofstream(s / "two.toml") << scenario("\"gprs_models\", \"" + probe_lib + "\"");
  Exec ok =
      run_kestrom({"run", (s / "two.toml").string(), "--out", (s / "two.db").string()}, s.dir());
  EXPECT_EQ(ok.code, 0) << ok.err;
  // The leading spaces stand where a label would be: the second library is printed on a
  // continuation line of its own.
  EXPECT_NE(ok.out.find("                 " + probe_lib), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("ab [a -> b] throughput (bits/sec)"), std::string::npos) << ok.out;

  std::ofstream(s / "missing.toml") << scenario("\"gprs_models\",\n  \"./libnone.so\"");
  Exec bad = run_kestrom(
      {"run", (s / "missing.toml").string(), "--out", (s / "missing.db").string()}, s.dir());
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("missing.toml:2"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("libnone.so\" not found"), std::string::npos) << bad.err;
}

namespace {

// Every statistic of a run: its module and name, and its summary as text
// exact to the bit.
std::map<std::string, std::string> summaries_of(const fs::path& db) {
  ksrun::ResultReader rr(db.string());
  std::map<std::string, std::string> out;
  for (const ksrun::StatRow& st : rr.statistics()) {
    const kestrom::StatSummary& m = st.summary;
    std::ostringstream text;
    // Hexadecimal floating point writes every bit of a double, so two texts are equal only if the
    // values are. Decimal output at the default precision would hide differences in the last
    // digits.
    text << m.count << std::hexfloat << " " << m.sum << " " << m.sum_squares << " " << m.min << " "
         << m.max << " " << m.time_average;
    out[st.module + "|" + st.name] = text.str();
  }
  return out;
}

}  // namespace

// Each module draws from a stream of its own, keyed by its name: a module
// added to the network, first in the file, leaves every other module's
// statistics bit for bit as they were; another replication changes them.
TEST(Runner, AModuleAddedLeavesTheOthersDrawsAlone) {
  Scratch s;
  const std::string probe_lib = std::string(KS_TEST_LIB_DIR) + "/libks_test_probe.so";
  std::string base = replaced(default_scenario(), "library = \"gprs_models\"",
                              "library = [\"gprs_models\", \"" + probe_lib + "\"]");
  const std::string extra = R"toml(
[[module]]
name = "extra_src"
model = "simple_source"
[module.attributes]
"Packet Format" = "userData"
"Packet Interarrival Time" = "exponential (0.5)"
"Packet Size" = "exponential (512)"
"Start Time" = 0.25
"Stop Time" = -1.0

[[module]]
name = "extra_probe"
model = "tst_probe"

[[stream]]
from = "extra_src.0"
to = "extra_probe.0"

)toml";
  // The new modules go in front of the first existing one, so every other module moves down in the
  // file. Streams handed out by position or in order of creation would then change, and the
  // comparison below would show it.
  size_t first = base.find("[[module]]");
  ASSERT_NE(first, std::string::npos);
  std::string added = base.substr(0, first) + extra + base.substr(first);
  write_file(s / "base.toml", base);
  write_file(s / "added.toml", added);
  for (const char* name : {"base", "added"}) {
    Exec r = run_kestrom({"run", (s / (std::string(name) + ".toml")).string(), "--duration", "300",
                          "--out", (s / (std::string(name) + ".db")).string()},
                         s.dir());
    ASSERT_EQ(r.code, 0) << name << ": " << r.err;
  }
  std::map<std::string, std::string> was = summaries_of(s / "base.db");
  std::map<std::string, std::string> now = summaries_of(s / "added.db");
  // Keeps the loop from passing on an empty or nearly empty result.
  ASSERT_GT(was.size(), 20u);
  for (const auto& [stat, summary] : was) {
    // Has to come before the lookup below, as operator[] on a map would insert an empty text for a
    // missing key. The loop goes over the base run only, since the other run also holds the
    // statistics of the added modules.
    ASSERT_TRUE(now.count(stat)) << stat;
    EXPECT_EQ(now[stat], summary) << stat;
  }
  // Shows that the added source really sent packets. The text starts with the count, and the
  // conversion stops at the space after it: at a mean gap of 0.5 s over 300 s about 600 are
  // expected, so four characters are enough.
  EXPECT_GT(std::stoull(now["extra_src|Generator.Packet Size (bits)"].substr(0, 4)), 100u);
  // The fingerprint does differ although the shared statistics are the same, so the added modules
  // did take part in the run.
  EXPECT_NE(run_field(s / "base.db", "fingerprint"), run_field(s / "added.db", "fingerprint"));
}
