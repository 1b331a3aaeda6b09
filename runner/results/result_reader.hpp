// Reading a result file back: its runs, and for one run at a time its
// attributes, configuration, statistics, vectors, buckets, scalars, log
// and messages.
#ifndef KESTROM_RUNNER_RESULT_READER_HPP
#define KESTROM_RUNNER_RESULT_READER_HPP

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrom/simulation.hpp"
#include "results/chunk_codec.hpp"
#include "results/result_file.hpp"
#include "results/statement.hpp"

namespace ksrun {

struct StatRow {
  int64_t id = 0;      // statId; the vectorId too, when recording is "all"
  int64_t run_id = 0;  // the run it belongs to
  std::string module;  // empty for a global statistic
  std::string name;
  std::string scope;
  std::string recording;
  double bucket_width = 0;
  std::string kind;         // "state", "event", "counter", or empty: not known
  std::string description;  // empty when the file keeps none
  std::string unit;
  kestrom::StatSummary summary;
  double stddev = 0;
  bool histogram = false;
};

struct BucketRow {
  double start, count, sum, min, max, last;
};

struct ScalarRow {
  std::string module;
  std::string name;
  std::optional<double> value;
  std::vector<std::pair<std::string, std::string>> attrs;
};

struct HistogramBin {
  double lower_edge;
  double value;
};

struct RunSummary {
  int64_t id;
  std::string name;
};

class ResultReader {
 public:
  // Reads the file's first run until select_run() picks another.
  explicit ResultReader(const std::string& path);

  std::vector<RunSummary> runs() const;
  // The run of that runId or runName; a ResultError lists the runs there are.
  void select_run(const std::string& id_or_name);
  int64_t run_id() const { return run_; }

  // The run table's columns in order; `numeric` for integer and real values.
  struct Field {
    std::string name;
    std::string text;
    bool numeric = false;
    bool null = false;
  };
  std::vector<Field> run_fields() const;
  std::vector<std::pair<std::string, std::string>> run_attrs() const;
  std::vector<std::pair<std::string, std::string>> itervars() const;
  std::vector<std::pair<std::string, std::string>> config() const;
  std::vector<StatRow> statistics() const;
  // A statistic's samples in time order: its vector's chunks, then what a
  // killed run left pending. A chunk that is damaged, or says more than a
  // chunk holds, is a ResultError naming the file and the chunk.
  void samples(int64_t stat_id, const std::function<void(double, double)>& each) const;
  // Only the samples from `from` to `to` (both included), read from the
  // chunks that reach into that window: a window of a long run costs what
  // the window holds.
  void samples(int64_t stat_id, double from, double to,
               const std::function<void(double, double)>& each) const;
  void buckets(int64_t stat_id, const std::function<void(const BucketRow&)>& each) const;
  // Lower edges and counts; the last row is the last bin's upper edge, 0.
  std::vector<HistogramBin> histogram(int64_t stat_id) const;
  std::vector<ScalarRow> scalars() const;
  std::vector<kestrom::LogEntry> log() const;
  std::vector<std::pair<std::string, std::string>> messages() const;  // source, text
  // Times of the run, refused with a ResultError unless a number of
  // seconds, finite, not below 0.
  std::optional<double> duration() const;
  // The simulated time the run reached; its duration asked when the run
  // has no end recorded.
  std::optional<double> sim_time() const;
  // The time of the run's latest sample in the file, vectors' chunks and
  // pending samples alike: how far a run still going has recorded.
  std::optional<double> recorded_until() const;
  const std::string& path() const { return db_.path(); }

 private:
  // The rows of a two-column text query with the run as its one parameter.
  std::vector<std::pair<std::string, std::string>> text_pairs(const char* sql) const;
  std::optional<double> run_time(const char* column) const;
  void read_samples(int64_t stat_id, const std::optional<std::pair<double, double>>& window,
                    const std::function<void(double, double)>& each) const;
  // The time table of a block, kept for the next chunk and statistic; null
  // when the file has no such block.
  const std::vector<double>* time_table(int64_t block) const;
  Database db_;
  int64_t run_ = 0;
  // One decoder for every statistic read, and the statements that read
  // their chunks.
  mutable Codec codec_;
  mutable std::unique_ptr<Statement> chunks_, window_, times_, pending_, window_pending_, recorded_;
  static constexpr size_t kKeptTableBytes = size_t{64} << 20;
  mutable std::map<int64_t, std::vector<double>> tables_;
  mutable size_t tables_bytes_ = 0;
  // The samples of each block's chunks, each counted at most as many as a
  // chunk holds: the most times its table can need. Read when first needed.
  mutable std::optional<std::map<int64_t, int64_t>> block_samples_;
};

// The message for a value of `table` that is not what its column holds:
// "FILE: table T, column C, ROW: "TEXT" is not a number" (`why`, when
// given, in place of "is not a number").
std::string bad_value(const std::string& path, const std::string& table, const std::string& column,
                      const std::string& row, const std::string& text, const std::string& why = "");

// Whether `file` is a file to read results from; when not, says so on
// `err` as the commands that read one do.
bool result_file_there(const std::string& file, std::ostream& err);

}  // namespace ksrun

#endif
