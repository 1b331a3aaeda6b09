// The layout of a result file: its tables, and the version that says
// which layout a file has. docs/results.md describes it.
#ifndef KESTROM_RUNNER_SCHEMA_HPP
#define KESTROM_RUNNER_SCHEMA_HPP

#include <string>

namespace ksrun {

// The layout this build writes, in PRAGMA user_version, and the oldest it
// reads. 0 is the layout of one row per sample, refused with a message; 1
// wrote every column of vector data in eight byte planes, 2 only in those
// its numbers need, 3 adds the packet journal's tables (docs/results.md).
// Runs are added only to files of this build's layout.
constexpr int kLayoutVersion = 3;
constexpr int kOldestReadLayout = 1;

// The statements that make the tables of a new file.
const std::string& schema_sql();

}  // namespace ksrun

#endif
