// The result file of one run: an SQLite database. The schema is in
// kSchema (results.cpp) and docs/scenarios.md.
#ifndef KESTROM_RUNNER_RESULTS_HPP
#define KESTROM_RUNNER_RESULTS_HPP

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrom/simulation.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace ksrun {

// An error opening, writing or reading a result file.
class ResultError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
  Statement& bind_null(int i);
  bool step();  // true while a row is available
  void run();   // step to the end, then reset for the next use
  void reset();
  int64_t int_at(int col) const;
  double real_at(int col) const;
  std::string text_at(int col) const;
  bool null_at(int col) const;
  bool numeric_at(int col) const;
  int columns() const;
  std::string name_at(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

class Database {
 public:
  Database(const std::string& path, bool create);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  void exec(const std::string& sql);
  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
};

struct RunInfo {
  std::string run_name;
  std::string scenario;
  uint64_t seed = 0;
  double duration = 0;
  std::string version;
  std::string library;
  std::string started_at;  // UTC, ISO 8601
};

struct RunEnd {
  std::string ended_at;
  double wall_seconds = 0;
  double sim_time = 0;
  uint64_t events = 0;
  std::string fingerprint;
  std::string outcome;
  int exit_code = 0;
};

// Writes a result file while the run goes on. Samples and finished buckets
// are written in batches, one transaction each, and then dropped from the
// kernel, so the run's memory does not grow with its length.
class ResultWriter {
 public:
  // Replaces any file at `path`.
  ResultWriter(const std::string& path, const RunInfo& info);
  ~ResultWriter();

  void run_attr(const std::string& name, const std::string& value);
  void config(const std::string& key, const std::string& value);
  void message(const std::string& source, const std::string& text);

  // Stores what the kernel has recorded since the last call and drops it
  // there. `final` also stores the buckets still filling and the summaries.
  void flush(kestrom::Simulation& sim, bool final);

  void log(const std::vector<kestrom::LogEntry>& entries);
  void end(const RunEnd& end);
  const std::string& path() const { return db_.path(); }
  uint64_t samples_written() const { return samples_written_; }

 private:
  Database db_;
  int64_t msg_seq_ = 0;
  int64_t config_seq_ = 0;
  std::vector<int64_t> stat_ids_;  // by kernel statistic order
  uint64_t samples_written_ = 0;
  int64_t next_row_ = 1;  // rowid of the next sample
};

// Reading a result file back.
struct StatRow {
  int64_t id = 0;
  std::string module;  // empty for a global statistic
  std::string name;
  std::string scope;
  std::string recording;
  double bucket_width = 0;
  kestrom::StatSummary summary;
};

struct BucketRow {
  double start, count, sum, min, max, last;
};

class ResultReader {
 public:
  explicit ResultReader(const std::string& path);
  // The run table's columns in order; `numeric` for integer and real values.
  struct Field {
    std::string name;
    std::string text;
    bool numeric = false;
    bool null = false;
  };
  std::vector<Field> run_fields() const;
  std::vector<std::pair<std::string, std::string>> run_attrs() const;
  std::vector<std::pair<std::string, std::string>> config() const;
  std::vector<StatRow> statistics() const;
  void samples(int64_t stat_id, const std::function<void(double, double)>& each) const;
  void buckets(int64_t stat_id, const std::function<void(const BucketRow&)>& each) const;
  std::vector<kestrom::LogEntry> log() const;
  std::vector<std::pair<std::string, std::string>> messages() const;  // source, text
  std::optional<double> duration() const;
  const std::string& path() const { return db_.path(); }

 private:
  // The rows of a two-column text query.
  std::vector<std::pair<std::string, std::string>> text_pairs(const char* sql) const;
  Database db_;
};

}  // namespace ksrun

#endif
