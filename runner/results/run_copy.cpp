#include "results/run_copy.hpp"

#include <fmt/format.h>

#include <map>

#include "results/schema.hpp"
#include "results/statement.hpp"

namespace ksrun {

namespace {

// Each table's id columns and the id space they draw from.
enum Space { kRun, kScalar, kStat, kBlock, kChunk };

const std::map<std::string, Space> kIdColumns = {
    {"runId", kRun},     {"scalarId", kScalar},
    {"statId", kStat},   {"vectorId", kStat},  // a vector has its statistic's id
    {"blockId", kBlock}, {"chunkId", kChunk},
};

// The tables in an order that keeps every reference to a row after it.
const char* const kTables[] = {
    "run",          "runAttr",       "runItervar",   "runConfig", "scalar",     "scalarAttr",
    "statistic",    "statisticAttr", "histogramBin", "vector",    "vectorAttr", "vectorBlock",
    "vectorChunk",  "vectorPending", "bucket",       "log",       "message",    "journalModule",
    "journalPlace", "journalField",  "journalBlock",
};

int64_t one_number(Database& db, const std::string& sql) {
  Statement st(db.handle(), sql.c_str());
  return st.step() ? st.int_at(0) : 0;
}

std::vector<std::string> columns_of(Database& db, const std::string& table) {
  std::vector<std::string> cols;
  Statement st(db.handle(), fmt::format("PRAGMA main.table_info({})", table).c_str());
  while (st.step()) cols.push_back(st.text_at(1));
  return cols;
}

// Detaches the source whatever happens on the way.
class Attached {
 public:
  Attached(Database& db, const std::string& path) : db_(db) {
    Statement st(db.handle(), "ATTACH DATABASE ? AS src");
    st.bind(1, path).run();
  }
  ~Attached() {
    try {
      db_.exec("DETACH DATABASE src");
    } catch (const ResultError&) {
      // The connection goes soon after; an attachment left costs nothing.
    }
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  Database& db_;
};

}  // namespace

void delete_run(Database& db, int64_t run_id) {
  const std::string id = std::to_string(run_id);
  const std::string stats = "(SELECT statId FROM statistic WHERE runId = " + id + ")";
  const std::string vectors = "(SELECT vectorId FROM vector WHERE runId = " + id + ")";
  const std::string scalars = "(SELECT scalarId FROM scalar WHERE runId = " + id + ")";
  for (const std::string& sql : {
           "DELETE FROM scalarAttr WHERE scalarId IN " + scalars,
           "DELETE FROM statisticAttr WHERE statId IN " + stats,
           "DELETE FROM histogramBin WHERE statId IN " + stats,
           "DELETE FROM bucket WHERE statId IN " + stats,
           "DELETE FROM vectorAttr WHERE vectorId IN " + vectors,
           "DELETE FROM vectorChunk WHERE vectorId IN " + vectors,
           "DELETE FROM vectorPending WHERE vectorId IN " + vectors,
       }) {
    db.exec(sql);
  }
  for (const char* table :
       {"vectorBlock", "vector", "statistic", "scalar", "runAttr", "runItervar", "runConfig", "log",
        "message", "journalModule", "journalPlace", "journalField", "journalBlock", "run"}) {
    db.exec(fmt::format("DELETE FROM {} WHERE runId = {}", table, id));
  }
}

std::vector<int64_t> copy_runs(Database& into, const std::string& from,
                               const std::vector<int64_t>& replacing) {
  Attached src(into, from);
  int64_t layout = one_number(into, "PRAGMA src.user_version");
  if (layout != kLayoutVersion) {
    throw ResultError(from + ": a run in layout " + std::to_string(layout) +
                      " cannot join a file of layout " + std::to_string(kLayoutVersion));
  }
  into.exec("BEGIN");
  try {
    for (int64_t id : replacing) delete_run(into, id);
    // Every id of the source moves past the largest of its space here.
    const int64_t offset[] = {
        one_number(into, "SELECT coalesce(max(runId), 0) FROM main.run"),
        one_number(into, "SELECT coalesce(max(scalarId), 0) FROM main.scalar"),
        std::max(one_number(into, "SELECT coalesce(max(statId), 0) FROM main.statistic"),
                 one_number(into, "SELECT coalesce(max(vectorId), 0) FROM main.vector")),
        one_number(into, "SELECT coalesce(max(blockId), 0) FROM main.vectorBlock"),
        one_number(into, "SELECT coalesce(max(chunkId), 0) FROM main.vectorChunk"),
    };
    for (const char* table : kTables) {
      std::vector<std::string> cols = columns_of(into, table);
      std::string names, values;
      for (const std::string& c : cols) {
        // A journal block's id is its own, numbered here in the source's
        // order: nothing refers to it.
        if (std::string(table) == "journalBlock" && c == "blockId") continue;
        names += (names.empty() ? "" : ", ") + c;
        std::string v = c;
        auto id = kIdColumns.find(c);
        if (id != kIdColumns.end()) v = fmt::format("{} + {}", c, offset[id->second]);
        if (std::string(table) == "run" && c == "runName") {
          v = fmt::format(
              "CASE WHEN runName IN (SELECT runName FROM main.run) THEN runName || '-' || "
              "(runId + {}) ELSE runName END",
              offset[kRun]);
        }
        values += (values.empty() ? "" : ", ") + v;
      }
      // In the order of the source's rows, so that the ids come out alike.
      into.exec(fmt::format("INSERT INTO main.{} ({}) SELECT {} FROM src.{} ORDER BY rowid", table,
                            names, values, table));
    }
    std::vector<int64_t> ids;
    Statement st(into.handle(), "SELECT runId FROM src.run ORDER BY runId");
    while (st.step()) ids.push_back(st.int_at(0) + offset[kRun]);
    into.exec("COMMIT");
    return ids;
  } catch (...) {
    try {
      into.exec("ROLLBACK");
    } catch (const ResultError&) {
      // Nothing was begun, or SQLite rolled back already.
    }
    throw;
  }
}

}  // namespace ksrun
