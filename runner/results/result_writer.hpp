// Writing one run into a result file while it goes on. The simulation's
// thread only queues what it has; a writer thread encodes, compresses and
// commits, at least once a second, so that a run killed at any moment
// leaves a file that opens and lacks at most its last second. When the
// writer falls behind, the simulation waits for it: memory stays flat and
// no sample is dropped.
#ifndef KESTROM_RUNNER_RESULT_WRITER_HPP
#define KESTROM_RUNNER_RESULT_WRITER_HPP

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrom/simulation.hpp"
#include "results/result_file.hpp"

namespace ksrun {

struct RunInfo {
  std::string run_name;
  std::string scenario;
  uint64_t seed = 0;
  double duration = 0;
  std::string version;
  std::string library;
  std::string started_at;  // UTC, ISO 8601
  // A run of a study: the values of its axes, and its repetition.
  std::vector<std::pair<std::string, std::string>> itervars;
  int repetition = 0;
  uint64_t replication = 0;  // of its random streams
  size_t run_number = 0;     // its index in the study
};

struct RunEnd {
  std::string ended_at;
  double wall_seconds = 0;
  double sim_time = 0;
  uint64_t events = 0;
  uint64_t fingerprint = 0;
  std::string outcome;
  int exit_code = 0;
};

// Its methods are called from one thread, the simulation's.
class ResultWriter {
 public:
  // Samples of all statistics reach the sink in batches of this many: few
  // hand-overs, and little for the kernel to hold.
  static constexpr size_t kKernelBatch = 16384;

  // Opens the file (OpenMode::kReplace or kAppend) and adds the run; an
  // error here is thrown, later ones are kept for error(). A file that
  // replaces another is written beside it until settle().
  // `encoders`: threads that encode and compress blocks; 0: encoders_for(1).
  ResultWriter(const std::string& path, const RunInfo& info, OpenMode mode = OpenMode::kReplace,
               unsigned encoders = 0);
  // Two for a run with four cores of its own, else one: the second helps
  // a run alone on the machine keep up, and only crowds runs side by side.
  static unsigned encoders_for(unsigned side_by_side);
  // Commits what it has, if the run was not ended. A file not kept takes
  // the place of nothing but an absent one.
  ~ResultWriter();
  ResultWriter(const ResultWriter&) = delete;
  ResultWriter& operator=(const ResultWriter&) = delete;

  // Whether the run holds what is worth more than the file it replaces:
  // with `keep`, the writer moves the file over path() once it has
  // committed what was queued before, without holding up the simulation,
  // and a run killed after that leaves it there; without, path() stays as it was, and the run's own
  // file goes with the writer, unless nothing was at path().
  void settle(bool keep);

  // Transactions committed so far: rows, messages and console lines go
  // many to one.
  uint64_t commits() const { return commits_.load(std::memory_order_relaxed); }

  // Whether the run's file is, or will be, at path() once the writer goes.
  bool kept() const;

  int64_t run_id() const { return run_id_; }
  const std::string& path() const { return path_; }

  // Run facts, kept in order and committed with the rest.
  void run_attr(const std::string& name, const std::string& value);
  void config(const std::string& key, const std::string& value);
  void message(const std::string& source, const std::string& text);
  void log(const std::vector<kestrom::LogEntry>& entries);

  // For Simulation::set_stat_sink(sink(), kKernelBatch). Every batch says
  // up to when samples have come; Simulation::flush_stats() hands over a
  // batch before it is full.
  kestrom::StatSink* sink();

  // Once the run has ended and the kernel's statistics were flushed, with
  // Simulation::stats(): the summaries, histograms, last values and the
  // buckets still filling.
  void finish_statistics(const std::vector<kestrom::StatView>& views);
  // The end of the run; waits until everything is in the file. Throws
  // ResultError when the file could not take it all.
  void end(const RunEnd& e);

  // The writer's first error, or empty: the file then holds what was
  // committed before it.
  std::string error() const;
  bool failed() const;

 private:
  struct Command;
  struct Store;
  class Sink;
  void push(Command&& c);
  void push_row(Command&& c);  // a small command, queued with others
  void flush_rows();
  void enqueue(Command&& c);
  void loop();
  void sync();
  std::string named(std::string text) const;

  std::string path_;
  std::string scratch_;  // where the file is until it is settled; empty: at path_
  bool settled_ = false;
  std::atomic<uint64_t> commits_{0};
  int64_t run_id_ = 0;
  std::unique_ptr<Store> store_;  // the writer thread's alone
  std::unique_ptr<Sink> sink_;
  std::vector<Command> rows_;  // small commands not yet queued

  mutable std::mutex mu_;
  std::condition_variable work_;   // the writer waits for commands
  std::condition_variable space_;  // the simulation waits for room, or a sync
  std::deque<Command> queue_;
  std::vector<std::vector<kestrom::StatRecord>> spare_;  // emptied batches to fill again
  size_t queued_bytes_ = 0;
  uint64_t pushed_ = 0, done_ = 0;  // commands queued and handled
  uint64_t synced_ = 0;             // the last command committed on request
  bool stop_ = false;
  bool idle_ = false;  // the writer waits for work
  // settle(true) asked for the move; the writer tried it; the file is at path_.
  bool moving_ = false, move_tried_ = false, moved_ = false;
  std::string error_;
  std::thread thread_;
};

}  // namespace ksrun

#endif
