// The result file as a run's writer thread keeps it: the connection, the
// statistics and vectors of the run with their running summaries, the
// blocks of samples, and the transaction that commits them.
#ifndef KESTROM_RUNNER_WRITER_STORE_HPP
#define KESTROM_RUNNER_WRITER_STORE_HPP

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrom/simulation.hpp"
#include "results/chunk_codec.hpp"
#include "results/histogram.hpp"
#include "results/result_file.hpp"
#include "results/run_facts.hpp"
#include "results/writer_blocks.hpp"
#include "results/writer_commands.hpp"
#include "results/writer_rows.hpp"

namespace ksrun {

class JournalStore;

struct WriterStore {
  using Clock = std::chrono::steady_clock;
  // A commit comes after this much vector data at the latest, so that a
  // full disk still leaves the file with what came before.
  static constexpr size_t kCommitBytes = size_t{2} << 20;

  // Opens the file and adds the run, committed. `batch`: the most
  // samples that come at once.
  WriterStore(const std::string& path, const RunInfo& info, OpenMode mode, unsigned encoder_threads,
              size_t batch);

  Database db;
  RowWriter rows;
  Codec codec;
  int64_t run_id = 0;
  std::atomic<uint64_t>* commits = nullptr;  // the writer's count
  int time_exp = -12;
  bool in_transaction = false;
  Clock::time_point last_commit = Clock::now();
  size_t written = 0;  // bytes of vector data since the last commit
  bool ended = false;  // the run's end is in
  int64_t config_order = 0, message_seq = 0, log_seq = 0;
  int64_t next_stat_id = 1;  // as SQLite would number them: the largest + 1

  struct Vec {
    int64_t id = 0;  // vectorId, the statistic's statId too
    uint64_t count = 0;
    double sum = 0, sum_sq = 0, min = 0, max = 0, first = 0, last = 0;
    bool dirty = false;
    Histogram hist;
  };
  struct Stat {
    int64_t id = 0;  // statId
    std::string module, name;
    kestrom::Recording recording;
    std::optional<size_t> vec;  // into vecs, for recording "all"
  };
  std::unordered_map<uint32_t, Stat> stats;
  std::vector<Vec> vecs;
  std::vector<int32_t> vec_of;  // by the kernel's statistic id: index into vecs, or -1
  // The blocks hold the kernel's records as they came, by statistic id.
  std::vector<uint32_t> dirty;  // vectors whose summary changed since the last commit
  Blocks blocks;
  // write_pending's: the open samples; by vector, where its samples end;
  // the open samples' places in that order; one vector's samples.
  std::vector<kestrom::StatRecord> pending_open;
  std::vector<uint32_t> pending_at, pending_order;
  std::vector<kestrom::Sample> pending_samples;
  std::string pending_frame;
  int64_t cache_kib;
  // The packet journal's blocks (journal_store.hpp), once the run sends
  // one: each commit closes its open block, so that a killed run keeps it.
  std::shared_ptr<JournalStore> journal;

  // What a command does to the file (writer_commands.cpp).
  void handle(WriterCommand& c);

  void tune();        // the connection's settings, outside a transaction
  void size_cache();  // its page cache, for the vectors there are
  void begin();
  // Commits what there is; with `pending`, rewrites the open samples and
  // the vectors' summaries first.
  void commit(bool pending = true);
  void registered(const kestrom::StatInfo& info);
  // A batch of the kernel's samples, which the blocks take. Their vectors'
  // summaries are the kernel's `tallies`; the histograms take the values
  // as their blocks are written.
  void take(std::vector<kestrom::StatRecord>& records,
            const std::vector<kestrom::StatTally>& tallies);
  // The vector of the kernel's statistic `stat`, or null.
  Vec* vec_for(uint32_t stat) {
    return stat < vec_of.size() && vec_of[stat] >= 0 ? &vecs[static_cast<size_t>(vec_of[stat])]
                                                     : nullptr;
  }
  void close_blocks(double horizon, bool all);
  void write_encoded(bool wait_all);
  void write_pending(bool rewrite);
  void write_vector_summaries();
  void summaries(std::vector<SummaryOf>& rows);
  int64_t raw_time(double t) const { return std::llround(t * std::pow(10.0, -time_exp)); }
};

}  // namespace ksrun

#endif
