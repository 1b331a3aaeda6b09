// Studies under faults of their surroundings: a disk that fills under some
// of the runs, and a study killed before its file was in place.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "runner_fixture.hpp"

namespace fs = std::filesystem;

namespace {

// Four points, two repetitions each, of the default network: runs 0 to 7.
const char* const kStudy = R"toml(
[study]
repetitions = 2
[[study.axis]]
name = "iat"
set = "attach_src.Packet Interarrival Time"
value = "exponential (${iat})"
values = [1, 2, 4, 8]
)toml";

struct Outcome {
  int64_t id = 0;
  std::string outcome;
};

// Each run of the file, by its index in the study.
std::map<int64_t, Outcome> outcomes_by_index(const fs::path& db) {
  std::map<int64_t, Outcome> out;
  ksrun::Database d(db.string(), ksrun::OpenMode::kRead);
  ksrun::Statement st(d.handle(),
                      "SELECT r.runId, coalesce(r.outcome, ''), a.attrValue FROM run r JOIN "
                      "runAttr a ON a.runId = r.runId AND a.attrName = 'runnumber'");
  while (st.step()) {
    bool fresh =
        out.emplace(std::stoll(st.text_at(2)), Outcome{st.int_at(0), st.text_at(1)}).second;
    EXPECT_TRUE(fresh) << "run " << st.text_at(2) << " is in " << db << " twice";
  }
  return out;
}

// While it lives, the study's runs of these indices write on a disk that
// is full past `bytes` of each file (the test shim's RLIMIT_FSIZE: writes
// fail with EFBIG as they would with ENOSPC). The shim comes first in the
// preload list, so the sanitizers' runtime must not insist on it.
class FullDisk {
 public:
  FullDisk(const std::string& runs, size_t bytes) {
    setenv("LD_PRELOAD", KS_FULL_DISK_SHIM, 1);
    setenv("KSTEST_FULL_DISK_RUNS", runs.c_str(), 1);
    setenv("KSTEST_FULL_DISK_BYTES", std::to_string(bytes).c_str(), 1);
    const char* asan = getenv("ASAN_OPTIONS");
    had_asan_ = asan != nullptr;
    if (had_asan_) asan_ = asan;
    setenv("ASAN_OPTIONS",
           (asan_ + (asan_.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
  }
  ~FullDisk() {
    unsetenv("LD_PRELOAD");
    unsetenv("KSTEST_FULL_DISK_RUNS");
    unsetenv("KSTEST_FULL_DISK_BYTES");
    if (had_asan_) {
      setenv("ASAN_OPTIONS", asan_.c_str(), 1);
    } else {
      unsetenv("ASAN_OPTIONS");
    }
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  bool had_asan_ = false;
  std::string asan_;
};

// Runs that a full disk ended are the disk's doing, not the runs': the
// study ends with a write error and its summary counts them, and --resume
// on a disk with room runs them again, and only them.
TEST(StudyFaults, RunsThatAFullDiskEndedRunAgainOnResume) {
  kstest::Scratch s;
  fs::path sc = s / "study.toml";
  kstest::write_file(sc, kstest::default_scenario() + kStudy);
  fs::path db = s / "study.db";
  const std::vector<std::string> args = {"run", sc.string(), "--duration", "600",
                                         "-j",  "4",         "--out",      db.string()};
  const std::set<int64_t> full = {1, 2, 3, 5, 6};
  {
    FullDisk disk("1,2,3,5,6", 200000);  // each run's file is some 2.8 MB
    kstest::Exec r = kstest::run_kestrom(args, s.dir());
    EXPECT_EQ(r.code, 6) << r.err;
  }
  std::map<int64_t, Outcome> before = outcomes_by_index(db);
  ASSERT_EQ(before.size(), 8u);
  for (const auto& [index, run] : before) {
    EXPECT_EQ(run.outcome, full.count(index) ? "write error" : "success") << "run " << index;
  }
  kstest::Exec summary = kstest::run_kestrom({"results", "summary", db.string()}, s.dir());
  EXPECT_EQ(summary.code, 0) << summary.err;
  EXPECT_NE(summary.out.find("runs: 8: 3 success, 5 write error; --resume runs 5 of them again"),
            std::string::npos)
      << summary.out;

  std::vector<std::string> again = args;
  again.push_back("--resume");
  kstest::Exec resumed = kstest::run_kestrom(again, s.dir());
  EXPECT_EQ(resumed.code, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("(3 already complete)"), std::string::npos) << resumed.err;
  std::map<int64_t, Outcome> after = outcomes_by_index(db);
  ASSERT_EQ(after.size(), 8u);
  for (const auto& [index, run] : after) {
    EXPECT_EQ(run.outcome, "success") << "run " << index;
    if (!full.count(index)) {
      EXPECT_EQ(run.id, before[index].id) << "run " << index << " ran again";
    }
  }
  summary = kstest::run_kestrom({"results", "summary", db.string()}, s.dir());
  EXPECT_NE(summary.out.find("runs: 8: 8 success\n"), std::string::npos) << summary.out;
}

// A study killed before any run joined its file leaves its scratch file
// and the folder of its runs beside --out; the next run or --resume on
// that file removes what processes that are gone left, and only that.
TEST(StudyFaults, ScratchFilesOfProcessesGoneGoWithTheNextRunOnTheFile) {
  kstest::Scratch s;
  fs::path sc = s / "study.toml";
  kstest::write_file(sc, kstest::default_scenario() + kStudy);
  fs::path db = s / "study.db";
  const std::vector<std::vector<std::string>> next = {
      {"run", sc.string(), "-r", "0-1", "-j", "2", "--duration", "60", "--resume", "--out",
       db.string()},
      {"run", sc.string(), "-r", "1", "--duration", "60", "--out", db.string()},
  };
  for (const std::vector<std::string>& later : next) {
    SCOPED_TRACE(later.back() == "--resume" ? "--resume" : "a run of the study");
    fs::path left, runs;
    {
      kstest::PipedRunner p({"run", sc.string(), "-r", "0-1", "-j", "2", "--duration", "3600000",
                             "--out", db.string()},
                            s.dir());
      ASSERT_TRUE(p.wait_for_line("kestrom: study of 2 runs", std::chrono::seconds(60))) << p.err();
      left = s / (".study.db.kestrom-" + std::to_string(p.pid()));
      runs = s / (".study.db.runs-" + std::to_string(p.pid()));
      EXPECT_TRUE(fs::exists(left));
      kill(p.pid(), SIGKILL);
      p.finish();
    }
    ASSERT_TRUE(fs::exists(left)) << "the killed study left no scratch file";
    ASSERT_TRUE(fs::is_directory(runs)) << "the killed study left no folder of its runs";
    EXPECT_FALSE(fs::exists(db)) << "a run joined the file before the kill";
    // Alike in name, and not to go: a live process's (this one's), and
    // names of other forms.
    const std::vector<fs::path> kept = {
        s / (".study.db.kestrom-" + std::to_string(getpid())),
        s / ".study.db.kestrom-12x",
        s / ".study.db.kestrom-",
        s / ".other.db.kestrom-999999999",
        s / (".study.db.runs-" + std::to_string(getpid())) / "run-0.db",
    };
    for (const fs::path& k : kept) kstest::write_file(k, "x");
    kstest::write_file(left.string() + "-journal", "x");
    // The killed study's runs are told of its end; the next run waits for
    // none of them.
    kstest::Exec r = kstest::run_kestrom(later, s.dir());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(left)) << left << " is still there";
    EXPECT_FALSE(fs::exists(left.string() + "-journal"));
    EXPECT_FALSE(fs::exists(runs)) << runs << " is still there";
    for (const fs::path& k : kept) {
      EXPECT_TRUE(fs::exists(k)) << k << " went";
      fs::remove(k);
    }
    fs::remove(db);
  }
}

}  // namespace
