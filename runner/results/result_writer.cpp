#include "results/result_writer.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <unordered_map>

#include "results/chunk_codec.hpp"
#include "results/histogram.hpp"
#include "results/statement.hpp"
#include "text/number_text.hpp"

namespace ksrun {

using kestrom::Bucket;
using kestrom::Recording;
using kestrom::Sample;
using kestrom::StatRecord;
using kestrom::StatSummary;

namespace {

using Clock = std::chrono::steady_clock;

// Commits at least this often, so that a killed run loses no more.
constexpr auto kCommitEvery = std::chrono::seconds(1);
// What the simulation may have queued before it waits for the writer.
constexpr size_t kQueueBytes = size_t{2} << 20;
// A block holds about this many samples of all vectors; they share one
// time table, as many statistics record at the same events.
constexpr double kBlockSamples = 32768;
// ...or this many per vector of the run, when it has many: a block then
// gives each vector's chunk samples enough to be worth a row.
constexpr double kBlockSamplesPerVector = 8;
// Emptied buffers of the kernel's batches kept for it to fill again: as
// many as the queue holds, so that the kernel never waits for fresh pages.
constexpr size_t kSpareBatches =
    kQueueBytes / (ResultWriter::kKernelBatch * sizeof(StatRecord)) + 2;
// Blocks kept, with their buffers, for the next ones: one for each block
// the encoders may hold (one more than there are encoders, write_encoded)
// and one for the block being filled. Fewer, and a buffer made afresh grows
// by copies and fresh pages.
constexpr size_t kSpareJobs = 4;
// Room of SQLite's page cache: the index of the chunks grows with the
// vectors, and one that does not fit is read back from the file.
constexpr int64_t kCacheKiB = 2048;
constexpr int64_t kCacheVectorsPerKiB = 8;
// A block ends early once it holds this many times as many samples as it
// aims at, whatever its width in time.
constexpr double kBlockCutOfAim = 1.5;
// ... and, when more samples than that lie at the instant of the last one,
// after this many times its aim, within that instant: a run stuck at one
// time would otherwise keep every sample open.
constexpr double kInstantCutOfAim = 3;
// Rows of one kind that go in with one statement, where many come together.
constexpr size_t kAttrRows = 64;
// Samples per chunk of one vector.
constexpr size_t kChunkSamples = 4096;
// A commit comes after this much vector data at the latest, so that a
// full disk still leaves the file with what came before.
constexpr size_t kCommitBytes = size_t{2} << 20;

const char* recording_name(const Recording& r) {
  switch (r.mode) {
    case Recording::kAll:
      return "all";
    case Recording::kNone:
      return "none";
    case Recording::kBuckets:
      return "buckets";
  }
  return "all";
}

std::string real_text(double v) {
  return fmt::format("{:.17g}", v);
}

// The exponent of 10 that the raw times of a run count in: picoseconds,
// unless the run is too long for them in 63 bits.
int simtime_exp(double duration) {
  int e = -12;
  while (e < 0 && duration * std::pow(10.0, -e) > 4e18) ++e;
  return e;
}

}  // namespace

// One block's samples, taken from the run's log, encoded apart from the
// file by a pool of encoders and then written in order.
struct BlockJob {
  std::vector<StatRecord> records;  // in time order; `stat` is the vector's index
  size_t vectors = 0;               // how many the run has
  // Made by the encoder: the time table's frame and then every chunk's,
  // back to back in one buffer, which the writer hands to a later block
  // (a string per frame, freed by another thread than made it, had each
  // thread's heap grow with the run's length); the table's size and
  // bounds.
  std::string frames;
  size_t times_size = 0;  // the table's frame, at the start
  size_t time_count = 0;
  double first = 0, last = 0;
  struct Piece {
    size_t vec;
    size_t n;
    double start, end;
    size_t at, size;  // its frame in `frames`
  };
  std::vector<Piece> pieces;
  std::string error;
  bool done = false;
};

namespace {

// What an encoder keeps from block to block: one allocation per thread.
struct Workspace {
  std::vector<uint32_t> at;         // by vector: its count, then where its samples go
  std::vector<uint32_t> touched;    // the vectors with samples in the block
  std::vector<uint32_t> begin;      // where each touched vector's samples start
  std::vector<double> values;       // the block's, vector by vector
  std::vector<uint32_t> positions;  // their times' in the time table, the same order
  std::vector<double> table;
  // A burst leaves no lasting room behind.
  void trim(size_t used) {
    if (values.capacity() > 4 * used + 65536) {
      values = {};
      positions = {};
      table = {};
    }
  }
};

// The block's time table comes straight from the log, which is in time
// order; then its samples are grouped by vector, each keeping its order.
void encode_block(BlockJob& job, Codec& codec, Workspace& w) {
  const std::vector<StatRecord>& rs = job.records;
  size_t n = rs.size();
  if (n == 0) return;
  // Grown only: a block shorter than the one before leaves the rest be.
  if (w.values.size() < n) {
    w.values.resize(n);
    w.positions.resize(n);
    w.table.resize(n);
  }
  if (w.at.size() < job.vectors) w.at.resize(job.vectors, 0);
  w.touched.clear();
  for (const StatRecord& r : rs) {
    if (w.at[r.stat]++ == 0) w.touched.push_back(r.stat);
  }
  std::sort(w.touched.begin(), w.touched.end());
  w.begin.clear();
  uint32_t offset = 0;
  for (uint32_t v : w.touched) {
    uint32_t count = w.at[v];
    w.at[v] = offset;
    w.begin.push_back(offset);
    offset += count;
  }
  // Equal times have equal bits (the table keeps -0 and +0 apart), and
  // equal times come together.
  uint32_t times = 0;
  uint64_t last = 0;
  double* table = w.table.data();
  double* values = w.values.data();
  uint32_t* positions = w.positions.data();
  uint32_t* at = w.at.data();
  for (size_t i = 0; i < n; ++i) {
    const StatRecord& r = rs[i];
    uint64_t bits;
    std::memcpy(&bits, &r.time, sizeof bits);
    if (bits != last || times == 0) {
      table[times++] = r.time;
      last = bits;
    }
    uint32_t o = at[r.stat]++;
    values[o] = r.value;
    positions[o] = times - 1;
  }
  job.frames.clear();
  codec.encode_times(table, times, job.frames);
  job.times_size = job.frames.size();
  job.time_count = times;
  job.first = table[0];
  job.last = table[times - 1];
  for (size_t k = 0; k < w.touched.size(); ++k) {
    uint32_t v = w.touched[k];
    size_t end = w.at[v];
    w.at[v] = 0;
    for (size_t i = w.begin[k]; i < end; i += kChunkSamples) {
      size_t m = std::min(kChunkSamples, end - i);
      size_t at = job.frames.size();
      codec.encode_chunk(&positions[i], &values[i], m, job.frames);
      job.pieces.push_back(
          {v, m, table[positions[i]], table[positions[i + m - 1]], at, job.frames.size() - at});
    }
  }
  w.trim(n);
  job.records.clear();  // the writer takes the buffer back
}

// Encoders on threads of their own: encoding and compressing cost more
// than the writes. Their number is fixed for the run, so that its memory
// (each keeps a workspace as large as a block) does not depend on when
// blocks happened to queue up.
class EncoderPool {
 public:
  explicit EncoderPool(unsigned threads) {
    std::lock_guard<std::mutex> lock(mu_);
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) start_one();
  }
  ~EncoderPool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  EncoderPool(const EncoderPool&) = delete;
  EncoderPool& operator=(const EncoderPool&) = delete;
  void submit(std::shared_ptr<BlockJob> job) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      todo_.push_back(std::move(job));
    }
    work_.notify_one();
  }
  bool done(const BlockJob& job) {
    std::lock_guard<std::mutex> lock(mu_);
    return job.done;
  }
  void wait(const BlockJob& job) {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [&] { return job.done; });
  }
  size_t threads() const { return threads_.size(); }

 private:
  // Under mu_.
  void start_one() {
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "kestrom-encoder");
      Codec codec;
      Workspace space;
      std::unique_lock<std::mutex> lock(mu_);
      for (;;) {
        work_.wait(lock, [&] { return stop_ || !todo_.empty(); });
        if (todo_.empty()) return;
        std::shared_ptr<BlockJob> job = std::move(todo_.front());
        todo_.pop_front();
        lock.unlock();
        try {
          encode_block(*job, codec, space);
        } catch (const std::exception& e) {
          job->error = e.what();
        }
        lock.lock();
        job->done = true;
        done_.notify_all();
      }
    });
  }

  std::mutex mu_;
  std::condition_variable work_, done_;
  std::deque<std::shared_ptr<BlockJob>> todo_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

#if defined(__x86_64__)
bool can_evict() {
  static const bool yes = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 7, EBX bit 23: CLFLUSHOPT.
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & (1u << 23)) != 0;
  }();
  return yes;
}

// Lines this thread has read, out of every cache: the simulation's thread
// then writes them over without first taking each one from this core's
// cache, which, between cores far apart, made it run up to 1.8 times as
// slow. Only where the processor flushes lines without ordering them.
__attribute__((target("clflushopt"))) void flush_lines(const char* p, const char* end) {
  for (p -= reinterpret_cast<uintptr_t>(p) % 64; p < end; p += 64) __builtin_ia32_clflushopt(p);
}
#endif

void evict_from_cache(const void* data, size_t bytes) {
#if defined(__x86_64__)
  if (bytes == 0 || !can_evict()) return;
  const char* p = static_cast<const char*>(data);
  flush_lines(p, p + bytes);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace

unsigned ResultWriter::encoders_for(unsigned side_by_side) {
  unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  return cores / std::max(side_by_side, 1u) >= 4 ? 2 : 1;
}

struct SummaryOf {
  uint32_t stat;
  StatSummary summary;
  std::vector<Bucket> filling;  // the bucket still open at the end, if any
};

struct ResultWriter::Command {
  enum Kind {
    kRunAttr,
    kConfig,
    kMessage,
    kLog,
    kRegister,
    kSamples,
    kBuckets,
    kSummaries,
    kEnd,
    kSync,
    kMove,  // the file, over the one it replaces
    kRows,  // small commands, queued together
  } kind;
  explicit Command(Kind k) : kind(k) {}
  uint32_t stat = 0;
  double time = 0;
  std::string a, b;
  kestrom::StatInfo info{};
  std::vector<StatRecord> records;  // kSamples, before `time`
  std::vector<Bucket> buckets;
  std::vector<kestrom::LogEntry> log;
  std::vector<SummaryOf> summaries;
  RunEnd end;
  std::vector<Command> rows;  // kRows
  size_t bytes() const {
    return records.capacity() * sizeof(StatRecord) + 256 + rows.size() * sizeof(Command);
  }
};

// The file, as the writer thread keeps it.
struct ResultWriter::Store {
  Store(const std::string& path, const RunInfo& info, OpenMode mode, unsigned encoder_threads);

  Database db;
  Codec codec;
  // Prepared once: a run of many modules writes hundreds of thousands of
  // rows of each kind.
  std::unordered_map<std::string, std::unique_ptr<Statement>> prepared;
  Statement& sql(const std::string& text) {
    std::unique_ptr<Statement>& st = prepared[text];
    if (!st) st = std::make_unique<Statement>(db.handle(), text.c_str());
    return *st;
  }
  int64_t run_id = 0;
  std::atomic<uint64_t>* commits = nullptr;  // the writer's count
  int time_exp = -12;
  bool in_transaction = false;
  Clock::time_point last_commit = Clock::now();
  size_t written = 0;  // bytes of vector data since the last commit
  bool ended = false;  // the run's end is in
  int64_t config_order = 0, message_seq = 0, log_seq = 0;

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
    Recording recording;
    std::optional<size_t> vec;  // into vecs, for recording "all"
  };
  std::unordered_map<uint32_t, Stat> stats;
  std::vector<Vec> vecs;
  std::vector<int32_t> vec_of;  // by the kernel's statistic id: index into vecs, or -1
  std::vector<uint32_t> dirty;  // vectors whose summary changed since the last commit
  // The samples of all vectors in no closed block yet, in
  // time order; `stat` is the vector's index.
  std::vector<StatRecord> open;
  // Blocks the writer is done with, for later blocks: their buffers are
  // large, and made afresh they would be mapped and unmapped at every
  // block, and freed by another thread than filled them, which has each
  // thread's heap grow with the run's length.
  std::vector<std::shared_ptr<BlockJob>> spare_jobs;
  // write_pending's: by vector, where its samples end; the open samples'
  // places in that order; one vector's samples.
  std::vector<uint32_t> pending_at, pending_order;
  std::vector<Sample> pending_samples;
  std::string pending_frame;

  // The block being filled: [block_start, block_start + block_width).
  double block_start = 0;
  double block_width = 1;
  EncoderPool encoders;
  std::deque<std::shared_ptr<BlockJob>> encoding;  // in block order
  void write_encoded(bool wait_all);

  void tune();        // the connection's settings, outside a transaction
  void size_cache();  // its page cache, for the vectors there are
  void begin();
  void commit(bool pending = true);
  void handle(Command& c);
  void registered(const kestrom::StatInfo& info);
  void take(std::vector<StatRecord>& records);
  void close_blocks(double horizon, bool all);
  // Where a block ends: its first `count` open samples, those before
  // `end` in time (at its width in time, or by its count), or, within the
  // instant `end`, that many of its samples.
  struct Cut {
    enum How { kInTime, kByCount, kWithinInstant };
    double end;
    size_t count;
    How how;
  };
  void close_block(const Cut& at);
  double block_aim() const {
    return std::max(kBlockSamples, kBlockSamplesPerVector * static_cast<double>(vecs.size()));
  }
  std::optional<Cut> count_cut(double horizon, double block_end) const;
  size_t open_before(double end) const;
  // What the open samples come to before a block is cut from them.
  size_t block_room() const {
    return static_cast<size_t>(kBlockCutOfAim * block_aim()) + ResultWriter::kKernelBatch;
  }
  int64_t cache_kib = kCacheKiB;
  void write_pending(bool rewrite);
  void write_vector_summaries();
  void summaries(std::vector<SummaryOf>& rows);
  struct SummaryRow {
    int64_t id = 0, histogram = 0, count = 0;
    std::array<double, 8> v{};  // mean, stddev, sum, sqrsum, min, max, time average, per second
    unsigned null = 0;          // bit c: v[c] is null
  };
  void update_summaries(std::vector<SummaryRow>& rows);
  void run_end(const RunEnd& e);
  int64_t raw_time(double t) const { return std::llround(t * std::pow(10.0, -time_exp)); }
  // Rows of which a run of many modules writes hundreds of thousands, most
  // at its start: they go in many to a statement, in the order they came.
  // Attributes are (id, name, value); the configuration has its order in
  // place of an id; statistics and vectors their module and name in place
  // of an attribute's name and value.
  enum AttrTable { kStatistic, kVector, kStatisticAttr, kVectorAttr, kScalarAttr, kRunConfig };
  static constexpr size_t kTables = 6;
  struct AttrRow {
    int64_t id;
    std::string name;
    std::string value;
  };
  std::vector<AttrRow> attr_rows[kTables];
  Statement* attr_st[kTables] = {};       // one row
  Statement* attr_many_st[kTables] = {};  // kAttrRows rows
  int64_t next_stat_id = 1;               // as SQLite would number them: the largest + 1
  void attr(AttrTable table, int64_t id, std::string_view name, std::string_view value);
  void write_attrs(AttrTable table);
  void write_attrs() {
    for (size_t t = 0; t < kTables; ++t) write_attrs(static_cast<AttrTable>(t));
  }
  void forget_statements() {
    for (Statement*& st : attr_st) st = nullptr;
    for (Statement*& st : attr_many_st) st = nullptr;
    prepared.clear();
  }
  int64_t scalar(const std::string& module, const std::string& name, double value);
};

ResultWriter::Store::Store(const std::string& path, const RunInfo& info, OpenMode mode,
                           unsigned encoder_threads)
    : db(path, mode), encoders(encoder_threads) {
  tune();
  time_exp = simtime_exp(info.duration);
  block_width = (info.duration > 0 ? info.duration : 1) / 4096;
  begin();
  std::string name = info.run_name;
  {
    Statement taken(db.handle(), "SELECT count(*) FROM run WHERE runName = ?");
    taken.bind(1, name);
    Statement next(db.handle(), "SELECT coalesce(max(runId), 0) + 1 FROM run");
    int64_t id = next.step() ? next.int_at(0) : 1;
    if (taken.step() && taken.int_at(0) > 0) name += "-" + std::to_string(id);
  }
  Statement st(db.handle(),
               "INSERT INTO run (runName, simtimeExp, scenario, seed, duration, version, library, "
               "startedAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  st.bind(1, name)
      .bind(2, int64_t{time_exp})
      .bind(3, info.scenario)
      .bind(4, static_cast<int64_t>(info.seed))
      .bind(5, info.duration)
      .bind(6, info.version)
      .bind(7, info.library)
      .bind(8, info.started_at)
      .run();
  run_id = db.last_row();
  {
    Statement last(db.handle(), "SELECT coalesce(max(statId), 0) + 1 FROM statistic");
    if (last.step()) next_stat_id = last.int_at(0);
  }
  // The run attributes that scripts for OMNeT++'s files look for.
  std::string stem = info.run_name.substr(0, info.run_name.rfind("-seed"));
  std::string itervars;
  for (const auto& [k, v] : info.itervars) {
    itervars += (itervars.empty() ? "" : ", ") + k + "=" + v;
  }
  if (!info.itervars.empty()) {
    // A study's runs share their configuration's name: the scenario's.
    stem = std::filesystem::path(info.scenario).stem().string();
    Statement iv(db.handle(), "INSERT INTO runItervar VALUES (?, ?, ?)");
    for (const auto& [k, v] : info.itervars) iv.bind(1, run_id).bind(2, k).bind(3, v).run();
  }
  Statement ra(db.handle(), "INSERT INTO runAttr VALUES (?, ?, ?)");
  for (const auto& [k, v] : std::vector<std::pair<const char*, std::string>>{
           {"configname", stem},
           {"datetime", info.started_at},
           {"experiment", stem},
           {"inifile", info.scenario},
           {"iterationvars", itervars},
           {"measurement", itervars},
           {"network", stem},
           {"repetition", std::to_string(info.repetition)},
           {"replication", "#" + std::to_string(info.replication)},
           {"runnumber", std::to_string(info.run_number)},
           {"seedset", std::to_string(info.seed)},
       }) {
    ra.bind(1, run_id).bind(2, std::string(k)).bind(3, v).run();
  }
  commit();
}

void ResultWriter::Store::tune() {
  // A lost result file costs one rerun; a synced write per commit is not
  // worth it. A kill leaves the journal, which the next open rolls back.
  db.exec("PRAGMA synchronous = OFF");
  size_cache();
}

void ResultWriter::Store::size_cache() {
  // Rows are appended, seldom read again: a small cache does, larger for
  // a run of many vectors (close_block). Unlike the safety level, this may
  // change inside a transaction.
  db.exec("PRAGMA cache_size = -" + std::to_string(cache_kib));
}

void ResultWriter::Store::begin() {
  if (in_transaction) return;
  db.exec("BEGIN");
  in_transaction = true;
}

void ResultWriter::Store::commit(bool pending) {
  if (!in_transaction) {
    // Nothing to commit is as good as a commit now: the next is due a
    // second from here, else the writer's timed wait would return at once
    // and spin for as long as nothing comes.
    last_commit = Clock::now();
    return;
  }
  write_attrs();
  // Blocks handed to the encoders are in no vector any more: they go in
  // before the samples still open.
  write_encoded(true);
  write_pending(pending);
  // Commits for the sake of size leave the summaries to the next on time:
  // a run of many vectors would update every one of them each time.
  if (pending) write_vector_summaries();
  db.exec("COMMIT");
  in_transaction = false;
  if (commits != nullptr) commits->fetch_add(1, std::memory_order_relaxed);
  last_commit = Clock::now();
  written = 0;
  if (ended) db.exec("PRAGMA incremental_vacuum");
}

void ResultWriter::Store::attr(AttrTable table, int64_t id, std::string_view name,
                               std::string_view value) {
  std::vector<AttrRow>& rows = attr_rows[table];
  rows.push_back(AttrRow{id, std::string(name), std::string(value)});
  if (rows.size() >= kAttrRows) write_attrs(table);
}

void ResultWriter::Store::write_attrs(AttrTable table) {
  static const char* const kInsert[] = {
      "INSERT INTO statistic (statId, runId, moduleName, statName) VALUES ",
      "INSERT INTO vector (vectorId, runId, moduleName, vectorName, vectorCount) VALUES ",
      "INSERT OR REPLACE INTO statisticAttr (statId, attrName, attrValue) VALUES ",
      "INSERT OR REPLACE INTO vectorAttr (vectorId, attrName, attrValue) VALUES ",
      "INSERT OR REPLACE INTO scalarAttr (scalarId, attrName, attrValue) VALUES ",
      "INSERT INTO runConfig (runId, configKey, configValue, configOrder) VALUES ",
  };
  static const char* const kGroup[] = {"(?, ?, ?, ?)", "(?, ?, ?, ?, 0)", "(?, ?, ?)",
                                       "(?, ?, ?)",    "(?, ?, ?)",       "(?, ?, ?, ?)"};
  const char* group = kGroup[table];
  const int cols = table == kStatistic || table == kVector || table == kRunConfig ? 4 : 3;
  // A row's values, from parameter p + 1 on.
  auto bind = [&](Statement& st, int p, const AttrRow& r) {
    if (table == kRunConfig) {
      st.bind(p + 1, run_id).bind_kept(p + 2, r.name).bind_kept(p + 3, r.value).bind(p + 4, r.id);
    } else if (table == kStatistic || table == kVector) {
      st.bind(p + 1, r.id).bind(p + 2, run_id).bind_kept(p + 3, r.name).bind_kept(p + 4, r.value);
    } else {
      st.bind(p + 1, r.id).bind_kept(p + 2, r.name).bind_kept(p + 3, r.value);
    }
  };
  std::vector<AttrRow>& rows = attr_rows[table];
  size_t i = 0;
  if (rows.size() >= kAttrRows) {
    Statement*& many = attr_many_st[table];
    if (many == nullptr) {
      std::string text = kInsert[table];
      for (size_t k = 0; k < kAttrRows; ++k) text += std::string(k == 0 ? "" : ", ") + group;
      many = &sql(text);
    }
    for (; i + kAttrRows <= rows.size(); i += kAttrRows) {
      for (size_t k = 0; k < kAttrRows; ++k) {
        bind(*many, static_cast<int>(cols * k), rows[i + k]);
      }
      many->run();
    }
  }
  if (i < rows.size()) {
    Statement*& one = attr_st[table];
    if (one == nullptr) one = &sql(std::string(kInsert[table]) + group);
    for (; i < rows.size(); ++i) {
      bind(*one, 0, rows[i]);
      one->run();
    }
  }
  rows.clear();
}

int64_t ResultWriter::Store::scalar(const std::string& module, const std::string& name,
                                    double value) {
  Statement& st =
      sql("INSERT INTO scalar (runId, moduleName, scalarName, scalarValue) VALUES (?, ?, ?, ?)");
  st.bind(1, run_id).bind_kept(2, module).bind_kept(3, name);
  if (std::isnan(value)) {
    st.bind_null(4);
  } else {
    st.bind(4, value);
  }
  st.run();
  return db.last_row();
}

void ResultWriter::Store::handle(Command& c) {
  begin();
  switch (c.kind) {
    case Command::kRunAttr: {
      Statement& st = sql("INSERT OR REPLACE INTO runAttr VALUES (?, ?, ?)");
      st.bind(1, run_id).bind(2, c.a).bind(3, c.b).run();
      break;
    }
    case Command::kConfig: {
      attr(kRunConfig, ++config_order, c.a, c.b);
      break;
    }
    case Command::kMessage: {
      Statement& st = sql("INSERT INTO message VALUES (?, ?, ?, ?)");
      st.bind(1, run_id).bind(2, ++message_seq).bind_kept(3, c.a).bind_kept(4, c.b).run();
      break;
    }
    case Command::kLog: {
      Statement& st = sql("INSERT INTO log VALUES (?, ?, ?, ?, ?, ?, ?)");
      for (const kestrom::LogEntry& e : c.log) {
        st.bind(1, run_id)
            .bind(2, ++log_seq)
            .bind(3, e.time)
            .bind(4, e.module)
            .bind(5, e.category)
            .bind(6, e.subcategory)
            .bind(7, e.text)
            .run();
      }
      break;
    }
    case Command::kRegister:
      registered(c.info);
      break;
    case Command::kSamples:
      take(c.records);
      close_blocks(c.time, false);
      break;
    case Command::kBuckets: {
      auto it = stats.find(c.stat);
      if (it == stats.end()) break;
      Statement& st = sql("INSERT INTO bucket VALUES (?, ?, ?, ?, ?, ?, ?)");
      for (const Bucket& k : c.buckets) {
        st.bind(1, it->second.id)
            .bind(2, k.start)
            .bind(3, static_cast<int64_t>(k.count))
            .bind(4, k.sum)
            .bind(5, k.min)
            .bind(6, k.max)
            .bind(7, k.last)
            .run();
      }
      break;
    }
    case Command::kSummaries:
      close_blocks(std::numeric_limits<double>::infinity(), true);
      summaries(c.summaries);
      break;
    case Command::kEnd:
      run_end(c.end);
      ended = true;
      break;
    case Command::kSync:
      break;
    case Command::kMove:
      commit();
      forget_statements();
      db.move_to(c.a);
      tune();
      break;
    case Command::kRows:
      for (Command& r : c.rows) handle(r);
      break;
  }
}

void ResultWriter::Store::registered(const kestrom::StatInfo& info) {
  Stat s;
  s.id = next_stat_id++;
  attr(kStatistic, s.id, info.module, info.name);
  s.module = info.module;
  s.name = info.name;
  s.recording = info.recording;
  attr(kStatisticAttr, s.id, "scope", info.global ? "global" : "local");
  attr(kStatisticAttr, s.id, "recording", recording_name(info.recording));
  if (info.recording.mode == Recording::kBuckets) {
    attr(kStatisticAttr, s.id, "bucketWidth", real_text(info.recording.bucket_width));
  }
  if (info.meta.kind != kestrom::StatKind::kUnknown) {
    attr(kStatisticAttr, s.id, "kind",
         info.meta.kind == kestrom::StatKind::kState ? "state" : "event");
  }
  if (!info.meta.description.empty()) {
    attr(kStatisticAttr, s.id, "description", info.meta.description);
  }
  if (!info.meta.unit.empty()) attr(kStatisticAttr, s.id, "unit", info.meta.unit);
  if (info.recording.mode == Recording::kAll) {
    // A statistic's vector has the statistic's id, for joins.
    attr(kVector, s.id, info.module, info.name);
    attr(kVectorAttr, s.id, "scope", info.global ? "global" : "local");
    s.vec = vecs.size();
    if (vec_of.size() <= info.id) vec_of.resize(info.id + 1, -1);
    vec_of[info.id] = static_cast<int32_t>(vecs.size());
    vecs.emplace_back().id = s.id;
  }
  stats[info.id] = s;
}

void ResultWriter::Store::take(std::vector<StatRecord>& records) {
  // Room for a block and a batch at once: growing by push_back from a
  // small buffer would copy the open samples again and again. Past that (a
  // burst at one instant, up to its cut) it grows as push_back grows, by
  // doubling, never by a batch at a time.
  if (open.capacity() < open.size() + records.size()) {
    open.reserve(std::max({open.size() + records.size(), block_room(), 2 * open.capacity()}));
  }
  for (const StatRecord& r : records) {
    if (r.stat >= vec_of.size() || vec_of[r.stat] < 0) continue;
    auto k = static_cast<uint32_t>(vec_of[r.stat]);
    Vec& v = vecs[k];
    if (v.count == 0) {
      v.min = v.max = r.value;
      v.first = r.time;
    }
    if (!v.dirty) {
      v.dirty = true;
      dirty.push_back(k);
    }
    v.min = std::min(v.min, r.value);
    v.max = std::max(v.max, r.value);
    ++v.count;
    v.sum += r.value;
    v.sum_sq += r.value * r.value;
    v.last = r.time;
    v.hist.add(r.value);
    open.push_back(StatRecord{r.time, r.value, k});
  }
  // The buffer goes back to the kernel, whose thread will write it over.
  evict_from_cache(records.data(), records.size() * sizeof(StatRecord));
  records.clear();
}

// Blocks are cut in simulated time, at bounds that follow from the samples
// alone, so that the same run gives the same blocks however its slices
// and commits fell; a horizon only says when a block is complete.
//
// A block also ends once it holds 1.5 times the samples it aims at, at the
// time of the last of them, however far off its end in time was: a run far
// longer than it will ever go (a duration of 1e300 s) then keeps no more
// samples open than a short one, nor does one stuck at one instant. That
// bound too follows from the samples alone.
void ResultWriter::Store::close_blocks(double horizon, bool all) {
  for (;;) {
    if (all && open.empty()) return;
    double end = block_start + block_width;
    std::optional<Cut> at = count_cut(all ? std::numeric_limits<double>::infinity() : horizon, end);
    if (at) {
      close_block(*at);
    } else {
      if (!all && !(horizon >= end)) return;
      close_block(Cut{end, open_before(end), Cut::kInTime});
    }
    // One horizon may close many blocks.
    if (written >= kCommitBytes) {
      commit(false);
      begin();
    }
  }
}

size_t ResultWriter::Store::open_before(double end) const {
  auto upto = std::lower_bound(open.begin(), open.end(), end,
                               [](const StatRecord& s, double t) { return s.time < t; });
  return static_cast<size_t>(upto - open.begin());
}

// The end of a block [block_start, end) that holds the first
// kBlockCutOfAim times its aim of samples from block_start on, when all of
// them lie before the horizon and `block_end`; every sample at the time of
// the last of them goes in too, up to kInstantCutOfAim times the aim: the
// block then ends within that instant, and the next one begins there. Its
// buffers, and so the writer's memory, have a bound however bursty or long
// the run, and the cut follows from the samples alone.
std::optional<ResultWriter::Store::Cut> ResultWriter::Store::count_cut(double horizon,
                                                                       double block_end) const {
  auto k = static_cast<size_t>(kBlockCutOfAim * block_aim());
  if (open.size() < k) return std::nullopt;
  auto most = static_cast<size_t>(kInstantCutOfAim * block_aim());
  double last = open[k - 1].time;
  double end = std::nextafter(last, std::numeric_limits<double>::infinity());
  // A block that ends in time first is cut there.
  if (!(last < block_end)) return std::nullopt;
  // Every sample at `last` has come once the horizon is past it; samples
  // never lie past the horizon, so before that they all lie at `last`.
  if (!(end <= horizon)) {
    if (open.size() < most) return std::nullopt;
    return Cut{last, most, Cut::kWithinInstant};
  }
  size_t through = open_before(end);
  if (through > most) return Cut{last, most, Cut::kWithinInstant};
  return Cut{end, through, Cut::kByCount};
}

void ResultWriter::Store::close_block(const Cut& at) {
  int64_t kib = std::max(kCacheKiB, static_cast<int64_t>(vecs.size()) / kCacheVectorsPerKiB);
  if (kib != cache_kib) {
    cache_kib = kib;
    size_cache();
  }
  // The block's samples, for the encoders: the open buffer goes to them
  // whole, and the few samples after them to a buffer back from an
  // earlier block. No block is copied.
  size_t total = at.count;
  auto upto = open.begin() + static_cast<std::ptrdiff_t>(total);
  if (total > 0) {
    std::shared_ptr<BlockJob> job;
    if (spare_jobs.empty()) {
      job = std::make_shared<BlockJob>();
    } else {
      job = std::move(spare_jobs.back());
      spare_jobs.pop_back();
    }
    // The job's buffer, back from an earlier block, takes the samples
    // after `end`, and the open buffer becomes the job's.
    std::vector<StatRecord>& rest = job->records;
    if (rest.capacity() < block_room()) rest.reserve(block_room());
    rest.assign(upto, open.end());
    rest.swap(open);
    job->records.resize(total);
    job->vectors = vecs.size();
    encoders.submit(job);
    encoding.push_back(std::move(job));
    write_encoded(false);
  }
  // The next block begins within the instant, as wide as this one was.
  if (at.how == Cut::kWithinInstant) {
    block_start = at.end;
    return;
  }
  // The next block aims at its size, from this one's.
  double end = at.end;
  double ratio = block_aim() / std::max<double>(static_cast<double>(total), 1);
  if (at.how == Cut::kByCount && end < block_start + block_width) block_width = end - block_start;
  block_start = end;
  block_width *= std::clamp(ratio, 0.25, 4.0);
}

// The encoded blocks into the file, in order: those done, or, with
// `wait_all`, every one. A few wait at most, so that memory stays flat.
void ResultWriter::Store::write_encoded(bool wait_all) {
  while (!encoding.empty()) {
    BlockJob& job = *encoding.front();
    bool must = wait_all || encoding.size() > encoders.threads();
    if (!must && !encoders.done(job)) return;
    encoders.wait(job);
    if (!job.error.empty()) throw ResultError(job.error);
    Statement& blk =
        sql("INSERT INTO vectorBlock (runId, timeCount, startTime, endTime, times) "
            "VALUES (?, ?, ?, ?, ?)");
    blk.bind(1, run_id)
        .bind(2, static_cast<int64_t>(job.time_count))
        .bind(3, job.first)
        .bind(4, job.last)
        .bind_blob(5, job.frames.data(), job.times_size)
        .run();
    written += job.times_size;
    int64_t block_id = db.last_row();
    Statement& chunk =
        sql("INSERT INTO vectorChunk (vectorId, blockId, sampleCount, startTime, endTime, data) "
            "VALUES (?, ?, ?, ?, ?, ?)");
    for (const BlockJob::Piece& p : job.pieces) {
      chunk.bind(1, vecs[p.vec].id)
          .bind(2, block_id)
          .bind(3, static_cast<int64_t>(p.n))
          .bind(4, p.start)
          .bind(5, p.end)
          .bind_blob(6, job.frames.data() + p.at, p.size)
          .run();
      written += p.size;
    }
    // A burst leaves no lasting room behind.
    if (spare_jobs.size() < kSpareJobs && job.records.capacity() <= 4 * block_aim()) {
      job.pieces.clear();
      job.error.clear();
      job.done = false;
      spare_jobs.push_back(std::move(encoding.front()));
    }
    encoding.pop_front();
  }
}

// The samples in no closed block yet, so that a killed run keeps them:
// replaced at each commit, and none are left once the run has ended.
void ResultWriter::Store::write_pending(bool rewrite) {
  Statement& clear =
      sql("DELETE FROM vectorPending WHERE vectorId IN "
          "(SELECT vectorId FROM vector WHERE runId = ?)");
  clear.bind(1, run_id).run();
  // Commits for the sake of size leave the rewrite to the next one on time.
  if (!rewrite) return;
  Statement& add = sql("INSERT INTO vectorPending VALUES (?, ?, ?, ?, ?)");
  // Vector by vector, each in time order: the open samples' places,
  // grouped by vector, in buffers kept from commit to commit.
  pending_at.assign(vecs.size() + 1, 0);
  for (const StatRecord& r : open) ++pending_at[r.stat + 1];
  for (size_t k = 1; k < pending_at.size(); ++k) pending_at[k] += pending_at[k - 1];
  pending_order.resize(open.size());
  for (uint32_t i = 0; i < open.size(); ++i) pending_order[pending_at[open[i].stat]++] = i;
  std::vector<Sample>& ss = pending_samples;
  for (size_t i = 0; i < pending_order.size();) {
    uint32_t k = open[pending_order[i]].stat;
    ss.clear();
    for (; i < pending_order.size() && open[pending_order[i]].stat == k; ++i) {
      const StatRecord& r = open[pending_order[i]];
      ss.push_back(Sample{r.time, r.value});
    }
    for (size_t j = 0; j < ss.size(); j += kChunkSamples) {
      size_t n = std::min(kChunkSamples, ss.size() - j);
      std::string& data = pending_frame;
      data.clear();
      codec.encode_chunk(&ss[j], n, data);
      add.bind(1, vecs[k].id)
          .bind(2, static_cast<int64_t>(n))
          .bind(3, ss[j].time)
          .bind(4, ss[j + n - 1].time)
          .bind_blob(5, data.data(), data.size())
          .run();
    }
  }
}

void ResultWriter::Store::write_vector_summaries() {
  Statement& st =
      sql("UPDATE vector SET vectorCount = ?, vectorMin = ?, vectorMax = ?, vectorSum = ?, "
          "vectorSumSqr = ?, startSimtimeRaw = ?, endSimtimeRaw = ? WHERE vectorId = ?");
  for (uint32_t k : dirty) {
    Vec& v = vecs[k];
    v.dirty = false;
    st.bind(1, static_cast<int64_t>(v.count))
        .bind(2, v.min)
        .bind(3, v.max)
        .bind(4, v.sum)
        .bind(5, v.sum_sq)
        .bind(6, raw_time(v.first))
        .bind(7, raw_time(v.last))
        .bind(8, v.id)
        .run();
  }
  dirty.clear();
}

// The statistics' rows get their summaries; gathered first, as the rows
// themselves may still be waiting to go in.
void ResultWriter::Store::update_summaries(std::vector<SummaryRow>& rows) {
  Statement& st =
      sql("UPDATE statistic SET isHistogram = ?2, statCount = ?3, statMean = ?4, statStddev = ?5, "
          "statSum = ?6, statSqrsum = ?7, statMin = ?8, statMax = ?9, statTimeAverage = ?10, "
          "statSumPerSecond = ?11 WHERE statId = ?1");
  for (const SummaryRow& r : rows) {
    st.bind(1, r.id).bind(2, r.histogram).bind(3, r.count);
    for (int c = 0; c < 8; ++c) {
      if (r.null & (1u << c)) {
        st.bind_null(4 + c);
      } else {
        st.bind(4 + c, r.v[c]);
      }
    }
    st.run();
  }
  rows.clear();
}

void ResultWriter::Store::summaries(std::vector<SummaryOf>& rows) {
  write_attrs();  // the rows that the summaries update
  Statement& bucket = sql("INSERT INTO bucket VALUES (?, ?, ?, ?, ?, ?, ?)");
  std::vector<SummaryRow> updates;
  // Bins go in many to a statement, in order: a run of many vectors ends
  // with millions.
  struct BinRow {
    int64_t id;
    double edge, value;
  };
  std::vector<BinRow> bins_out;
  auto write_bins = [&] {
    size_t i = 0;
    if (bins_out.size() >= kAttrRows) {
      std::string text = "INSERT INTO histogramBin VALUES ";
      for (size_t k = 0; k < kAttrRows; ++k) text += k == 0 ? "(?, ?, ?)" : ", (?, ?, ?)";
      Statement& many = sql(text);
      for (; i + kAttrRows <= bins_out.size(); i += kAttrRows) {
        for (size_t k = 0; k < kAttrRows; ++k) {
          const BinRow& b = bins_out[i + k];
          int p = static_cast<int>(3 * k);
          many.bind(p + 1, b.id).bind(p + 2, b.edge).bind(p + 3, b.value);
        }
        many.run();
      }
    }
    Statement& one = sql("INSERT INTO histogramBin VALUES (?, ?, ?)");
    for (; i < bins_out.size(); ++i) {
      one.bind(1, bins_out[i].id).bind(2, bins_out[i].edge).bind(3, bins_out[i].value).run();
    }
    bins_out.clear();
  };
  for (SummaryOf& r : rows) {
    auto it = stats.find(r.stat);
    if (it == stats.end()) continue;
    const Stat& s = it->second;
    const StatSummary& m = r.summary;
    std::vector<Histogram::Bin> bins;
    if (s.vec) bins = vecs[*s.vec].hist.bins();
    SummaryRow& u = updates.emplace_back();
    u.id = s.id;
    u.histogram = bins.empty() ? 0 : 1;
    u.count = static_cast<int64_t>(m.count);
    if (m.count > 0) {
      double n = static_cast<double>(m.count);
      double var = m.count > 1 ? (m.sum_squares - m.sum * m.sum / n) / (n - 1) : 0;
      u.v = {m.mean,         std::sqrt(std::max(var, 0.0)),
             m.sum,          m.sum_squares,
             m.min,          m.max,
             m.time_average, m.sum_per_second};
      u.null = 0;
    } else {
      // No mean, deviation, extremes or time average; sums and rate 0.
      u.v = {0, 0, 0, 0, 0, 0, 0, 0};
      u.null = 0b01110011;
    }
    if (!bins.empty()) {
      double w = vecs[*s.vec].hist.width();
      for (const Histogram::Bin& b : bins) {
        bins_out.push_back({s.id, b.lower_edge, static_cast<double>(b.count)});
      }
      // The last bin's upper edge, so that every bin's width can be read.
      bins_out.push_back({s.id, bins.back().lower_edge + w, 0.0});
      if (bins_out.size() >= 16 * kAttrRows) write_bins();
    }
    for (const Bucket& k : r.filling) {
      bucket.bind(1, s.id)
          .bind(2, k.start)
          .bind(3, static_cast<int64_t>(k.count))
          .bind(4, k.sum)
          .bind(5, k.min)
          .bind(6, k.max)
          .bind(7, k.last)
          .run();
    }
  }
  write_bins();
  update_summaries(updates);
  // Each statistic's last value is a scalar, as the models' counters at
  // the end.
  for (SummaryOf& r : rows) {
    auto it = stats.find(r.stat);
    if (it == stats.end() || r.summary.count == 0) continue;
    int64_t id = scalar(it->second.module, it->second.name, r.summary.last);
    attr(kScalarAttr, id, "recordingmode", "last");
  }
}

void ResultWriter::Store::run_end(const RunEnd& e) {
  Statement& st =
      sql("UPDATE run SET endedAt = ?, wallSeconds = ?, simTime = ?, events = ?, "
          "fingerprint = ?, outcome = ?, exitCode = ? WHERE runId = ?");
  std::string fp = fingerprint_text(e.fingerprint);
  st.bind(1, e.ended_at)
      .bind(2, e.wall_seconds)
      .bind(3, e.sim_time)
      .bind(4, static_cast<int64_t>(e.events))
      .bind(5, fp)
      .bind(6, e.outcome)
      .bind(7, static_cast<int64_t>(e.exit_code))
      .bind(8, run_id)
      .run();
  // The run's own facts, under a module name no model can have.
  const std::string run = "_run_";
  attr(kScalarAttr, scalar(run, "outcome", e.exit_code), "outcome", e.outcome);
  scalar(run, "events", static_cast<double>(e.events));
  scalar(run, "simTime", e.sim_time);
  attr(kScalarAttr, scalar(run, "wallSeconds", e.wall_seconds), "unit", "s");
  // A double holds the fingerprint's top 53 bits; the attribute holds all.
  attr(kScalarAttr, scalar(run, "fingerprint", static_cast<double>(e.fingerprint)), "hex", fp);
}

// ---------------------------------------------------------------- sink

class ResultWriter::Sink : public kestrom::StatSink {
 public:
  explicit Sink(ResultWriter& w) : w_(w) {}
  void registered(const kestrom::StatInfo& info) override {
    Command c(Command::kRegister);
    c.info = info;
    w_.push_row(std::move(c));
  }
  void samples(std::vector<StatRecord>& batch, double horizon) override {
    Command c(Command::kSamples);
    c.time = horizon;
    if (batch.size() * 2 >= batch.capacity()) {
      // A full batch: the kernel fills a buffer the writer is done with.
      c.records.swap(batch);
      std::lock_guard<std::mutex> lock(w_.mu_);
      if (!w_.spare_.empty()) {
        batch.swap(w_.spare_.back());
        w_.spare_.pop_back();
      }
    } else {
      // A flush before the batch is full: the queue holds no more than it
      // needs, and the kernel keeps its buffer.
      c.records.assign(batch.begin(), batch.end());
    }
    w_.push(std::move(c));
  }
  void buckets(uint32_t id, std::vector<Bucket>&& finished) override {
    Command c(Command::kBuckets);
    c.stat = id;
    c.buckets = std::move(finished);
    w_.push(std::move(c));
  }

 private:
  ResultWriter& w_;
};

// ---------------------------------------------------------------- writer

ResultWriter::ResultWriter(const std::string& path, const RunInfo& info, OpenMode mode,
                           unsigned encoders)
    : path_(path), sink_(std::make_unique<Sink>(*this)) {
  if (mode == OpenMode::kReplace) scratch_ = scratch_path_for(path);
  try {
    store_ = std::make_unique<Store>(scratch_.empty() ? path : scratch_, info, mode,
                                     encoders > 0 ? encoders : encoders_for(1));
  } catch (const ResultError& e) {
    if (!scratch_.empty()) remove_result_file(scratch_);
    throw ResultError(named(e.what()));
  }
  run_id_ = store_->run_id;
  store_->commits = &commits_;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "kestrom-writer");
    loop();
  });
}

ResultWriter::~ResultWriter() {
  flush_rows();
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
  if (scratch_.empty() || moved_) return;
  // Not kept: the run's file takes the place of nothing but an absent one.
  if (kept()) {
    try {
      store_->forget_statements();
      store_->db.move_to(path_);
      return;
    } catch (const std::exception&) {
    }
  }
  store_.reset();
  remove_result_file(scratch_);
}

std::string ResultWriter::named(std::string text) const {
  // Messages name the file the user asked for, not its place until settled.
  if (scratch_.empty()) return text;
  for (size_t p; (p = text.find(scratch_)) != std::string::npos;) {
    text.replace(p, scratch_.size(), path_);
  }
  return text;
}

bool ResultWriter::kept() const {
  if (scratch_.empty()) return true;
  {
    // A move not handled yet will be, unless the writer has failed.
    std::lock_guard<std::mutex> lock(mu_);
    if (moved_ || (moving_ && !move_tried_ && error_.empty())) return true;
  }
  struct stat st {};
  return stat(path_.c_str(), &st) != 0 && errno == ENOENT;
}

void ResultWriter::settle(bool keep) {
  if (scratch_.empty() || settled_) return;
  settled_ = true;
  if (!keep) return;
  // The simulation goes on meanwhile: the writer moves the file once it has
  // what came before, so the move commits no less than it did.
  Command c(Command::kMove);
  c.a = path_;
  {
    std::lock_guard<std::mutex> lock(mu_);
    moving_ = true;
  }
  push(std::move(c));
}

void ResultWriter::push_row(Command&& c) {
  rows_.push_back(std::move(c));
  if (rows_.size() >= 1024) flush_rows();
}

void ResultWriter::flush_rows() {
  if (rows_.empty()) return;
  Command batch(Command::kRows);
  batch.rows.swap(rows_);
  enqueue(std::move(batch));
}

void ResultWriter::push(Command&& c) {
  flush_rows();  // rows queued before keep their place
  enqueue(std::move(c));
}

void ResultWriter::enqueue(Command&& c) {
  size_t bytes = c.bytes();
  std::unique_lock<std::mutex> lock(mu_);
  // The simulation waits while the writer catches up; after a failure
  // nothing more is kept.
  // Rows of the set-up do not wait: they are as many as the scenario has,
  // whatever the length of the run; nor does the move, which holds nothing.
  if (c.kind != Command::kRows && c.kind != Command::kMove) {
    space_.wait(lock, [&] { return queued_bytes_ < kQueueBytes || !error_.empty(); });
  }
  if (!error_.empty() && c.kind != Command::kEnd && c.kind != Command::kSync) return;
  queued_bytes_ += bytes;
  queue_.push_back(std::move(c));
  ++pushed_;
  // Samples wake the writer once there are enough of them to be worth it;
  // it looks by itself at least once a second.
  bool wake = idle_ && (queued_bytes_ >= kQueueBytes / 8 ||
                        (c.kind != Command::kSamples && c.kind != Command::kBuckets));
  if (wake) idle_ = false;
  lock.unlock();
  if (wake) work_.notify_one();
}

void ResultWriter::loop() {
  auto fail = [this](const std::exception& e) {
    {
      std::string what = e.what();
      const std::string head = "result file: ";
      if (what.rfind(head, 0) == 0)
        what = "cannot write the result file: " + what.substr(head.size());
      what = named(what);
      std::lock_guard<std::mutex> g(mu_);
      if (error_.empty()) error_ = what.rfind(path_, 0) == 0 ? what : path_ + ": " + what;
    }
    store_->in_transaction = false;
    for (auto& rows : store_->attr_rows) rows.clear();  // rolled back with the rest
    try {
      store_->db.exec("ROLLBACK");
    } catch (const std::exception&) {
    }
  };
  std::unique_lock<std::mutex> lock(mu_);
  std::vector<Command> batch;
  for (;;) {
    auto due = store_->last_commit + kCommitEvery;
    idle_ = true;
    work_.wait_until(lock, due, [&] { return !queue_.empty() || stop_; });
    idle_ = false;
    if (queue_.empty()) {
      bool stopping = stop_;
      bool failed = !error_.empty();
      lock.unlock();
      // Nothing came for a second, or the run is over: commit what there is.
      if (!failed) {
        try {
          store_->commit();
        } catch (const std::exception& e) {
          fail(e);
        }
      }
      lock.lock();
      if (stopping) return;
      continue;
    }
    // A few commands at a time: few wake-ups for many small rows, and room
    // for the simulation soon after the writer has taken its samples.
    size_t bytes = 0;
    batch.clear();
    while (!queue_.empty() && batch.size() < 512 && bytes < (size_t{4} << 20)) {
      bytes += queue_.front().bytes();
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    bool failed = !error_.empty();
    lock.unlock();
    bool ack = false;
    for (Command& c : batch) {
      bool acked = c.kind == Command::kSync || c.kind == Command::kEnd;
      ack = ack || acked;
      if (failed || !error().empty()) {
        // What was committed stays; the end of the run may still fit.
        if (c.kind == Command::kEnd) {
          try {
            store_->db.exec("BEGIN");
            store_->run_end(c.end);
            store_->write_attrs();
            store_->db.exec("COMMIT");
          } catch (const std::exception&) {
            try {
              store_->db.exec("ROLLBACK");
            } catch (const std::exception&) {
            }
          }
        }
        continue;
      }
      try {
        store_->handle(c);
        if (acked || Clock::now() >= store_->last_commit + kCommitEvery) {
          store_->commit();
        } else if (store_->written >= kCommitBytes) {
          store_->commit(false);
        }
      } catch (const std::exception& e) {
        fail(e);
      }
      if (c.kind == Command::kMove) {
        bool there = store_->db.path() == path_;
        std::lock_guard<std::mutex> g(mu_);
        move_tried_ = true;
        moved_ = there;
      }
    }
    size_t handled = batch.size();
    // The kernel's buffers of samples, emptied, for it to fill again; the
    // rest of their memory goes before the simulation is told.
    std::vector<std::vector<StatRecord>> emptied;
    for (Command& c : batch) {
      if (c.kind == Command::kSamples && c.records.capacity() >= ResultWriter::kKernelBatch) {
        c.records.clear();
        emptied.push_back(std::move(c.records));
      }
    }
    batch.clear();
    lock.lock();
    for (auto& r : emptied) {
      if (spare_.size() < kSpareBatches) spare_.push_back(std::move(r));
    }
    emptied.clear();
    queued_bytes_ -= std::min(queued_bytes_, bytes);
    done_ += handled;
    if (ack) synced_ = done_;
    space_.notify_all();
  }
}

void ResultWriter::sync() {
  push(Command(Command::kSync));
  std::unique_lock<std::mutex> lock(mu_);
  uint64_t mark = pushed_;
  space_.wait(lock, [&] { return synced_ >= mark; });
}

std::string ResultWriter::error() const {
  std::lock_guard<std::mutex> lock(mu_);
  return error_;
}

bool ResultWriter::failed() const {
  return !error().empty();
}

void ResultWriter::run_attr(const std::string& name, const std::string& value) {
  Command c(Command::kRunAttr);
  c.a = name;
  c.b = value;
  push_row(std::move(c));
}

void ResultWriter::config(const std::string& key, const std::string& value) {
  Command c(Command::kConfig);
  c.a = key;
  c.b = value;
  push_row(std::move(c));
}

void ResultWriter::message(const std::string& source, const std::string& text) {
  Command c(Command::kMessage);
  c.a = source;
  c.b = text;
  push_row(std::move(c));
}

void ResultWriter::log(const std::vector<kestrom::LogEntry>& entries) {
  Command c(Command::kLog);
  c.log = entries;
  push(std::move(c));
}

kestrom::StatSink* ResultWriter::sink() {
  return sink_.get();
}

void ResultWriter::finish_statistics(const std::vector<kestrom::StatView>& views) {
  Command c(Command::kSummaries);
  for (uint32_t i = 0; i < views.size(); ++i) {
    SummaryOf s{i, views[i].summary, {}};
    if (views[i].buckets) s.filling = *views[i].buckets;
    c.summaries.push_back(std::move(s));
  }
  push(std::move(c));
}

void ResultWriter::end(const RunEnd& e) {
  Command c(Command::kEnd);
  c.end = e;
  push(std::move(c));
  sync();
  std::string err = error();
  if (!err.empty()) throw ResultError(err);
}

}  // namespace ksrun
