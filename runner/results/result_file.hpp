// A result file: an SQLite database in the layout of OMNeT++'s result
// files, one or many runs. This is the one place that opens, creates or
// replaces one; docs/results.md describes the layout.
#ifndef KESTROM_RUNNER_RESULT_FILE_HPP
#define KESTROM_RUNNER_RESULT_FILE_HPP

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ksrun {

// An error opening, writing or reading a result file.
class ResultError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A path where a run may not put its result file: what is there is not a
// result file of ours, or another run is writing it.
class OutputRefused : public ResultError {
 public:
  using ResultError::ResultError;
};

// The layout this build writes, in PRAGMA user_version, and the oldest it
// reads. 0 is the layout of one row per sample, refused with a message; 1
// wrote every column of vector data in eight byte planes, 2 only in those
// its numbers need (docs/results.md). Runs are added only to files of this
// build's layout.
constexpr int kLayoutVersion = 2;
constexpr int kOldestReadLayout = 1;

// One prepared statement, finalized with its owner.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& bind(int i, int64_t v);
  Statement& bind(int i, double v);
  Statement& bind(int i, const std::string& v);
  // Without a copy: the text must stay as it is until the next run(),
  // which then unbinds it.
  Statement& bind_kept(int i, std::string_view v);
  Statement& bind_blob(int i, const void* data, size_t size);
  Statement& bind_null(int i);
  bool step();  // true while a row is available
  void run();   // step to the end, then reset for the next use
  void reset();
  int64_t int_at(int col) const;
  double real_at(int col) const;
  std::string text_at(int col) const;
  const void* blob_at(int col, size_t* size) const;
  bool null_at(int col) const;
  bool numeric_at(int col) const;
  int columns() const;
  std::string name_at(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  bool kept_ = false;  // text bound by bind_kept
};

// How a file is opened for a run.
enum class OpenMode {
  kRead,     // an existing file, as it is
  kReplace,  // a new file, in place of whatever was at the path
  kAppend,   // another run added to the file, which is created if missing
};

class Database {
 public:
  // Opens `path` as `mode` says. For reading and appending, a file of a
  // layout this build does not know is refused with a message naming the
  // file and both layouts, and for appending one of an older layout too;
  // a new file gets this build's layout.
  Database(const std::string& path, OpenMode mode);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  void exec(const std::string& sql);
  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }
  int64_t last_row() const;
  // The layout of the file as opened (PRAGMA user_version).
  int layout() const { return layout_; }
  // Closes the file, moves it over `to` (with what SQLite left beside
  // `to`), and opens it there. Nothing may be pending: no transaction, no
  // statement.
  void move_to(const std::string& to);

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
  int layout_ = 0;
};

// Moves a result file, with what SQLite left beside it, over `to`; false
// when it cannot be moved there (another file system, say).
bool move_result_file(const std::string& from, const std::string& to);

// A file left by a run that was killed while it wrote: its journal, if
// any, rolled back into it, so that the file can go on its own.
void settle_result_file(const std::string& path);

// Whether a run may write its result file at `path`: nothing is there, an
// empty file, or a result file of ours of any layout. Anything else throws
// OutputRefused, naming the path and what is there.
void check_replaceable(const std::string& path);

// Where a run that replaces `path` writes until its file is worth keeping:
// beside it, so that the file moves over `path` in one rename.
std::string scratch_path_for(const std::string& path);

// Removes a file with what SQLite keeps beside it.
void remove_result_file(const std::string& path);

// Held while a run writes the result file at `path`, through `path`.lock
// beside it: a second run on that file is refused with OutputRefused,
// naming the run that holds it. The lock goes with the process, whatever
// ends it; the lock file goes with the holder.
class OutputLock {
 public:
  // `holder` says who holds it, for the message a second run gives.
  OutputLock(const std::string& path, const std::string& holder);
  ~OutputLock();
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;

 private:
  std::string lock_path_;
  int fd_ = -1;
};

}  // namespace ksrun

#endif
