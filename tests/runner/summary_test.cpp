// `kestrom results summary --field`: the value that stands for each
// statistic is the one its samples give, and by default a counter reads as
// its final count.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "answers/study_results.hpp"
#include "runner_fixture.hpp"

namespace {

using namespace kstest;

// The first value of each statistic's row of the summary: the word after
// its label.
std::optional<std::string> first_value(const std::string& out, const std::string& label) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The space after the label keeps a label from matching a longer word that merely starts with
    // it. Only the first matching row is read.
    if (line.rfind(label + " ", 0) != 0) continue;
    // Extraction skips the padding after the label and stops at the next blank. A row with nothing
    // after its label thus gives an empty string, while a missing row gives nullopt.
    std::istringstream rest(line.substr(label.size()));
    std::string v;
    rest >> v;
    return v;
  }
  return std::nullopt;
}

TEST(Summary, EachFieldIsTheOneItsSamplesGive) {
  Scratch s;
  fs::path db = s / "run.db";
  // Must equal the --duration passed below, since sumPerSecond and timeAverage are worked out from
  // it.
  constexpr double kEnd = 600;
  ASSERT_EQ(run_kestrom({"run", "--duration", "600", "--out", db.string()}, s.dir()).code, 0);
  ksrun::ResultReader r(db.string());
  const std::vector<ksrun::StatRow> stats = r.statistics();

  // Each statistic's fields, worked out from its samples.
  struct Worked {
    // Keyed by the very words passed to --field, so the loop below can look each one up with at().
    std::map<std::string, double> by_field;
    bool counts = true;  // 1, 2, 3, ... or 0, 1, 2, ...
  };
  std::map<std::string, Worked> worked;
  for (const ksrun::StatRow& st : stats) {
    // Without every sample the fields can't be recomputed, and an empty list would break the
    // front() and back() calls below.
    if (st.recording != "all" || st.summary.count == 0) continue;
    std::vector<std::pair<double, double>> xs;
    r.samples(st.id, [&](double t, double v) { xs.emplace_back(t, v); });
    Worked& w = worked[ksrun::stat_label(st)];
    double sum = 0, area = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
      sum += xs[i].second;
      // Each value holds until the next sample, the last one until kEnd. Samples of 1 at 100 s and
      // 2 at 300 s give 1 * 200 + 2 * 300 = 800, and a timeAverage of 800 / 500 = 1.6.
      area += xs[i].second * ((i + 1 < xs.size() ? xs[i + 1].first : kEnd) - xs[i].first);
      double start = xs[0].second;
      w.counts = w.counts && (start == 0 || start == 1) && xs[i].second == start + double(i);
    }
    double n = static_cast<double>(xs.size());
    // The time average spans first sample to end. When the first sample falls at the end that span
    // is zero, so the last value stands in for the division.
    w.by_field = {{"last", xs.back().second},
                  {"count", n},
                  {"sum", sum},
                  {"mean", sum / n},
                  {"sumPerSecond", sum / kEnd},
                  {"timeAverage",
                   xs.front().first < kEnd ? area / (kEnd - xs.front().first) : xs.back().second}};
  }
  // Keeps the loops below from passing with little or nothing to compare.
  ASSERT_GT(worked.size(), 20u);

  for (const char* field : {"last", "count", "sum", "mean", "sumPerSecond", "timeAverage"}) {
    SCOPED_TRACE(field);
    Exec sum = run_kestrom({"results", "summary", db.string(), "--field", field}, s.dir());
    ASSERT_EQ(sum.code, 0) << sum.err;
    for (const auto& [label, w] : worked) {
      std::optional<std::string> shown = first_value(sum.out, label);
      ASSERT_TRUE(shown) << label << "\n" << sum.out;
      double want = w.by_field.at(field);
      // The tolerance is relative above 1 and absolute below it: 250000 may be off by 2.5, 0.01 by
      // 0.00001.
      EXPECT_NEAR(std::stod(*shown), want, 1e-5 * std::max(1.0, std::fabs(want))) << label;
    }
  }

  // Without --field each counter, of the kernel's or a model's, reads as
  // its final count.
  Exec plain = run_kestrom({"results", "summary", db.string()}, s.dir());
  ASSERT_EQ(plain.code, 0) << plain.err;
  size_t counters = 0;
  for (const ksrun::StatRow& st : stats) {
    const std::string label = ksrun::stat_label(st);
    auto w = worked.find(label);
    // A statistic with no kind is judged by its samples: it's a counter if they rise by exactly
    // one from 0 or 1.
    bool counter =
        st.kind == "counter" || (st.kind.empty() && w != worked.end() && w->second.counts);
    if (!counter) continue;
    ++counters;
    // A counter with no worked entry is expected to read 0.
    double want = w == worked.end() ? 0 : w->second.by_field.at("last");
    std::optional<std::string> shown = first_value(plain.out, label);
    ASSERT_TRUE(shown) << label;
    EXPECT_EQ(std::stod(*shown), want) << label;
    EXPECT_NE(plain.out.find(label + " "), std::string::npos);
  }
  EXPECT_GT(counters, 15u);
  // Compared as text, so the count must be printed as a plain integer.
  EXPECT_EQ(first_value(plain.out, "Num of Attach Request Received"),
            std::optional<std::string>(std::to_string(static_cast<int>(
                worked.at("Num of Attach Request Received").by_field.at("count")))));

  Exec bad = run_kestrom({"results", "summary", db.string(), "--field", "median"}, s.dir());
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("--field median: expected mean, timeAverage, last"), std::string::npos)
      << bad.err;
}

}  // namespace
