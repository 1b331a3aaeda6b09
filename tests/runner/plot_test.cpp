// `kestrom plot`: what it hands gnuplot for a small result file whose
// answers are worked by hand. A state holds its value until its next
// sample; an event's sample is a value at one instant.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "answers/plot.hpp"
#include "runner_fixture.hpp"

namespace {

using namespace kstest;
using kestrom::Recording;
using kestrom::Sample;
using kestrom::StatKind;

constexpr double kEnd = 25;  // the run's end, in seconds

struct FedStat {
  std::string name;
  kestrom::StatMeta meta;
  std::vector<Sample> samples;
  std::string module = "";  // a local statistic's
};

// Utilisation: busy over [1, 8), [15, 16) and [22, 25); at 16 it is
// written busy and idle at once, which holds for no time at all.
const std::vector<FedStat>& fed_stats() {
  static const std::vector<FedStat> stats = {
      {"util",
       {StatKind::kState, "Transmitter busy (1) or idle (0)", "busy share"},
       {{0, 0}, {1, 1}, {8, 0}, {15, 1}, {16, 1}, {16, 0}, {22, 1}}},
      {"delay (seconds)", {StatKind::kEvent, "", ""}, {{1, 0.25}, {3, 0.75}, {24, 2.0}}},
      // A model's statistics carry no kind: a running count reads as a state...
      {"Num of things", {}, {{0, 0}, {2, 1}, {5, 2}}},
      // ...a rate by its name...
      {"got (bits/sec)", {}, {{1, 100}, {1, 0}, {12, 50}, {12, 0}}},
      // ...and the rest as events, ones that never change too.
      {"ones", {}, {{2, 1}, {4, 1}}},
      // One local statistic of two modules.
      {"backlog", {StatKind::kState, "", "packets"}, {{0, 2}}, "m1"},
      {"backlog", {StatKind::kState, "", "packets"}, {{0, 3}}, "m2"},
  };
  return stats;
}

void write_fixture(const fs::path& db) {
  ksrun::RunInfo info = kstest::run_info("fed", kEnd);
  ksrun::ResultWriter w(db.string(), info);
  kestrom::StatSink* sink = w.sink();
  const auto& stats = fed_stats();
  std::vector<kestrom::StatView> views(stats.size());
  std::vector<kestrom::StatRecord> batch;  // the kernel's order: by time
  for (uint32_t i = 0; i < stats.size(); ++i) {
    sink->registered({i,
                      stats[i].name,
                      stats[i].module.empty(),
                      stats[i].module,
                      {Recording::kAll, 0},
                      stats[i].meta});
    for (const Sample& x : stats[i].samples) batch.push_back({x.time, x.value, i});
    views[i].summary.count = stats[i].samples.size();
    views[i].summary.last = stats[i].samples.back().value;
  }
  std::stable_sort(batch.begin(), batch.end(),
                   [](const auto& a, const auto& b) { return a.time < b.time; });
  kstest::Tallies tallies;
  sink->samples(batch, tallies.of(batch), kEnd);
  w.finish_statistics(views);
  ksrun::RunEnd e;
  e.sim_time = kEnd;
  e.outcome = "success";
  w.end(e);
}

constexpr double kGap = -1e300;  // a blank line of a data file: a gap in the line

// The rows of a data file: two or three numbers, or a gap.
std::vector<std::vector<double>> data_rows(const fs::path& f) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(read_file(f));
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::vector<double>& row = rows.emplace_back();
    for (double v; ls >> v;) row.push_back(v);
    if (row.empty()) row.push_back(kGap);
  }
  return rows;
}

struct Plotted {
  int code = -1;
  std::string err;
  std::string script;
  std::vector<std::vector<std::vector<double>>> data;  // by series
};

// The plot's script and data, kept where the test can read them; "true"
// stands in for gnuplot, which these tests do not need.
Plotted plot(const Scratch& s, ksrun::PlotOptions opt) {
  static int n = 0;
  opt.file = (s / "fed.db").string();
  if (opt.out.empty()) opt.out = (s / "p.png").string();
  opt.keep = (s / ("keep" + std::to_string(++n))).string();
  opt.gnuplot = "true";
  std::ostringstream out, err;
  Plotted p;
  p.code = ksrun::plot_command(opt, out, err);
  p.err = err.str();
  if (p.code != 0) return p;
  p.script = read_file(fs::path(opt.keep) / "plot.gp");
  for (int i = 0; fs::exists(fs::path(opt.keep) / ("series" + std::to_string(i) + ".dat")); ++i) {
    p.data.push_back(data_rows(fs::path(opt.keep) / ("series" + std::to_string(i) + ".dat")));
  }
  return p;
}

class Plot : public testing::Test {
 protected:
  void SetUp() override { write_fixture(s / "fed.db"); }
  Scratch s;
};

// Buckets of 10 s. Utilisation is 0.7 busy in [0, 10), 0.1 in [10, 20)
// (idle carried in from 8 s), 0.6 in the 5 s of [20, 25) the run covered;
// the plain means of its samples would be 1/3, 2/3 and 1. The count holds
// 0 for 2 s, 1 for 3 s, 2 for 5 s: 1.3. Delays: the mean of 0.25 and 0.75
// at the first bucket's centre, none in the second (a gap), 2 in the third.
TEST_F(Plot, BucketsAverageStatesOverTimeAndEventsOverTheirSamples) {
  using Rows = std::vector<std::vector<double>>;
  struct Case {
    std::string stat;
    Rows rows;
    std::string style;
    std::string ylabel;
  } cases[] = {
      {"util",
       {{0, 0.7}, {10, 0.1}, {20, 0.6}, {30, 0.6}},
       "with steps",
       "time average per 10 s (busy share)"},
      {"delay (seconds)", {{5, 0.5}, {kGap}, {25, 2.0}}, "with linespoints", "mean per 10 s (s)"},
      {"Num of things", {{0, 1.3}, {10, 2}, {20, 2}, {30, 2}}, "with steps", "time average"},
      {"got (bits/sec)", {{0, 10}, {10, 5}, {20, 5}}, "with steps", "bits/s, in buckets of 10 s"},
      {"ones", {{5, 1}}, "with linespoints", "mean per 10 s"},
  };
  for (const Case& c : cases) {
    ksrun::PlotOptions opt;
    opt.stats = {c.stat};
    opt.bucket = 10;
    Plotted p = plot(s, opt);
    ASSERT_EQ(p.code, 0) << c.stat << ": " << p.err;
    ASSERT_EQ(p.data.size(), 1u) << c.stat;
    const Rows& got = p.data[0];
    ASSERT_EQ(got.size(), c.rows.size()) << c.stat;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].size(), c.rows[i].size()) << c.stat << " row " << i;
      for (size_t j = 0; j < got[i].size(); ++j) {
        EXPECT_NEAR(got[i][j], c.rows[i][j], 1e-12) << c.stat << " row " << i;
      }
    }
    EXPECT_NE(p.script.find(c.style), std::string::npos) << c.stat << "\n" << p.script;
    EXPECT_NE(p.script.find("set ylabel '" + c.ylabel), std::string::npos) << c.stat << "\n"
                                                                           << p.script;
  }
}

// Without buckets: a state's samples as steps, its last value held to the
// end of the run; an event's as points. The title is the statistic's
// description where the file keeps one, else its name.
TEST_F(Plot, StatesAreStepsToTheEndAndTitlesAreDescriptions) {
  struct Case {
    std::string stat;
    std::string style;
    std::string title;
    std::string ylabel;
    std::vector<double> last;
  } cases[] = {
      {"util", "with steps", "Transmitter busy (1) or idle (0)", "busy share", {kEnd, 1}},
      {"Num of things", "with steps", "Num of things", "count", {kEnd, 2}},
      {"delay (seconds)", "with points", "delay (seconds)", "s", {24, 2.0}},
  };
  for (const Case& c : cases) {
    ksrun::PlotOptions opt;
    opt.stats = {c.stat};
    Plotted p = plot(s, opt);
    ASSERT_EQ(p.code, 0) << c.stat << ": " << p.err;
    ASSERT_EQ(p.data.size(), 1u);
    EXPECT_EQ(p.data[0].back(), c.last) << c.stat;
    EXPECT_NE(p.script.find(c.style), std::string::npos) << c.stat;
    EXPECT_NE(p.script.find("set title '" + c.title + "'"), std::string::npos) << p.script;
    EXPECT_NE(p.script.find("set ylabel '" + c.ylabel + "'"), std::string::npos) << p.script;
    EXPECT_NE(p.script.find("set xlabel 'simulated time (s)'"), std::string::npos);
  }
}

// Histograms and distributions weigh a state's values by the time each
// held: idle 14 s of 25, busy 11 s. An event's count once each.
TEST_F(Plot, HistogramsAndDistributionsWeighStatesByTime) {
  using Rows = std::vector<std::vector<double>>;
  struct Case {
    std::string stat;
    bool cdf;
    Rows rows;
    std::string ylabel;
  } cases[] = {
      {"util", false, {{0.5, 14.0 / 25, 1}, {1.5, 11.0 / 25, 1}}, "share of time"},
      {"util", true, {{0, 0}, {0, 14.0 / 25}, {1, 1}}, "share of time at or below"},
      {"delay (seconds)",
       true,
       {{0.25, 0}, {0.25, 1.0 / 3}, {0.75, 2.0 / 3}, {2, 1}},
       "share of samples at or below"},
  };
  for (const Case& c : cases) {
    ksrun::PlotOptions opt;
    opt.stats = {c.stat};
    (c.cdf ? opt.cdf : opt.hist) = true;
    Plotted p = plot(s, opt);
    ASSERT_EQ(p.code, 0) << c.stat << ": " << p.err;
    ASSERT_EQ(p.data.size(), 1u);
    ASSERT_EQ(p.data[0].size(), c.rows.size()) << c.stat;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      ASSERT_EQ(p.data[0][i].size(), c.rows[i].size());
      for (size_t j = 0; j < c.rows[i].size(); ++j) {
        EXPECT_NEAR(p.data[0][i][j], c.rows[i][j], 1e-12) << c.stat << " row " << i;
      }
    }
    EXPECT_NE(p.script.find(c.cdf ? "with steps" : "using 1:2:3 with boxes"), std::string::npos);
    EXPECT_NE(p.script.find("set ylabel '" + c.ylabel + "'"), std::string::npos) << p.script;
    EXPECT_EQ(p.script.find("set yrange [0:1]") != std::string::npos, c.cdf);
  }
}

// An event's histogram is the file's own: its bins' width, a count per
// bin, every sample in one.
TEST_F(Plot, EventHistogramsUseTheStoredBins) {
  ksrun::ResultReader r((s / "fed.db").string());
  std::vector<ksrun::StatRow> rows = r.statistics();
  const ksrun::StatRow* delay = find_row(rows, "delay (seconds)");
  ASSERT_NE(delay, nullptr);
  std::vector<ksrun::HistogramBin> stored = r.histogram(delay->id);
  ASSERT_GE(stored.size(), 2u);
  ksrun::PlotOptions opt;
  opt.stats = {"delay (seconds)"};
  opt.hist = true;
  Plotted p = plot(s, opt);
  ASSERT_EQ(p.code, 0) << p.err;
  ASSERT_EQ(p.data[0].size(), stored.size() - 1);
  double width = stored[1].lower_edge - stored[0].lower_edge, total = 0;
  for (size_t i = 0; i + 1 < stored.size(); ++i) {
    EXPECT_DOUBLE_EQ(p.data[0][i][0], stored[i].lower_edge + width / 2);
    EXPECT_EQ(p.data[0][i][1], stored[i].value);
    EXPECT_DOUBLE_EQ(p.data[0][i][2], width);
    total += p.data[0][i][1];
  }
  EXPECT_EQ(total, 3);
}

// Several statistics: a panel each, the x axis labelled under the last;
// one plot with --layout overlay; the second on the right-hand axis with
// --layout y2. What cannot go together is bad input.
TEST_F(Plot, SeveralStatisticsGoOnPanelsOneAxisOrTwo) {
  ksrun::PlotOptions opt;
  opt.stats = {"util", "delay (seconds)"};
  Plotted panels = plot(s, opt);
  ASSERT_EQ(panels.code, 0) << panels.err;
  EXPECT_NE(panels.script.find("set multiplot layout 2,1 title 'fed.db'"), std::string::npos);
  EXPECT_NE(panels.script.find("set xlabel ''\n"), std::string::npos) << panels.script;
  EXPECT_NE(panels.script.find("unset multiplot"), std::string::npos);
  EXPECT_NE(panels.script.find("set title 'Transmitter busy (1) or idle (0)'"), std::string::npos);
  EXPECT_NE(panels.script.find("set title 'delay (seconds)'"), std::string::npos);
  EXPECT_EQ(panels.script.find("axes x1y2"), std::string::npos);

  opt.layout = "overlay";
  Plotted overlay = plot(s, opt);
  ASSERT_EQ(overlay.code, 0) << overlay.err;
  EXPECT_EQ(overlay.script.find("multiplot"), std::string::npos);
  EXPECT_NE(overlay.script.find("title 'util'"), std::string::npos) << overlay.script;
  EXPECT_NE(overlay.script.find("title 'delay (seconds)'"), std::string::npos);

  opt.layout = "y2";
  Plotted y2 = plot(s, opt);
  ASSERT_EQ(y2.code, 0) << y2.err;
  EXPECT_NE(y2.script.find("set ylabel 'busy share'"), std::string::npos) << y2.script;
  EXPECT_NE(y2.script.find("set y2label 's'"), std::string::npos);
  EXPECT_NE(y2.script.find("axes x1y2 with points"), std::string::npos);
  EXPECT_NE(y2.script.find("title 'delay (seconds) (right axis)'"), std::string::npos);

  // A name two modules share: one panel, titled with the name, a curve
  // each in the key; next to another statistic's panel.
  opt.stats = {"backlog", "util"};
  opt.layout = "panels";
  Plotted shared = plot(s, opt);
  ASSERT_EQ(shared.code, 0) << shared.err;
  ASSERT_EQ(shared.data.size(), 3u);
  EXPECT_EQ(shared.data[0].back(), (std::vector<double>{kEnd, 2}));
  EXPECT_EQ(shared.data[1].back(), (std::vector<double>{kEnd, 3}));
  EXPECT_NE(shared.script.find("set title 'backlog'"), std::string::npos) << shared.script;
  EXPECT_NE(shared.script.find("title 'm1: backlog'"), std::string::npos);
  EXPECT_NE(shared.script.find("title 'm2: backlog'"), std::string::npos);
  EXPECT_NE(shared.script.find("set title 'Transmitter busy (1) or idle (0)'"), std::string::npos);

  struct Bad {
    std::vector<std::string> stats;
    std::string layout;
    bool hist, cdf;
    std::optional<double> bucket;
    std::string says;
  } bad[] = {
      {{"util"}, "y2", false, false, {}, "name two statistics"},
      {{"util", "ones"}, "y2", false, true, {}, "--layout y2: is for plots against time"},
      {{"util"}, "grid", false, false, {}, "expected panels, overlay or y2"},
      {{"util"}, "panels", true, true, {}, "choose one"},
      {{"util"}, "panels", true, false, 10, "--bucket is for plots against time"},
      {{"util"}, "panels", false, false, 1e-6, "more than 1000000 buckets"},
  };
  for (const Bad& b : bad) {
    ksrun::PlotOptions o;
    o.stats = b.stats;
    o.layout = b.layout;
    o.hist = b.hist;
    o.cdf = b.cdf;
    o.bucket = b.bucket;
    Plotted p = plot(s, o);
    EXPECT_EQ(p.code, 2) << b.says;
    EXPECT_NE(p.err.find(b.says), std::string::npos) << p.err;
  }
}

// gnuplot takes every kind of script this writes.
TEST_F(Plot, GnuplotDrawsEveryKind) {
  if (system("command -v gnuplot > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gnuplot";
  struct Case {
    const char* name;
    std::vector<std::string> stats;
    std::string layout;
    bool hist, cdf;
    std::optional<double> bucket;
  } cases[] = {
      {"panels.png", {"util", "delay (seconds)", "got (bits/sec)"}, "panels", false, false, 10},
      {"y2.svg", {"util", "delay (seconds)"}, "y2", false, false, {}},
      {"hist.png", {"util", "delay (seconds)"}, "panels", true, false, {}},
      {"cdf.png", {"util", "delay (seconds)"}, "overlay", false, true, {}},
  };
  for (const Case& c : cases) {
    ksrun::PlotOptions opt;
    opt.file = (s / "fed.db").string();
    opt.out = (s / c.name).string();
    opt.stats = c.stats;
    opt.layout = c.layout;
    opt.hist = c.hist;
    opt.cdf = c.cdf;
    opt.bucket = c.bucket;
    std::ostringstream out, err;
    EXPECT_EQ(ksrun::plot_command(opt, out, err), 0) << c.name << ": " << err.str();
    EXPECT_GT(fs::file_size(opt.out), 1000u) << c.name;
  }
}

}  // namespace
