// The warm-up: a run's summaries are those of its samples after it, as
// anyone can work them out from an export, and a counter counts again from
// it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runner_fixture.hpp"

namespace {

using namespace kstest;

constexpr double kWarmup = 600;  // "10 min"
constexpr double kEnd = 3600;    // the default run's hour

struct Exported {
  std::map<std::string, double> summary;  // field, value
  std::vector<std::pair<double, double>> samples;
  // The -1 means no bucket row has been read, which is how the test tells a bucketed statistic
  // from one exported sample by sample.
  double bucket_count = 0, first_bucket = -1;
};

// One CSV line, quoted fields and all.
std::vector<std::string> csv_fields(const std::string& line) {
  // Starting with one empty field keeps back() valid from the first character on, so an empty line
  // yields one empty field and "a,,b" yields three.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // A doubled quote inside a quoted field stands for one literal quote. This has to be tested
    // before the plain quote below, which would toggle twice and lose both characters.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      out.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// statistics.csv of `kestrom export --csv`, by statistic (global ones only).
std::map<std::string, Exported> read_export(const fs::path& csv) {
  std::map<std::string, Exported> out;
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f = csv_fields(line);
    // Columns as used here: f[1] the statistic, f[2] the kind of row, f[3] a time, f[4] a field
    // name and f[5] the value. Rows with a non-empty f[0] are not global and are skipped.
    if (f.size() != 6 || !f[0].empty()) continue;
    Exported& e = out[f[1]];
    if (f[2] == "summary") e.summary[f[4]] = std::stod(f[5]);
    if (f[2] == "sample") e.samples.emplace_back(std::stod(f[3]), std::stod(f[5]));
    if (f[2] == "bucket" && f[4] == "count") {
      e.bucket_count += std::stod(f[5]);
      if (e.first_bucket < 0) e.first_bucket = std::stod(f[3]);
    }
  }
  return out;
}

// The tolerance is relative for large values and absolute for small ones: 5e-6 for 5000, but 1e-9
// for anything within 1 of zero.
void expect_near(double want, double got, const std::string& what) {
  EXPECT_NEAR(want, got, 1e-9 * std::max(1.0, std::fabs(want))) << what;
}

TEST(Warmup, SummariesAreThoseOfTheSamplesAfterIt) {
  Scratch s;
  fs::path warm = s / "warm.db", cold = s / "cold.db";
  Exec r = run_kestrom({"run", "--warmup", "10 min", "--out", warm.string()}, s.dir());
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(run_kestrom({"run", "--out", cold.string()}, s.dir()).code, 0);
  ASSERT_EQ(run_kestrom({"export", warm.string(), "--csv", (s / "warm").string()}, s.dir()).code,
            0);
  std::map<std::string, Exported> w = read_export(s / "warm" / "statistics.csv");

  size_t checked = 0;
  for (const auto& [name, e] : w) {
    // With no samples after the warm-up there is no minimum, mean or last value to recompute.
    if (e.summary.count("count") == 0 || e.summary.at("count") == 0) continue;
    const auto& xs = e.samples;
    // Buckets stand in for the single samples, so only their start and total count can be checked.
    // These statistics don't add to checked.
    if (e.first_bucket >= 0) {
      EXPECT_GE(e.first_bucket, kWarmup) << name << ": a bucket of the warm-up";
      EXPECT_EQ(e.bucket_count, e.summary.at("count")) << name;
      continue;
    }
    ASSERT_FALSE(xs.empty()) << name << ": a statistic that keeps every sample";
    double sum = 0, lo = xs[0].second, hi = xs[0].second, area = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
      EXPECT_GE(xs[i].first, kWarmup) << name << ": a sample from the warm-up";
      sum += xs[i].second;
      lo = std::min(lo, xs[i].second);
      hi = std::max(hi, xs[i].second);
      // Each value holds until the next sample, and the last one until the end of the run. With 2
      // at 600 s and 4 at 1600 s the area is 2 * 1000 + 4 * 2000 = 10000.
      double until = i + 1 < xs.size() ? xs[i + 1].first : kEnd;
      area += xs[i].second * (until - xs[i].first);
    }
    double n = static_cast<double>(xs.size());
    const auto& m = e.summary;
    expect_near(n, m.at("count"), name + " count");
    expect_near(sum, m.at("sum"), name + " sum");
    expect_near(lo, m.at("min"), name + " min");
    expect_near(hi, m.at("max"), name + " max");
    expect_near(sum / n, m.at("mean"), name + " mean");
    expect_near(xs.back().second, m.at("last"), name + " last");
    // The rate divides by the whole 3000 s after the warm-up, whereas the time average below
    // starts at the first sample.
    expect_near(sum / (kEnd - kWarmup), m.at("sumPerSecond"), name + " sum per second");
    // A first sample at the very end leaves a span of zero to divide by.
    if (xs.front().first < kEnd) {
      expect_near(area / (kEnd - xs.front().first), m.at("timeAverage"), name + " time average");
    }
    ++checked;
  }
  // Guards against an empty or nearly empty export, with which the loop would pass without
  // comparing anything.
  EXPECT_GT(checked, 20u);

  // A counter's samples are its change since the warm-up: the count at the
  // end less the count when it ended.
  ksrun::ResultReader c(cold.string());
  const std::vector<ksrun::StatRow> cold_stats = c.statistics();
  for (const char* name : {"Num of Attach Request Received", "Num of Attach Accept Sent"}) {
    const ksrun::StatRow* st = find_row(cold_stats, name);
    ASSERT_NE(st, nullptr) << name;
    double before = 0;
    // Samples come in time order here, so the last assignment leaves the count at the end of the
    // warm-up. One at exactly 600 s belongs to the part after it.
    c.samples(st->id, [&](double t, double v) {
      if (t < kWarmup) before = v;
    });
    ASSERT_GT(before, 0) << name << " counted nothing in the warm-up";
    // If the cold run had counted 7 by 600 s and ended at 50, the warm run's samples would start
    // at 1 and end at 43.
    EXPECT_EQ(w.at(name).samples.front().second, 1) << name;
    EXPECT_EQ(w.at(name).summary.at("last"), st->summary.last - before) << name;
  }
  // Not a counter: its values are as they were.
  const auto& tlli = w.at("TLLI in Attach Reject").samples;
  // Were the last warm-up value subtracted here too, a 4 following a 9 would read as -5 and fall
  // outside the set below.
  ASSERT_FALSE(tlli.empty());
  for (const auto& [t, v] : tlli) EXPECT_TRUE(v == 4 || v == 9 || v == 13) << v;

  // The histograms hold the samples after it, and the file says when it ended.
  ksrun::ResultReader reader(warm.string());
  for (const ksrun::StatRow& st : reader.statistics()) {
    if (!st.histogram) continue;
    double binned = 0;
    for (const ksrun::HistogramBin& b : reader.histogram(st.id)) binned += b.value;
    EXPECT_EQ(binned, static_cast<double>(st.summary.count)) << st.name;
  }
  bool recorded = false;
  // The attribute is text in seconds, so "10 min" is looked for as "600".
  for (const auto& [k, v] : reader.run_attrs()) recorded |= k == "warmup" && v == "600";
  EXPECT_TRUE(recorded) << "no runAttr warmup = 600";

  // compare says when two sides leave out different starts.
  Exec cmp = run_kestrom({"compare", warm.string(), cold.string()}, s.dir());
  EXPECT_EQ(cmp.code, 0) << cmp.err;
  EXPECT_NE(cmp.out.find("warm-up: A 600 s, B 0 s: the sides leave out different starts"),
            std::string::npos)
      << cmp.out;
}

TEST(Warmup, NotShorterThanTheRunIsBadInput) {
  Scratch s;
  // 2 h is 7200 s against a run of 3600 s. The expected line number is computed from the edited
  // text, so it follows changes to the default scenario.
  std::string sc = replaced(default_scenario(), "seed = 1\n", "seed = 1\nwarmup = \"2 h\"\n");
  write_file(s / "long.toml", sc);
  Exec r =
      run_kestrom({"run", (s / "long.toml").string(), "--out", (s / "x.db").string()}, s.dir());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("long.toml:" + std::to_string(line_of(sc, "warmup")) +
                       ": warmup 7200 s is not shorter than the run's duration 3600 s"),
            std::string::npos)
      << r.err;
  // An unreadable time on the command line gives the same exit code, but the message names the
  // option instead of a file and line.
  r = run_kestrom({"run", "--warmup", "soon", "--out", (s / "x.db").string()}, s.dir());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--warmup soon: expected a time"), std::string::npos) << r.err;
}

}  // namespace
