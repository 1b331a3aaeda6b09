// One prepared SQL statement of a result file, with typed binds and
// reads: the one place besides the file itself that calls SQLite.
#ifndef KESTROM_RUNNER_STATEMENT_HPP
#define KESTROM_RUNNER_STATEMENT_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ksrun {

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

}  // namespace ksrun

#endif
