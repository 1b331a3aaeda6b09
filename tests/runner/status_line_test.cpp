// The status line as a terminal, a pipe and a dumb terminal see it.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/status_line.hpp"

using ksrun::StatusLine;
using ksrun::StatusStyle;

TEST(StatusLine, FitsTheTerminalAndUsesEscapesOnlyWhereAllowed) {
  struct Case {
    const char* what;
    StatusStyle style;
    bool escapes_seen;
    bool carriage_return;
    size_t max_line;  // longest line shown
  };
  const Case cases[] = {
      {"terminal of 40 columns", {true, true, 40}, true, true, 39},
      {"dumb terminal of 40 columns", {true, false, 40}, false, true, 39},
      {"pipe", {false, true, 0}, false, false, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream err;
    StatusLine line(err, true, c.style, 3600);
    for (int i = 1; i <= 3; ++i) line.update(100.0 * i, 1000000ull * i, true);
    line.clear();
    const std::string out = err.str();
    EXPECT_EQ(out.find('\033') != std::string::npos, c.escapes_seen) << out;
    EXPECT_EQ(out.find('\r') != std::string::npos, c.carriage_return) << out;
    // What stands on the line between two returns, escape sequences left out.
    std::string shown;
    bool in_escape = false;
    for (char ch : out) {
      if (in_escape) {
        in_escape = !std::isalpha(static_cast<unsigned char>(ch));
      } else if (ch == '\033') {
        in_escape = true;
      } else if (ch == '\r' || ch == '\n') {
        EXPECT_LE(shown.size(), c.max_line) << shown;
        shown.clear();
      } else {
        shown += ch;
      }
    }
  }
}

TEST(StatusLine, ShowsRecentRatesAndTheTimeLeft) {
  std::ostringstream err;
  StatusLine line(err, true, StatusStyle{false, true, 0}, 1000);
  std::string t = line.text(400, 2500000, 12.5, 2.5e6, 50);
  EXPECT_EQ(t.rfind("t = 400 s ( 40.0%)", 0), 0u) << t;
  EXPECT_NE(t.find("2,500,000 events"), std::string::npos) << t;
  EXPECT_NE(t.find("2.50 Mevents/s"), std::string::npos) << t;
  EXPECT_NE(t.find("50 sim-s/s"), std::string::npos) << t;
  EXPECT_NE(t.find("ETA 12 s"), std::string::npos) << t;  // 600 s left at 50 per second
  EXPECT_NE(t.find("wall 12.5 s"), std::string::npos) << t;
  EXPECT_EQ(line.text(1000, 1, 1, 1, 5).find("ETA"), std::string::npos);  // nothing left
}

TEST(StatusLine, TimeLeftInUnitsThatReadAtAGlance) {
  const struct {
    double duration, sim_per_s;
    const char* eta;
  } cases[] = {
      {1000, 50, "ETA 20 s"},               // 1000 s at 50 per second
      {3000, 1, "ETA 50 min 00 s"},         // under an hour
      {36000, 1, "ETA 10.0 h"},             // under two days, in hours
      {864000, 1, "ETA 10 days"},           // past two days, in days
      {1e300, 1515, "ETA over 100 years"},  // a run that will never end
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    StatusLine line(err, true, StatusStyle{false, true, 0}, c.duration);
    std::string t = line.text(0, 1, 1, 1, c.sim_per_s);
    EXPECT_NE(t.find(c.eta), std::string::npos) << t;
  }
}

// A study's line: runs done of all, those that failed, those under way,
// and the time left at the rate of the runs so far.
TEST(StatusLine, AStudysLineCountsItsRuns) {
  const struct {
    size_t done, failed, running;
    double wall;
    const char* text;
  } cases[] = {
      {0, 0, 4, 3, "runs 0 of 64 done  4 running  wall 3.0 s"},  // no rate yet
      {16, 0, 4, 20, "runs 16 of 64 done  4 running  ETA 1 min 00 s  wall 20.0 s"},
      {32, 3, 8, 10, "runs 32 of 64 done (3 failed)  8 running  ETA 10 s  wall 10.0 s"},
      {64, 1, 0, 30, "runs 64 of 64 done (1 failed)  0 running  wall 30.0 s"},  // none left
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    ksrun::StudyStatus line(err, true, StatusStyle{false, true, 0}, 64);
    EXPECT_EQ(line.text(c.done, c.failed, c.running, c.wall), c.text);
  }
  // Cut to the terminal in whole parts, the time left and the wall time
  // kept before the runs under way.
  for (const auto& [width, text] : std::vector<std::pair<int, std::string>>{
           {50, "runs 16 of 64 done  ETA 1 min 00 s  wall 20.0 s"},
           {40, "runs 16 of 64 done  ETA 1 min 00 s"},
           {32, "runs 16 of 64 done"}}) {
    std::ostringstream err;
    ksrun::StudyStatus narrow(err, true, StatusStyle{true, true, width}, 64);
    EXPECT_EQ(narrow.text(16, 0, 4, 20), text) << width;
  }
}

// A terminal too narrow for the whole line keeps the time left first, then
// the wall time, before the event count and the rates; the parts stay in
// their places.
TEST(StatusLine, CutShortItKeepsTheTimeLeftAndTheWallTimeFirst) {
  const struct {
    int width;
    const char* text;
  } cases[] = {
      {100,
       "t = 400 s ( 40.0%)  2,500,000 events  2.50 Mevents/s  50 sim-s/s  ETA 12 s  wall 12.5 s"},
      {80, "t = 400 s ( 40.0%)  2,500,000 events  2.50 Mevents/s  ETA 12 s  wall 12.5 s"},
      {60, "t = 400 s ( 40.0%)  2,500,000 events  ETA 12 s  wall 12.5 s"},
      {55, "t = 400 s ( 40.0%)  ETA 12 s  wall 12.5 s"},  // the rates would fit; not the count
      {42, "t = 400 s ( 40.0%)  ETA 12 s  wall 12.5 s"},
      {30, "t = 400 s ( 40.0%)  ETA 12 s"},
      {20, "t = 400 s ( 40.0%)"},
      {10, "t = 400 s"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    StatusLine line(err, true, StatusStyle{true, true, c.width}, 1000);
    const std::string t = line.text(400, 2500000, 12.5, 2.5e6, 50);
    EXPECT_EQ(t, c.text) << c.width;
    EXPECT_LT(t.size(), static_cast<size_t>(c.width));
  }
}
