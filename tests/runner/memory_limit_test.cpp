// A run that outgrows its memory ends as a model error naming what grew,
// with its outcome and what it recorded so far in its file: past its
// memory limit, and when the system refuses it memory first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner_fixture.hpp"

namespace fs = std::filesystem;

namespace {

// A source that sends a packet every nanosecond, on average, into a link
// of 64 kbit/s: the link's queue grows by some 0.1 GB a second of the run.
std::string flood(const std::string& memory_limit) {
  return std::string(R"toml(
library = "gprs_models"
[simulation]
duration = 600
)toml") + (memory_limit.empty() ? "" : "memory_limit = " + memory_limit + "\n") +
         R"toml(
[[node]]
name = "a"
[[node]]
name = "b"
[[module]]
name = "src"
node = "a"
model = "simple_source"
[module.attributes]
"Packet Interarrival Time" = "exponential (1e-9)"
"Packet Size" = "constant (12000)"
"Packet Format" = "NONE"
"Start Time" = 0.0
"Stop Time" = -1.0
[[module]]
name = "sink"
node = "b"
model = "abcGateWaySink"
[[link]]
name = "ab"
from = "src.0"
to = "sink.0"
"data rate" = 64000.0
delay = 0.001
)toml";
}

// What a run that outgrew its memory leaves: exit 3, the model error in its
// file with the samples recorded before it, and no lock.
void expect_ended_as_model_error(const kstest::Exec& r, const fs::path& db) {
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("made by module \"src\"; the longest queue: link ab [a -> b]"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("kestrom: see memory_limit: "), std::string::npos) << r.err;
  EXPECT_EQ(kstest::run_field(db, "outcome"), "model error");
  EXPECT_EQ(kstest::run_field(db, "exitCode"), "3");
  EXPECT_GT(kstest::count_rows(db, "SELECT count(*) FROM vectorChunk"), 0)
      << "the samples recorded before the end are lost";
  EXPECT_GT(kstest::count_rows(db, "SELECT count(*) FROM message WHERE text LIKE '%memory%'"), 0);
  EXPECT_FALSE(fs::exists(db.string() + ".lock")) << "the run left its lock";
}

TEST(MemoryLimit, ARunPastItsLimitEndsAsAModelErrorNamingWhatGrew) {
  kstest::Scratch s;
  struct Case {
    std::string in_file;               // [simulation] memory_limit
    std::vector<std::string> command;  // or on the command line
    std::string said;
  };
  const std::vector<Case> cases = {
      {"\"64 MiB\"", {}, "passed its limit of 64.0 MiB"},
      {"", {"--set", "memory_limit=50000000"}, "passed its limit of 47.7 MiB"},
      {"\"none\"", {"--set", "memory_limit=0.2%"}, "passed its limit of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in_file + (c.command.empty() ? "" : " " + c.command.back()));
    fs::path sc = s / "flood.toml", db = s / "flood.db";
    kstest::write_file(sc, flood(c.in_file));
    std::vector<std::string> args = {"run", sc.string(), "--out", db.string(), "--no-progress"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    kstest::Exec r = kstest::run_kestrom(args, s.dir());
    EXPECT_NE(r.err.find("model error at time "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    expect_ended_as_model_error(r, db);
  }
}

TEST(MemoryLimit, ALimitThatIsNoSizeIsBadInputAtItsLine) {
  kstest::Scratch s;
  for (const std::string v : {"0", "-5", "\"12 parsecs\"", "\"150%\"", "\"0 MB\"", "true"}) {
    SCOPED_TRACE(v);
    fs::path sc = s / "flood.toml";
    std::string text = flood(v);
    kstest::write_file(sc, text);
    kstest::Exec r = kstest::run_kestrom({"check", sc.string()}, s.dir());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(sc.string() + ":" + std::to_string(kstest::line_of(text, "memory_limit")) +
                         ": [simulation]: memory_limit must be a size"),
              std::string::npos)
        << r.err;
  }
}

// The system refuses memory before any limit is reached (here an address
// space of 1 GB): the report of it finds room, and the run ends as the
// limit would end it, rather than abort.
TEST(MemoryLimit, ARunTheSystemRefusesMemoryEndsAsAModelError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  kstest::Scratch s;
  fs::path sc = s / "flood.toml", db = s / "flood.db";
  kstest::write_file(sc, flood("\"none\""));
  kstest::Exec r = kstest::run_command(
      {"sh", "-c", "ulimit -v 1000000 && exec \"$0\" run \"$1\" --out \"$2\" --no-progress 2>&1",
       KS_RUNNER_EXE, sc.string(), db.string()},
      s.dir());
  r.err = r.out;  // both, in order
  EXPECT_NE(r.err.find("out of memory: the system refused an allocation"), std::string::npos)
      << r.err;
  expect_ended_as_model_error(r, db);
}

}  // namespace
