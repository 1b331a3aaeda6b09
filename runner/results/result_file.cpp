#include "results/result_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

namespace ksrun {

namespace {

// The layout of OMNeT++'s result files, with kestrom's own columns and
// tables after theirs. docs/results.md says where and why they differ.
const char* const kSchema = R"sql(
CREATE TABLE run (
  runId        INTEGER PRIMARY KEY,
  runName      TEXT NOT NULL,
  simtimeExp   INTEGER NOT NULL,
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
CREATE TABLE runAttr (
  runId      INTEGER NOT NULL REFERENCES run(runId),
  attrName   TEXT NOT NULL,
  attrValue  TEXT NOT NULL,
  PRIMARY KEY (runId, attrName)
);
CREATE TABLE runItervar (
  runId         INTEGER NOT NULL REFERENCES run(runId),
  itervarName   TEXT NOT NULL,
  itervarValue  TEXT NOT NULL,
  PRIMARY KEY (runId, itervarName)
);
CREATE TABLE runConfig (
  runId        INTEGER NOT NULL REFERENCES run(runId),
  configKey    TEXT NOT NULL,
  configValue  TEXT NOT NULL,
  configOrder  INTEGER NOT NULL
);
CREATE INDEX runConfig_runId ON runConfig (runId, configOrder);
CREATE TABLE scalar (
  scalarId     INTEGER PRIMARY KEY,
  runId        INTEGER NOT NULL REFERENCES run(runId),
  moduleName   TEXT NOT NULL,
  scalarName   TEXT NOT NULL,
  scalarValue  REAL
);
CREATE INDEX scalar_name ON scalar (runId, moduleName, scalarName);
CREATE TABLE scalarAttr (
  scalarId   INTEGER NOT NULL REFERENCES scalar(scalarId),
  attrName   TEXT NOT NULL,
  attrValue  TEXT NOT NULL,
  PRIMARY KEY (scalarId, attrName)
);
CREATE TABLE statistic (
  statId              INTEGER PRIMARY KEY,
  runId               INTEGER NOT NULL REFERENCES run(runId),
  moduleName          TEXT NOT NULL,
  statName            TEXT NOT NULL,
  isHistogram         INTEGER NOT NULL DEFAULT 0,
  isWeighted          INTEGER NOT NULL DEFAULT 0,
  statCount           INTEGER,
  statMean            REAL,
  statStddev          REAL,
  statSum             REAL,
  statSqrsum          REAL,
  statMin             REAL,
  statMax             REAL,
  statWeights         REAL,
  statWeightedSum     REAL,
  statSqrSumWeights   REAL,
  statWeightedSqrSum  REAL,
  statTimeAverage     REAL,
  statSumPerSecond    REAL
);
CREATE INDEX statistic_runId ON statistic (runId);
CREATE TABLE statisticAttr (
  statId     INTEGER NOT NULL REFERENCES statistic(statId),
  attrName   TEXT NOT NULL,
  attrValue  TEXT NOT NULL,
  PRIMARY KEY (statId, attrName)
);
CREATE TABLE histogramBin (
  statId     INTEGER NOT NULL REFERENCES statistic(statId),
  lowerEdge  REAL NOT NULL,
  binValue   REAL NOT NULL,
  PRIMARY KEY (statId, lowerEdge)
);
CREATE VIEW histBin AS SELECT statId, lowerEdge, binValue FROM histogramBin;
CREATE TABLE vector (
  vectorId         INTEGER PRIMARY KEY,
  runId            INTEGER NOT NULL REFERENCES run(runId),
  moduleName       TEXT NOT NULL,
  vectorName       TEXT NOT NULL,
  vectorCount      INTEGER,
  vectorMin        REAL,
  vectorMax        REAL,
  vectorSum        REAL,
  vectorSumSqr     REAL,
  startEventNum    INTEGER,
  endEventNum      INTEGER,
  startSimtimeRaw  INTEGER,
  endSimtimeRaw    INTEGER
);
CREATE INDEX vector_runId ON vector (runId);
CREATE TABLE vectorAttr (
  vectorId   INTEGER NOT NULL REFERENCES vector(vectorId),
  attrName   TEXT NOT NULL,
  attrValue  TEXT NOT NULL,
  PRIMARY KEY (vectorId, attrName)
);
CREATE TABLE vectorBlock (
  blockId    INTEGER PRIMARY KEY,
  runId      INTEGER NOT NULL REFERENCES run(runId),
  timeCount  INTEGER NOT NULL,
  startTime  REAL NOT NULL,
  endTime    REAL NOT NULL,
  times      BLOB NOT NULL
);
CREATE TABLE vectorChunk (
  chunkId      INTEGER PRIMARY KEY,
  vectorId     INTEGER NOT NULL REFERENCES vector(vectorId),
  blockId      INTEGER NOT NULL REFERENCES vectorBlock(blockId),
  sampleCount  INTEGER NOT NULL,
  startTime    REAL NOT NULL,
  endTime      REAL NOT NULL,
  data         BLOB NOT NULL
);
CREATE INDEX vectorChunk_vectorId ON vectorChunk (vectorId, startTime);
CREATE TABLE vectorPending (
  vectorId     INTEGER NOT NULL REFERENCES vector(vectorId),
  sampleCount  INTEGER NOT NULL,
  startTime    REAL NOT NULL,
  endTime      REAL NOT NULL,
  data         BLOB NOT NULL
);
CREATE TABLE bucket (
  statId  INTEGER NOT NULL REFERENCES statistic(statId),
  start   REAL NOT NULL,
  count   INTEGER NOT NULL,
  sum     REAL NOT NULL,
  min     REAL NOT NULL,
  max     REAL NOT NULL,
  last    REAL NOT NULL
);
CREATE INDEX bucket_statId ON bucket (statId, start);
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

// The tables that tell a kestrom result file from another database.
bool has_run_table(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db,
                         "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'run'",
                         -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    found = sqlite3_column_int(st, 0) == 1;
  }
  sqlite3_finalize(st);
  return found;
}

const char* const kSideFiles[] = {"-journal", "-wal", "-shm"};

// Whatever was at `path` goes, with what SQLite left beside it.
void clear_path(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  remove_result_file(path);
}

// The tables of an SQLite file, when it is one.
std::optional<std::vector<std::string>> sqlite_tables(const std::string& path, int* layout) {
  sqlite3* db = nullptr;
  std::optional<std::vector<std::string>> tables;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st,
                           nullptr) == SQLITE_OK) {
      tables.emplace();
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        tables->emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      }
      if (rc != SQLITE_DONE) tables.reset();
    }
    sqlite3_finalize(st);
    st = nullptr;
    if (tables && sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      *layout = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return tables;
}

}  // namespace

// ---------------------------------------------------------------- sqlite

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
    throw ResultError(std::string("result file: ") + sqlite3_errmsg(db) + " in: " + sql);
  }
}

Statement::~Statement() {
  sqlite3_finalize(st_);
}

Statement& Statement::bind(int i, int64_t v) {
  sqlite3_bind_int64(st_, i, v);
  return *this;
}
Statement& Statement::bind(int i, double v) {
  sqlite3_bind_double(st_, i, v);
  return *this;
}
Statement& Statement::bind(int i, const std::string& v) {
  sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}
Statement& Statement::bind_kept(int i, std::string_view v) {
  sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  kept_ = true;
  return *this;
}
Statement& Statement::bind_blob(int i, const void* data, size_t size) {
  sqlite3_bind_blob64(st_, i, data, size, SQLITE_STATIC);
  return *this;
}
Statement& Statement::bind_null(int i) {
  sqlite3_bind_null(st_, i);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  std::string err = sqlite3_errmsg(db_);
  sqlite3_reset(st_);
  throw ResultError(std::string("result file: ") + err);
}

void Statement::run() {
  while (step()) {
  }
  reset();
  if (kept_) {
    // No pointer into text that may be gone outlives the row.
    sqlite3_clear_bindings(st_);
    kept_ = false;
  }
}

void Statement::reset() {
  sqlite3_reset(st_);
}

int64_t Statement::int_at(int col) const {
  return sqlite3_column_int64(st_, col);
}
double Statement::real_at(int col) const {
  return sqlite3_column_double(st_, col);
}
std::string Statement::text_at(int col) const {
  const unsigned char* t = sqlite3_column_text(st_, col);
  return t ? std::string(reinterpret_cast<const char*>(t),
                         static_cast<size_t>(sqlite3_column_bytes(st_, col)))
           : std::string();
}
const void* Statement::blob_at(int col, size_t* size) const {
  const void* p = sqlite3_column_blob(st_, col);
  *size = static_cast<size_t>(sqlite3_column_bytes(st_, col));
  return p;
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

// ---------------------------------------------------------------- file

Database::Database(const std::string& path, OpenMode mode) : path_(path) {
  // SQLite's count of its memory takes a global lock on every allocation,
  // and a run of many statistics makes millions; nothing here reads it.
  // Refused, harmlessly, once SQLite is in use.
  static const bool counted_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)counted_off;
  if (mode == OpenMode::kReplace) clear_path(path);
  if (mode == OpenMode::kAppend) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  }
  // A file left by a killed run may hold a transaction that never
  // committed; a connection that may write rolls it back on first use, so
  // a reader opens the file writable when it can, and then only reads.
  bool writable_read = mode == OpenMode::kRead && access(path.c_str(), W_OK) == 0;
  int flags = SQLITE_OPEN_NOMUTEX;
  if (mode != OpenMode::kRead) {
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  } else {
    flags |= writable_read ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  }
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string err = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw ResultError(path + ": cannot open the result file: " + err);
  }
  sqlite3_busy_timeout(db_, 2000);
  try {
    if (mode == OpenMode::kRead && writable_read) exec("PRAGMA query_only = ON");
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) {
      sqlite3_finalize(st);
      throw ResultError(path + ": not a kestrom result file (" + sqlite3_errmsg(db_) + ")");
    }
    layout_ = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    bool empty = !has_run_table(db_);
    if (mode != OpenMode::kRead && empty && layout_ == 0) {
      // A new file: pages of 32 KiB hold a block's time table (tens of KiB)
      // in one or two, where pages of 8 KiB took a chain of several; a
      // study joins a run into its file a fifth faster.
      exec("PRAGMA page_size = 32768");
      // The pages that pending samples leave free can be given back at
      // the end of a run.
      exec("PRAGMA auto_vacuum = INCREMENTAL");
      exec("BEGIN");
      exec(kSchema);
      exec("PRAGMA user_version = " + std::to_string(kLayoutVersion));
      exec("COMMIT");
      layout_ = kLayoutVersion;
      return;
    }
    if (layout_ > kLayoutVersion) {
      throw ResultError(path + ": the result file has layout " + std::to_string(layout_) +
                        ", newer than this kestrom understands (layout " +
                        std::to_string(kLayoutVersion) +
                        " and older); read it with a newer kestrom");
    }
    if (empty) throw ResultError(path + ": not a kestrom result file (it has no run table)");
    if (layout_ < kOldestReadLayout) {
      throw ResultError(path + ": the result file has layout " + std::to_string(layout_) +
                        " (one row per sample, from kestrom 0.1), which this kestrom no longer " +
                        "reads (it reads layout " + std::to_string(kOldestReadLayout) + " to " +
                        std::to_string(kLayoutVersion) +
                        "); run the scenario again, or read the file with sqlite3");
    }
    if (layout_ < kLayoutVersion && mode == OpenMode::kAppend) {
      // Its vector data would be in two layouts, and a kestrom of its own
      // layout would misread the new runs.
      throw ResultError(path + ": the result file has layout " + std::to_string(layout_) +
                        ", which this kestrom reads but adds no runs to (it writes layout " +
                        std::to_string(kLayoutVersion) + "); write the run to another file");
    }
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

Database::~Database() {
  sqlite3_close(db_);
}

void Database::exec(const std::string& sql) {
  if (!db_) throw ResultError(path_ + ": the result file is closed");
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string e = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw ResultError(path_ + ": " + e);
  }
}

int64_t Database::last_row() const {
  return sqlite3_last_insert_rowid(db_);
}

void Database::move_to(const std::string& to) {
  if (sqlite3_close(db_) != SQLITE_OK) {
    throw ResultError(path_ + ": cannot close the result file: " + sqlite3_errmsg(db_));
  }
  db_ = nullptr;
  std::string failed;
  if (!move_result_file(path_, to)) {
    failed = to + ": cannot put the result file in place (" + std::strerror(errno) +
             "); it is at " + path_;
  } else {
    path_ = to;
  }
  // Open again where it is, so that the connection stays usable either way.
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    std::string err = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw ResultError(path_ + ": cannot open the result file: " + err);
  }
  sqlite3_busy_timeout(db_, 2000);
  if (!failed.empty()) throw ResultError(failed);
}

// ---------------------------------------------------------------- places

void remove_result_file(const std::string& path) {
  std::remove(path.c_str());
  for (const char* suffix : kSideFiles) std::remove((path + suffix).c_str());
}

bool move_result_file(const std::string& from, const std::string& to) {
  // A journal left beside `to` by a killed run would be played into the
  // file moved there on its next open; the file itself is replaced in one
  // step, so that `to` is never missing.
  for (const char* suffix : kSideFiles) std::remove((to + suffix).c_str());
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  for (const char* suffix : kSideFiles) {
    std::rename((from + suffix).c_str(), (to + suffix).c_str());
  }
  return true;
}

void settle_result_file(const std::string& path) {
  struct stat st {};
  if (stat((path + "-journal").c_str(), &st) != 0) return;
  sqlite3* db = nullptr;
  // Reading a file whose journal is hot rolls it back.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}

void check_replaceable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw OutputRefused(path + ": cannot look at what is there (" + std::strerror(errno) + ")");
  }
  if (S_ISDIR(st.st_mode)) {
    throw OutputRefused(path + ": is a directory; --out names the result file");
  }
  if (!S_ISREG(st.st_mode)) {
    throw OutputRefused(path +
                        ": is not a regular file (a device, a pipe or a socket); a result file "
                        "replaces only a result file");
  }
  if (st.st_size == 0) return;
  char head[16] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(head, sizeof head);
  const bool sqlite = in.gcount() == sizeof head && std::memcmp(head, "SQLite format 3", 16) == 0;
  int layout = 0;
  std::optional<std::vector<std::string>> tables;
  if (sqlite) tables = sqlite_tables(path, &layout);
  auto has = [&](const char* name) {
    return tables && std::find(tables->begin(), tables->end(), name) != tables->end();
  };
  // This layout and later ones keep the run's messages; the one before
  // kept a row per sample.
  bool ours = has("run") && ((layout >= 1 && has("message")) || (layout == 0 && has("sample")));
  if (!ours) {
    throw OutputRefused(path + ": is not a kestrom result file" +
                        (sqlite ? " (an SQLite database of other tables)" : "") +
                        "; a run replaces only a result file of its own kind, so choose another "
                        "--out or remove the file");
  }
}

std::string scratch_path_for(const std::string& path) {
  std::filesystem::path p(path);
  std::string name = "." + p.filename().string() + ".kestrom-" + std::to_string(getpid());
  return (p.parent_path() / name).string();
}

OutputLock::OutputLock(const std::string& path, const std::string& holder)
    : lock_path_(path + ".lock") {
  namespace fs = std::filesystem;
  fs::path parent = fs::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty() && !fs::is_directory(parent)) {
    fs::create_directories(parent, ec);
    if (ec)
      throw ResultError(path + ": cannot make the folder " + parent.string() + " (" + ec.message() +
                        ")");
  }
  // The file locked may be removed by its holder between open and lock:
  // the lock counts only on the file that is still at the path.
  for (;;) {
    fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      throw ResultError(path + ": cannot make its lock file " + lock_path_ + " (" +
                        std::strerror(errno) + ")");
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      std::string who;
      char buf[512];
      ssize_t n = pread(fd_, buf, sizeof buf - 1, 0);
      if (n > 0) who.assign(buf, static_cast<size_t>(n));
      while (!who.empty() && (who.back() == '\n' || who.back() == ' ')) who.pop_back();
      ::close(fd_);
      fd_ = -1;
      throw OutputRefused(path + ": another run is writing it (" +
                          (who.empty() ? std::string("its lock file is ") + lock_path_ : who) +
                          "); wait for it to end, or choose another --out");
    }
    struct stat held {
    }, there{};
    if (fstat(fd_, &held) == 0 && stat(lock_path_.c_str(), &there) == 0 &&
        held.st_ino == there.st_ino && held.st_dev == there.st_dev) {
      break;
    }
    ::close(fd_);
  }
  std::string text = holder + "\n";
  if (ftruncate(fd_, 0) != 0 || pwrite(fd_, text.data(), text.size(), 0) < 0) {
    // Who holds it is for messages only; the lock holds without it.
  }
}

OutputLock::~OutputLock() {
  if (fd_ < 0) return;
  // Removed while still held: a run waiting at open then locks a file
  // no longer at the path, sees so, and opens it again.
  ::unlink(lock_path_.c_str());
  ::close(fd_);
}

}  // namespace ksrun
