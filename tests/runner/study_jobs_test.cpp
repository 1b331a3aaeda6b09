// A study's runs in processes of their own: side by side (-j), over the
// ranks of an MPI job, and resumed; the copy of runs from one result file
// into another that all of them join the study's file by.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <thread>

#include "results/result_file.hpp"
#include "results/run_copy.hpp"
#include "results/statement.hpp"
#include "runner_fixture.hpp"
#include "study/study_mpi.hpp"

namespace fs = std::filesystem;

namespace {

// Three points, two repetitions each, of the default network.
const char* const kStudy = R"toml(
[study]
repetitions = 2
[[study.axis]]
name = "iat"
set = "attach_src.Packet Interarrival Time"
value = "exponential (${iat})"
values = [1, 2, 4]
)toml";

// The wall clock's fields: when a run started and ended and how long it
// took. Everything else is the same for the same runs.
bool wall_clock(const std::string& table, const std::map<std::string, std::string>& row,
                const std::string& column) {
  if (column == "startedAt" || column == "endedAt" || column == "wallSeconds") return true;
  if (table == "runAttr" && column == "attrValue") return row.at("attrName") == "datetime";
  if (table == "scalar" && column == "scalarValue") return row.at("scalarName") == "wallSeconds";
  return false;
}

// Every row of the file, table by table in rowid order, less the wall
// clock's fields.
std::vector<std::string> rows_of(const fs::path& db) {
  ksrun::Database d(db.string(), ksrun::OpenMode::kRead);
  std::vector<std::string> tables, rows;
  {
    ksrun::Statement st(d.handle(),
                        "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (st.step()) tables.push_back(st.text_at(0));
  }
  for (const std::string& t : tables) {
    ksrun::Statement st(d.handle(), ("SELECT * FROM " + t + " ORDER BY rowid").c_str());
    while (st.step()) {
      std::map<std::string, std::string> row;
      for (int c = 0; c < st.columns(); ++c) {
        size_t n = 0;
        const void* p = st.blob_at(c, &n);
        row[st.name_at(c)] = p ? std::string(static_cast<const char*>(p), n) : "NULL";
      }
      std::string text = t;
      for (const auto& [col, value] : row) {
        text += "|" + col + "=" + (wall_clock(t, row, col) ? "*" : value);
      }
      rows.push_back(text);
    }
  }
  return rows;
}

// Rows whose run, statistic, vector, scalar or block is not in the file.
int64_t orphans(const fs::path& db) {
  int64_t n = 0;
  for (const char* t : {"runAttr", "runItervar", "runConfig", "scalar", "statistic", "vector",
                        "vectorBlock", "log", "message"}) {
    n += kstest::count_rows(db, std::string("SELECT count(*) FROM ") + t +
                                    " WHERE runId NOT IN (SELECT runId FROM run)");
  }
  for (const char* t : {"statisticAttr", "histogramBin", "bucket"}) {
    n += kstest::count_rows(db, std::string("SELECT count(*) FROM ") + t +
                                    " WHERE statId NOT IN (SELECT statId FROM statistic)");
  }
  for (const char* t : {"vectorAttr", "vectorChunk", "vectorPending"}) {
    n += kstest::count_rows(db, std::string("SELECT count(*) FROM ") + t +
                                    " WHERE vectorId NOT IN (SELECT vectorId FROM vector)");
  }
  n += kstest::count_rows(db,
                          "SELECT count(*) FROM vectorChunk WHERE blockId NOT IN (SELECT blockId "
                          "FROM vectorBlock)");
  n += kstest::count_rows(
      db, "SELECT count(*) FROM scalarAttr WHERE scalarId NOT IN (SELECT scalarId FROM scalar)");
  // A vector is its statistic's, in the same run.
  n += kstest::count_rows(db,
                          "SELECT count(*) FROM vector v LEFT JOIN statistic s ON s.statId = "
                          "v.vectorId WHERE s.runId IS NOT v.runId");
  return n;
}

struct RunRow {
  int64_t id = 0;
  std::string started, outcome, code;
};

// The runs of the file by name; a name twice fails the test.
std::map<std::string, RunRow> runs_by_name(const fs::path& db) {
  std::map<std::string, RunRow> out;
  ksrun::Database d(db.string(), ksrun::OpenMode::kRead);
  ksrun::Statement st(d.handle(),
                      "SELECT runId, runName, startedAt, coalesce(outcome, ''), "
                      "coalesce(exitCode, '') FROM run");
  while (st.step()) {
    bool fresh = out.emplace(st.text_at(1),
                             RunRow{st.int_at(0), st.text_at(2), st.text_at(3), st.text_at(4)})
                     .second;
    EXPECT_TRUE(fresh) << st.text_at(1) << " is in " << db << " twice";
  }
  return out;
}

// The processes the study started, as /proc says: those whose parent it is.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = kstest::read_file(e.path() / "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// The processes whose command line holds `text`.
std::vector<pid_t> processes_with(const std::string& text) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = kstest::read_file(e.path() / "cmdline");
    if (cmd.find(text) != std::string::npos && std::stol(name) != getpid()) {
      out.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return out;
}

// Runs of one file copied into another keep every row they had, with ids
// past those already there; a name the file has gets its runId, and the
// runs a copy replaces go with every row that was theirs.
TEST(StudyJobs, CopiedRunsKeepTheirRowsUnderIdsOfTheirOwn) {
  kstest::Scratch s;
  fs::path sc = s / "net.toml";
  // A rule for a statistic no model registers: a warning among the messages.
  kstest::write_file(sc, kstest::replaced(kstest::default_scenario(), "[statistics]\n",
                                          "[statistics]\n\"No Such Statistic\" = \"none\"\n"));
  fs::path a = s / "a.db", b = s / "b.db";
  for (const auto& [file, seed] : {std::pair{a, "1"}, std::pair{b, "2"}}) {
    kstest::Exec r = kstest::run_kestrom(
        {"run", sc.string(), "--duration", "120", "--seed", seed, "--out", file.string()}, s.dir());
    ASSERT_EQ(r.code, 0) << r.err;
  }
  const std::vector<std::string> tables = {
      "runAttr",       "runConfig",    "scalar",  "scalarAttr", "statistic",
      "statisticAttr", "histogramBin", "vector",  "vectorAttr", "vectorBlock",
      "vectorChunk",   "log",          "message", "bucket"};
  auto count = [&](const fs::path& db, const std::string& t) {
    return kstest::count_rows(db, "SELECT count(*) FROM " + t);
  };
  fs::path into = s / "into.db";
  std::vector<int64_t> first, second, again;
  {
    ksrun::Database d(into.string(), ksrun::OpenMode::kReplace);
    first = ksrun::copy_runs(d, a.string());
    second = ksrun::copy_runs(d, b.string());
  }
  EXPECT_EQ(first, std::vector<int64_t>{1});
  EXPECT_EQ(second, std::vector<int64_t>{2});
  for (const std::string& t : tables) {
    // The default network logs nothing.
    if (t != "log") {
      EXPECT_GT(count(a, t), 0) << t << ": the run has none, so this proves nothing";
    }
    EXPECT_EQ(count(into, t), count(a, t) + count(b, t)) << t;
  }
  EXPECT_EQ(orphans(into), 0);
  // The second run's samples are its own, not the first's.
  EXPECT_EQ(kstest::count_rows(into,
                               "SELECT sum(length(data)) FROM vectorChunk c JOIN vector v USING "
                               "(vectorId) WHERE v.runId = 2"),
            kstest::count_rows(b, "SELECT sum(length(data)) FROM vectorChunk"));
  EXPECT_EQ(kstest::run_field(into, "fingerprint", "2"), kstest::run_field(b, "fingerprint"));
  // A copy of a name the file has is told apart; one that replaces a run
  // leaves nothing of it.
  {
    ksrun::Database d(into.string(), ksrun::OpenMode::kAppend);
    again = ksrun::copy_runs(d, a.string());
    EXPECT_EQ(again, std::vector<int64_t>{3});
    EXPECT_EQ(kstest::count_rows(into, "SELECT count(*) FROM run WHERE runName = 'net-seed1-3'"), 1)
        << "the second copy of the name net-seed1 is named by its runId";
    ksrun::copy_runs(d, b.string(), {2, 3});
  }
  EXPECT_EQ(kstest::count_rows(into, "SELECT count(*) FROM run"), 2);
  EXPECT_EQ(orphans(into), 0);
  for (const std::string& t : tables) EXPECT_EQ(count(into, t), count(a, t) + count(b, t)) << t;
}

// Side by side, a study's file holds what one after another gives, row
// for row, however many run at once: each run's number, its bad input
// (a point that fails) and all. The others go on, and the exit code says
// that one failed.
TEST(StudyJobs, SideBySideGivesTheRowsOfOneAfterAnother) {
  kstest::Scratch s;
  fs::path sc = s / "study.toml";
  // "soon" is no number: those runs are bad input.
  kstest::write_file(sc, kstest::default_scenario() + R"toml(
[study]
repetitions = 2
[[study.axis]]
name = "t"
set = "attach_src.Start Time"
values = ["1", "soon", "2"]
)toml");
  std::map<std::string, std::vector<std::string>> files;
  for (const char* jobs : {"", "1", "3"}) {
    fs::path db = s / (std::string("j") + jobs + ".db");
    std::vector<std::string> args = {"run", sc.string(), "--duration", "60", "--out", db.string()};
    if (*jobs) args.insert(args.end(), {"-j", jobs});
    kstest::Exec r = kstest::run_kestrom(args, s.dir());
    EXPECT_EQ(r.code, 2) << jobs << "\n" << r.err;
    EXPECT_NE(r.err.find("kestrom: study: 4 of 6 runs succeeded"), std::string::npos) << r.err;
    files[jobs] = rows_of(db);
    EXPECT_EQ(kstest::count_rows(db,
                                 "SELECT count(*) FROM run r JOIN runAttr a USING (runId) WHERE "
                                 "a.attrName = 'runnumber' AND a.attrValue = r.runId - 1"),
              6)
        << "runs in the order of the study, each with its index as its number";
    EXPECT_EQ(kstest::count_rows(db,
                                 "SELECT count(*) FROM run WHERE exitCode = 2 AND runName "
                                 "LIKE '%t=soon%'"),
              2);
  }
  ASSERT_FALSE(files[""].empty());
  EXPECT_EQ(files["1"], files[""]);
  EXPECT_EQ(files["3"], files[""]);
}

// A run whose process is killed is recorded as crashed, with 128 + the
// signal, and the others go on; --resume then runs it again, in its place.
TEST(StudyJobs, AKilledRunIsRecordedAndResumeRunsItAgain) {
  kstest::Scratch s;
  fs::path sc = s / "study.toml";
  kstest::write_file(sc, kstest::default_scenario() + kStudy);
  fs::path db = s / "study.db";
  const std::vector<std::string> args = {"run", sc.string(), "--duration", "6000",  "-r",
                                         "0-3", "-j",        "2",          "--out", db.string()};
  kstest::PipedRunner p(args, s.dir());
  ASSERT_TRUE(p.wait_for_line("kestrom: study of 4 runs", std::chrono::seconds(60))) << p.err();
  std::vector<pid_t> kids;
  for (int i = 0; i < 600 && kids.empty(); ++i) {
    kids = children_of(p.pid());
    if (kids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(kids.empty()) << "the study started no process";
  kill(kids.front(), SIGKILL);
  kstest::Exec r = p.finish();
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("crashed by signal 9"), std::string::npos) << r.err;
  std::map<std::string, RunRow> before = runs_by_name(db);
  ASSERT_EQ(before.size(), 4u);
  std::string killed;
  for (const auto& [name, row] : before) {
    if (row.outcome == "crashed") {
      EXPECT_EQ(row.code, "137") << name;
      EXPECT_TRUE(killed.empty()) << "a second crashed run: " << name;
      killed = name;
    } else {
      EXPECT_EQ(row.outcome, "success") << name;
    }
  }
  ASSERT_FALSE(killed.empty());

  std::vector<std::string> again = args;
  again.push_back("--resume");
  kstest::Exec resumed = kstest::run_kestrom(again, s.dir());
  EXPECT_EQ(resumed.code, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("(3 already complete)"), std::string::npos) << resumed.err;
  std::map<std::string, RunRow> after = runs_by_name(db);
  ASSERT_EQ(after.size(), 4u);
  for (const auto& [name, row] : after) {
    EXPECT_EQ(row.outcome, "success") << name;
    if (name != killed) {
      EXPECT_EQ(row.id, before[name].id) << name << " was run again or moved";
      EXPECT_EQ(row.started, before[name].started) << name;
    }
  }
  EXPECT_EQ(orphans(db), 0) << "the crashed run left rows behind";
}

// A study stopped by Ctrl-C or killed keeps every run that joined its file;
// --resume adds only what is missing (the runs cut short run again), and
// the file ends with each run once, complete, as an uninterrupted study's.
TEST(StudyJobs, ResumeAfterAStopRunsOnlyWhatIsMissing) {
  kstest::Scratch s;
  fs::path sc = s / "study.toml";
  kstest::write_file(sc, kstest::default_scenario() + kStudy);
  const std::vector<std::string> common = {"run", sc.string(), "--duration", "3000", "-j", "2"};
  fs::path whole = s / "whole.db";
  std::vector<std::string> args = common;
  args.insert(args.end(), {"--out", whole.string()});
  kstest::Exec w = kstest::run_kestrom(args, s.dir());
  ASSERT_EQ(w.code, 0) << w.err;
  const std::vector<std::string> reference = rows_of(whole);

  for (int sig : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    fs::path db = s / ("stopped" + std::to_string(sig) + ".db");
    args = common;
    args.insert(args.end(), {"--out", db.string()});
    {
      kstest::PipedRunner p(args, s.dir());
      // Once a run has joined the file.
      bool joined = false;
      for (int i = 0; i < 12000 && !joined; ++i) {
        joined = fs::exists(db) &&
                 kstest::count_rows(db, "SELECT count(*) FROM run WHERE outcome = 'success'") > 0;
        if (!joined) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(joined) << "no run joined the study's file";
      kill(p.pid(), sig);
      kstest::Exec r = p.finish();
      if (sig == SIGINT) {
        EXPECT_EQ(r.code, 5) << r.err;
        EXPECT_NE(r.err.find("not run (interrupted; --resume runs them)"), std::string::npos)
            << r.err;
      }
    }
    // The killed study's runs are told of its end, and end: each records
    // what it had first, which under the sanitizers on a loaded machine
    // has taken more than 10 s.
    const std::string runs_dir = "." + db.filename().string() + ".runs";
    for (int i = 0; i < 6000 && !processes_with(runs_dir).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(processes_with(runs_dir).empty()) << "runs of the killed study live on";
    std::map<std::string, RunRow> before = runs_by_name(db);
    size_t complete = 0;
    for (const auto& [name, row] : before) {
      EXPECT_TRUE(row.outcome == "success" || row.outcome == "interrupted") << name;
      complete += row.outcome == "success";
    }
    EXPECT_GE(complete, 1u) << "the run that ended before the stop is not in the file";

    std::vector<std::string> again = args;
    again.push_back("--resume");
    kstest::Exec resumed = kstest::run_kestrom(again, s.dir());
    EXPECT_EQ(resumed.code, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("(" + std::to_string(complete) + " already complete)"),
              std::string::npos)
        << resumed.err;
    std::map<std::string, RunRow> after = runs_by_name(db);
    EXPECT_EQ(after.size(), 6u);
    for (const auto& [name, row] : after) {
      EXPECT_EQ(row.outcome, "success") << name;
      if (before.count(name) && before[name].outcome == "success") {
        EXPECT_EQ(row.id, before[name].id) << name << " was run again or moved";
        EXPECT_EQ(row.started, before[name].started) << name;
      }
    }
    EXPECT_EQ(orphans(db), 0);
    // The same runs as a study that was never stopped, though perhaps in
    // another order: the same rows of each run.
    std::vector<std::string> mine = rows_of(db), theirs = reference;
    EXPECT_EQ(mine.size(), theirs.size());
    std::multiset<std::string> a, b;
    auto without_ids = [](const std::string& row) {
      std::string out;
      std::istringstream in(row);
      for (std::string f; std::getline(in, f, '|');) {
        if (f.rfind("runId=", 0) && f.rfind("statId=", 0) && f.rfind("vectorId=", 0) &&
            f.rfind("scalarId=", 0) && f.rfind("blockId=", 0) && f.rfind("chunkId=", 0)) {
          out += f + "|";
        }
      }
      return out;
    };
    for (const std::string& r : mine) a.insert(without_ids(r));
    for (const std::string& r : theirs) b.insert(without_ids(r));
    EXPECT_TRUE(a == b) << "the resumed file's runs differ from an uninterrupted study's";
  }
}

// A study's default file carries the scenario and the study: two studies
// of one scenario never share one, and the same study finds its own again.
// A study of nothing but bad input leaves a good file as it was.
TEST(StudyJobs, DefaultFilesNeverCollideAndBadInputKeepsAGoodFile) {
  kstest::Scratch s;
  kstest::write_file(s / "study.toml", kstest::default_scenario() + kStudy);
  auto results = [&] {
    std::set<std::string> names;
    if (!fs::exists(s / "results")) return names;
    for (const auto& e : fs::directory_iterator(s / "results")) {
      if (e.path().extension() == ".db") names.insert(e.path().filename());
    }
    return names;
  };
  const std::vector<std::string> run = {"run", "study.toml", "--duration", "30", "-j", "2"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = run;
    a.insert(a.end(), more.begin(), more.end());
    return kstest::run_kestrom_in(a, s.dir());
  };
  ASSERT_EQ(with({"-r", "0-1"}).code, 0);
  ASSERT_EQ(with({"-r", "2-3"}).code, 0);
  ASSERT_EQ(with({"-r", "2-3", "--set", "attach_src.Start Time=3"}).code, 0);
  std::set<std::string> three = results();
  ASSERT_EQ(three.size(), 3u);
  for (const std::string& f : three) {
    EXPECT_EQ(f.rfind("study-study-", 0), 0u) << f;
    EXPECT_EQ(kstest::count_rows(s / "results" / f, "SELECT count(*) FROM run"), 2) << f;
  }
  kstest::Exec again = with({"-r", "0-1", "--resume"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.err.find("(2 already complete)"), std::string::npos) << again.err;
  EXPECT_EQ(results(), three);

  fs::path good = s / "good.db";
  ASSERT_EQ(with({"-r", "0-1", "--out", good.string()}).code, 0);
  std::vector<std::string> rows = rows_of(good);
  kstest::Exec bad = with({"-r", "0-1", "--out", good.string(), "--set", "attach_src.Nope=1"});
  EXPECT_EQ(bad.code, 2) << bad.err;
  EXPECT_NE(bad.err.find("is left as it was"), std::string::npos) << bad.err;
  EXPECT_EQ(rows_of(good), rows);

  // One after another alike: the runs after a first of bad input do not
  // join the good file that it left in place.
  kstest::write_file(s / "first-bad.toml", kstest::default_scenario() + R"toml(
[study]
[[study.axis]]
name = "t"
set = "attach_src.Start Time"
values = ["soon", "2"]
)toml");
  kstest::Exec seq = kstest::run_kestrom_in(
      {"run", "first-bad.toml", "--duration", "30", "--out", good.string()}, s.dir());
  EXPECT_EQ(seq.code, 2) << seq.err;
  EXPECT_EQ(kstest::count_rows(good, "SELECT count(*) FROM run"), 1);
  EXPECT_EQ(kstest::count_rows(good, "SELECT count(*) FROM run WHERE runName = 'first-bad-t=2-r0'"),
            1);
}

// kestrom starts without MPI: neither runner needs an MPI library, and with
// OpenMPI's hidden (a libmpi.so.40 that defines nothing, first on the
// library path) a run works; a study started there by a launcher is told
// that MPI's plugin does not load, and runs nothing.
TEST(StudyJobs, KestromStartsWhereMpiCannotLoad) {
  kstest::Scratch s;
  for (const char* exe : {KS_RUNNER_EXE, KS_RUNNER90_EXE}) {
    kstest::Exec ldd = kstest::run_command({"ldd", exe}, s.dir());
    ASSERT_EQ(ldd.code, 0) << ldd.err;
    EXPECT_EQ(ldd.out.find("libmpi"), std::string::npos) << exe << "\n" << ldd.out;
  }
  const std::string hidden = std::string("LD_LIBRARY_PATH=") + KS_NO_MPI_DIR;
  kstest::Exec one = kstest::run_command({"env", hidden, KS_RUNNER_EXE, "run", "--duration", "20",
                                          "--no-progress", "--out", (s / "one.db").string()},
                                         s.dir());
  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_NE(one.out.find("outcome          success"), std::string::npos) << one.out;

  fs::path sc = s / "study.toml";
  kstest::write_file(sc, kstest::default_scenario() + kStudy);
  kstest::Exec ranked =
      kstest::run_command({"env", hidden, "OMPI_COMM_WORLD_SIZE=2", "OMPI_COMM_WORLD_LOCAL_SIZE=2",
                           "OMPI_COMM_WORLD_RANK=0", KS_RUNNER_EXE, "run", sc.string(),
                           "--duration", "20", "--out", (s / "ranked.db").string()},
                          s.dir());
  EXPECT_EQ(ranked.code, 2) << ranked.err;
  EXPECT_NE(ranked.err.find("started by an MPI launcher, but MPI's plugin does not load ("),
            std::string::npos)
      << ranked.err;
  EXPECT_FALSE(fs::exists(s / "ranked.db"));
}

// mpirun -n 4 spreads a study over four ranks and gathers it into the file
// that -j 4 writes, row for row.
TEST(StudyJobs, RanksOfAnMpiJobGiveTheRowsOfSideBySide) {
#ifndef KS_MPI_PLUGIN_BUILT
  GTEST_SKIP() << "CMake found no MPI: no MPI plugin was built";
#endif
  std::string why;
  ASSERT_TRUE(ksrun::mpi_available(&why)) << why;
  kstest::Scratch s;
  kstest::Exec which = kstest::run_command({"sh", "-c", "command -v mpirun"}, s.dir());
  if (which.code != 0) GTEST_SKIP() << "no mpirun on PATH";
  fs::path sc = s / "study.toml";
  kstest::write_file(sc, kstest::default_scenario() + kStudy);
  fs::path side = s / "side.db", ranks = s / "ranks.db";
  kstest::Exec j = kstest::run_kestrom(
      {"run", sc.string(), "--duration", "300", "-j", "4", "--out", side.string()}, s.dir());
  ASSERT_EQ(j.code, 0) << j.err;
  // OpenMPI keeps what it allocates for the life of the process, and its
  // plugins, unloaded by then, leave stacks that no suppression can name:
  // the ranks are not checked for leaks (the runs' code is, elsewhere).
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> mpirun = {
      "env",
      std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0",
      "mpirun",
      "--oversubscribe",
      "-n",
      "4"};
  if (getuid() == 0) mpirun.push_back("--allow-run-as-root");
  mpirun.insert(mpirun.end(), {KS_RUNNER_EXE, "run", sc.string(), "--duration", "300"});
  std::vector<std::string> moved = mpirun;
  moved.insert(moved.end(), {"--out", ranks.string()});
  kstest::Exec m = kstest::run_command(moved, s.dir());
  ASSERT_EQ(m.code, 0) << m.err;
  EXPECT_NE(m.err.find("on each of 4 ranks"), std::string::npos) << m.err;
  EXPECT_EQ(rows_of(ranks), rows_of(side));

  // An --out that is no result file ends the job as bad input: the runs
  // the ranks started before MPI did end with it, and leave nothing.
  fs::path notes = s / "notes.txt";
  kstest::write_file(notes, "not results\n");
  std::vector<std::string> refused = mpirun;
  refused.insert(refused.end(), {"--out", notes.string()});
  kstest::Exec r = kstest::run_command(refused, s.dir());
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("is not a kestrom result file"), std::string::npos) << r.err;
  EXPECT_EQ(kstest::read_file(notes), "not results\n");
  for (const auto& e : fs::directory_iterator(s.dir())) {
    EXPECT_EQ(e.path().filename().string().find(".runs-"), std::string::npos) << e.path();
  }
  // The abort ends the other ranks before they can clear their folders;
  // the next job's ranks clear what ranks gone before them left.
  auto rank_folders = [] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
      std::string name = e.path().filename().string();
      if (name.rfind("kestrom-rank", 0) == 0) names.push_back(name);
    }
    return names;
  };
  // mpirun may return before the ranks it aborted are gone.
  for (const std::string& name : rank_folders()) {
    const pid_t pid = static_cast<pid_t>(std::stol(name.substr(name.rfind('-') + 1)));
    for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  fs::path again = s / "again.db";
  std::vector<std::string> next = mpirun;
  next.insert(next.end(), {"--out", again.string()});
  kstest::Exec n = kstest::run_command(next, s.dir());
  ASSERT_EQ(n.code, 0) << n.err;
  EXPECT_EQ(rows_of(again), rows_of(side));
  EXPECT_EQ(rank_folders(), std::vector<std::string>{});

  // Ranks whose files the first rank cannot move into place, as on other
  // hosts, send them as bytes: their temporary folder on another file
  // system does that here.
  struct stat shm {
  }, here{};
  if (stat("/dev/shm", &shm) != 0 || stat(s.dir().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no /dev/shm on a file system of its own";
  }
  fs::path sent = s / "sent.db";
  std::vector<std::string> copied = mpirun;
  copied.insert(copied.begin() + 1, "TMPDIR=/dev/shm");
  copied.insert(copied.end(), {"--out", sent.string()});
  kstest::Exec c = kstest::run_command(copied, s.dir());
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_EQ(rows_of(sent), rows_of(side));
}

}  // namespace
