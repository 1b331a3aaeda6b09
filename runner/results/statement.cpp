/*
 * Runs one SQLite statement from preparation to finalization, and turns a failure to prepare or
 * step into a ResultError. The binds return the statement itself, so they chain into run(), which
 * steps past any rows and resets for the next use; a reader instead calls step() and reads columns
 * while it returns true. Parameters count from 1 and columns from 0, as in SQLite. Bindings
 * outlast a reset.
 */
#include "results/statement.hpp"

#include <sqlite3.h>

#include "results/result_error.hpp"

namespace ksrun {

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
  // SQLite takes its own copy, so `v` may go as soon as this returns.
  sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}
Statement& Statement::bind_kept(int i, std::string_view v) {
  sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  kept_ = true;
  return *this;
}
Statement& Statement::bind_blob(int i, const void* data, size_t size) {
  // Only the pointer is kept: the bytes must stay until the parameter is bound anew.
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
  // Copied before the reset, as a later call on the connection may replace the message.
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
  // Text first, then its size: the size is then that of the UTF-8 form. NULL reads as an empty
  // string; null_at() tells them apart.
  const unsigned char* t = sqlite3_column_text(st_, col);
  return t ? std::string(reinterpret_cast<const char*>(t),
                         static_cast<size_t>(sqlite3_column_bytes(st_, col)))
           : std::string();
}
const void* Statement::blob_at(int col, size_t* size) const {
  // The pointer is SQLite's own, good until the next step or reset; an empty blob gives null.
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

}  // namespace ksrun
