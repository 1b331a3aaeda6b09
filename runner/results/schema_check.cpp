/*
 * Checks that a file has the tables and columns its reader needs, and throws a ResultError at the
 * first that is absent or of the wrong kind. The requirements come from reader_checks(), the facts
 * from SQLite's own catalogue; extra tables and columns pass.
 */
#include "results/schema_check.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "results/reader_checks.hpp"
#include "results/result_error.hpp"
#include "results/statement.hpp"

namespace ksrun {

namespace {

bool same_name(const std::string& a, const std::string& b) {
  // SQLite's names ignore the case of ASCII letters.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char can hold, hence the
           // casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

void check_schema(sqlite3* db, const std::string& path) {
  Statement kind(db, "SELECT type, sql FROM sqlite_master WHERE name = ? COLLATE NOCASE");
  Statement columns(db, "SELECT name FROM pragma_table_info(?)");
  for (const auto& [table, wanted] : reader_checks().tables) {
    kind.bind(1, table);
    if (!kind.step()) {
      kind.reset();
      throw ResultError(check_message("no_table", {{"path", path}, {"table", table}}));
    }
    std::string type = kind.text_at(0), sql = kind.text_at(1);
    kind.reset();
    std::string head = sql.substr(0, 20);
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Views and virtual tables list columns too, so the column check alone would accept them. A
    // virtual table's type is also "table"; only its SQL tells it apart.
    const char* what = type == "view"                         ? "a view"
                       : type != "table"                      ? "not a table"
                       : head.rfind("CREATE VIRTUAL", 0) == 0 ? "a virtual table"
                                                              : nullptr;
    if (what != nullptr) {
      throw ResultError(
          check_message("not_table", {{"path", path}, {"table", table}, {"kind", what}}));
    }
    std::vector<std::string> have;
    columns.bind(1, table);
    while (columns.step()) have.push_back(columns.text_at(0));
    columns.reset();
    for (const std::string& c : wanted) {
      if (std::none_of(have.begin(), have.end(),
                       [&](const std::string& h) { return same_name(h, c); })) {
        throw ResultError(
            check_message("no_column", {{"path", path}, {"table", table}, {"column", c}}));
      }
    }
  }
}

}  // namespace ksrun
