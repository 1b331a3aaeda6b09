// OMNeT++'s result layout, filled from a result file of ours: its tables
// and columns, and for each the query that reads its rows from our file
// attached as "src". The SQLite export (omnetpp_db.hpp) inserts what they
// read; the text export (omnetpp_text.hpp) writes the same rows as lines,
// so that the two formats hold one content.
#ifndef KESTROM_RUNNER_OMNETPP_LAYOUT_HPP
#define KESTROM_RUNNER_OMNETPP_LAYOUT_HPP

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace ksrun {

struct OmnetTable {
  const char* name;
  const char* columns;  // the CREATE TABLE body
  // Its rows of one run (bound as ?1), in the order they are written;
  // nullptr for vectorData, which comes from the samples.
  const char* select;
};

// Every table of the layout, owners before the tables that refer to them.
const std::vector<OmnetTable>& omnet_tables();

// A time in units of 10^exp seconds, as OMNeT++'s raw simulation times.
int64_t raw_time(double t, int exp);
// A raw time as the decimal seconds it stands for, exactly ("1.5", "-0.000001").
std::string raw_time_text(int64_t raw, int exp);

// A connection of our own to read a result file through the queries above:
// an empty database with `file` attached as "src". The file must have been
// checked first (ResultReader reads only a layout it knows).
class OmnetSource {
 public:
  // `main` is the database to open ("" for a temporary one): the SQLite
  // export writes its tables there.
  OmnetSource(const std::string& file, const std::string& main);
  ~OmnetSource();
  OmnetSource(const OmnetSource&) = delete;
  OmnetSource& operator=(const OmnetSource&) = delete;
  sqlite3* handle() const { return db_; }
  void exec(const std::string& sql);

  struct Run {
    int64_t id;
    std::string name;
    int simtime_exp;
  };
  // The runs of the file, or only the one of runId `only` (0: every run).
  std::vector<Run> runs(int64_t only) const;

 private:
  sqlite3* db_ = nullptr;
  std::string main_;
};

}  // namespace ksrun

#endif
