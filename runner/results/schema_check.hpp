// What a reader checks of a result file when it opens it: the tables it
// reads are there as tables, with the columns it reads. A view in place of
// one could give endless rows, and a virtual table rows from anywhere.
#ifndef KESTROM_RUNNER_SCHEMA_CHECK_HPP
#define KESTROM_RUNNER_SCHEMA_CHECK_HPP

#include <string>

struct sqlite3;

namespace ksrun {

// Throws a ResultError naming `path` and the first table or column amiss.
void check_schema(sqlite3* db, const std::string& path);

}  // namespace ksrun

#endif
