// A result file: an SQLite database in the layout of OMNeT++'s result
// files (schema.hpp), one or many runs. This is the one place that opens,
// creates, moves or replaces one; docs/results.md describes the layout.
#ifndef KESTROM_RUNNER_RESULT_FILE_HPP
#define KESTROM_RUNNER_RESULT_FILE_HPP

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "results/result_error.hpp"

struct sqlite3;

namespace ksrun {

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

// The folder beside `path` where the runs of a study that process `pid`
// runs write their files.
std::string runs_folder_for(const std::string& path, pid_t pid);

// Removes what processes that are gone left beside `path`: scratch files
// (scratch_path_for, with what SQLite keeps beside them) and runs' folders
// (runs_folder_for). For the holder of the path's lock only.
void remove_stale_scratch(const std::string& path);

// Whether the process of number `pid` is gone: not this one, and no
// process of that number (ours or not) is alive. What scratch is named by
// a process may go when it is.
bool process_gone(pid_t pid);

// Removes a file with what SQLite keeps beside it.
void remove_result_file(const std::string& path);

}  // namespace ksrun

#endif
