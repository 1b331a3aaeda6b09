// Writing one run into a result file while it goes on. The simulation's
// thread only queues what it has; a writer thread encodes, compresses and
// commits, at least once a second, so that a run killed at any moment
// leaves a file that opens and lacks at most its last second. When the
// writer falls behind, the simulation waits for it: memory stays flat and
// no sample is dropped.
//
// Its parts: the run's facts (run_facts.hpp), the commands the simulation
// queues (writer_commands.hpp) and the intake that queues them and runs
// the writer thread (writer_intake.cpp, with the statistic sink), the
// store that handles them (writer_store.hpp), its rows (writer_rows.hpp)
// and its blocks of samples (writer_blocks.hpp), encoded by
// block_encoder.hpp's pool.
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
#include "results/run_facts.hpp"

namespace ksrun {

struct WriterCommand;
struct WriterStore;
struct JournalNames;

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
  // For Simulation::set_journal(journal_sink()): the packet journal, a
  // stream of its own beside the samples (journal_intake.cpp). Its names
  // (the run's modules, places and formats, from the Simulation once the
  // run has started) come before its first entries.
  kestrom::JournalSink* journal_sink();
  void journal_names(const JournalNames& names);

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
  class Sink;
  class JournalIntake;
  void push(WriterCommand&& c);
  void push_row(WriterCommand&& c);  // a small command, queued with others
  void flush_rows();
  void enqueue(WriterCommand&& c);
  void loop();
  void sync();
  std::string named(std::string text) const;
  // Whether a batch of the kernel's, once read, is taken out of the
  // writer's caches before it goes back (KESTROM_EVICT_BATCHES=0: not).
  static bool evict_setting();
  void give_back_read();
  void recycle_journal(WriterCommand& c);  // its buffers, read, back to the kernel

  std::string path_;
  std::string scratch_;  // where the file is until it is settled; empty: at path_
  bool settled_ = false;
  std::atomic<uint64_t> commits_{0};
  int64_t run_id_ = 0;
  std::unique_ptr<WriterStore> store_;  // the writer thread's alone
  std::unique_ptr<Sink> sink_;
  std::shared_ptr<JournalIntake> journal_;  // made when asked for
  std::vector<WriterCommand> rows_;         // small commands not yet queued

  mutable std::mutex mu_;
  std::condition_variable work_;   // the writer waits for commands
  std::condition_variable space_;  // the simulation waits for room, or a sync
  std::deque<WriterCommand> queue_;
  std::vector<std::vector<kestrom::StatRecord>> spare_;  // emptied batches to fill again
  bool evict_ = evict_setting();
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
