// OMNeT++'s own result layouts: the SQLite file and the .sca/.vec pair of
// the default run and of the attach-load study, read back by readers
// written here from the published layout and grammar (not from our
// writer), and compared with what our result reader reads from our file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <map>
#include <set>

#include "answers/omnetpp_text.hpp"
#include "runner_fixture.hpp"

namespace fs = std::filesystem;

namespace {

// A result of one run, keyed by module and name.
using Key = std::pair<std::string, std::string>;
// Time is in seconds of simulated time as a double, whichever way the file stores it.
struct Sample {
  double time, value;
};
// The summary figures that are compared. The SQLite layout holds more columns, such as statSqrsum,
// whose presence is checked but whose values are not.
struct Stat {
  int64_t count = 0;
  double mean = 0, stddev = 0, sum = 0, min = 0, max = 0;
};
// The common form that all three readers fill: ours, the SQLite one and the text one. Since
// expect_same compares nothing else, a reader that leaves a part out shows up as a difference in
// that part.
struct RunContent {
  // Power of ten of one raw time unit, in seconds. It turns stored integers into times and sets
  // how far two times may lie apart.
  int simtime_exp = 0;
  std::map<std::string, std::string> attrs, itervars;
  std::map<Key, std::string> params;
  std::map<Key, double> scalars;
  std::map<Key, Stat> stats;
  std::map<Key, std::vector<Sample>> vectors;
  std::map<Key, size_t> bins;  // rows of a histogram
};
using Content = std::map<std::string, RunContent>;  // by run name

// What our own reader reads from our file: the reference.
Content reference(const fs::path& db) {
  Content out;
  ksrun::ResultReader r(db.string());
  for (const ksrun::RunSummary& run : r.runs()) {
    // The reader answers for one selected run at a time, so this has to come before the queries in
    // the loop body.
    r.select_run(std::to_string(run.id));
    RunContent& c = out[run.name];
    for (const auto& f : r.run_fields()) {
      if (f.name == "simtimeExp") c.simtime_exp = std::stoi(f.text);
    }
    for (const auto& [k, v] : r.run_attrs()) c.attrs[k] = v;
    for (const auto& [k, v] : r.itervars()) c.itervars[k] = v;
    // Module attributes sit among the configuration entries under keys of the form
    // module.NAME.attribute.ATTRIBUTE. For "module.src.attribute.Packet Size" the second marker is
    // found at 10, so the module is the 3 characters from 7, "src", and the attribute starts at 10
    // + 11 = 21, "Packet Size". Keys of another form are passed over.
    const std::string m = "module.", a = ".attribute.";
    for (const auto& [k, v] : r.config()) {
      size_t at = k.find(a);
      if (k.rfind(m, 0) == 0 && at != std::string::npos)
        c.params[{k.substr(m.size(), at - m.size()), k.substr(at + a.size())}] = v;
    }
    // A scalar without a value becomes NAN, as a NULL does in the SQLite reader, so it stays
    // present under its key while its value is left uncompared.
    for (const ksrun::ScalarRow& s : r.scalars())
      c.scalars[{s.module, s.name}] = s.value.value_or(NAN);
    for (const ksrun::StatRow& s : r.statistics()) {
      const auto& m = s.summary;
      c.stats[{s.module, s.name}] =
          Stat{static_cast<int64_t>(m.count), m.mean, s.stddev, m.sum, m.min, m.max};
      // Only statistics recorded in full have samples to export as a vector. The entry is made
      // before the samples are read, so a statistic without samples still counts as a vector, as
      // it does in the other two readers.
      if (s.recording == "all") {
        auto& v = c.vectors[{s.module, s.name}];
        r.samples(s.id, [&](double t, double x) { v.push_back({t, x}); });
      }
    }
  }
  return out;
}

// The tables and columns of OMNeT++'s SQLite result files.
const std::map<std::string, std::vector<std::string>> kLayout = {
    {"run", {"runId", "runName", "simtimeExp"}},
    {"runAttr", {"runId", "attrName", "attrValue"}},
    {"runItervar", {"runId", "itervarName", "itervarValue"}},
    {"runConfig", {"runId", "configKey", "configValue", "configOrder"}},
    {"scalar", {"scalarId", "runId", "moduleName", "scalarName", "scalarValue"}},
    {"scalarAttr", {"scalarId", "attrName", "attrValue"}},
    {"parameter", {"paramId", "runId", "moduleName", "paramName", "paramValue", "isDefault"}},
    {"statistic",
     {"statId", "runId", "moduleName", "statName", "isHistogram", "isWeighted", "statCount",
      "statMean", "statStddev", "statSum", "statSqrsum", "statMin", "statMax", "statWeights",
      "statWeightedSum", "statSqrSumWeights", "statWeightedSqrSum"}},
    {"statisticAttr", {"statId", "attrName", "attrValue"}},
    {"histogramBin", {"statId", "lowerEdge", "binValue"}},
    {"vector",
     {"vectorId", "runId", "moduleName", "vectorName", "vectorCount", "vectorMin", "vectorMax",
      "vectorSum", "vectorSumSqr", "startEventNum", "endEventNum", "startSimtimeRaw",
      "endSimtimeRaw"}},
    {"vectorAttr", {"vectorId", "attrName", "attrValue"}},
    {"vectorData", {"vectorId", "eventNumber", "simtimeRaw", "value"}},
};

// Plain SQL over the exported file.
class Sql {
 public:
  // Opened read-only so that a missing export is an error; a plain open could create an empty
  // database in its place. The check is an EXPECT because a fatal assertion returns from its
  // function and cannot be used in a constructor.
  explicit Sql(const fs::path& p) {
    EXPECT_EQ(sqlite3_open_v2(p.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  }
  ~Sql() { sqlite3_close(db_); }
  // Calls `row` with each row's columns as an array of values.
  void each(const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) const {
    // The function returns void because the fatal assertion below needs it. The statement belongs
    // to this call, and the callback may read its columns only while it runs.
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_) << " in " << sql;
    while (sqlite3_step(st) == SQLITE_ROW) row(st);
    // The statement has to be finalized before the destructor runs, because sqlite3_close refuses
    // to close a connection that still has open statements.
    sqlite3_finalize(st);
  }
  static std::string text(sqlite3_stmt* st, int c) {
    // SQLite gives a null pointer for NULL, which becomes an empty string here. The text belongs
    // to the statement and lasts only until the next step, so it is copied out.
    const unsigned char* t = sqlite3_column_text(st, c);
    return t ? reinterpret_cast<const char*>(t) : "";
  }

 private:
  sqlite3* db_ = nullptr;
};

Content read_sqlite(const fs::path& p) {
  Sql sql(p);
  // The layout exactly: no table or column missing, none added.
  std::set<std::string> tables;
  // The set is compared with the layout as a whole, so a helper table fails the test as well.
  // SQLite adds one itself, sqlite_sequence, as soon as a table uses AUTOINCREMENT.
  sql.each("SELECT name FROM sqlite_master WHERE type = 'table'",
           [&](sqlite3_stmt* st) { tables.insert(Sql::text(st, 0)); });
  std::set<std::string> expected;
  for (const auto& [t, cols] : kLayout) {
    expected.insert(t);
    std::vector<std::string> got;
    // table_info returns a row for each column, in table order, with the name in column 1.
    // Comparing vectors therefore checks the order of the columns as well as their names.
    sql.each("PRAGMA table_info(" + t + ")",
             [&](sqlite3_stmt* st) { got.push_back(Sql::text(st, 1)); });
    EXPECT_EQ(got, cols) << t;
  }
  EXPECT_EQ(tables, expected);

  Content out;
  // Maps the file's run ids to run names, by which Content is keyed. The run table must be read
  // first: the lambda below looks ids up with at(), which throws for a row that refers to a run
  // not listed there.
  std::map<int64_t, std::string> run_of;
  sql.each("SELECT runId, runName, simtimeExp FROM run", [&](sqlite3_stmt* st) {
    run_of[sqlite3_column_int64(st, 0)] = Sql::text(st, 1);
    out[Sql::text(st, 1)].simtime_exp = sqlite3_column_int(st, 2);
  });
  auto run = [&](sqlite3_stmt* st, int c) -> RunContent& {
    return out[run_of.at(sqlite3_column_int64(st, c))];
  };
  sql.each("SELECT runId, attrName, attrValue FROM runAttr",
           [&](sqlite3_stmt* st) { run(st, 0).attrs[Sql::text(st, 1)] = Sql::text(st, 2); });
  sql.each("SELECT runId, itervarName, itervarValue FROM runItervar",
           [&](sqlite3_stmt* st) { run(st, 0).itervars[Sql::text(st, 1)] = Sql::text(st, 2); });
  sql.each("SELECT runId, moduleName, paramName, paramValue FROM parameter", [&](sqlite3_stmt* st) {
    run(st, 0).params[{Sql::text(st, 1), Sql::text(st, 2)}] = Sql::text(st, 3);
  });
  sql.each("SELECT runId, moduleName, scalarName, scalarValue FROM scalar", [&](sqlite3_stmt* st) {
    // Read as a double, a NULL would come back as 0 and pass for a real value, so the type is
    // tested first. SQLite also stores a NaN as NULL, which makes NAN the fitting reading.
    double v = sqlite3_column_type(st, 3) == SQLITE_NULL ? NAN : sqlite3_column_double(st, 3);
    run(st, 0).scalars[{Sql::text(st, 1), Sql::text(st, 2)}] = v;
  });
  sql.each(
      "SELECT runId, moduleName, statName, statCount, statMean, statStddev, statSum, statMin, "
      "statMax, (SELECT count(*) FROM histogramBin h WHERE h.statId = s.statId) FROM statistic s",
      [&](sqlite3_stmt* st) {
        Key k{Sql::text(st, 1), Sql::text(st, 2)};
        run(st, 0).stats[k] = Stat{sqlite3_column_int64(st, 3),  sqlite3_column_double(st, 4),
                                   sqlite3_column_double(st, 5), sqlite3_column_double(st, 6),
                                   sqlite3_column_double(st, 7), sqlite3_column_double(st, 8)};
        // An entry is made only for a statistic that has bins. The text reader also makes one only
        // when it meets a bin line, so the two maps can be compared whole at the end of the test.
        if (int64_t n = sqlite3_column_int64(st, 9)) run(st, 0).bins[k] = static_cast<size_t>(n);
      });
  // Times from raw integers and the run's exponent; a vector's summary
  // columns checked against its rows.
  sql.each(
      "SELECT v.runId, v.moduleName, v.vectorName, d.simtimeRaw, d.value, v.vectorCount, "
      "v.startSimtimeRaw, v.endSimtimeRaw, typeof(d.simtimeRaw) FROM vector v LEFT JOIN "
      "vectorData d USING (vectorId) ORDER BY v.vectorId, d.rowid",
      [&](sqlite3_stmt* st) {
        RunContent& c = run(st, 0);
        auto& v = c.vectors[{Sql::text(st, 1), Sql::text(st, 2)}];
        if (sqlite3_column_type(st, 3) == SQLITE_NULL) return;  // no samples
        EXPECT_EQ(Sql::text(st, 8), "integer");
        int64_t raw = sqlite3_column_int64(st, 3);
        // The first row of a vector must carry its start time, and the row that brings the size up
        // to vectorCount must carry its end time.
        if (v.empty()) {
          EXPECT_EQ(raw, sqlite3_column_int64(st, 6));
        }
        // With an exponent of -3, a raw time of 1500 becomes 1.5 seconds. The multiplication
        // brings a small rounding error, which expect_same allows for.
        v.push_back({static_cast<double>(raw) * std::pow(10.0, c.simtime_exp),
                     sqlite3_column_double(st, 4)});
        if (static_cast<int64_t>(v.size()) == sqlite3_column_int64(st, 5)) {
          EXPECT_EQ(raw, sqlite3_column_int64(st, 7));
        }
      });
  return out;
}

// ---- .sca and .vec, format version 3, read from the grammar.

// A line split into its tokens: plain, or double-quoted with backslash
// escapes.
std::vector<std::string> tokens(const std::string& line) {
  // The line a "b c" "" gives three tokens: a, then b c, then an empty one. Quotes are what allow
  // an empty token or one with blanks in it.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string t;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\') {
          t += line[i];
          continue;
        }
        // at() throws if the backslash is the last character of the line, where plain indexing
        // would give the terminating null as if it had been escaped.
        char e = line.at(++i);
        if (e == 'x') {
          // In \x07 the index stands on the x, and the two digits after it are read as
          // hexadecimal, giving 7. Moving on by 2 leaves the index on the last digit, and the
          // loop's own step passes it.
          t += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          // Letters other than n, t and r stand for themselves, which covers the escaped quote and
          // the escaped backslash.
          t += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        }
      }
      // The loop ends either on the closing quote or at the end of the line; only the first is a
      // complete token.
      EXPECT_LT(i, line.size()) << "unterminated quote: " << line;
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') t += line[i++];
    }
    // Pushed even when empty, since only a quoted token can be empty here and it counts as a
    // value.
    out.push_back(t);
  }
  return out;
}

double num(const std::string& s) {
  size_t used = 0;
  // stod stops at the first character it cannot use, so 1.5x would read as 1.5; comparing the
  // characters used with the length rejects that.
  double v = std::stod(s, &used);
  EXPECT_EQ(used, s.size()) << "not a number: " << s;
  return v;
}

// Reads .sca or .vec lines into `out`; every line must be one of the
// grammar's, with its number of tokens, after the declaration it belongs to.
void read_text(const std::string& text, bool vec, Content& out) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  // State carried from line to line: the run that the lines belong to, and in owner the latest
  // declaration, which decides whether an attr, field or bin line may stand here. Data and par
  // lines set owner back to kNone, so an attr straight after one of them is an error.
  RunContent* run = nullptr;
  enum { kNone, kRun, kScalar, kStatistic, kVector } owner = kNone;
  Key stat;
  // Vector ids hold within one file, so the map lives for one call. The column string is kept
  // because it says how each later data line is laid out.
  std::map<int64_t, std::pair<Key, std::string>> declared;  // id: key, columns
  while (std::getline(in, line)) {
    ++n;
    SCOPED_TRACE(testing::Message() << (vec ? ".vec" : ".sca") << " line " << n << ": " << line);
    std::vector<std::string> t = tokens(line);
    // The test for no tokens comes first, since it also covers an empty line, which has no first
    // character to look at.
    if (t.empty() || line[0] == '#') continue;
    const std::string& k = t[0];
    if (n == 1) {
      ASSERT_EQ(t, (std::vector<std::string>{"version", "3"}));
      continue;
    }
    if (k == "run") {
      ASSERT_EQ(t.size(), 2u);
      // The .sca and .vec files are read into the same Content, and the run header of each leads
      // to the same entry by name, so scalars from one join vectors from the other. The pointer
      // stays valid when runs are added, as map entries do not move.
      run = &out[t[1]];
      owner = kRun;
      continue;
    }
    ASSERT_NE(run, nullptr) << "before any run";
    if (k == "attr") {
      ASSERT_EQ(t.size(), 3u);
      ASSERT_NE(owner, kNone);
      // Attributes of scalars, statistics and vectors are accepted as part of the grammar but not
      // kept; only those of the run are compared.
      if (owner == kRun) run->attrs[t[1]] = t[2];
    } else if (k == "itervar" || k == "config") {
      ASSERT_EQ(t.size(), 3u);
      ASSERT_EQ(owner, kRun) << "outside the run header";
      if (k == "itervar") run->itervars[t[1]] = t[2];
    } else if (!vec && k == "par") {
      ASSERT_EQ(t.size(), 4u);
      run->params[{t[1], t[2]}] = t[3];
      owner = kNone;
    } else if (!vec && k == "scalar") {
      ASSERT_EQ(t.size(), 4u);
      run->scalars[{t[1], t[2]}] = num(t[3]);
      owner = kScalar;
    } else if (!vec && k == "statistic") {
      ASSERT_EQ(t.size(), 3u);
      stat = {t[1], t[2]};
      // Creates the entry at once, so a statistic that has no field lines is still counted.
      run->stats[stat];
      owner = kStatistic;
    } else if (!vec && (k == "field" || k == "bin")) {
      ASSERT_EQ(t.size(), 3u);
      ASSERT_EQ(owner, kStatistic);
      Stat& s = run->stats[stat];
      if (k == "bin") {
        ++run->bins[stat];
      } else if (t[1] == "count") {
        s.count = static_cast<int64_t>(num(t[2]));
      } else {
        std::map<std::string, double*> f = {{"mean", &s.mean},
                                            {"stddev", &s.stddev},
                                            {"sum", &s.sum},
                                            {"min", &s.min},
                                            {"max", &s.max}};
        // A field outside this table, such as a sum of squares, is accepted and left out of the
        // comparison, once its line has the right number of tokens.
        if (f.count(t[1])) *f[t[1]] = num(t[2]);
      }
    } else if (vec && k == "vector") {
      ASSERT_GE(t.size(), 4u);
      ASSERT_LE(t.size(), 5u);
      // The column list is optional and defaults to time and value; ETV puts the event number in
      // front.
      std::string cols = t.size() == 5 ? t[4] : "TV";
      ASSERT_TRUE(cols == "TV" || cols == "ETV") << cols;
      int64_t id = std::stoll(t[1]);
      ASSERT_FALSE(declared.count(id)) << "vector " << id << " declared twice";
      declared[id] = {{t[2], t[3]}, cols};
      run->vectors[{t[2], t[3]}];
      owner = kVector;
    } else if (vec && std::isdigit(static_cast<unsigned char>(k[0]))) {
      auto d = declared.find(std::stoll(k));
      ASSERT_NE(d, declared.end()) << "data of an undeclared vector";
      ASSERT_EQ(t.size(), 1 + d->second.second.size());
      // Finds the time by its place in the column string, plus 1 for the id in front. TV gives
      // token 1 and ETV gives token 2, with the value in the token after it. The size check above
      // makes both present.
      size_t tc = d->second.second.find('T') + 1;
      run->vectors[d->second.first].push_back({num(t[tc]), num(t[tc + 1])});
      owner = kNone;
    } else {
      FAIL() << "not a line of the grammar";
    }
  }
}

// Equal numbers: values exactly, times to the run's time resolution.
void expect_same(const Content& got, const Content& want, const std::string& what) {
  SCOPED_TRACE(what);
  // Here and below, equal sizes together with finding each wanted key mean that the two sides have
  // the same keys, so an extra entry in the export fails too.
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, w] : want) {
    SCOPED_TRACE("run " + name);
    ASSERT_TRUE(got.count(name));
    const RunContent& g = got.at(name);
    EXPECT_EQ(g.attrs, w.attrs);
    EXPECT_EQ(g.itervars, w.itervars);
    EXPECT_EQ(g.params, w.params);
    // Two empty maps would be equal, so this makes sure that there were parameters to compare.
    EXPECT_FALSE(w.params.empty());
    ASSERT_EQ(g.scalars.size(), w.scalars.size());
    for (const auto& [k, v] : w.scalars) {
      ASSERT_TRUE(g.scalars.count(k)) << k.first << "." << k.second;
      // A NAN is unequal even to itself, so for a scalar without a value only its presence is
      // checked.
      if (!std::isnan(v)) {
        EXPECT_EQ(g.scalars.at(k), v) << k.second;
      }
    }
    ASSERT_EQ(g.stats.size(), w.stats.size());
    for (const auto& [k, s] : w.stats) {
      SCOPED_TRACE(k.first + "." + k.second);
      ASSERT_TRUE(g.stats.count(k));
      const Stat& o = g.stats.at(k);
      EXPECT_EQ(o.count, s.count);
      // Without samples the mean and the extremes have no agreed value, so only the count is
      // compared.
      if (s.count == 0) continue;
      EXPECT_EQ(o.mean, s.mean);
      EXPECT_EQ(o.stddev, s.stddev);
      EXPECT_EQ(o.sum, s.sum);
      EXPECT_EQ(o.min, s.min);
      EXPECT_EQ(o.max, s.max);
    }
    // One sample for each of ours, in order.
    ASSERT_EQ(g.vectors.size(), w.vectors.size());
    double resolution = std::pow(10.0, w.simtime_exp);
    for (const auto& [k, samples] : w.vectors) {
      SCOPED_TRACE(k.first + "." + k.second);
      ASSERT_TRUE(g.vectors.count(k));
      const auto& o = g.vectors.at(k);
      ASSERT_EQ(o.size(), samples.size());
      for (size_t i = 0; i < o.size(); ++i) {
        ASSERT_EQ(o[i].value, samples[i].value) << "sample " << i;
        // Rounding a time to whole units moves it by at most half a unit; the second term covers
        // the error of the double itself, which grows with the time. With an exponent of -12, a
        // sample at 300 s may be off by 5e-13 + 3e-13 = 8e-13 s.
        ASSERT_LE(std::fabs(o[i].time - samples[i].time),
                  resolution / 2 + 1e-15 * std::fabs(samples[i].time))
            << "sample " << i;
      }
    }
  }
}

size_t samples_of(const Content& c) {
  size_t n = 0;
  for (const auto& [name, run] : c) {
    for (const auto& [k, v] : run.vectors) n += v.size();
  }
  return n;
}

// name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
struct Case {
  const char* name;
  std::vector<std::string> run;  // the command line that makes our file
  size_t runs;
};

class OmnetppExport : public testing::TestWithParam<Case> {};

TEST_P(OmnetppExport, BothLayoutsReadBackWithOurNumbers) {
  kstest::Scratch s;
  const Case& c = GetParam();
  std::vector<std::string> args = c.run;
  args.insert(args.end(), {"--out", (s / "ours.db").string()});
  kstest::Exec r = kstest::run_kestrom(args, s.dir());
  ASSERT_EQ(r.code, 0) << r.err;
  Content want = reference(s / "ours.db");
  ASSERT_EQ(want.size(), c.runs);
  // Enough samples that the comparison cannot pass on files that are nearly empty.
  ASSERT_GT(samples_of(want), 1000u);

  r = kstest::run_kestrom(
      {"export", (s / "ours.db").string(), "--format", "omnetpp", (s / "omnet.db").string()},
      s.dir());
  ASSERT_EQ(r.code, 0) << r.err;
  Content db = read_sqlite(s / "omnet.db");
  // Counted straight from the data table, because the joined query in read_sqlite would not show
  // rows that belong to no vector. Starting from -1 keeps a query that yields nothing from
  // matching a count.
  int64_t rows = -1;
  Sql(s / "omnet.db").each("SELECT count(*) FROM vectorData", [&](sqlite3_stmt* st) {
    rows = sqlite3_column_int64(st, 0);
  });
  EXPECT_EQ(rows, static_cast<int64_t>(samples_of(want)));
  expect_same(db, want, "SQLite");

  r = kstest::run_kestrom(
      {"export", (s / "ours.db").string(), "--format", "sca-vec", (s / "omnet").string()}, s.dir());
  ASSERT_EQ(r.code, 0) << r.err;
  // Both files go into one Content, since neither holds the whole result: scalars and statistics
  // come from .sca and samples from .vec. The export command is given the common stem and adds the
  // two endings.
  Content text;
  read_text(kstest::read_file(s / "omnet.sca"), false, text);
  read_text(kstest::read_file(s / "omnet.vec"), true, text);
  expect_same(text, want, ".sca and .vec");
  // The histograms of both, bin for bin.
  for (const auto& [name, run] : db) EXPECT_EQ(text.at(name).bins, run.bins) << name;
}

// A single run, and a study of 35 runs whose names and iteration variables must come through
// separately. The short duration of 20 keeps the study small.
INSTANTIATE_TEST_SUITE_P(
    Runs, OmnetppExport,
    testing::Values(Case{"default_run", {"run", "--duration", "300"}, 1},
                    Case{"attach_load_study",
                         {"run", kstest::source_path("scenarios/gprs/attach-load.toml"),
                          "--duration", "20", "-j", "4"},
                         35}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Tokens the grammar quotes, and the reader above reads back.
TEST(OmnetppExport, TokensQuoteWhatWouldSplitThem) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nbreak\ttab", "\"line\\nbreak\\ttab\""},
      {std::string("bell\x07"), "\"bell\\x07\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ksrun::omnet_token(c.in), c.out);
    // Read back between two plain neighbours, so a token that splits, vanishes or swallows what
    // follows changes the list. An unquoted empty token, for instance, would leave only x and y.
    EXPECT_EQ(tokens("x " + ksrun::omnet_token(c.in) + " y"),
              (std::vector<std::string>{"x", c.in, "y"}));
  }
}

// Asked wrongly, the export says so and writes nothing over the file read.
TEST(OmnetppExport, RefusesWhatItCannotDo) {
  kstest::Scratch s;
  ASSERT_EQ(
      kstest::run_kestrom({"run", "--duration", "5", "--out", (s / "a.db").string()}, s.dir()).code,
      0);
  const std::string a = (s / "a.db").string();
  // Each case breaks one condition: the output is the input, no output is given, the run does not
  // exist, the input does not exist, or the output folder does not exist.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"export", a, "--format", "omnetpp", a}, "is the result file being exported"},
      {{"export", a, "--format", "omnetpp"}, "--format omnetpp OUT.db"},
      {{"export", a, "--format", "omnetpp", (s / "b.db").string(), "--run", "9"}, "9"},
      {{"export", (s / "none.db").string(), "--format", "sca-vec", (s / "x").string()},
       "no such result file"},
      {{"export", a, "--format", "sca-vec", (s / "no" / "x").string()}, "no folder"},
  };
  for (const auto& c : cases) {
    kstest::Exec r = kstest::run_kestrom(c.args, s.dir());
    EXPECT_EQ(r.code, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // The case with the unknown run named b.db as its output, so the refusal has to come before that
  // file is created. The query after it shows that a.db still reads as our result file after being
  // offered as its own output.
  EXPECT_FALSE(fs::exists(s / "b.db"));
  EXPECT_EQ(kstest::run_field(s / "a.db", "runId"), "1");
}

}  // namespace
