#include "results/result_file.hpp"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "results/reader_checks.hpp"
#include "results/schema.hpp"

namespace ksrun {

namespace {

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

// The folder a file goes in; one that cannot be made fails at the open.
void make_parent(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
}

// A connection to the file at `path`, or an error naming it.
sqlite3* open_connection(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string err = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw ResultError(path + ": cannot open the result file: " + err);
  }
  sqlite3_busy_timeout(db, 2000);
  return db;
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

// ---------------------------------------------------------------- file

Database::Database(const std::string& path, OpenMode mode) : path_(path) {
  // SQLite's count of its memory takes a global lock on every allocation,
  // and a run of many statistics makes millions; nothing here reads it.
  // Refused, harmlessly, once SQLite is in use.
  static const bool counted_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)counted_off;
  if (mode != OpenMode::kRead) make_parent(path);
  // Whatever was at `path` goes, with what SQLite left beside it.
  if (mode == OpenMode::kReplace) remove_result_file(path);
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
  db_ = open_connection(path, flags);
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
      exec(schema_sql());
      exec("PRAGMA user_version = " + std::to_string(kLayoutVersion));
      exec("COMMIT");
      layout_ = kLayoutVersion;
      return;
    }
    if (layout_ > kLayoutVersion) {
      throw ResultError(
          check_message("layout_newer", {{"path", path},
                                         {"layout", std::to_string(layout_)},
                                         {"newest", std::to_string(kLayoutVersion)}}));
    }
    if (empty) throw ResultError(check_message("no_run_table", {{"path", path}}));
    if (layout_ < kOldestReadLayout) {
      throw ResultError(
          check_message("layout_older", {{"path", path},
                                         {"layout", std::to_string(layout_)},
                                         {"oldest", std::to_string(kOldestReadLayout)},
                                         {"newest", std::to_string(kLayoutVersion)}}));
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
  db_ = open_connection(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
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

std::string runs_folder_for(const std::string& path, pid_t pid) {
  std::filesystem::path p(path);
  std::filesystem::path parent = p.parent_path().empty() ? "." : p.parent_path();
  return (parent / ("." + p.filename().string() + ".runs-" + std::to_string(pid))).string();
}

namespace {

// The process that a name beside `path` is the scratch of, when it is of
// the form that `made` gives it (for process 1) with another number, or,
// with `side_files`, that and one of SQLite's suffixes: 0 otherwise.
pid_t scratch_owner(const std::string& name, const std::string& made, bool side_files) {
  std::string head = std::filesystem::path(made).filename().string();
  head.pop_back();  // the "1"
  if (name.compare(0, head.size(), head) != 0) return 0;
  size_t end = name.find_first_not_of("0123456789", head.size());
  std::string digits = name.substr(head.size(), end - head.size());
  if (digits.empty() || digits.size() > 9 || digits[0] == '0') return 0;
  auto suffix = [&](const char* s) { return name.compare(end, std::string::npos, s) == 0; };
  if (end != std::string::npos &&
      !(side_files && std::any_of(std::begin(kSideFiles), std::end(kSideFiles), suffix))) {
    return 0;
  }
  return static_cast<pid_t>(std::stol(digits));
}

}  // namespace

bool process_gone(pid_t pid) {
  return pid > 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
}

// A run or a study killed before its file took its place leaves its
// scratch file, and a study the folder of its runs. The caller holds the
// path's lock, so no live run of ours writes any of them; a process of
// that number that is alive (ours or not) keeps what is of its name.
void remove_stale_scratch(const std::string& path) {
  namespace fs = std::filesystem;
  const std::string file = scratch_path_for(path);
  const std::string made_file = file.substr(0, file.rfind('-') + 1) + "1";
  const std::string made_folder = runs_folder_for(path, 1);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(made_folder).parent_path(), ec)) {
    const std::string name = e.path().filename().string();
    std::error_code gone;
    bool folder = e.is_directory(gone);
    pid_t pid =
        folder ? scratch_owner(name, made_folder, false) : scratch_owner(name, made_file, true);
    if (!process_gone(pid)) continue;
    if (folder) {
      fs::remove_all(e.path(), gone);
    } else if (e.is_regular_file(gone)) {
      fs::remove(e.path(), gone);
    }
  }
}

}  // namespace ksrun
