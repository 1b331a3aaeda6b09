// Where a run puts its result file: it replaces only a result file of its
// own kind, leaves a good file as it was when the run brings nothing better,
// and two runs never write one file at once.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "runner_fixture.hpp"

namespace {

using namespace kstest;

// What is at a path, for telling that it was left alone.
std::string what_is_at(const fs::path& p) {
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) return "nothing";
  if (S_ISDIR(st.st_mode)) return "directory";
  if (S_ISCHR(st.st_mode)) return "device " + std::to_string(st.st_rdev);
  if (S_ISFIFO(st.st_mode)) return "pipe";
  return "file: " + read_file(p);
}

// Files the run wrote beside its target and should have taken away.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.find(".kestrom-") != std::string::npos || n.ends_with(".lock")) {
      out.push_back(n);
    }
  }
  return out;
}

void make_sqlite(const fs::path& p, const char* sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);
}

struct OutCase {
  const char* name;
  // Puts something at `out` in the scratch folder; false: the case cannot
  // be set up here (and is skipped).
  std::function<bool(const fs::path& out)> make;
  int code;
  const char* says;  // after "--out <path>: ", for refusals
};

TEST(OutputFile, ReplacesOnlyAResultFileOfItsOwnKind) {
  const std::vector<OutCase> cases = {
      {"nothing", [](const fs::path&) { return true; }, 0, nullptr},
      {"an empty file",
       [](const fs::path& out) {
         write_file(out, "");
         return true;
       },
       0, nullptr},
      {"a result file of an earlier run",
       [](const fs::path& out) {
         return run_kestrom({"run", "--duration", "5", "--out", out.string()}, out.parent_path())
                    .code == 0;
       },
       0, nullptr},
      {"a result file of the layout before",
       [](const fs::path& out) {
         make_sqlite(out, "CREATE TABLE run (runId INTEGER PRIMARY KEY); CREATE TABLE sample (x);");
         return true;
       },
       0, nullptr},
      {"a text file",
       [](const fs::path& out) {
         write_file(out, "notes that are no result file\n");
         return true;
       },
       2, "is not a kestrom result file"},
      {"another SQLite database",
       [](const fs::path& out) {
         make_sqlite(out, "CREATE TABLE run (x); CREATE TABLE things (y);");
         return true;
       },
       2, "is not a kestrom result file (an SQLite database of other tables)"},
      {"a directory",
       [](const fs::path& out) {
         fs::create_directories(out);
         return true;
       },
       2, "is a directory"},
      {"a pipe", [](const fs::path& out) { return mkfifo(out.c_str(), 0600) == 0; }, 2,
       "is not a regular file"},
      // A device node of the test's own, never the system's.
      {"a device",
       [](const fs::path& out) { return mknod(out.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       2, "is not a regular file"},
  };
  for (const OutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    fs::path out = s / "out.db";
    if (!c.make(out)) {
      std::cerr << "skipped: cannot make " << c.name << " here\n";
      continue;
    }
    std::string before = what_is_at(out);
    Exec r = run_kestrom({"run", "--duration", "5", "--out", out.string()}, s.dir());
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 0) {
      EXPECT_EQ(run_field(out, "outcome"), "success");
      EXPECT_NE(r.out.find("results          " + out.string()), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.err.find("bad input: --out " + out.string() + ": " + c.says), std::string::npos)
          << r.err;
      EXPECT_EQ(what_is_at(out), before);
    }
    EXPECT_EQ(leftovers(s.dir()), std::vector<std::string>{});
  }
}

TEST(OutputFile, TheScenarioItselfIsNotReplaced) {
  Scratch s;
  fs::path sc = s / "net.toml";
  write_file(sc, default_scenario());
  Exec r = run_kestrom({"run", sc.string(), "--duration", "5", "--out", sc.string()}, s.dir());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--out " + sc.string() + ": is the scenario itself"), std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(sc), default_scenario());
}

// Bad input found before time 0, or at it, brings nothing worth more than
// the file already there.
TEST(OutputFile, BadInputLeavesAGoodFileAsItWas) {
  const struct {
    const char* name;
    const char* from;
    const char* to;
    std::vector<std::string> args;
  } cases[] = {
      {"found while loading", "seed = 1", "seed = 1", {"--set", "nosuch.x=1"}},
      {"found at time 0", "\"Start Time\" = 30.0", "\"Start Tme\" = 30.0", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    fs::path sc = s / "net.toml";
    fs::path out = s / "net.db";
    write_file(sc, default_scenario());
    ASSERT_EQ(
        run_kestrom({"run", sc.string(), "--duration", "5", "--out", out.string()}, s.dir()).code,
        0);
    std::string good = read_file(out);
    write_file(sc, replaced(default_scenario(), c.from, c.to));
    std::vector<std::string> args = {"run", sc.string(), "--duration", "5", "--out", out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Exec r = run_kestrom(args, s.dir());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("results: " + out.string() + " is left as it was"), std::string::npos)
        << r.err;
    EXPECT_TRUE(read_file(out) == good) << "the good file changed";
    EXPECT_EQ(leftovers(s.dir()), std::vector<std::string>{});
  }
}

// A scenario that cannot be read starts no run: it writes no result file,
// by default or at --out, and leaves a file already there as it was. Bad
// input found once it is read is still recorded with its outcome.
TEST(OutputFile, AScenarioThatCannotBeReadWritesNoFile) {
  const struct {
    const char* name;
    std::function<void(const fs::path& sc)> make;
    const char* says;
  } cases[] = {
      {"no such file", [](const fs::path&) {}, "cannot open the scenario file"},
      {"a directory", [](const fs::path& sc) { fs::create_directories(sc); }, "is a directory"},
      {"malformed TOML",
       [](const fs::path& sc) {
         write_file(sc, replaced(default_scenario(), "seed = 1", "seed = = 1"));
       },
       "net.toml:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    fs::path sc = s / "net.toml";
    c.make(sc);
    Exec r = run_kestrom_in({"run", sc.string(), "--duration", "5"}, s.dir());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(s / "results")) << r.err;
    fs::path out = s / "kept.db";
    write_file(out, "");
    r = run_kestrom({"run", sc.string(), "--duration", "5", "--out", out.string()}, s.dir());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(what_is_at(out), "file: ");
    EXPECT_EQ(leftovers(s.dir()), std::vector<std::string>{});
  }
  // Read, and then refused: the run is recorded.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--set", "nosuch.x=1"}, std::vector<std::string>{}}) {
    Scratch s;
    fs::path sc = s / "net.toml";
    write_file(sc, replaced(default_scenario(), "seed = 1", bad.empty() ? "sed = 1" : "seed = 1"));
    std::vector<std::string> args = {"run", sc.string(), "--duration", "5"};
    args.insert(args.end(), bad.begin(), bad.end());
    Exec r = run_kestrom_in(args, s.dir());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(fs::exists(s / "results/net.db")) << r.err;
  }
}

// The second of two runs on one file refuses, naming the first; once the
// first is over, the file is free again.
TEST(OutputFile, ASecondRunOnTheSameFileIsRefused) {
  Scratch s;
  fs::path out = s / "shared.db";
  fs::path first_dir = s / "first";
  fs::create_directories(first_dir);
  PipedRunner first({"run", "--duration", "1000 h", "--progress", "--out", out.string()},
                    first_dir);
  ASSERT_TRUE(first.wait_for_line("t = ", std::chrono::seconds(60))) << first.err();
  Exec second = run_kestrom({"run", "--duration", "5", "--out", out.string()}, s.dir());
  EXPECT_EQ(second.code, 2);
  EXPECT_NE(second.err.find("--out " + out.string() +
                            ": another run is writing it (kestrom run "
                            "(embedded) scenarios/gprs/default.toml, process " +
                            std::to_string(first.pid())),
            std::string::npos)
      << second.err;
  kill(first.pid(), SIGINT);
  Exec done = first.finish();
  EXPECT_EQ(done.code, 5) << done.err;
  EXPECT_EQ(run_field(out, "outcome"), "interrupted");
  Exec third = run_kestrom({"run", "--duration", "5", "--out", out.string()}, s.dir());
  EXPECT_EQ(third.code, 0) << third.err;
  EXPECT_EQ(leftovers(s.dir()), std::vector<std::string>{});
}

}  // namespace
