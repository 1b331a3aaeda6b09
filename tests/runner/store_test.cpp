// The result store: what goes in comes out the same through every reader,
// a file holds many runs, a killed run and a full disk leave a file that
// opens, other layouts are named, and the same seed gives the same file.
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <zstd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <thread>

#include "runner_fixture.hpp"

namespace {

using namespace kstest;
using kestrom::Sample;

// A CSV line split into fields, quotes undone.
std::vector<std::string> csv_split(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        out.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        out.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) rows.push_back(csv_split(line));
  return rows;
}

// What a reader makes of one vector: enough to show it read every sample
// and each the same, bit for bit.
struct Seen {
  int64_t count = 0;
  double sum = 0;  // of the values, in order
  double first = std::numeric_limits<double>::quiet_NaN();
  double last = std::numeric_limits<double>::quiet_NaN();
  void add(double t, double v) {
    if (count == 0) first = t;
    last = t;
    sum += v;
    ++count;
  }
  bool operator==(const Seen& o) const {
    return count == o.count && sum == o.sum && first == o.first && last == o.last;
  }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  std::ostringstream o;
  o.precision(17);
  o << s.count << " samples, sum " << s.sum << ", from " << s.first << " to " << s.last;
  return os << o.str();
}

using SeenBy = std::map<std::string, Seen>;  // by "module|name"

SeenBy seen_by_reader(const ksrun::ResultReader& r) {
  SeenBy out;
  for (const ksrun::StatRow& s : r.statistics()) {
    if (s.recording != "all" || s.summary.count == 0) continue;
    Seen& seen = out[s.module + "|" + s.name];
    r.samples(s.id, [&](double t, double v) { seen.add(t, v); });
  }
  return out;
}

// The csv export: module, statistic, kind, time, field, value.
SeenBy seen_in_csv(const std::string& text) {
  SeenBy out;
  for (const auto& f : csv_rows(text)) {
    if (f.size() == 6 && f[2] == "sample") {
      out[f[0] + "|" + f[1]].add(std::stod(f[3]), std::stod(f[5]));
    }
  }
  return out;
}

// The long form: one "vector" row per vector, vectime and vecvalue lists.
SeenBy seen_in_long_form(const std::string& text) {
  SeenBy out;
  std::vector<std::vector<std::string>> rows = csv_rows(text);
  EXPECT_FALSE(rows.empty());
  if (rows.empty()) return out;
  std::map<std::string, size_t> col;
  for (size_t i = 0; i < rows[0].size(); ++i) col[rows[0][i]] = i;
  for (size_t k = 1; k < rows.size(); ++k) {
    const auto& f = rows[k];
    if (f.size() != rows[0].size() || f[col["type"]] != "vector") continue;
    if (f[col["vectime"]].empty()) continue;  // a vector that got no sample
    std::istringstream ts(f[col["vectime"]]), vs(f[col["vecvalue"]]);
    Seen& seen = out[f[col["module"]] + "|" + f[col["name"]]];
    for (std::string t, v; ts >> t && vs >> v;) seen.add(std::stod(t), std::stod(v));
  }
  return out;
}

// kestrom-results FILE: runId, module, name, count, sum, first, last.
SeenBy seen_by_python(const std::string& text) {
  SeenBy out;
  std::vector<std::vector<std::string>> rows = csv_rows(text);
  for (size_t k = 1; k < rows.size(); ++k) {
    const auto& f = rows[k];
    if (f.size() != 7) continue;
    Seen& s = out[f[1] + "|" + f[2]];
    s.count = std::stoll(f[3]);
    s.sum = std::stod(f[4]);
    s.first = std::stod(f[5]);
    s.last = std::stod(f[6]);
  }
  return out;
}

Exec run_python_reader(const fs::path& db, const fs::path& dir) {
  return run_command(kstest::python_reader_command(db.string()), dir);
}

// Why the Python reader cannot run here, or empty.
std::string python_missing(const fs::path& dir) {
  Exec e = run_command({KS_PYTHON, "-c", "import pandas, zstandard"}, dir);
  return e.code == 0 ? "" : std::string(KS_PYTHON) + " lacks pandas or zstandard: " + e.err;
}

TEST(Store, EveryReaderGivesTheSameNumbers) {
  Scratch s;
  fs::path db = s / "run.db";
  Exec r = run_kestrom({"run", "--duration", "1200", "--out", db.string()}, s.dir());
  ASSERT_EQ(r.code, 0) << r.err;

  ksrun::ResultReader rr(db.string());
  SeenBy reader = seen_by_reader(rr);
  ASSERT_GT(reader.size(), 20u);
  // The vectors hold what the kernel counted and summed, in its order.
  for (const ksrun::StatRow& st : rr.statistics()) {
    if (st.recording != "all" || st.summary.count == 0) continue;
    const Seen& seen = reader[st.module + "|" + st.name];
    EXPECT_EQ(seen.count, static_cast<int64_t>(st.summary.count)) << st.name;
    EXPECT_EQ(seen.sum, st.summary.sum) << st.name;
  }

  Exec csv = run_kestrom({"results", "export", db.string(), "--format", "csv"}, s.dir());
  ASSERT_EQ(csv.code, 0) << csv.err;
  Exec lf = run_kestrom({"results", "export", db.string(), "--format", "long"}, s.dir());
  ASSERT_EQ(lf.code, 0) << lf.err;
  struct Other {
    const char* reader;
    SeenBy seen;
  };
  std::vector<Other> others = {{"csv export", seen_in_csv(csv.out)},
                               {"long form", seen_in_long_form(lf.out)}};
  std::string missing = python_missing(s.dir());
  if (missing.empty()) {
    Exec py = run_python_reader(db, s.dir());
    ASSERT_EQ(py.code, 0) << py.err;
    others.push_back({"python reader", seen_by_python(py.out)});
  }
  for (const Other& o : others) {
    SCOPED_TRACE(o.reader);
    EXPECT_EQ(o.seen.size(), reader.size());
    for (const auto& [name, seen] : reader) {
      auto it = o.seen.find(name);
      ASSERT_NE(it, o.seen.end()) << name;
      EXPECT_EQ(it->second, seen) << name << ": " << it->second << " against " << seen;
    }
  }

  // The summary prints the counts the file holds.
  Exec sum = run_kestrom({"results", "summary", db.string()}, s.dir());
  ASSERT_EQ(sum.code, 0) << sum.err;
  std::vector<ksrun::StatRow> rows = rr.statistics();
  const ksrun::StatRow* fast =
      find_row(rows, "Sink.Fast Receiver Packet End-to-End Delay (seconds)");
  ASSERT_NE(fast, nullptr);
  std::istringstream lines(sum.out);
  std::string shown;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(fast->name + " ", 0) == 0) shown = line;
  }
  EXPECT_NE(shown.find(" " + std::to_string(fast->summary.count) + " "), std::string::npos)
      << sum.out;
  EXPECT_GT(fast->stddev, 0);
  // Histograms: every sample in one bin, bins of one width, at most 200.
  std::vector<ksrun::HistogramBin> bins = rr.histogram(fast->id);
  ASSERT_GE(bins.size(), 3u);
  EXPECT_LE(bins.size(), 201u);
  double total = 0;
  for (size_t i = 0; i + 1 < bins.size(); ++i) {
    total += bins[i].value;
    EXPECT_DOUBLE_EQ(bins[i + 1].lower_edge - bins[i].lower_edge,
                     bins[1].lower_edge - bins[0].lower_edge);
  }
  EXPECT_EQ(total, static_cast<double>(fast->summary.count));
  EXPECT_LE(bins.front().lower_edge, fast->summary.min);
  EXPECT_GT(bins.back().lower_edge, fast->summary.max);
  if (!missing.empty()) GTEST_SKIP() << "the Python reader was not run: " << missing;
}

// The run's facts and each statistic's last value as scalars.
TEST(Store, ScalarsHoldTheEndOfTheRun) {
  Scratch s;
  fs::path db = s / "run.db";
  Exec r = run_kestrom({"run", "--duration", "300", "--out", db.string()}, s.dir());
  ASSERT_EQ(r.code, 0) << r.err;
  ksrun::ResultReader rr(db.string());
  std::map<std::string, ksrun::ScalarRow> by;
  for (const ksrun::ScalarRow& sc : rr.scalars()) by[sc.module + "|" + sc.name] = sc;
  struct Want {
    const char* key;
    std::string field;  // the run table's column with the same fact
  };
  for (const Want& w : {Want{"_run_|events", "events"}, Want{"_run_|simTime", "simTime"},
                        Want{"_run_|outcome", "exitCode"}}) {
    ASSERT_TRUE(by.count(w.key)) << w.key;
    EXPECT_EQ(*by[w.key].value, std::stod(run_field(db, w.field))) << w.key;
  }
  ASSERT_TRUE(by.count("_run_|fingerprint"));
  EXPECT_EQ(
      by["_run_|fingerprint"].attrs,
      (std::vector<std::pair<std::string, std::string>>{{"hex", run_field(db, "fingerprint")}}));
  ASSERT_TRUE(by.count("_run_|wallSeconds"));
  for (const ksrun::StatRow& st : rr.statistics()) {
    std::string key = st.module + "|" + st.name;
    if (st.summary.count == 0) {
      EXPECT_FALSE(by.count(key)) << key;
      continue;
    }
    ASSERT_TRUE(by.count(key)) << key;
    EXPECT_EQ(*by[key].value, st.summary.last) << key;
  }
}

// A writer fed by hand: samples of every kind, over many blocks, two runs
// in one file.
struct Fed {
  std::vector<Sample> all;  // of statistic 0
  std::vector<kestrom::Bucket> buckets;
};

Fed feed_run(ksrun::ResultWriter& w, int run) {
  Fed f;
  kestrom::StatSink* sink = w.sink();
  kstest::Tallies tallies;
  sink->registered({0, "values", true, "", {kestrom::Recording::kAll, 0}});
  sink->registered({1, "counted", false, "m", {kestrom::Recording::kBuckets, 10}});
  sink->registered({2, "never", true, "", {kestrom::Recording::kAll, 0}});
  const double odd[] = {-0.0,
                        std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        1e300,
                        -3.25,
                        0.1};
  double t = 0;
  for (int i = 0; i < 30000; ++i) {
    // Equal times, tiny and large steps; integers for a while, then not.
    if (i % 3 != 0) t += i % 7 == 0 ? 1e-9 : 0.0125 * (i % 5);
    double v = i < 9000 ? static_cast<double>(i * run) : i % 11 == 0 ? odd[i % 6] : t * 1.5;
    f.all.push_back({t, v});
  }
  for (size_t at = 0, k = 0; at < f.all.size(); at += 777, ++k) {
    size_t n = std::min<size_t>(777, f.all.size() - at);
    // Full batches, which the sink swaps for buffers of its own, and part
    // ones, which it copies; a sample of a statistic it never heard of is
    // no vector's.
    std::vector<kestrom::StatRecord> batch;
    batch.reserve(k % 2 ? n + 1 : 4 * n);
    for (size_t i = at; i < at + n; ++i) batch.push_back({f.all[i].time, f.all[i].value, 0});
    if (k == 3) batch.push_back({f.all[at + n - 1].time, 1, 7});
    sink->samples(batch, tallies.of(batch), f.all[at + n - 1].time);
  }
  f.buckets = {{0, 2, 3, 1, 2, 2}, {10, 1, 5, 5, 5, 5}};
  sink->buckets(1, std::vector<kestrom::Bucket>(f.buckets));
  std::vector<kestrom::StatView> views(3);
  views[0].summary.count = f.all.size();
  views[0].summary.last = f.all.back().value;
  std::vector<kestrom::Bucket> filling = {{20, 1, 7, 7, 7, 7}};
  views[1].summary.count = 4;
  views[1].summary.last = 7;
  views[1].buckets = &filling;
  w.finish_statistics(views);
  f.buckets.push_back(filling[0]);
  ksrun::RunEnd e;
  e.outcome = "success";
  w.end(e);
  return f;
}

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Store, OneFileHoldsManyRunsAndGivesBackEverySampleBitForBit) {
  Scratch s;
  fs::path db = s / "two.db";
  std::vector<Fed> fed;
  for (int run = 1; run <= 2; ++run) {
    ksrun::RunInfo info = kstest::run_info("fed", 400);
    ksrun::ResultWriter w(db.string(), info, ksrun::OpenMode::kAppend);
    EXPECT_EQ(w.run_id(), run);
    fed.push_back(feed_run(w, run));
    EXPECT_EQ(w.error(), "");
  }
  ksrun::ResultReader rr(db.string());
  std::vector<ksrun::RunSummary> runs = rr.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].name, "fed-seed1");
  EXPECT_EQ(runs[1].name, "fed-seed1-2");  // names stay apart
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    rr.select_run(std::to_string(run));
    std::vector<ksrun::StatRow> stats = rr.statistics();
    ASSERT_EQ(stats.size(), 3u);
    std::vector<Sample> got;
    rr.samples(stats[0].id, [&](double t, double v) { got.push_back({t, v}); });
    const std::vector<Sample>& want = fed[static_cast<size_t>(run - 1)].all;
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_TRUE(same_bits(got[i].time, want[i].time) && same_bits(got[i].value, want[i].value))
          << "sample " << i << ": " << got[i].time << " " << got[i].value;
    }
    std::vector<double> starts;
    rr.buckets(stats[1].id, [&](const ksrun::BucketRow& b) { starts.push_back(b.start); });
    EXPECT_EQ(starts, (std::vector<double>{0, 10, 20}));
    int64_t none = 0;
    rr.samples(stats[2].id, [&](double, double) { ++none; });
    EXPECT_EQ(none, 0);
    // The finite values, binned.
    double binned = 0;
    for (const ksrun::HistogramBin& b : rr.histogram(stats[0].id)) binned += b.value;
    int64_t finite = 0;
    for (const Sample& x : want) finite += std::isfinite(x.value);
    EXPECT_EQ(binned, static_cast<double>(finite));
  }
  // Many blocks, their tables shared by the chunks of each.
  ksrun::Database raw(db.string(), ksrun::OpenMode::kRead);
  ksrun::Statement blocks(raw.handle(), "SELECT count(*) FROM vectorBlock WHERE runId = 1");
  ASSERT_TRUE(blocks.step());
  EXPECT_GT(blocks.int_at(0), 3);
  ksrun::Statement pending(raw.handle(), "SELECT count(*) FROM vectorPending");
  ASSERT_TRUE(pending.step());
  EXPECT_EQ(pending.int_at(0), 0);

  // A reader of one run asks which; the long form and the summary take all.
  Exec csv = run_kestrom({"results", "export", db.string(), "--format", "csv"}, s.dir());
  EXPECT_EQ(csv.code, 2);
  EXPECT_NE(csv.err.find("holds 2 runs"), std::string::npos) << csv.err;
  EXPECT_NE(csv.err.find("fed-seed1-2"), std::string::npos) << csv.err;
  Exec one = run_kestrom({"results", "export", db.string(), "--run", "fed-seed1-2"}, s.dir());
  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(seen_in_csv(one.out)["|values"].count, 30000);
  Exec lf = run_kestrom({"results", "export", db.string(), "--format", "long"}, s.dir());
  ASSERT_EQ(lf.code, 0) << lf.err;
  int vector_rows = 0;
  for (const auto& f : csv_rows(lf.out)) vector_rows += f.size() > 1 && f[1] == "vector";
  EXPECT_EQ(vector_rows, 4);  // two vectors in each run
  Exec sum = run_kestrom({"results", "summary", db.string()}, s.dir());
  EXPECT_EQ(sum.code, 0) << sum.err;
  EXPECT_NE(sum.out.find("fed-seed1-2"), std::string::npos) << sum.out;
  Exec bad = run_kestrom({"results", "summary", db.string(), "--run", "7"}, s.dir());
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("no run \"7\""), std::string::npos) << bad.err;

  std::string missing = python_missing(s.dir());
  if (!missing.empty()) GTEST_SKIP() << "the Python reader was not run: " << missing;
  Exec py = run_python_reader(db, s.dir());
  ASSERT_EQ(py.code, 0) << py.err;
  int py_rows = 0;
  for (const auto& f : csv_rows(py.out)) {
    if (f.size() != 7 || f[2] != "values") continue;
    ++py_rows;
    const std::vector<Sample>& want = fed[static_cast<size_t>(std::stoi(f[0]) - 1)].all;
    EXPECT_EQ(std::stoll(f[3]), static_cast<int64_t>(want.size()));
    EXPECT_TRUE(same_bits(std::stod(f[6]), want.back().time)) << f[6];
  }
  EXPECT_EQ(py_rows, 2);
}

// A fixed delay measured as arrival time minus creation time can differ
// from sample to sample by an ulp or two: such values are binned like any
// others, and the summaries and histogram reach the file.
TEST(Store, ValuesAFewUlpsApartAreBinned) {
  Scratch s;
  fs::path db = s / "ulps.db";
  ksrun::RunInfo info;
  info.run_name = "ulps";
  info.scenario = "ulps";
  info.duration = 10;
  info.started_at = "now";
  const double near = std::nextafter(0.1, 1.0), nearer = std::nextafter(near, 1.0);
  const double values[] = {0.1, near, 0.1, nearer};
  const int n = 1000;
  {
    ksrun::ResultWriter w(db.string(), info, ksrun::OpenMode::kReplace);
    kestrom::StatSink* sink = w.sink();
    kstest::Tallies tallies;
    sink->registered({0, "delay", true, "", {kestrom::Recording::kAll, 0}});
    std::vector<kestrom::StatRecord> batch;
    for (int i = 0; i < n; ++i) batch.push_back({0.01 * i, values[i % 4], 0});
    sink->samples(batch, tallies.of(batch), 0.01 * (n - 1));
    std::vector<kestrom::StatView> views(1);
    views[0].summary.count = n;
    views[0].summary.mean = 0.1;
    views[0].summary.last = values[(n - 1) % 4];
    w.finish_statistics(views);
    ksrun::RunEnd e;
    e.outcome = "success";
    w.end(e);
    EXPECT_EQ(w.error(), "");
  }
  ksrun::ResultReader rr(db.string());
  std::vector<ksrun::StatRow> stats = rr.statistics();
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].summary.count, static_cast<uint64_t>(n));
  std::vector<ksrun::HistogramBin> bins = rr.histogram(stats[0].id);
  ASSERT_GE(bins.size(), 2u);  // the last edge closes the last bin
  double binned = 0;
  for (size_t i = 0; i < bins.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(bins[i - 1].lower_edge, bins[i].lower_edge) << i;
    }
    binned += bins[i].value;
  }
  EXPECT_EQ(binned, n);
  EXPECT_LE(bins.front().lower_edge, 0.1);
  EXPECT_GT(bins.back().lower_edge, nearer);
}

// A console line or a message is a row among many in one transaction, not
// a transaction of its own: a model that prints 100,000 lines costs a few
// commits, and every line is in the file, in order.
TEST(Store, MessagesShareTransactions) {
  Scratch s;
  fs::path db = s / "chatty.db";
  ksrun::RunInfo info = kstest::run_info("chatty", 10);
  const int n = 100000;
  uint64_t commits = 0;
  {
    ksrun::ResultWriter w(db.string(), info);
    for (int i = 0; i < n; ++i) w.message("console", "line " + std::to_string(i));
    ksrun::RunEnd e;
    e.outcome = "success";
    w.end(e);
    commits = w.commits();
  }
  EXPECT_LT(commits, 20u);
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM message"), n);
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM message WHERE text = 'line ' || (seq - 1)"), n);
}

// A writer with nothing to write sleeps: a run with recording off, or
// between its bursts, leaves its core to the simulation and to other runs.
TEST(Store, AnIdleWriterSleeps) {
  Scratch s;
  ksrun::RunInfo info = kstest::run_info("idle", 10);
  ksrun::ResultWriter w((s / "idle.db").string(), info);
  w.message("console", "one line, then nothing");
  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  // Past the first commit, which comes a second after the line at the most.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  double before = cpu();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // A writer that spins takes the whole 2.5 s.
  EXPECT_LT(cpu() - before, 0.5);
  ksrun::RunEnd e;
  e.outcome = "success";
  w.end(e);
}

// A run of many vectors (a network of thousands of modules) grows the
// writer's page cache as it goes, inside its transactions, and every
// sample still reaches the file.
TEST(Store, ManyVectorsAreWrittenWhole) {
  Scratch s;
  fs::path db = s / "wide.db";
  ksrun::RunInfo info = kstest::run_info("wide", 10);
  const uint32_t vectors = 20000;
  {
    ksrun::ResultWriter w(db.string(), info);
    kestrom::StatSink* sink = w.sink();
    kstest::Tallies tallies;
    for (uint32_t v = 0; v < vectors; ++v) {
      sink->registered({v, "v" + std::to_string(v), false, "m", {kestrom::Recording::kAll, 0}});
    }
    for (int step = 0; step < 10; ++step) {
      std::vector<kestrom::StatRecord> batch;
      for (uint32_t v = 0; v < vectors; ++v) batch.push_back({step * 1.0, v * 1.0, v});
      sink->samples(batch, tallies.of(batch), step + 0.5);
    }
    std::vector<kestrom::StatView> views(vectors);
    w.finish_statistics(views);
    ksrun::RunEnd e;
    e.outcome = "success";
    w.end(e);
    EXPECT_EQ(w.error(), "");
  }
  EXPECT_EQ(count_rows(db, "SELECT sum(sampleCount) FROM vectorChunk"),
            static_cast<int64_t>(vectors) * 10);
}

// Attribute rows go in many to a statement: every statistic's come back,
// once each and in the order they were written, whatever their number and
// however the commits fall between them.
TEST(Store, EveryAttributeOfManyStatisticsIsWrittenOnceInOrder) {
  Scratch s;
  fs::path db = s / "attrs.db";
  ksrun::RunInfo info = kstest::run_info("attrs", 10);
  const uint32_t stats = 997;  // a number of rows no batch divides
  std::string expected;        // "statId attrName=attrValue;" in rowid order
  {
    ksrun::ResultWriter w(db.string(), info);
    kestrom::StatSink* sink = w.sink();
    kstest::Tallies tallies;
    for (uint32_t i = 0; i < stats; ++i) {
      kestrom::StatInfo st{i, "s" + std::to_string(i), i % 2 == 0, i % 2 == 0 ? "" : "m", {}};
      st.recording = i % 5 == 0   ? kestrom::Recording{kestrom::Recording::kBuckets, 2.5}
                     : i % 3 == 0 ? kestrom::Recording{kestrom::Recording::kNone, 0}
                                  : kestrom::Recording{kestrom::Recording::kAll, 0};
      if (i % 4 == 1) st.meta = {kestrom::StatKind::kState, "queue of " + std::to_string(i), "s"};
      if (i % 7 == 2) st.meta = {kestrom::StatKind::kEvent, "", ""};
      sink->registered(st);
      // The file's ids count from 1 in registration order.
      std::string id = std::to_string(i + 1) + " ";
      expected += id + "scope=" + (st.global ? "global;" : "local;");
      const char* rec = st.recording.mode == kestrom::Recording::kBuckets ? "buckets"
                        : st.recording.mode == kestrom::Recording::kNone  ? "none"
                                                                          : "all";
      expected += id + "recording=" + rec + ";";
      if (st.recording.mode == kestrom::Recording::kBuckets) expected += id + "bucketWidth=2.5;";
      if (st.meta.kind != kestrom::StatKind::kUnknown) {
        expected +=
            id + "kind=" + (st.meta.kind == kestrom::StatKind::kState ? "state;" : "event;");
      }
      if (!st.meta.description.empty()) expected += id + "description=" + st.meta.description + ";";
      if (!st.meta.unit.empty()) expected += id + "unit=" + st.meta.unit + ";";
      // Now and then something else between them, which the writer handles
      // on its own.
      if (i % 150 == 149) {
        std::vector<kestrom::StatRecord> batch = {{i * 0.01, 1.0, 1}};
        sink->samples(batch, tallies.of(batch), i * 0.01);
        if (i == 449) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      }
    }
    w.finish_statistics(std::vector<kestrom::StatView>(stats));
    ksrun::RunEnd e;
    e.outcome = "success";
    w.end(e);
    EXPECT_EQ(w.error(), "");
  }
  ksrun::Database d(db.string(), ksrun::OpenMode::kRead);
  ksrun::Statement st(d.handle(),
                      "SELECT statId, attrName, attrValue FROM statisticAttr ORDER BY rowid");
  std::string got;
  while (st.step()) {
    got += std::to_string(st.int_at(0)) + " " + st.text_at(1) + "=" + st.text_at(2) + ";";
  }
  EXPECT_EQ(got, expected);
  int64_t all = 0;
  for (uint32_t i = 0; i < stats; ++i) all += i % 5 != 0 && i % 3 != 0;
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM vectorAttr WHERE attrName = 'scope'"), all);
}

// The move over the file a run replaces does not hold up the simulation:
// the run's file is taken as kept at once, and once the writer has gone it
// is at the path, with every row queued before the move.
TEST(Store, AFileThatReplacesAnotherIsKeptWithoutWaitingForTheWriter) {
  Scratch s;
  fs::path db = s / "replace.db";
  ksrun::RunInfo info = kstest::run_info("old", 1);
  {
    ksrun::ResultWriter old(db.string(), info);
    old.settle(true);
    ksrun::RunEnd e;
    e.outcome = "success";
    old.end(e);
  }
  info.run_name = "new-seed1";
  const uint32_t stats = 5000;
  {
    ksrun::ResultWriter w(db.string(), info);
    for (uint32_t i = 0; i < stats; ++i) {
      w.sink()->registered({i, "s" + std::to_string(i), true, "", {kestrom::Recording::kAll, 0}});
    }
    // Until then the file it replaces stays at the path.
    EXPECT_FALSE(w.kept());
    EXPECT_EQ(count_rows(db, "SELECT count(*) FROM run WHERE runName = 'old-seed1'"), 1);
    w.settle(true);
    EXPECT_TRUE(w.kept());
    ksrun::RunEnd e;
    e.outcome = "success";
    w.end(e);
    EXPECT_TRUE(w.kept());
  }
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM run"), 1);
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM run WHERE runName = 'new-seed1'"), 1);
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM statistic"), stats);
}

// A run of one vector, `n` samples, sample(i) the i-th, handed over in
// batches of `batch_size`, each with its last time as the horizon.
template <class F>
void write_one_vector(const fs::path& db, const std::string& name, double duration, size_t n,
                      size_t batch_size, F sample) {
  ksrun::RunInfo info = kstest::run_info(name, duration);
  ksrun::ResultWriter w(db.string(), info);
  kestrom::StatSink* sink = w.sink();
  kstest::Tallies tallies;
  sink->registered({0, "values", true, "", {kestrom::Recording::kAll, 0}});
  std::vector<kestrom::StatRecord> batch;
  for (size_t i = 0; i < n; ++i) {
    Sample x = sample(i);
    batch.push_back({x.time, x.value, 0});
    if (batch.size() == batch_size || i + 1 == n) {
      double last = batch.back().time;
      sink->samples(batch, tallies.of(batch), last);
      batch.clear();
    }
  }
  std::vector<kestrom::StatView> views(1);
  views[0].summary.count = n;
  w.finish_statistics(views);
  ksrun::RunEnd e;
  e.outcome = "success";
  w.end(e);
  ASSERT_EQ(w.error(), "");
}

// Whether the file gives back exactly the n samples sample(i), in order.
template <class F>
void expect_samples_back(const fs::path& db, size_t n, F sample) {
  ksrun::ResultReader rr(db.string());
  size_t got = 0;
  bool in_order = true;
  rr.samples(rr.statistics()[0].id, [&](double t, double v) {
    Sample x = sample(got);
    in_order = in_order && t == x.time && v == x.value;
    ++got;
  });
  EXPECT_EQ(got, n);
  EXPECT_TRUE(in_order);
}

// A run far longer than it will ever go keeps no more samples open than a
// short one: its blocks end by their count when their end in time is out of
// reach, and every sample comes back in order.
TEST(Store, BlocksEndByTheirCountWhateverTheDuration) {
  Scratch s;
  fs::path db = s / "long.db";
  const size_t n = 1200000;
  // Two samples at each time: a cut must keep them together.
  auto sample = [](size_t i) {
    return Sample{static_cast<double>(i / 2) * 0.01, static_cast<double>(i % 97)};
  };
  write_one_vector(db, "long", 1e300, n, 1024, sample);
  ksrun::Database raw(db.string(), ksrun::OpenMode::kRead);
  ksrun::Statement blocks(raw.handle(),
                          "SELECT count(*), max(timeCount) FROM vectorBlock WHERE runId = 1");
  ASSERT_TRUE(blocks.step());
  EXPECT_GE(blocks.int_at(0), 4);               // 1.2 M samples, at most 262,144 a block
  EXPECT_LE(blocks.int_at(1), 262144 / 2 + 1);  // distinct times in a block
  expect_samples_back(db, n, sample);
}

// A burst of a million samples at one instant (a run about to stall) is
// cut into blocks within that instant: no block holds more than three
// times the 32,768 samples a block aims at, and the samples come back in
// the order they were written.
TEST(Store, BlocksAreCutWithinOneInstant) {
  Scratch s;
  fs::path db = s / "instant.db";
  const size_t before = 1000, burst = 1000000, after = 1000, n = before + burst + after;
  auto sample = [&](size_t i) {
    double t = i < before           ? static_cast<double>(i) * 0.001
               : i < before + burst ? 5.0
                                    : 5.0 + static_cast<double>(i - before - burst + 1) * 0.001;
    return Sample{t, static_cast<double>(i % 1009)};
  };
  write_one_vector(db, "instant", 10, n, 4096, sample);
  ksrun::Database raw(db.string(), ksrun::OpenMode::kRead);
  ksrun::Statement blocks(raw.handle(),
                          "SELECT count(*), max(k) FROM (SELECT sum(sampleCount) AS k "
                          "FROM vectorChunk GROUP BY blockId)");
  ASSERT_TRUE(blocks.step());
  EXPECT_GE(blocks.int_at(0), 6);
  EXPECT_LE(blocks.int_at(1), 3 * 32768);
  expect_samples_back(db, n, sample);
}

std::string integrity(const fs::path& db) {
  sqlite3* h = nullptr;
  std::string out = "cannot open";
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    } else {
      out = sqlite3_errmsg(h);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

TEST(Store, AKilledRunLeavesAFileThatOpens) {
  Scratch s;
  fs::path db = s / "killed.db";
  PipedRunner runner({"run", "--duration", "1000 h", "--out", db.string(), "--progress"}, s.dir());
  ASSERT_TRUE(runner.wait_for_line("t = ", std::chrono::minutes(2))) << runner.err();
  // Long enough for commits with samples in them, then no warning.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  kill(runner.pid(), SIGKILL);
  runner.finish();
  EXPECT_EQ(integrity(db), "ok");
  ksrun::ResultReader rr(db.string());
  EXPECT_EQ(run_field(db, "outcome"), "");  // the run never ended
  int64_t samples = 0;
  double latest = 0;
  for (const ksrun::StatRow& st : rr.statistics()) {
    if (st.recording != "all") continue;
    rr.samples(st.id, [&](double t, double) {
      ++samples;
      latest = std::max(latest, t);
    });
  }
  EXPECT_GT(samples, 1000);
  EXPECT_GT(latest, 0);
  EXPECT_GT(count_rows(db, "SELECT count(*) FROM runConfig"), 50);
}

// A tmpfs of its own, mounted in the test's folder while it lives.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const char* size) : at_(at) {
    fs::create_directories(at);
    std::string opts = std::string("size=") + size;
    if (mount("tmpfs", at.c_str(), "tmpfs", 0, opts.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::string("cannot mount a tmpfs (") + std::strerror(errno) + ")";
    }
  }
  ~SmallDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

TEST(Store, AFileThatCannotBeWrittenEndsTheRunWithAWriteError) {
  Scratch s;
  write_file(s / "plain", "a file, not a folder");
  struct Case {
    const char* name;
    std::string out;
    std::vector<std::string> args;  // after run
    std::string says;
  };
  const std::string plain_out = (s / "plain" / "x.db").string();
  std::vector<Case> cases = {
      {"folder that is a file",
       plain_out,
       {"--duration", "20 h", "--out", plain_out},
       "cannot make the folder"},
  };
  SmallDisk disk(s / "small", "16m");
  const std::string full_out = (s / "small" / "full.db").string();
  if (disk.mounted()) {
    cases.push_back({"disk full during the run",
                     full_out,
                     {"--duration", "20 h", "--out", full_out},
                     "disk is full"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Exec r = run_kestrom(args, s.dir());
    EXPECT_EQ(r.code, 6) << r.err;
    EXPECT_NE(r.err.find("write error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.out), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  if (!disk.mounted()) GTEST_SKIP() << "no disk-full case: " << disk.why();
  // What was committed before stays readable.
  fs::path full = s / "small" / "full.db";
  EXPECT_EQ(integrity(full), "ok");
  ksrun::ResultReader rr(full.string());
  EXPECT_GT(rr.statistics().size(), 10u);
  EXPECT_GT(count_rows(full, "SELECT count(*) FROM vectorChunk"), 0);

  // Bad input reported onto a full disk: both are said, and nothing aborts.
  {
    // What room the rolled-back run left goes too.
    std::ofstream filler(s / "small" / "filler", std::ios::binary);
    const std::string block(4096, '\0');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  write_file(s / "bad.toml", "sed = 1\n");  // read, and refused: the file records it
  const std::string bad_out = (s / "small" / "bad.db").string();
  Exec r = run_kestrom({"run", (s / "bad.toml").string(), "--out", bad_out}, s.dir());
  EXPECT_EQ(r.code, 6) << r.err;
  EXPECT_NE(r.err.find("bad input: " + (s / "bad.toml").string() + ":1:"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("write error"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(bad_out), std::string::npos) << r.err;
}

// The report goes to standard output after the outcome is in the file: a
// report that cannot be written is a write error, and the file is whole.
TEST(Store, AReportThatCannotBeWrittenIsAWriteError) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Scratch s;
  fs::path db = s / "r.db";
  std::string cmd = std::string(KS_RUNNER_EXE) + " run --duration 60 --out " + db.string() +
                    " > /dev/full 2> " + (s / "err.txt").string();
  Exec r = run_command({"sh", "-c", cmd}, s.dir());
  EXPECT_EQ(r.code, 6);
  std::string err = read_file(s / "err.txt");
  EXPECT_NE(err.find("write error: the report could not be written to standard output"),
            std::string::npos)
      << err;
  EXPECT_EQ(integrity(db), "ok");
  EXPECT_EQ(run_field(db, "outcome"), "success");
}

struct LayoutCase {
  const char* name;
  const char* sql;
  std::vector<std::string> says;
};

TEST(Store, OtherLayoutsAreNamed) {
  const std::vector<LayoutCase> cases = {
      {"the layout before",
       "CREATE TABLE run (runId INTEGER PRIMARY KEY, runName TEXT); "
       "CREATE TABLE statistic (statId INTEGER PRIMARY KEY); "
       "CREATE TABLE sample (statId INTEGER, time REAL, value REAL);",
       {"has layout 0", "reads layout 1"}},
      {"a newer layout",
       "CREATE TABLE run (runId INTEGER PRIMARY KEY, runName TEXT); PRAGMA user_version = 9;",
       {"has layout 9", "newer than this kestrom understands"}},
      {"another database", "CREATE TABLE things (x);", {"not a kestrom result file"}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    fs::path db = s / "other.db";
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
    for (const char* cmd : {"summary", "export"}) {
      Exec r = run_kestrom({"results", cmd, db.string()}, s.dir());
      EXPECT_EQ(r.code, 2) << cmd;
      EXPECT_NE(r.err.find(db.string()), std::string::npos) << r.err;
      for (const std::string& text : c.says) {
        EXPECT_NE(r.err.find(text), std::string::npos) << cmd << ": " << r.err;
      }
    }
  }
}

// The file as layout 1 wrote it, from one of layout 2: every column of
// vector data in eight planes of n bytes (the first number among them, no
// width), time tables without a layout byte, chunks without bit 3.
class ToLayoutOne {
 public:
  std::string times(const std::string& frame) {
    std::string raw = unpack(frame);
    at_ = 5;
    std::string out = raw.substr(1, 4);
    column(raw, get_n(raw, 1), out);
    return repack(raw, out);
  }
  std::string chunk(const std::string& frame) {
    std::string raw = unpack(frame);
    at_ = 5;
    std::string out(1, static_cast<char>(raw[0] & ~8));
    out += raw.substr(1, 4);
    size_t n = get_n(raw, 1);
    column(raw, n, out);
    column(raw, n, out);
    return repack(raw, out);
  }

 private:
  static size_t get_n(const std::string& raw, size_t at) {
    size_t n = 0;
    for (int i = 0; i < 4; ++i) n |= size_t{static_cast<unsigned char>(raw[at + i])} << (8 * i);
    return n;
  }
  void column(const std::string& raw, size_t n, std::string& out) {
    if (n == 0) return;
    const std::string first = raw.substr(at_, 8);
    size_t w = static_cast<unsigned char>(raw[at_ + 8]);
    at_ += 9;
    for (size_t p = 0; p < 8; ++p) {
      out += first[p];
      out += p < w ? raw.substr(at_ + p * (n - 1), n - 1) : std::string(n - 1, '\0');
    }
    at_ += w * (n - 1);
  }
  std::string repack(const std::string& raw, const std::string& out) {
    EXPECT_EQ(at_, raw.size()) << "a frame of layout 2 read to its end";
    std::string frame(ZSTD_compressBound(out.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), out.data(), out.size(), 1));
    return frame;
  }
  static std::string unpack(const std::string& frame) {
    std::string raw(ZSTD_getFrameContentSize(frame.data(), frame.size()), '\0');
    raw.resize(ZSTD_decompress(raw.data(), raw.size(), frame.data(), frame.size()));
    return raw;
  }
  size_t at_ = 0;
};

void rewrite_in_layout_one(const fs::path& db) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ToLayoutOne to;
  struct Blobs {
    const char* select;
    const char* update;
    bool times;
  };
  for (const Blobs& b : {Blobs{"SELECT blockId, times FROM vectorBlock",
                               "UPDATE vectorBlock SET times = ?2 WHERE blockId = ?1", true},
                         Blobs{"SELECT chunkId, data FROM vectorChunk",
                               "UPDATE vectorChunk SET data = ?2 WHERE chunkId = ?1", false},
                         Blobs{"SELECT rowid, data FROM vectorPending",
                               "UPDATE vectorPending SET data = ?2 WHERE rowid = ?1", false}}) {
    std::vector<std::pair<int64_t, std::string>> rows;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, b.select, -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string frame(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                        static_cast<size_t>(sqlite3_column_bytes(st, 1)));
      rows.emplace_back(sqlite3_column_int64(st, 0), b.times ? to.times(frame) : to.chunk(frame));
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(h, b.update, -1, &st, nullptr);
    for (const auto& [id, frame] : rows) {
      sqlite3_bind_int64(st, 1, id);
      sqlite3_bind_blob(st, 2, frame.data(), static_cast<int>(frame.size()), SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }
  ASSERT_EQ(sqlite3_exec(h, "PRAGMA user_version = 1", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);
}

// A file of the layout before reads the same through every reader; a run
// is not added to it, as a kestrom of that layout would misread the run.
TEST(Store, AFileOfLayoutOneIsReadAlikeButNotAddedTo) {
  Scratch s;
  write_file(s / "study.toml", default_scenario() + "\n[study]\nrepetitions = 2\n");
  fs::path now = s / "now.db", old = s / "old.db";
  const std::string study = (s / "study.toml").string();
  Exec r = run_kestrom({"run", study, "--duration", "600", "--out", now.string()}, s.dir());
  ASSERT_EQ(r.code, 0) << r.err;
  fs::copy_file(now, old);
  rewrite_in_layout_one(old);
  ASSERT_EQ(count_rows(old, "PRAGMA user_version"), 1);
  ASSERT_GT(count_rows(old, "SELECT count(*) FROM vectorChunk"), 20);

  SeenBy want = seen_by_reader(ksrun::ResultReader(now.string()));
  ASSERT_GT(want.size(), 20u);
  EXPECT_EQ(seen_by_reader(ksrun::ResultReader(old.string())), want);
  for (const char* format : {"csv", "long"}) {
    SCOPED_TRACE(format);
    Exec a =
        run_kestrom({"results", "export", now.string(), "--format", format, "--run", "1"}, s.dir());
    Exec b =
        run_kestrom({"results", "export", old.string(), "--format", format, "--run", "1"}, s.dir());
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_GT(a.out.size(), 100000u);
    EXPECT_TRUE(a.out == b.out) << "the exports differ";
  }
  std::string missing = python_missing(s.dir());
  if (missing.empty()) {
    Exec a = run_python_reader(now, s.dir()), b = run_python_reader(old, s.dir());
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(seen_by_python(b.out), seen_by_python(a.out));
    EXPECT_GT(seen_by_python(b.out).size(), 20u);
  }

  // A study resumed in it is refused before it runs, and leaves it as it was.
  std::string before = read_file(old);
  Exec resumed = run_kestrom(
      {"run", study, "--duration", "600", "-j", "2", "--resume", "--out", old.string()}, s.dir());
  EXPECT_NE(resumed.code, 0);
  EXPECT_NE(resumed.err.find("has layout 1, which this kestrom reads but adds no runs to"),
            std::string::npos)
      << resumed.err;
  EXPECT_TRUE(read_file(old) == before);
  if (!missing.empty()) GTEST_SKIP() << "the Python reader was not run: " << missing;
}

// Every row of every table, but the columns that hold wall-clock times.
std::string contents(const fs::path& db) {
  static const std::map<std::string, std::vector<std::string>> kClock = {
      {"run", {"startedAt", "endedAt", "wallSeconds"}}};
  sqlite3* h = nullptr;
  std::string out;
  EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::vector<std::string> tables;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1,
                     &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  sqlite3_finalize(st);
  for (const std::string& t : tables) {
    out += "table " + t + "\n";
    std::string sql = "SELECT * FROM " + t + " ORDER BY rowid";
    sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        std::string col = sqlite3_column_name(st, c);
        auto it = kClock.find(t);
        bool clock = it != kClock.end() &&
                     std::find(it->second.begin(), it->second.end(), col) != it->second.end();
        const void* p = sqlite3_column_blob(st, c);
        std::string v(static_cast<const char*>(p ? p : ""),
                      static_cast<size_t>(sqlite3_column_bytes(st, c)));
        row += clock ? "<clock>" : v;
        row += '\x1f';
      }
      // The scalar of the wall time and the datetime attribute are clocks too.
      if ((t == "scalar" && row.find("wallSeconds") != std::string::npos) ||
          (t == "runAttr" && row.find("datetime") != std::string::npos)) {
        row = "<clock row>";
      }
      out += row + "\n";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

TEST(Store, TheSameSeedGivesTheSameFile) {
  Scratch s;
  for (const char* name : {"a.db", "b.db"}) {
    Exec r = run_kestrom({"run", source_path("scenarios/gprs/default.toml"), "--duration", "2 h",
                          "--seed", "3", "--out", (s / name).string()},
                         s.dir());
    ASSERT_EQ(r.code, 0) << r.err;
  }
  std::string a = contents(s / "a.db"), b = contents(s / "b.db");
  EXPECT_GT(a.size(), 1000000u);  // the vector data is in it
  EXPECT_TRUE(a == b) << "the files differ";
  // The wall-clock columns are all that was left out: they differ or not,
  // but nothing else does.
  EXPECT_NE(a.find("table vectorChunk"), std::string::npos);
}

// The writer takes each batch of the kernel's out of its caches once read,
// for speed alone (KESTROM_EVICT_BATCHES=0 turns it off): either way the
// batches go round and the file is the same, row for row.
TEST(Store, EvictingReadBatchesChangesNoRow) {
  Scratch s;
  for (const char* setting : {"1", "0"}) {
    ASSERT_EQ(setenv("KESTROM_EVICT_BATCHES", setting, 1), 0);
    ksrun::RunInfo info;
    info.run_name = "fed-seed1";
    info.scenario = "fed";
    info.duration = 400;
    info.started_at = "now";
    ksrun::ResultWriter w((s / (std::string(setting) + ".db")).string(), info);
    feed_run(w, 1);
    EXPECT_EQ(w.error(), "");
  }
  unsetenv("KESTROM_EVICT_BATCHES");
  std::string on = contents(s / "1.db"), off = contents(s / "0.db");
  EXPECT_NE(on.find("table vectorChunk"), std::string::npos);
  EXPECT_TRUE(on == off) << "the files differ";
}

}  // namespace
