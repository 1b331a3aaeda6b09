/*
 * Answers questions about one run of a result file, turning SQLite rows into plain structs and
 * refusing values that do not fit their columns. The constructor opens the file, has its layout
 * checked and picks a run; run-wide queries then filter by run_, while samples, buckets and
 * histograms go by the statistic's id alone. Samples take the longest path: read_samples steps
 * through a vector's chunks, time_table supplies the times of each chunk's block, the codec joins
 * both, and the caller's function gets the pairs. Statements, decoder and time tables for that
 * path are kept in mutable members, so const reads still change shared state. Errors leave as
 * ResultError, with the path and the row or chunk concerned worked into the message.
 */
#include "results/result_reader.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <ostream>

#include "results/chunk_codec.hpp"
#include "results/reader_checks.hpp"
#include "results/run_outcome.hpp"
#include "results/schema_check.hpp"
#include "results/statement.hpp"

namespace ksrun {

namespace {

// A number column of a row, where the file may hold a text, a blob or a
// NULL; which columns are numbers, and where NULL is one, is the table
// of checks' `numbers`.
struct Checked {
  // Only references are held, and the row's label is fixed when the struct is built, so one is
  // made for each row and dropped before the statement moves on.
  const Statement& st;
  const std::string& path;
  const char* table;
  std::string row;  // "statId 5"
  // The type is checked before the value is fetched, because SQLite converts without complaint: a
  // text "abc" asked for as a number reads as 0.
  double real(int col, const char* column) const {
    number(col, column);
    return st.real_at(col);
  }
  int64_t integer(int col, const char* column) const {
    number(col, column);
    return st.int_at(col);
  }
  void number(int col, const char* column) const {
    if (st.null_at(col)) {
      // Whether NULL passes is settled per table, so a table that allows it allows it in all
      // columns checked this way.
      if (reader_checks().numbers.at(table).nulls) return;
      throw ResultError(check_message("null_value", {{"path", path},
                                                     {"table", table},
                                                     {"column", std::string("column ") + column},
                                                     {"row", row},
                                                     {"why", check_message("not_number", {})}}));
    }
    if (!st.numeric_at(col)) {
      throw ResultError(
          bad_value(path, table, std::string("column ") + column, row, st.text_at(col)));
    }
  }
};

// The row of a table the checks name by its rowid, which is column 0.
Checked by_rowid(const Statement& st, const std::string& path, const char* table) {
  return Checked{st, path, table, "rowid " + std::to_string(st.int_at(0))};
}

}  // namespace

// An empty `why` stands for the usual "not a number" reason, so a caller that refuses a number for
// its value has to pass its own.
std::string bad_value(const std::string& path, const std::string& table, const std::string& column,
                      const std::string& row, const std::string& text, const std::string& why) {
  // Enough of the text to know it by, and nothing that breaks the line.
  std::string shown;
  // The cast keeps bytes of 0x80 and above, as in UTF-8 text, from counting as negative and
  // turning into '?'. Only control characters such as a newline or tab are replaced. A text of 50
  // bytes shows its first 40 and then "...".
  for (char c : text.substr(0, 40)) shown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  if (text.size() > 40) shown += "...";
  return check_message("bad_value", {{"path", path},
                                     {"table", table},
                                     {"column", column},
                                     {"row", row},
                                     {"text", shown},
                                     {"why", why.empty() ? check_message("not_number", {}) : why}});
}

ResultReader::ResultReader(const std::string& path) : db_(path, OpenMode::kRead) {
  // The schema is checked before the first query, so a file with other tables is refused here and
  // not by a failing SELECT later.
  check_schema(db_.handle(), path);
  Statement st(db_.handle(), "SELECT min(runId) FROM run");
  // min() over an empty table still gives one row, holding NULL, hence the second test. run_ then
  // stays 0.
  if (st.step() && !st.null_at(0)) run_ = st.int_at(0);
}

std::vector<RunSummary> ResultReader::runs() const {
  std::vector<RunSummary> out;
  Statement st(db_.handle(), "SELECT runId, runName FROM run ORDER BY runId");
  while (st.step()) out.push_back(RunSummary{st.int_at(0), st.text_at(1)});
  return out;
}

void ResultReader::select_run(const std::string& id_or_name) {
  std::string list;
  for (const RunSummary& r : runs()) {
    // Ids are compared as text, so "3" finds run 3 but "03" does not. Runs come in runId order and
    // the first to match by id or by name is taken. When none matches, run_ keeps its value and
    // the list gathered on the way goes into the error.
    if (std::to_string(r.id) == id_or_name || r.name == id_or_name) {
      run_ = r.id;
      return;
    }
    list += "\n  " + std::to_string(r.id) + "  " + r.name;
  }
  throw ResultError(path() + ": no run \"" + id_or_name +
                    "\"; the file holds (runId, runName):" + list);
}

std::vector<ResultReader::Field> ResultReader::run_fields() const {
  std::vector<Field> out;
  // The columns are whatever the file's run table has, with names taken from the statement, so a
  // column added to the table shows up here without a change. A run without a row gives an empty
  // list.
  Statement st(db_.handle(), "SELECT * FROM run WHERE runId = ?");
  st.bind(1, run_);
  if (!st.step()) return out;
  for (int c = 0; c < st.columns(); ++c) {
    out.push_back(
        Field{st.name_at(c), st.null_at(c) ? "" : st.text_at(c), st.numeric_at(c), st.null_at(c)});
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ResultReader::text_pairs(const char* sql) const {
  std::vector<std::pair<std::string, std::string>> out;
  Statement st(db_.handle(), sql);
  st.bind(1, run_);
  while (st.step()) out.emplace_back(st.text_at(0), st.text_at(1));
  return out;
}

std::vector<std::pair<std::string, std::string>> ResultReader::run_attrs() const {
  return text_pairs("SELECT attrName, attrValue FROM runAttr WHERE runId = ? ORDER BY attrName");
}

std::vector<std::pair<std::string, std::string>> ResultReader::itervars() const {
  return text_pairs(
      "SELECT itervarName, itervarValue FROM runItervar WHERE runId = ? ORDER BY itervarName");
}

std::vector<std::pair<std::string, std::string>> ResultReader::config() const {
  return text_pairs(
      "SELECT configKey, configValue FROM runConfig WHERE runId = ? ORDER BY configOrder");
}

std::vector<StatRow> ResultReader::statistics() const {
  std::vector<StatRow> out;
  // The column numbers used below follow the order of this SELECT, so a column put in the middle
  // shifts all those after it. Attributes are fetched by subqueries, which give NULL for a missing
  // one and keep the statistic's row, where a plain join would drop it. The last value comes from
  // a scalar of the same run, module and name whose recordingmode attribute is 'last'.
  Statement st(db_.handle(), R"sql(
    SELECT s.statId, s.moduleName, s.statName,
      (SELECT attrValue FROM statisticAttr WHERE statId = s.statId AND attrName = 'scope'),
      (SELECT attrValue FROM statisticAttr WHERE statId = s.statId AND attrName = 'recording'),
      (SELECT attrValue FROM statisticAttr WHERE statId = s.statId AND attrName = 'bucketWidth'),
      s.statCount, s.statSum, s.statMin, s.statMax, s.statMean, s.statTimeAverage,
      (SELECT c.scalarValue FROM scalar c JOIN scalarAttr a USING (scalarId)
       WHERE c.runId = s.runId AND c.moduleName = s.moduleName AND c.scalarName = s.statName
         AND a.attrName = 'recordingmode' AND a.attrValue = 'last'),
      s.statSumPerSecond, s.statStddev, s.isHistogram,
      (SELECT attrValue FROM statisticAttr WHERE statId = s.statId AND attrName = 'kind'),
      (SELECT attrValue FROM statisticAttr WHERE statId = s.statId AND attrName = 'description'),
      (SELECT attrValue FROM statisticAttr WHERE statId = s.statId AND attrName = 'unit')
    FROM statistic s WHERE s.runId = ? ORDER BY s.statId)sql");
  st.bind(1, run_);
  while (st.step()) {
    StatRow r;
    r.id = st.int_at(0);
    Checked c{st, path(), "statistic", "statId " + std::to_string(r.id)};
    r.run_id = run_;
    r.module = st.text_at(1);
    r.name = st.text_at(2);
    r.scope = st.text_at(3);
    r.recording = st.text_at(4);
    // A statistic without this attribute keeps the width 0.
    if (!st.null_at(5)) {
      std::string w = st.text_at(5);
      auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), r.bucket_width);
      // The whole text has to be one positive, finite number. "0.5s" fails because parsing stops
      // before the "s", "nan" fails because it is not greater than 0 (which is why the test is
      // negated), and "inf" is caught by isfinite.
      if (ec != std::errc() || end != w.data() + w.size() || !(r.bucket_width > 0) ||
          !std::isfinite(r.bucket_width)) {
        throw ResultError(bad_value(path(), "statisticAttr", "attribute bucketWidth", c.row, w,
                                    "is not a width in seconds"));
      }
    }
    int64_t count = c.integer(6, "statCount");
    // Tested before the cast to unsigned, which would turn -1 into 18446744073709551615.
    if (count < 0) {
      throw ResultError(bad_value(path(), "statistic", "column statCount", c.row, st.text_at(6),
                                  "is not a count"));
    }
    r.summary.count = static_cast<uint64_t>(count);
    r.summary.sum = c.real(7, "statSum");
    r.summary.min = c.real(8, "statMin");
    r.summary.max = c.real(9, "statMax");
    r.summary.mean = c.real(10, "statMean");
    r.summary.time_average = c.real(11, "statTimeAverage");
    r.summary.last = st.real_at(12);
    r.summary.sum_per_second = c.real(13, "statSumPerSecond");
    r.stddev = c.real(14, "statStddev");
    r.histogram = c.integer(15, "isHistogram") != 0;
    r.kind = st.text_at(16);
    r.description = st.text_at(17);
    r.unit = st.text_at(18);
    out.push_back(r);
  }
  return out;
}

// The pointer leads into the cache. Adding to a std::map leaves its other entries where they are,
// but a later call may clear the whole map, so a caller uses the table before asking for another
// block.
const std::vector<double>* ResultReader::time_table(int64_t block) const {
  if (auto kept = tables_.find(block); kept != tables_.end()) return &kept->second;
  if (!times_)
    times_ = std::make_unique<Statement>(
        db_.handle(), "SELECT timeCount, times FROM vectorBlock WHERE blockId = ?");
  Statement& times = *times_;
  times.bind(1, block);
  // Resets the shared statement on every way out, exceptions included, so that the next block can
  // be bound and no read stays open on the file.
  struct Reset {
    Statement& st;
    ~Reset() { st.reset(); }
  } reset{times};
  // A missing block is not remembered; asking for it again runs the query again.
  if (!times.step()) return nullptr;
  auto where = [&](const std::string& why) {
    return check_message("where_block",
                         {{"path", path()}, {"block", std::to_string(block)}, {"why", why}});
  };
  Checked c{times, path(), "vectorBlock", "blockId " + std::to_string(block)};
  int64_t count = c.integer(0, "timeCount");
  // A large table is read only when its block's chunks can use that many
  // times: its count is no reason to allocate.
  if (count < 0 || static_cast<uint64_t>(count) > reader_checks().trusted_times) {
    // The sums for all blocks are read in one pass and kept, so the chunks are grouped once per
    // reader and not once per large block.
    if (!block_samples_) {
      block_samples_.emplace();
      Statement sums(
          db_.handle(),
          "SELECT blockId, sum(min(max(sampleCount, 0), ?)) FROM vectorChunk GROUP BY blockId");
      // The bound value caps what each chunk adds. With a cap of 1000, chunks claiming -5, 300 and
      // 5000 samples add 0, 300 and 1000, so their block may have at most 1300 times. An absurd
      // sampleCount thus cannot justify an absurd table.
      sums.bind(1, static_cast<int64_t>(reader_checks().chunk_samples));
      while (sums.step()) (*block_samples_)[sums.int_at(0)] = sums.int_at(1);
    }
    auto it = block_samples_->find(block);
    // A block that no chunk uses has no sum and gets 0, so a large count for it is refused.
    int64_t most = it == block_samples_->end() ? 0 : it->second;
    if (count < 0 || count > most) {
      throw ResultError(where(check_message(
          "block_count", {{"count", std::to_string(count)}, {"most", std::to_string(most)}})));
    }
  }
  size_t size = 0;
  const void* blob = times.blob_at(1, &size);
  std::vector<double> table;
  try {
    // Decoding comes before the reset, since SQLite keeps a column's blob only until its statement
    // steps or resets. The layout of the file as opened goes along, as reading also takes files of
    // older layouts.
    table = codec_.decode_times(blob, size, db_.layout(), static_cast<size_t>(count));
  } catch (const ResultError& e) {
    throw ResultError(where(e.what()));
  }
  // Every statistic reads each block's chunks, so the tables are kept for
  // the next one, up to a bound: a run of many vectors has blocks of many
  // times, which would otherwise be decompressed once per statistic.
  if (tables_bytes_ + table.size() * sizeof(double) > kKeptTableBytes) {
    tables_.clear();
    tables_bytes_ = 0;
  }
  tables_bytes_ += table.size() * sizeof(double);
  return &tables_.emplace(block, std::move(table)).first->second;
}

void ResultReader::samples(int64_t stat_id, const std::function<void(double, double)>& each) const {
  read_samples(stat_id, std::nullopt, each);
}

void ResultReader::samples(int64_t stat_id, double from, double to,
                           const std::function<void(double, double)>& each) const {
  read_samples(stat_id, std::make_pair(from, to), each);
}

// Both forms of samples() end here. Without a window, the number of samples is held against the
// count the run recorded; with one, only part of the vector is read and no total can be checked.
// The kept statements are shared between calls, so `each` must not start another read of samples
// on the same reader.
void ResultReader::read_samples(int64_t stat_id,
                                const std::optional<std::pair<double, double>>& window,
                                const std::function<void(double, double)>& each) const {
  std::vector<kestrom::Sample> got;
  if (!chunks_) {
    // The conditions pick the rows whose time span touches the window. For 10 to 20, a chunk
    // spanning 5 to 12 is read and one spanning 21 to 30 is not.
    window_ = std::make_unique<Statement>(
        db_.handle(),
        "SELECT chunkId, blockId, sampleCount, data FROM vectorChunk WHERE vectorId = ?1 AND "
        "startTime <= ?3 AND endTime >= ?2 ORDER BY chunkId");
    window_pending_ = std::make_unique<Statement>(
        db_.handle(),
        "SELECT rowid, sampleCount, data FROM vectorPending WHERE vectorId = ?1 AND "
        "startTime <= ?3 AND endTime >= ?2 ORDER BY rowid");
    chunks_ = std::make_unique<Statement>(db_.handle(),
                                          "SELECT chunkId, blockId, sampleCount, data FROM "
                                          "vectorChunk WHERE vectorId = ? ORDER BY chunkId");
    pending_ = std::make_unique<Statement>(
        db_.handle(),
        "SELECT rowid, sampleCount, data FROM vectorPending WHERE vectorId = ? ORDER BY rowid");
    // A left join, so a vector whose run has no row still gives its count, with a NULL outcome.
    recorded_ = std::make_unique<Statement>(
        db_.handle(),
        "SELECT v.vectorCount, r.outcome FROM vector v LEFT JOIN run r USING (runId) "
        "WHERE v.vectorId = ?");
  }
  const std::string vector = std::to_string(stat_id);
  // A run that ended of itself wrote its vectors' counts as it ended: no
  // more samples are read than that, and no fewer are taken for all.
  std::optional<uint64_t> recorded;
  std::string outcome;
  if (!window) {
    Statement& st = *recorded_;
    st.bind(1, stat_id);
    if (st.step()) {
      outcome = st.null_at(1) ? "" : st.text_at(1);
      // A run stopped from outside may not have brought its counts up to date, so `recorded` stays
      // empty and neither comparison below is made.
      if (!ended_by_surroundings(outcome)) {
        Checked c{st, path(), "vector", "vectorId " + vector};
        int64_t n = c.integer(0, "vectorCount");
        // A NULL or negative count likewise means that there is nothing to compare with.
        if (!st.null_at(0) && n >= 0) recorded = static_cast<uint64_t>(n);
      }
    }
    st.reset();
  }
  uint64_t total = 0;
  // Reads *recorded, so it may be called only where `recorded` has a value.
  auto count_differs = [&](const std::string& n) {
    return ResultError(check_message("vector_count", {{"path", path()},
                                                      {"vector", vector},
                                                      {"n", n},
                                                      {"outcome", outcome},
                                                      {"count", std::to_string(*recorded)}}));
  };
  // Each chunk read and checked whole before its samples are handed on.
  auto read = [&](Statement& st, int count_col, int data_col, const std::vector<double>* table,
                  const std::function<std::string(const std::string&)>& where) {
    size_t size = 0;
    const void* data = st.blob_at(data_col, &size);
    // One buffer serves all chunks of the call; clearing it keeps its memory.
    got.clear();
    try {
      codec_.decode_chunk(data, size, table, &got);
      // The row's own sampleCount has to agree with what was decoded. The error is thrown inside
      // the try on purpose: the handler below adds which chunk or pending row it was.
      if (!st.numeric_at(count_col) || st.int_at(count_col) != static_cast<int64_t>(got.size())) {
        throw ResultError(check_message("count_differs", {{"what", check_message("chunk", {})},
                                                          {"n", std::to_string(got.size())},
                                                          {"count", st.text_at(count_col)}}));
      }
    } catch (const ResultError& e) {
      throw ResultError(where(e.what()));
    }
    total += got.size();
    // Tested before the samples are handed on. With 1000 recorded and chunks of 600 and 500, the
    // caller gets the first 600, and the second chunk throws at 1100 without giving any.
    if (recorded && total > *recorded)
      throw count_differs("more than " + std::to_string(*recorded));
    for (const kestrom::Sample& s : got) {
      // A chunk picked for the window may reach beyond it, so its samples are tested one by one,
      // both ends included.
      if (!window || (s.time >= window->first && s.time <= window->second)) each(s.time, s.value);
    }
  };
  struct Reset {
    Statement& st;
    ~Reset() { st.reset(); }
  };
  // The statistic's rows, of the window's statements when there is one.
  auto select = [&](Statement& all, Statement& in_window) -> Statement& {
    Statement& st = window ? in_window : all;
    st.bind(1, stat_id);
    if (window) {
      st.bind(2, window->first);
      st.bind(3, window->second);
    }
    return st;
  };
  {
    // The inner block ends the chunks' statement before the pending rows are begun.
    Statement& chunks = select(*chunks_, *window_);
    Reset reset{chunks};
    while (chunks.step()) {
      int64_t chunk = chunks.int_at(0), block = chunks.int_at(1);
      auto where = [&](const std::string& why) {
        return check_message("where_chunk", {{"path", path()},
                                             {"chunk", std::to_string(chunk)},
                                             {"vector", vector},
                                             {"block", std::to_string(block)},
                                             {"why", why}});
      };
      // Runs on a statement of its own, so the step through the chunks is not disturbed. The table
      // is used up by read() before the next block is asked for.
      const std::vector<double>* table = time_table(block);
      if (table == nullptr) {
        throw ResultError(where(check_message("no_times", {{"what", check_message("chunk", {})}})));
      }
      read(chunks, 2, 3, table, where);
    }
  }
  Statement& pending = select(*pending_, *window_pending_);
  Reset reset{pending};
  while (pending.step()) {
    int64_t row = pending.int_at(0);
    // A pending row names no block, so it is decoded without a time table. Its samples count
    // towards the same total as those of the chunks.
    read(pending, 1, 2, nullptr, [&](const std::string& why) {
      return check_message(
          "where_pending",
          {{"path", path()}, {"row", std::to_string(row)}, {"vector", vector}, {"why", why}});
    });
  }
  // Too few samples can be known only at the end, when the caller already has them all. A caller
  // that must not use a partial vector has to hold its results back until this method returns.
  if (recorded && total != *recorded) throw count_differs(std::to_string(total));
}

void ResultReader::buckets(int64_t stat_id,
                           const std::function<void(const BucketRow&)>& each) const {
  // Prepared anew for each call, unlike the statements for samples. Rows are handed on as they are
  // read, so a bad value in a later row throws after earlier buckets have been delivered.
  Statement st(db_.handle(),
               "SELECT rowid, start, count, sum, min, max, last FROM bucket WHERE statId = ? "
               "ORDER BY start");
  st.bind(1, stat_id);
  while (st.step()) {
    Checked c = by_rowid(st, path(), "bucket");
    each(BucketRow{c.real(1, "start"), c.real(2, "count"), c.real(3, "sum"), c.real(4, "min"),
                   c.real(5, "max"), c.real(6, "last")});
  }
}

std::vector<HistogramBin> ResultReader::histogram(int64_t stat_id) const {
  std::vector<HistogramBin> out;
  Statement st(db_.handle(),
               "SELECT rowid, lowerEdge, binValue FROM histogramBin WHERE statId = ? "
               "ORDER BY lowerEdge");
  st.bind(1, stat_id);
  while (st.step()) {
    Checked c = by_rowid(st, path(), "histogramBin");
    out.push_back(HistogramBin{c.real(1, "lowerEdge"), c.real(2, "binValue")});
  }
  return out;
}

std::vector<ScalarRow> ResultReader::scalars() const {
  std::vector<ScalarRow> out;
  Statement st(db_.handle(),
               "SELECT scalarId, moduleName, scalarName, scalarValue FROM scalar WHERE runId = ? "
               "ORDER BY scalarId");
  // Prepared once, then bound and reset for each scalar of the outer loop.
  Statement attrs(
      db_.handle(),
      "SELECT attrName, attrValue FROM scalarAttr WHERE scalarId = ? ORDER BY attrName");
  st.bind(1, run_);
  while (st.step()) {
    ScalarRow r;
    r.module = st.text_at(1);
    r.name = st.text_at(2);
    Checked c{st, path(), "scalar", "scalarId " + std::to_string(st.int_at(0))};
    // Checks the type alone. A NULL that the table's checks let through leaves `value` empty, so
    // it stays distinct from a recorded 0.
    c.number(3, "scalarValue");
    if (!st.null_at(3)) r.value = st.real_at(3);
    attrs.bind(1, st.int_at(0));
    while (attrs.step()) r.attrs.emplace_back(attrs.text_at(0), attrs.text_at(1));
    // Without the reset, the next scalar's id could not be bound.
    attrs.reset();
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<kestrom::LogEntry> ResultReader::log() const {
  std::vector<kestrom::LogEntry> out;
  Statement st(db_.handle(),
               "SELECT rowid, seq, time, module, category, subcategory, text FROM log "
               "WHERE runId = ? ORDER BY seq");
  st.bind(1, run_);
  while (st.step()) {
    Checked c = by_rowid(st, path(), "log");
    // The sequence number is not returned, but it decides the order. SQLite sorts text after all
    // numbers, so a text here would move its entry to the end unnoticed.
    c.number(1, "seq");
    out.push_back(kestrom::LogEntry{c.real(2, "time"), st.text_at(3), st.text_at(4), st.text_at(5),
                                    st.text_at(6)});
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ResultReader::messages() const {
  std::vector<std::pair<std::string, std::string>> out;
  Statement st(db_.handle(),
               "SELECT rowid, seq, source, text FROM message WHERE runId = ? ORDER BY seq");
  st.bind(1, run_);
  while (st.step()) {
    // Checked for the same reason as the log's: it sets the order and is not returned.
    by_rowid(st, path(), "message").number(1, "seq");
    out.emplace_back(st.text_at(2), st.text_at(3));
  }
  return out;
}

std::optional<double> ResultReader::run_time(const char* column) const {
  // A column name cannot be a bound parameter, so it is pasted into the SQL. Pass only fixed names
  // from the code, as the two callers below do.
  std::string sql = std::string("SELECT ") + column + " FROM run WHERE runId = ?";
  Statement st(db_.handle(), sql.c_str());
  st.bind(1, run_);
  // A missing run and a NULL time look the same to the caller: no value.
  if (!st.step() || st.null_at(0)) return std::nullopt;
  double t = st.real_at(0);
  // 0 is a valid time; a text, an infinity or -1 is refused.
  if (!st.numeric_at(0) || !std::isfinite(t) || t < 0) {
    throw ResultError(bad_value(path(), "run", std::string("column ") + column,
                                "runId " + std::to_string(run_), st.text_at(0),
                                check_message("not_time", {})));
  }
  return t;
}

std::optional<double> ResultReader::duration() const {
  return run_time("duration");
}

std::optional<double> ResultReader::sim_time() const {
  // Only an absent simTime falls back to the duration. One that is there but not a valid time
  // throws from run_time.
  if (auto t = run_time("simTime")) return t;
  return duration();
}

std::optional<double> ResultReader::recorded_until() const {
  // Each inner max() gives NULL when its table has nothing for the run, and the outer one ignores
  // NULLs: chunks up to 12.5 with nothing pending give 12.5, and pending samples up to 13 give 13.
  // ?1 stands twice but is bound once.
  Statement st(db_.handle(),
               "SELECT max(t) FROM (SELECT max(c.endTime) AS t FROM vectorChunk c JOIN vector v "
               "USING (vectorId) WHERE v.runId = ?1 UNION ALL SELECT max(p.endTime) FROM "
               "vectorPending p JOIN vector v USING (vectorId) WHERE v.runId = ?1)");
  st.bind(1, run_);
  // NULL here means that the run has no samples yet. A latest time that is not a number also gives
  // no value instead of an error.
  if (!st.step() || st.null_at(0) || !st.numeric_at(0)) return std::nullopt;
  return Checked{st, path(), "vectorChunk", "run " + std::to_string(run_)}.real(0, "endTime");
}

bool result_file_there(const std::string& file, std::ostream& err) {
  std::error_code ec;
  // The error_code form does not throw, so a path that cannot be examined is reported like a
  // missing file, and so is a folder.
  if (std::filesystem::is_regular_file(file, ec)) return true;
  err << "kestrom: " << check_message("no_file", {{"path", file}}) << "\n";
  return false;
}

}  // namespace ksrun
