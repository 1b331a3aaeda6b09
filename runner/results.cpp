/*
 * Stores one simulation run in an SQLite database and reads it back, over thin wrappers that turn
 * SQLite error codes into ResultError. The writer creates the tables and the run row first.
 * Repeated flushes then move samples and buckets out of the simulation, and the final flush adds
 * the summaries. Samples carry no statistic id of their own: each flush appends them as one rowid
 * range per statistic and notes that range in sampleblock, which the reader follows to find them.
 * The writer keeps the statistic ids and the next free rowid in memory between flushes, so one
 * writer must do all the inserting.
 */
#include "results.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>

namespace ksrun {

namespace {

// One run per file; runId is there so that files can be merged.
const char* const kSchema = R"sql(
CREATE TABLE run (
  runId        INTEGER PRIMARY KEY,
  runName      TEXT NOT NULL,
  scenario     TEXT NOT NULL,
  seed         INTEGER NOT NULL,
  duration     REAL NOT NULL,
  version      TEXT NOT NULL,
  library      TEXT NOT NULL,
  startedAt    TEXT NOT NULL,
  endedAt      TEXT,
  wallSeconds  REAL,
  simTime      REAL,
  events       INTEGER,
  fingerprint  TEXT,
  outcome      TEXT,
  exitCode     INTEGER
);
CREATE TABLE runattr (
  runId      INTEGER NOT NULL REFERENCES run(runId),
  attrName   TEXT NOT NULL,
  attrValue  TEXT NOT NULL,
  PRIMARY KEY (runId, attrName)
);
CREATE TABLE runconfig (
  runId        INTEGER NOT NULL REFERENCES run(runId),
  configOrder  INTEGER NOT NULL,
  configKey    TEXT NOT NULL,
  configValue  TEXT NOT NULL
);
CREATE TABLE statistic (
  statId        INTEGER PRIMARY KEY,
  runId         INTEGER NOT NULL REFERENCES run(runId),
  moduleName    TEXT NOT NULL,
  statName      TEXT NOT NULL,
  scope         TEXT NOT NULL,
  recording     TEXT NOT NULL,
  bucketWidth   REAL,
  count         INTEGER,
  sum           REAL,
  min           REAL,
  max           REAL,
  mean          REAL,
  timeAverage   REAL,
  last          REAL,
  sumPerSecond  REAL,
  UNIQUE (runId, moduleName, statName)
);
CREATE TABLE sample (
  statId  INTEGER NOT NULL REFERENCES statistic(statId),
  time    REAL NOT NULL,
  value   REAL NOT NULL
);
CREATE TABLE sampleblock (
  statId     INTEGER NOT NULL REFERENCES statistic(statId),
  firstRow   INTEGER NOT NULL,
  lastRow    INTEGER NOT NULL,
  startTime  REAL NOT NULL,
  endTime    REAL NOT NULL
);
CREATE INDEX sampleblock_stat ON sampleblock (statId);
CREATE VIEW statsample AS
  SELECT b.statId AS statId, s.time AS time, s.value AS value
  FROM sampleblock b JOIN sample s ON s.rowid BETWEEN b.firstRow AND b.lastRow;
CREATE TABLE bucket (
  statId  INTEGER NOT NULL REFERENCES statistic(statId),
  start   REAL NOT NULL,
  count   INTEGER NOT NULL,
  sum     REAL NOT NULL,
  min     REAL NOT NULL,
  max     REAL NOT NULL,
  last    REAL NOT NULL
);
CREATE TABLE log (
  runId        INTEGER NOT NULL REFERENCES run(runId),
  seq          INTEGER NOT NULL,
  time         REAL NOT NULL,
  module       TEXT NOT NULL,
  category     TEXT NOT NULL,
  subcategory  TEXT NOT NULL,
  text         TEXT NOT NULL
);
CREATE TABLE message (
  runId   INTEGER NOT NULL REFERENCES run(runId),
  seq     INTEGER NOT NULL,
  source  TEXT NOT NULL,
  text    TEXT NOT NULL
);
)sql";

// Gives the text stored in statistic.recording. The switch has no default, so a compiler can warn
// when a new mode is added without a case here.
const char* recording_name(const kestrom::Recording& r) {
  switch (r.mode) {
    case kestrom::Recording::kAll:
      return "all";
    case kestrom::Recording::kNone:
      return "none";
    case kestrom::Recording::kBuckets:
      return "buckets";
  }
  // A mode that no case handles is stored as "all".
  return "all";
}

// Samples go in many rows per statement: one statement per row costs more
// than the row.
constexpr size_t kRowsPerInsert = 64;

// Builds the statement text once per flush: 64 groups of three placeholders, 192 in all, numbered
// from 1 in the order they appear.
std::string many_samples_sql() {
  std::string sql = "INSERT INTO sample VALUES ";
  for (size_t i = 0; i < kRowsPerInsert; ++i) sql += i ? ", (?, ?, ?)" : "(?, ?, ?)";
  return sql;
}

}  // namespace

// ---------------------------------------------------------------- sqlite

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
  // On failure SQLite leaves st_ null, so nothing leaks although the destructor does not run for a
  // constructor that throws. SQLite keeps its own copy of the text, so sql need not outlive this
  // call.
  if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
    throw ResultError(std::string("result file: ") + sqlite3_errmsg(db) + " in: " + sql);
  }
}

// Statements must go before their Database: sqlite3_close refuses to close a connection that still
// has unfinalized ones. The writer and reader methods keep theirs as locals for that reason.
Statement::~Statement() {
  sqlite3_finalize(st_);
}

// Parameters count from 1, while the columns of the readers below count from 0. Returning the
// statement lets calls be chained into run().
Statement& Statement::bind(int i, int64_t v) {
  sqlite3_bind_int64(st_, i, v);
  return *this;
}
Statement& Statement::bind(int i, double v) {
  sqlite3_bind_double(st_, i, v);
  return *this;
}
// SQLITE_TRANSIENT makes SQLite copy the text at once, so callers may pass temporaries, as flush()
// does for the scope and recording names. An empty string is stored as empty text, not as NULL,
// which the NOT NULL columns rely on.
Statement& Statement::bind(int i, const std::string& v) {
  sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}
Statement& Statement::bind_null(int i) {
  sqlite3_bind_null(st_, i);
  return *this;
}

// True means that a row is ready for the column readers, false that the statement has finished.
// Anything else, such as a broken constraint or a full disk, is thrown with the connection's
// latest message, which is why db_ is kept.
bool Statement::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw ResultError(std::string("result file: ") + sqlite3_errmsg(db_));
}

// Steps to the end, ignoring any rows, and then resets, because SQLite rejects new bindings on a
// statement that has been stepped and not reset. This is what lets one prepared insert serve a
// whole loop.
void Statement::run() {
  while (step()) {
  }
  reset();
}

// Bindings survive a reset: a parameter that is not bound again keeps its value from the previous
// round.
void Statement::reset() {
  sqlite3_reset(st_);
}

// The column readers hold for the current row only, after step() has returned true. SQL NULL reads
// as 0 here and in real_at(), so ask null_at() where the difference matters.
int64_t Statement::int_at(int col) const {
  return sqlite3_column_int64(st_, col);
}
double Statement::real_at(int col) const {
  return sqlite3_column_double(st_, col);
}
// The text is fetched before its length, since sqlite3_column_text may convert the value and the
// byte count must be that of the converted form. Taking the length from SQLite also keeps embedded
// zero bytes. NULL becomes an empty string.
std::string Statement::text_at(int col) const {
  const unsigned char* t = sqlite3_column_text(st_, col);
  return t ? std::string(reinterpret_cast<const char*>(t),
                         static_cast<size_t>(sqlite3_column_bytes(st_, col)))
           : std::string();
}
bool Statement::null_at(int col) const {
  return sqlite3_column_type(st_, col) == SQLITE_NULL;
}
bool Statement::numeric_at(int col) const {
  int t = sqlite3_column_type(st_, col);
  return t == SQLITE_INTEGER || t == SQLITE_FLOAT;
}
int Statement::columns() const {
  return sqlite3_column_count(st_);
}
std::string Statement::name_at(int col) const {
  return sqlite3_column_name(st_, col);
}

// Without create the file is opened read-only, so a mistyped path gives an error instead of a new
// empty database.
Database::Database(const std::string& path, bool create) : path_(path) {
  // One connection used by one thread: no locking per call.
  int flags = SQLITE_OPEN_NOMUTEX |
              (create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY);
  // SQLite usually hands back a connection even when opening fails, and it holds the error text.
  // The message is copied first and the connection closed here, because the destructor will not
  // run after the throw.
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string err = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw ResultError(path + ": cannot open the result file: " + err);
  }
  // Waits up to two seconds for a lock held by another connection before a call fails as busy.
  sqlite3_busy_timeout(db_, 2000);
}

Database::~Database() {
  sqlite3_close(db_);
}

// Runs several statements separated by semicolons, as the schema needs; a Statement would compile
// just the first. The error text belongs to SQLite, so it is copied and then released with
// sqlite3_free before the throw.
void Database::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string e = err ? err : "unknown error";
    sqlite3_free(err);
    throw ResultError(path_ + ": " + e);
  }
}

// ---------------------------------------------------------------- writer

namespace {

// Clears the way for a new database and returns the path, so that it can run inside the
// initializer list before db_ opens the file. The side files go too, since SQLite could otherwise
// apply a leftover journal to the new database. Errors are not reported here: a directory that
// could not be made shows up when the file is opened.
std::string fresh_file(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(path + suffix, ec);
  return path;
}

}  // namespace

ResultWriter::ResultWriter(const std::string& path, const RunInfo& info)
    : db_(fresh_file(path), true) {
  // A lost result file costs one rerun; a synced write per batch is not worth it.
  db_.exec("PRAGMA synchronous = OFF");
  // A negative cache size is in KiB, so this allows about 16 MiB of pages.
  db_.exec("PRAGMA cache_size = -16384");
  db_.exec(kSchema);
  Statement st(db_.handle(),
               "INSERT INTO run (runId, runName, scenario, seed, duration, version, library, "
               "startedAt) VALUES (1, ?, ?, ?, ?, ?, ?, ?)");
  // SQLite integers are signed, so a seed of 2^63 or more is stored as a negative number with the
  // same bits: the largest 64-bit seed becomes -1. The columns left out here stay NULL until end()
  // fills them.
  st.bind(1, info.run_name)
      .bind(2, info.scenario)
      .bind(3, static_cast<int64_t>(info.seed))
      .bind(4, info.duration)
      .bind(5, info.version)
      .bind(6, info.library)
      .bind(7, info.started_at)
      .run();
}

ResultWriter::~ResultWriter() = default;

// The primary key is (runId, attrName), so setting an attribute again replaces its earlier value.
void ResultWriter::run_attr(const std::string& name, const std::string& value) {
  Statement st(db_.handle(), "INSERT OR REPLACE INTO runattr VALUES (1, ?, ?)");
  st.bind(1, name).bind(2, value).run();
}

// The counter records the order of the calls, by which the reader sorts. A repeated key adds
// another row instead of replacing the first.
void ResultWriter::config(const std::string& key, const std::string& value) {
  Statement st(db_.handle(), "INSERT INTO runconfig VALUES (1, ?, ?, ?)");
  st.bind(1, ++config_seq_).bind(2, key).bind(3, value).run();
}

void ResultWriter::message(const std::string& source, const std::string& text) {
  Statement st(db_.handle(), "INSERT INTO message VALUES (1, ?, ?, ?)");
  st.bind(1, ++msg_seq_).bind(2, source).bind(3, text).run();
}

// Writes what the simulation has recorded since the last flush, as one transaction. Pass final
// once, after the run: it also writes the last bucket of each statistic and the summaries, and
// creates an index that a second final flush would find already there.
void ResultWriter::flush(kestrom::Simulation& sim, bool final) {
  std::vector<kestrom::StatView> views = sim.stats();
  db_.exec("BEGIN");
  try {
    Statement add_stat(db_.handle(),
                       "INSERT INTO statistic (runId, moduleName, statName, scope, recording, "
                       "bucketWidth) VALUES (1, ?, ?, ?, ?, ?)");
    Statement add_one(db_.handle(), "INSERT INTO sample VALUES (?, ?, ?)");
    Statement add_many(db_.handle(), many_samples_sql().c_str());
    Statement add_block(db_.handle(), "INSERT INTO sampleblock VALUES (?, ?, ?, ?, ?)");
    Statement add_bucket(db_.handle(), "INSERT INTO bucket VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (size_t i = 0; i < views.size(); ++i) {
      const kestrom::StatView& v = views[i];
      // stat_ids_ runs parallel to the views, so a statistic is recognised by its position alone.
      // This needs sim.stats() to keep its order and to put new statistics at the end. With 3 ids
      // known and 5 views, the views at 3 and 4 get new rows.
      if (i >= stat_ids_.size()) {
        add_stat.bind(1, v.module)
            .bind(2, v.name)
            .bind(3, std::string(v.global ? "global" : "local"))
            .bind(4, std::string(recording_name(v.recording)));
        if (v.recording.mode == kestrom::Recording::kBuckets) {
          add_stat.bind(5, v.recording.bucket_width);
        } else {
          add_stat.bind_null(5);
        }
        add_stat.run();
        // statId is the table's INTEGER PRIMARY KEY and therefore its rowid, which is what this
        // call returns.
        stat_ids_.push_back(sqlite3_last_insert_rowid(db_.handle()));
      }
      int64_t id = stat_ids_[i];
      if (v.samples && !v.samples->empty()) {
        const std::vector<kestrom::Sample>& ss = *v.samples;
        // Rows get consecutive rowids (nothing is ever deleted), so a
        // block of them is a rowid range.
        int64_t first = next_row_;
        // Full groups of 64 go through add_many and the rest one by one. For 130 samples that is
        // two groups and two single rows; if first is 1, last becomes 130 and the next block
        // starts at 131.
        size_t k = 0;
        for (; k + kRowsPerInsert <= ss.size(); k += kRowsPerInsert) {
          for (size_t j = 0; j < kRowsPerInsert; ++j) {
            // Each row takes three parameters: j = 0 fills 1 to 3, j = 1 fills 4 to 6, and j = 63
            // fills 190 to 192.
            int c = static_cast<int>(3 * j);
            add_many.bind(c + 1, id).bind(c + 2, ss[k + j].time).bind(c + 3, ss[k + j].value);
          }
          add_many.run();
        }
        for (; k < ss.size(); ++k)
          add_one.bind(1, id).bind(2, ss[k].time).bind(3, ss[k].value).run();
        // Must be read before add_block runs, because that insert changes the connection's last
        // rowid.
        int64_t last = sqlite3_last_insert_rowid(db_.handle());
        next_row_ = last + 1;
        add_block.bind(1, id)
            .bind(2, first)
            .bind(3, last)
            .bind(4, ss.front().time)
            .bind(5, ss.back().time)
            .run();
        samples_written_ += ss.size();
      }
      if (v.buckets && !v.buckets->empty()) {
        // The last bucket may still fill; it is written once it is complete.
        size_t n = final ? v.buckets->size() : v.buckets->size() - 1;
        // The check for an empty list above matters for n as well: size() - 1 is unsigned and
        // would wrap around for a size of 0.
        for (size_t b = 0; b < n; ++b) {
          const kestrom::Bucket& k = (*v.buckets)[b];
          add_bucket.bind(1, id)
              .bind(2, k.start)
              .bind(3, static_cast<int64_t>(k.count))
              .bind(4, k.sum)
              .bind(5, k.min)
              .bind(6, k.max)
              .bind(7, k.last)
              .run();
        }
      }
    }
    // The summaries wait for the final flush, so until then the count and the other summary
    // columns of a statistic are NULL.
    if (final) {
      Statement sum(db_.handle(),
                    "UPDATE statistic SET count = ?, sum = ?, min = ?, max = ?, mean = ?, "
                    "timeAverage = ?, last = ?, sumPerSecond = ? WHERE statId = ?");
      for (size_t i = 0; i < views.size(); ++i) {
        const kestrom::StatSummary& s = views[i].summary;
        sum.bind(1, static_cast<int64_t>(s.count));
        if (s.count > 0) {
          sum.bind(2, s.sum)
              .bind(3, s.min)
              .bind(4, s.max)
              .bind(5, s.mean)
              .bind(6, s.time_average)
              .bind(7, s.last)
              .bind(8, s.sum_per_second);
        } else {
          // Without samples, sum and sumPerSecond are 0, while min, max, mean, timeAverage and
          // last are NULL. The loop covers parameter 8 too, and the line after it puts 0 there.
          // The NULLs have to be bound explicitly, or the values of the previous statistic would
          // be written again.
          sum.bind(2, 0.0);
          for (int c = 3; c <= 8; ++c) sum.bind_null(c);
          sum.bind(8, 0.0);
        }
        sum.bind(9, stat_ids_[i]).run();
      }
    }
    db_.exec("COMMIT");
  } catch (...) {
    // The statements were locals of the try block, so they are already finalized when the
    // transaction is rolled back.
    db_.exec("ROLLBACK");
    throw;
  }
  // Only after the commit may the simulation drop its samples and buckets; before it, a failed
  // flush would lose them. The views point at that data and must not be used past this line.
  sim.discard_recorded();
  // Building the index once over the full table costs less than updating it with every bucket
  // inserted.
  if (final) db_.exec("CREATE INDEX bucket_stat ON bucket (statId)");
}

// One transaction for all entries avoids a commit per row. Numbering starts at 1 in each call and
// the reader sorts by it, so the whole log belongs in a single call.
void ResultWriter::log(const std::vector<kestrom::LogEntry>& entries) {
  db_.exec("BEGIN");
  Statement st(db_.handle(), "INSERT INTO log VALUES (1, ?, ?, ?, ?, ?, ?)");
  int64_t seq = 0;
  for (const kestrom::LogEntry& e : entries) {
    st.bind(1, ++seq)
        .bind(2, e.time)
        .bind(3, e.module)
        .bind(4, e.category)
        .bind(5, e.subcategory)
        .bind(6, e.text)
        .run();
  }
  db_.exec("COMMIT");
}

// Fills in the columns of the run row that the constructor left NULL. A run that never gets here
// can be told by its NULL endedAt.
void ResultWriter::end(const RunEnd& e) {
  Statement st(db_.handle(),
               "UPDATE run SET endedAt = ?, wallSeconds = ?, simTime = ?, events = ?, "
               "fingerprint = ?, outcome = ?, exitCode = ? WHERE runId = 1");
  st.bind(1, e.ended_at)
      .bind(2, e.wall_seconds)
      .bind(3, e.sim_time)
      .bind(4, static_cast<int64_t>(e.events))
      .bind(5, e.fingerprint)
      .bind(6, e.outcome)
      .bind(7, static_cast<int64_t>(e.exit_code))
      .run();
}

// ---------------------------------------------------------------- reader

ResultReader::ResultReader(const std::string& path) : db_(path, false) {
  Statement st(db_.handle(),
               "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
               "('run', 'statistic', 'sample')");
  try {
    // An empty file is a valid SQLite database with no tables, so opening it proves little; all
    // three tables must be there. The empty error thrown here only leads to the catch below, which
    // gives the message with the path.
    if (!st.step() || st.int_at(0) != 3) throw ResultError("");
  } catch (const ResultError&) {
    throw ResultError(path + ": not a kestrom result file");
  }
}

// Takes the columns and their names from the table itself, so a column added to run appears here
// without a change. A NULL gives empty text with its flag set, and a file without run 1 gives an
// empty list.
std::vector<ResultReader::Field> ResultReader::run_fields() const {
  std::vector<Field> out;
  Statement st(db_.handle(), "SELECT * FROM run WHERE runId = 1");
  if (!st.step()) return out;
  for (int c = 0; c < st.columns(); ++c) {
    out.push_back(
        Field{st.name_at(c), st.null_at(c) ? "" : st.text_at(c), st.numeric_at(c), st.null_at(c)});
  }
  return out;
}

// Shared by the readers of two text columns; the query decides the order of the pairs.
std::vector<std::pair<std::string, std::string>> ResultReader::text_pairs(const char* sql) const {
  std::vector<std::pair<std::string, std::string>> out;
  Statement st(db_.handle(), sql);
  while (st.step()) out.emplace_back(st.text_at(0), st.text_at(1));
  return out;
}

std::vector<std::pair<std::string, std::string>> ResultReader::run_attrs() const {
  return text_pairs("SELECT attrName, attrValue FROM runattr ORDER BY attrName");
}

std::vector<std::pair<std::string, std::string>> ResultReader::config() const {
  return text_pairs("SELECT configKey, configValue FROM runconfig ORDER BY configOrder");
}

// Rows come in the order in which the writer first saw the statistics. NULL columns read as 0, so
// check the count before using min, max or mean: with a count of 0 they are no measurements.
std::vector<StatRow> ResultReader::statistics() const {
  std::vector<StatRow> out;
  Statement st(db_.handle(),
               "SELECT statId, moduleName, statName, scope, recording, bucketWidth, count, sum, "
               "min, max, mean, timeAverage, last, sumPerSecond FROM statistic ORDER BY statId");
  while (st.step()) {
    StatRow r;
    r.id = st.int_at(0);
    r.module = st.text_at(1);
    r.name = st.text_at(2);
    r.scope = st.text_at(3);
    r.recording = st.text_at(4);
    r.bucket_width = st.real_at(5);
    r.summary.count = static_cast<uint64_t>(st.int_at(6));
    r.summary.sum = st.real_at(7);
    r.summary.min = st.real_at(8);
    r.summary.max = st.real_at(9);
    r.summary.mean = st.real_at(10);
    r.summary.time_average = st.real_at(11);
    r.summary.last = st.real_at(12);
    r.summary.sum_per_second = st.real_at(13);
    out.push_back(r);
  }
  return out;
}

// Looks up the statistic's blocks and reads each as a rowid range, so samples of other statistics
// are never scanned. Blocks come in the order they were written. Rows are handed to the callback
// one at a time, which keeps memory flat for long series.
void ResultReader::samples(int64_t stat_id, const std::function<void(double, double)>& each) const {
  Statement blocks(db_.handle(),
                   "SELECT firstRow, lastRow FROM sampleblock WHERE statId = ? ORDER BY firstRow");
  Statement st(db_.handle(), "SELECT time, value FROM sample WHERE rowid BETWEEN ? AND ?");
  blocks.bind(1, stat_id);
  while (blocks.step()) {
    st.bind(1, blocks.int_at(0)).bind(2, blocks.int_at(1));
    while (st.step()) each(st.real_at(0), st.real_at(1));
    // Needed before the next block's range can be bound.
    st.reset();
  }
}

// Sorted by start time, not by insertion, and passed on row by row. A statistic without buckets
// makes no calls.
void ResultReader::buckets(int64_t stat_id,
                           const std::function<void(const BucketRow&)>& each) const {
  Statement st(db_.handle(),
               "SELECT start, count, sum, min, max, last FROM bucket WHERE statId = ? "
               "ORDER BY start");
  st.bind(1, stat_id);
  while (st.step()) {
    each(BucketRow{st.real_at(0), st.real_at(1), st.real_at(2), st.real_at(3), st.real_at(4),
                   st.real_at(5)});
  }
}

// Sorts by the number given at writing, so entries with equal times keep their order.
std::vector<kestrom::LogEntry> ResultReader::log() const {
  std::vector<kestrom::LogEntry> out;
  Statement st(db_.handle(),
               "SELECT time, module, category, subcategory, text FROM log ORDER BY seq");
  while (st.step()) {
    out.push_back(kestrom::LogEntry{st.real_at(0), st.text_at(1), st.text_at(2), st.text_at(3),
                                    st.text_at(4)});
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ResultReader::messages() const {
  return text_pairs("SELECT source, text FROM message ORDER BY seq");
}

// Empty when the file has no run 1, which keeps a missing row apart from a stored duration of 0.
std::optional<double> ResultReader::duration() const {
  Statement st(db_.handle(), "SELECT duration FROM run WHERE runId = 1");
  if (st.step()) return st.real_at(0);
  return std::nullopt;
}

}  // namespace ksrun
