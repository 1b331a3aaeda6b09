// A study's answers: the t tests and Holm's correction on worked values;
// compare on real studies (a real difference flagged, identical settings
// flagged no more often than the level allows); replications that differ
// and intervals that narrow as they grow; the study's long form; and the
// plot of a statistic's means against an axis.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "answers/compare.hpp"
#include "answers/estimates.hpp"
#include "answers/plot.hpp"
#include "answers/study_results.hpp"
#include "answers/study_summary.hpp"
#include "runner_fixture.hpp"

namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kIat = "attach_src: Generator.Packet Interarrival Time (secs)";

// Reference values from an independent computation: the t density
// integrated numerically, not Boost's distribution.
TEST(Answers, TTestsAgreeWithWorkedValues) {
  const std::vector<double> w1a = {19.8, 20.4, 19.6, 17.8, 18.5, 18.9, 18.3, 18.9, 19.5, 22.0};
  const std::vector<double> w1b = {28.2, 26.6, 20.1, 23.3, 25.2, 22.1, 17.7, 27.6, 20.6, 13.7,
                                   23.2, 17.5, 20.6, 18.0, 23.9, 21.6, 24.3, 20.4, 23.9, 13.3};
  const std::vector<double> pa = {10.1, 12.3, 9.8, 11.4, 10.9}, pb = {10.9, 12.8, 10.1, 12.2, 11.3};
  const struct {
    const char* name;
    bool paired;
    std::vector<double> a, b;
    double diff, half_width, p, df;
  } cases[] = {
      {"Welch, unequal sizes and variances", false, w1a, w1b, 2.22, 2.05645865012, 0.03548453083,
       24.5246349443},
      {"Welch, small samples",
       false,
       {1, 2, 3, 4},
       {2, 3, 4, 5, 6},
       1.5,
       2.26522028175,
       0.161285856289,
       6.98076923077},
      // Pairs on the same random numbers: the paired test sees what Welch's
      // cannot (p 0.42 for these data).
      {"paired", true, pa, pb, 0.56, 0.285852519099, 0.00554596531695, 4},
      {"nothing varies, equal", false, {3, 3, 3}, {3, 3, 3}, 0, 0, 1, 4},
      {"nothing varies, different", false, {3, 3, 3}, {4, 4, 4}, 1, 0, 0, 4},
      {"one shift in every pair", true, {1, 2, 3}, {2, 3, 4}, 1, 0, 0, 2},
      {"rounding is no variation", true, {0.1 + 0.2, 0.3}, {0.3, 0.3}, 0, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ksrun::Difference d =
        c.paired ? ksrun::paired_difference(c.a, c.b) : ksrun::welch_difference(c.a, c.b);
    EXPECT_EQ(d.paired, c.paired);
    EXPECT_NEAR(d.diff, c.diff, 1e-12);
    EXPECT_NEAR(d.half_width, c.half_width, 1e-7);
    EXPECT_NEAR(d.p, c.p, 1e-7);
    if (d.half_width > 0) {
      EXPECT_NEAR(d.df, c.df, 1e-7);
    }
    EXPECT_EQ(d.exact, c.half_width == 0);
  }
  EXPECT_TRUE(std::isnan(ksrun::welch_difference({1}, {1, 2}).p));  // no variance of one value
  EXPECT_TRUE(std::isnan(ksrun::paired_difference({1}, {2}).p));
}

TEST(Answers, HolmStepsDownUntilTheFirstThatFails) {
  const struct {
    std::vector<double> p;
    std::vector<bool> significant;
  } cases[] = {
      // 0.005 <= .05/4, 0.01 <= .05/3; 0.03 > .05/2 stops, and 0.04 with it.
      {{0.01, 0.04, 0.03, 0.005}, {true, false, false, true}},
      // Holm takes 0.02 at .05/2, where Bonferroni's .05/3 would not.
      {{0.012, 0.02, 0.3}, {true, true, false}},
      // Each under .05 alone, but not corrected for two.
      {{0.04, 0.045}, {false, false}},
      {{0.001, 0.04, 0.011}, {true, true, true}},
      // Untested statistics (NaN) do not count.
      {{kNaN, 0.03, 0.02}, {false, true, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(ksrun::holm_significant(c.p, 0.05), c.significant);
}

// The default network with a [study] table, run into `db`.
void run_study(const kstest::Scratch& s, const std::string& name, const std::string& study,
               const std::string& duration) {
  fs::path sc = s / (name + ".toml");
  kstest::write_file(sc, kstest::default_scenario() + "\n" + study);
  kstest::Exec r = kstest::run_kestrom(
      {"run", sc.string(), "--duration", duration, "--out", (s / (name + ".db")).string()},
      s.dir());
  ASSERT_EQ(r.code, 0) << r.err;
}

std::vector<ksrun::RunResult> runs_of(const fs::path& db) {
  ksrun::ResultReader r(db.string());
  return ksrun::read_runs(r);
}

// The row of a statistic in compare's table.
std::string row_of(const std::string& out, const std::string& label) {
  size_t at = out.find("\n" + label + " ");
  if (at == std::string::npos) return "";
  return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

// Twice the attach interarrival time asked for: compare finds it, with an
// interval around the true difference, on common random numbers (paired)
// and on streams of their own (Welch).
TEST(Answers, CompareFlagsARealDifference) {
  kstest::Scratch s;
  for (const char* crn : {"true", "false"}) {
    SCOPED_TRACE(std::string("common random numbers ") + crn);
    run_study(s, "iat",
              std::string("[study]\nrepetitions = 5\ncommon_random_numbers = ") + crn +
                  R"toml(
[[study.axis]]
name = "iat"
set = "attach_src.Packet Interarrival Time"
value = "exponential (${iat})"
values = [1, 2]
)toml",
              "300");
    fs::path db = s / "iat.db";
    kstest::Exec c =
        kstest::run_kestrom({"compare", db.string(), "--a", "iat=1", "--b", "iat=2.0"}, s.dir());
    ASSERT_EQ(c.code, 0) << c.err;
    EXPECT_NE(c.out.find(std::string(crn) == "true" ? "paired t test" : "Welch's t test"),
              std::string::npos)
        << c.out;
    std::istringstream row(row_of(c.out, kIat).substr(kIat.size()));
    double n = 0, mean_a = 0, mean_b = 0, diff = 0, hw = 0;
    std::string p, mark;
    row >> n >> mean_a >> mean_b >> diff >> hw >> p >> mark;
    EXPECT_EQ(n, 5) << c.out;
    EXPECT_EQ(mark, "*") << c.out;
    EXPECT_GT(hw, 0);
    EXPECT_NEAR(diff, mean_b - mean_a, 1e-4 * std::fabs(diff));
    // The true difference, 1 s, well inside four half-widths.
    EXPECT_LT(std::fabs(diff - 1), 4 * hw) << c.out;
  }
}

// Identical settings on independent streams: per comparison, Holm keeps
// the chance of any mark at 5%, so 20 comparisons mark at most 4 with a
// probability of 98%, mostly more (4 is the 0.984 quantile of a binomial of
// 20 at 5%). Without the correction nearly every comparison of some 40
// statistics would mark one. The p-values themselves are uniform: about
// 5% fall under 0.05, and their mean is near 1/2 (a variance too small or
// too large pushes it towards 0 or 1).
TEST(Answers, IdenticalSettingsAreFlaggedNoMoreThanTheLevelAllows) {
  kstest::Scratch s;
  run_study(s, "seeds", R"toml(
[study]
repetitions = 5
[[study.axis]]
name = "seed"
set = "simulation.seed"
from = 1
to = 40
step = 1
)toml",
            "60");
  std::vector<ksrun::RunResult> runs = runs_of(s / "seeds.db");
  ASSERT_EQ(runs.size(), 200u);
  int flagged = 0;
  size_t tested = 0, under = 0;
  double sum_p = 0;
  for (int k = 0; k < 20; ++k) {
    std::vector<ksrun::RunResult> a, b;
    for (const ksrun::RunResult& r : runs) {
      if (ksrun::same_value(*r.axis("seed"), std::to_string(2 * k + 1))) a.push_back(r);
      if (ksrun::same_value(*r.axis("seed"), std::to_string(2 * k + 2))) b.push_back(r);
    }
    ASSERT_EQ(a.size(), 5u);
    ASSERT_EQ(b.size(), 5u);
    ksrun::Comparison c = ksrun::compare_runs(a, b, 0.05);
    EXPECT_FALSE(c.paired);  // seeds differ: no common random numbers
    EXPECT_GT(c.tested, 20u);
    bool any = false;
    for (const ksrun::StatComparison& st : c.stats) {
      if (st.d.exact || std::isnan(st.d.p)) continue;
      any = any || st.significant;
      ++tested;
      under += st.d.p < 0.05 ? 1 : 0;
      sum_p += st.d.p;
    }
    flagged += any ? 1 : 0;
  }
  EXPECT_LE(flagged, 4);
  std::cout << "identical settings: " << flagged << " of 20 comparisons marked; " << under << " of "
            << tested << " p-values under 0.05, mean p " << sum_p / static_cast<double>(tested)
            << "\n";
  double share = static_cast<double>(under) / static_cast<double>(tested);
  double mean_p = sum_p / static_cast<double>(tested);
  EXPECT_LT(share, 0.15) << tested << " p-values";
  EXPECT_GT(mean_p, 0.35);
  EXPECT_LT(mean_p, 0.65);
}

// Replications draw streams of their own: their outcomes differ. The
// interval of 40 replications is about a quarter of that of 5 (t 2.02/√40
// against 2.78/√5, times the spread each estimates); an interval that did
// not divide by √n, or replications that shared their draws, would not be.
TEST(Answers, ReplicationsDifferAndTheirIntervalsNarrow) {
  kstest::Scratch s;
  run_study(s, "five", R"toml(
[study]
repetitions = 5
[[study.axis]]
name = "seed"
set = "simulation.seed"
values = [11, 12, 13, 14, 15, 16, 17, 18]
)toml",
            "60");
  run_study(s, "forty", "[study]\nrepetitions = 40\n", "60");
  std::vector<ksrun::RunResult> forty = runs_of(s / "forty.db");
  ASSERT_EQ(forty.size(), 40u);
  std::set<double> outcomes;
  std::set<std::string> fingerprints;
  for (const ksrun::RunResult& r : forty) {
    ASSERT_TRUE(r.value(kIat).has_value()) << r.name;
    outcomes.insert(*r.value(kIat));
    fingerprints.insert(kstest::run_field(s / "forty.db", "fingerprint", std::to_string(r.id)));
  }
  EXPECT_EQ(outcomes.size(), 40u);
  EXPECT_EQ(fingerprints.size(), 40u);
  // A study without axes is one point: the replications alone.
  std::vector<ksrun::PointSummary> one = ksrun::summarise_points(forty);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].point, ksrun::kNoAxes);
  ksrun::MeanInterval narrow;
  for (const auto& [label, m] : one[0].stats) {
    if (label == kIat) narrow = m;
  }

  std::vector<ksrun::PointSummary> points = ksrun::summarise_points(runs_of(s / "five.db"));
  ASSERT_EQ(points.size(), 8u);
  double wide = 0;
  for (const ksrun::PointSummary& p : points) {
    EXPECT_EQ(p.runs, 5u);
    for (const auto& [label, m] : p.stats) {
      if (label != kIat) continue;
      EXPECT_EQ(m.n, 5u);
      wide += m.half_width / 8;
    }
  }
  EXPECT_EQ(narrow.n, 40u);
  EXPECT_LT(narrow.half_width, 0.5 * wide);
  EXPECT_GT(narrow.half_width, 0.1 * wide);
  // The default network asks for exponential (2).
  EXPECT_LT(std::fabs(narrow.mean - 2), 4 * narrow.half_width);
}

// A result file of a small study, written directly: two runs at each of
// two points of `x` for each `lib`, one statistic each, and a run that
// failed.
struct FedRun {
  std::string x, lib, mean;
  int repetition;
  double value;
  int exit_code = 0;
};

void write_study(const fs::path& db, const std::vector<FedRun>& runs) {
  bool first = true;
  for (const FedRun& f : runs) {
    ksrun::RunInfo info;
    info.run_name = "fed-x=" + f.x + "-lib=" + f.lib + "-r" + std::to_string(f.repetition);
    info.scenario = "fed";
    info.seed = 1;
    info.duration = 10;
    info.started_at = "now";
    info.itervars = {{"x", f.x}, {"lib", f.lib}, {"mean", f.mean}};
    info.repetition = f.repetition;
    info.replication = static_cast<uint64_t>(f.repetition);
    ksrun::ResultWriter w(db.string(), info,
                          first ? ksrun::OpenMode::kReplace : ksrun::OpenMode::kAppend);
    first = false;
    kestrom::StatSink* sink = w.sink();
    sink->registered({0, "delay (seconds)", true, "", {kestrom::Recording::kNone, 0}, {}});
    sink->registered({1, "queue", false, "q,1", {kestrom::Recording::kNone, 0}, {}});
    std::vector<kestrom::StatView> views(2);
    views[0].summary.count = 10;
    views[0].summary.mean = f.value;
    views[0].summary.last = 2 * f.value;
    views[1].summary.count = 0;  // no samples
    w.finish_statistics(views);
    ksrun::RunEnd e;
    e.sim_time = 10;
    e.outcome = f.exit_code == 0 ? "success" : "model error";
    e.exit_code = f.exit_code;
    w.end(e);
    w.settle(true);
  }
}

const std::vector<FedRun>& fed_runs() {
  static const std::vector<FedRun> runs = {
      {"1", "a", "7", 0, 1.0},       {"1", "a", "7", 1, 3.0},
      {"4", "a", "7", 0, 4.0},       {"4", "a", "7", 1, 8.0},
      {"1", "b", "7", 0, 2.0},       {"1", "b", "7", 1, 2.0},
      {"4", "b", "7", 0, 5.0},       {"4", "b", "7", 1, 6.0},
      {"4", "b", "7", 2, 1000.0, 3},  // failed: in the export, in no mean
  };
  return runs;
}

TEST(Answers, TheLongFormHasARowPerRunAndStatistic) {
  kstest::Scratch s;
  fs::path db = s / "fed.db", csv = s / "long.csv";
  write_study(db, fed_runs());
  kstest::Exec e = kstest::run_kestrom({"export", db.string(), "--study", csv.string()}, s.dir());
  ASSERT_EQ(e.code, 0) << e.err;
  std::istringstream in(kstest::read_file(csv));
  std::string header;
  std::getline(in, header);
  // The axes as columns; "mean" as an axis would clash with the statistic's.
  EXPECT_EQ(header,
            "runId,runName,outcome,exitCode,seed,repetition,lib,axis_mean,x,module,statistic,"
            "count,mean,stddev,min,max,timeAverage,sumPerSecond,last");
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 2 * fed_runs().size());
  EXPECT_EQ(rows[2], "2,fed-x=1-lib=a-r1,success,0,1,1,a,7,1,,delay (seconds),10,3,0,0,0,0,0,6");
  EXPECT_EQ(rows[3], "2,fed-x=1-lib=a-r1,success,0,1,1,a,7,1,\"q,1\",queue,0,,,,,,,");
  EXPECT_EQ(rows[16].substr(0, 36), "9,fed-x=4-lib=b-r2,model error,3,1,2");

  // pandas reads it, with the axes as their own typed columns.
  std::string script =
      "import pandas as pd\n"
      "d = pd.read_csv('" +
      csv.string() +
      "')\n"
      "d = d[(d.exitCode == 0) & (d.statistic == 'delay (seconds)')]\n"
      "g = d.groupby(['x', 'lib'])['mean'].mean()\n"
      "print(d['x'].dtype, g[(4, 'a')], g[(4, 'b')], g[(1, 'b')], len(d))\n";
  kstest::Exec py = kstest::run_command({KS_PYTHON, "-c", script}, s.dir());
  ASSERT_EQ(py.code, 0) << py.err;
  EXPECT_EQ(py.out, "int64 6.0 5.5 2.0 8\n");
}

// What compare and plot make of the small study.
TEST(Answers, CompareAndPlotReadTheStudysPoints) {
  kstest::Scratch s;
  fs::path db = s / "fed.db";
  write_study(db, fed_runs());
  kstest::Exec c = kstest::run_kestrom(
      {"compare", db.string(), "--a", "x=1,lib=a", "--b", "x=4, lib=a"}, s.dir());
  ASSERT_EQ(c.code, 0) << c.err;
  // Replications 0 and 1 on both sides, one seed: pairs (2 - 0 and 5 - 1 ...)
  EXPECT_NE(c.out.find("paired t test"), std::string::npos) << c.out;
  EXPECT_NE(row_of(c.out, "delay (seconds)").find("      2            2            6            4"),
            std::string::npos)
      << c.out;
  kstest::Exec last = kstest::run_kestrom(
      {"compare", db.string(), "--a", "x=4,lib=a", "--b", "x=4,lib=b", "--field", "last"}, s.dir());
  ASSERT_EQ(last.code, 0) << last.err;
  // The failed run is left out: 2 runs of 5.5, not 3 of 337.
  EXPECT_NE(last.out.find("left out of B: 1 runs that failed"), std::string::npos) << last.out;
  EXPECT_NE(row_of(last.out, "delay (seconds)").find("12           11           -1"),
            std::string::npos)
      << last.out;

  const struct {
    std::vector<std::string> args;
    std::string says;
  } bad[] = {
      {{"compare", db.string()}, "give the two groups to compare"},
      {{"compare", db.string(), "--a", "x=1", "--b", "x=4"}, "holds runs of 2 points"},
      {{"compare", db.string(), "--a", "y=1", "--b", "x=4"},
       "has no axis \"y\"; its axes: lib, mean, x"},
      {{"compare", db.string(), "--a", "lb=a", "--b", "x=4"},
       "has no axis \"lb\"; its axes: lib, mean, x; did you mean \"lib\"?"},
      {{"plot", db.string(), "--stat", "delay (seconds)", "--x", "maen", "-o",
        (s / "p.svg").string()},
       "--x maen: " + db.string() +
           " has no axis \"maen\"; its axes: lib, mean, x; did you "
           "mean \"mean\"?"},
      {{"compare", db.string(), "--a", "x=9,lib=a", "--b", "x=4,lib=a"}, "no run that succeeded"},
      {{"compare", db.string(), "--a", "x", "--b", "x=4"}, "expected AXIS=VALUE"},
      {{"compare", db.string(), "--a", "x=1,lib=a", "--b", "x=4,lib=a", "--field", "median"},
       "--field median: expected mean"},
      {{"compare", (s / "none.db").string(), "--a", "x=1", "--b", "x=4"}, "no such result file"},
  };
  for (const auto& b : bad) {
    kstest::Exec r = kstest::run_kestrom(b.args, s.dir());
    EXPECT_EQ(r.code, 2) << b.args[2];
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
  }

  // The summary leaves the failed run out of its point too.
  kstest::Exec sum = kstest::run_kestrom({"results", "summary", db.string()}, s.dir());
  ASSERT_EQ(sum.code, 0) << sum.err;
  EXPECT_NE(sum.out.find("left out: 1 of 9 runs, which failed"), std::string::npos) << sum.out;
  size_t point = sum.out.find("\nlib=b, mean=7, x=4\n");
  ASSERT_NE(point, std::string::npos) << sum.out;
  EXPECT_NE(sum.out.find("delay (seconds)     2           5.5", point), std::string::npos)
      << sum.out;

  // Plot: the mean of each point against x, a line per lib, error bars.
  ksrun::PlotOptions opt;
  opt.file = db.string();
  opt.stats = {"delay (seconds)"};
  opt.x = "x";
  opt.out = (s / "p.png").string();
  opt.keep = (s / "keep").string();
  opt.gnuplot = "true";  // stands in for gnuplot
  std::ostringstream out, err;
  ASSERT_EQ(ksrun::plot_command(opt, out, err), 0) << err.str();
  std::string script = kstest::read_file(s / "keep" / "plot.gp");
  EXPECT_NE(script.find("series0.dat' using 1:2:3 with yerrorlines"), std::string::npos) << script;
  EXPECT_NE(script.find("title 'lib=a'"), std::string::npos) << script;
  EXPECT_NE(script.find("title 'lib=b'"), std::string::npos) << script;
  EXPECT_NE(script.find("set xtics (1, 4)"), std::string::npos) << script;
  // x, mean, half-width (t(1) = 12.706 times sd/√2), n.
  auto rows = [&](const char* name) {
    std::istringstream in(kstest::read_file(s / "keep" / name));
    std::vector<std::vector<double>> out;
    std::string line;
    std::getline(in, line);  // what the columns are
    for (double x, m, h, n; in >> x >> m >> h >> n;) out.push_back({x, m, h, n});
    return out;
  };
  const double t1 = 12.706204736174707;
  std::vector<std::vector<double>> a = rows("series0.dat"), b = rows("series1.dat");
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(a[0][0], 1);
  EXPECT_EQ(a[0][1], 2);
  EXPECT_NEAR(a[0][2], t1 * 1, 1e-9);  // 1 and 3: sd √2, over √2
  EXPECT_EQ(a[1][1], 6);
  EXPECT_NEAR(a[1][2], t1 * 2, 1e-9);
  EXPECT_EQ(b[0][2], 0);    // 2 and 2: no spread
  EXPECT_EQ(b[1][1], 5.5);  // the failed run left out
  EXPECT_EQ(b[1][3], 2);

  const struct {
    std::string x, by, where;
    bool hist;
    std::string says;
  } refused[] = {
      {"y", "", "", false, "--x y: "},
      {"lib", "", "", false, "its value \"a\" is not a number"},
      {"x", "x", "", false, "the same axis as --x"},
      {"x", "", "lib=c", false, "no run that succeeded"},
      {"x", "", "", true, "it takes no --hist"},
  };
  for (const auto& r : refused) {
    ksrun::PlotOptions o = opt;
    o.x = r.x;
    o.by = r.by;
    o.where = r.where;
    o.hist = r.hist;
    std::ostringstream o_out, o_err;
    EXPECT_EQ(ksrun::plot_command(o, o_out, o_err), 2) << r.says;
    EXPECT_NE(o_err.str().find(r.says), std::string::npos) << o_err.str();
  }
}

}  // namespace

namespace {

// The shipped attach-load study is the default network with a [study]
// table: the network part stays the default's, so that its answers are
// about the network the rest of the docs describe.
TEST(Answers, TheAttachLoadExampleIsTheDefaultNetworkSwept) {
  kstest::Scratch s;
  std::string example = kstest::read_file(kstest::source_path("scenarios/gprs/attach-load.toml"));
  std::string plain = kstest::read_file(kstest::source_path("scenarios/gprs/default.toml"));
  auto network = [](std::string text) {
    // Each pins the fingerprints of its own runs.
    size_t pin = text.find("\nfingerprint = ");
    if (pin != std::string::npos) text.erase(pin, text.find('\n', pin + 1) - pin);
    size_t from = text.find("\nlibrary = ");
    size_t study = text.find("\n[study]");
    size_t to = study == std::string::npos ? study : text.rfind("\n# ----", study);
    return text.substr(from, to == std::string::npos ? to : to - from);
  };
  EXPECT_EQ(network(example), network(plain));
  kstest::Exec list = kstest::run_kestrom(
      {"run", kstest::source_path("scenarios/gprs/attach-load.toml"), "--list"}, s.dir());
  ASSERT_EQ(list.code, 0) << list.err;
  std::set<std::string> values;
  int runs = 0;
  for (size_t p = 0; (p = list.out.find("attach-load-iat=", p)) != std::string::npos; ++p) {
    ++runs;
    values.insert(list.out.substr(p, list.out.find("-r", p + 16) - p));
  }
  EXPECT_GE(values.size(), 6u) << list.out;
  EXPECT_EQ(runs, 5 * static_cast<int>(values.size())) << list.out;
}

}  // namespace
