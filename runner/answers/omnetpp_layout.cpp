/*
 * Holds the table definitions that both exports use, converts simulation times to integers and to
 * text, and owns the SQLite connection the exports read through. An OmnetSource opens the main
 * database and attaches the result file as src; runs then gives the runs to export, and the
 * queries of omnet_tables are bound to a run's id on that same connection. Main can hold tables of
 * the same names, so the queries say src: a bare name would find main's table first.
 */
#include "answers/omnetpp_layout.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>

#include "results/result_error.hpp"
#include "results/statement.hpp"

namespace ksrun {

// A query's columns must match the table's in number and order: the SQLite export inserts them
// without a column list and the text export reads them by position. For parameter, the module's
// name starts at 8, after "module."; in module.hlr.attribute.delay the 11 characters of
// ".attribute." are found at 11, which gives 11 - 8 = 3 characters, hlr, and the rest from 22,
// delay. Its NULL paramId is numbered by SQLite on insertion. In histogramBin, -9e999 is beyond a
// double's range and becomes -inf, which sorts before finite edges.
const std::vector<OmnetTable>& omnet_tables() {
  // The columns as OMNeT++'s SQLite result files declare them. Our file has
  // no event numbers (the kernel's samples carry none), so eventNumber and
  // the vectors' start and end event numbers are left empty.
  static const std::vector<OmnetTable> tables = {
      {"run",
       "runId INTEGER NOT NULL PRIMARY KEY, runName TEXT NOT NULL, simtimeExp INTEGER NOT NULL",
       "SELECT runId, runName, simtimeExp FROM src.run WHERE runId = ?1"},
      {"runAttr",
       "runId INTEGER NOT NULL REFERENCES run(runId), attrName TEXT NOT NULL, attrValue TEXT NOT "
       "NULL",
       "SELECT runId, attrName, attrValue FROM src.runAttr WHERE runId = ?1 ORDER BY attrName"},
      {"runItervar",
       "runId INTEGER NOT NULL REFERENCES run(runId), itervarName TEXT NOT NULL, itervarValue "
       "TEXT NOT NULL",
       "SELECT runId, itervarName, itervarValue FROM src.runItervar WHERE runId = ?1 "
       "ORDER BY itervarName"},
      {"runConfig",
       "runId INTEGER NOT NULL REFERENCES run(runId), configKey TEXT NOT NULL, configValue TEXT "
       "NOT NULL, configOrder INTEGER NOT NULL",
       "SELECT runId, configKey, configValue, configOrder FROM src.runConfig WHERE runId = ?1 "
       "ORDER BY configOrder"},
      {"scalar",
       "scalarId INTEGER NOT NULL PRIMARY KEY, runId INTEGER NOT NULL REFERENCES run(runId), "
       "moduleName TEXT NOT NULL, scalarName TEXT NOT NULL, scalarValue REAL",
       "SELECT scalarId, runId, moduleName, scalarName, scalarValue FROM src.scalar "
       "WHERE runId = ?1 ORDER BY scalarId"},
      {"scalarAttr",
       "scalarId INTEGER NOT NULL REFERENCES scalar(scalarId), attrName TEXT NOT NULL, attrValue "
       "TEXT NOT NULL",
       "SELECT a.scalarId, a.attrName, a.attrValue FROM src.scalarAttr a JOIN src.scalar s "
       "USING (scalarId) WHERE s.runId = ?1 ORDER BY a.scalarId, a.attrName"},
      // A module's attributes, as the run's configuration holds them
      // (module.NAME.attribute.ATTR): what the scenario set, so none is a
      // default.
      {"parameter",
       "paramId INTEGER NOT NULL PRIMARY KEY, runId INTEGER NOT NULL REFERENCES run(runId), "
       "moduleName TEXT NOT NULL, paramName TEXT NOT NULL, paramValue TEXT NOT NULL, isDefault "
       "INTEGER NOT NULL",
       "SELECT NULL, runId, substr(configKey, 8, instr(configKey, '.attribute.') - 8), "
       "substr(configKey, instr(configKey, '.attribute.') + 11), configValue, 0 "
       "FROM src.runConfig WHERE runId = ?1 AND configKey GLOB 'module.?*.attribute.?*' "
       "ORDER BY configOrder"},
      {"statistic",
       "statId INTEGER NOT NULL PRIMARY KEY, runId INTEGER NOT NULL REFERENCES run(runId), "
       "moduleName TEXT NOT NULL, statName TEXT NOT NULL, isHistogram INTEGER NOT NULL, "
       "isWeighted INTEGER NOT NULL, statCount INTEGER NOT NULL, statMean REAL, statStddev REAL, "
       "statSum REAL, statSqrsum REAL, statMin REAL, statMax REAL, statWeights REAL, "
       "statWeightedSum REAL, statSqrSumWeights REAL, statWeightedSqrSum REAL",
       "SELECT statId, runId, moduleName, statName, isHistogram, isWeighted, "
       "coalesce(statCount, 0), statMean, statStddev, statSum, statSqrsum, statMin, statMax, "
       "statWeights, statWeightedSum, statSqrSumWeights, statWeightedSqrSum FROM src.statistic "
       "WHERE runId = ?1 ORDER BY statId"},
      {"statisticAttr",
       "statId INTEGER NOT NULL REFERENCES statistic(statId), attrName TEXT NOT NULL, attrValue "
       "TEXT NOT NULL",
       "SELECT a.statId, a.attrName, a.attrValue FROM src.statisticAttr a JOIN src.statistic s "
       "USING (statId) WHERE s.runId = ?1 ORDER BY a.statId, a.attrName"},
      // Ours has no underflow bin (every finite value falls in a bin; the
      // last row is the overflow's edge, with 0): OMNeT++'s first row is
      // the underflow's, from -inf, so it is given, with 0.
      {"histogramBin",
       "statId INTEGER NOT NULL REFERENCES statistic(statId), lowerEdge REAL NOT NULL, binValue "
       "REAL NOT NULL",
       "SELECT statId, lowerEdge, binValue FROM (SELECT s.statId, -9e999 AS lowerEdge, 0 AS "
       "binValue FROM src.statistic s WHERE s.runId = ?1 AND s.isHistogram AND EXISTS (SELECT 1 "
       "FROM src.histogramBin h WHERE h.statId = s.statId) UNION ALL SELECT h.statId, "
       "h.lowerEdge, h.binValue FROM src.histogramBin h JOIN src.statistic s USING (statId) "
       "WHERE s.runId = ?1) ORDER BY statId, lowerEdge"},
      {"vector",
       "vectorId INTEGER NOT NULL PRIMARY KEY, runId INTEGER NOT NULL REFERENCES run(runId), "
       "moduleName TEXT NOT NULL, vectorName TEXT NOT NULL, vectorCount INTEGER, vectorMin REAL, "
       "vectorMax REAL, vectorSum REAL, vectorSumSqr REAL, startEventNum INTEGER, endEventNum "
       "INTEGER, startSimtimeRaw INTEGER, endSimtimeRaw INTEGER",
       "SELECT vectorId, runId, moduleName, vectorName, vectorCount, vectorMin, vectorMax, "
       "vectorSum, vectorSumSqr, startEventNum, endEventNum, startSimtimeRaw, endSimtimeRaw "
       "FROM src.vector WHERE runId = ?1 ORDER BY vectorId"},
      {"vectorAttr",
       "vectorId INTEGER NOT NULL REFERENCES vector(vectorId), attrName TEXT NOT NULL, attrValue "
       "TEXT NOT NULL",
       "SELECT a.vectorId, a.attrName, a.attrValue FROM src.vectorAttr a JOIN src.vector v "
       "USING (vectorId) WHERE v.runId = ?1 ORDER BY a.vectorId, a.attrName"},
      {"vectorData",
       "vectorId INTEGER NOT NULL REFERENCES vector(vectorId), eventNumber INTEGER, simtimeRaw "
       "INTEGER NOT NULL, value REAL",
       nullptr},
  };
  return tables;
}

// Rounding to the nearest unit keeps a product that falls just under a whole number from losing
// one. With exp -12, 1.5 s becomes 1500000000000; the product must fit in int64_t, which at that
// exponent allows about 9.2 million seconds either side of zero.
int64_t raw_time(double t, int exp) {
  return std::llround(t * std::pow(10.0, -exp));
}

std::string raw_time_text(int64_t raw, int exp) {
  // Units of a second or more only need zeros appended, 15 with exp 2 being 1500; zero is kept
  // apart so that it does not come out as 000.
  if (exp >= 0) return raw == 0 ? "0" : fmt::format("{}{}", raw, std::string(exp, '0'));
  // The digits of |raw|, the point `-exp` places from the right.
  uint64_t mag = raw < 0 ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  std::string digits = std::to_string(mag);
  size_t places = static_cast<size_t>(-exp);
  // Padding leaves at least one digit before the point: -1 with exp -6 becomes 0000001, split into
  // 0 and 000001, and the subtraction below cannot go under zero.
  if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
  std::string whole = digits.substr(0, digits.size() - places);
  std::string frac = digits.substr(digits.size() - places);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  // 1500 with exp -3 has come to 1 and 5, written 1.5; 2000 has no fraction left, so the point
  // goes too.
  return (raw < 0 ? "-" : "") + whole + (frac.empty() ? "" : "." + frac);
}

OmnetSource::OmnetSource(const std::string& file, const std::string& main) : main_(main) {
  // A connection of its own rather than a Database: the main database is
  // not a result file of ours (the export's, or a temporary one).
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(main.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message belongs to it, so it
    // is copied before the close, which is done here because the destructor does not run when the
    // constructor throws.
    std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw ResultError((main.empty() ? std::string("temporary database") : main) + ": " + why);
  }
  // Binding the path lets it hold quotes without any escaping.
  Statement attach(db_, "ATTACH DATABASE ?1 AS src");
  attach.bind(1, file);
  attach.run();
}

OmnetSource::~OmnetSource() {
  // Statements made on this connection must be gone by now, since sqlite3_close refuses while one
  // is still open.
  sqlite3_close(db_);
}

// Runs one or more statements separated by semicolons and drops their rows. It stops at the first
// that fails; those before it have already run.
void OmnetSource::exec(const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string why = msg ? msg : "error";
    sqlite3_free(msg);
    throw ResultError((main_.empty() ? std::string("temporary database") : main_) + ": " + why);
  }
}

std::vector<OmnetSource::Run> OmnetSource::runs(int64_t only) const {
  std::vector<Run> out;
  // One query serves both cases: with 0 the first condition holds for every row, otherwise only
  // the run of that id passes. An id that is not there gives an empty list, not an error.
  Statement st(db_,
               "SELECT runId, runName, simtimeExp FROM src.run WHERE ?1 = 0 OR runId = ?1 "
               "ORDER BY runId");
  st.bind(1, only);
  while (st.step()) {
    out.push_back(Run{st.int_at(0), st.text_at(1), static_cast<int>(st.int_at(2))});
  }
  return out;
}

}  // namespace ksrun
