#include "result_writer.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <unordered_map>

#include "chunk_codec.hpp"
#include "histogram.hpp"
#include "number_text.hpp"

namespace ksrun {

using kestrom::Bucket;
using kestrom::Recording;
using kestrom::Sample;
using kestrom::StatSummary;

namespace {

using Clock = std::chrono::steady_clock;

// Commits at least this often, so that a killed run loses no more.
constexpr auto kCommitEvery = std::chrono::seconds(1);
// What the simulation may have queued before it waits for the writer.
constexpr size_t kQueueBytes = size_t{4} << 20;
// A block holds about this many samples of all vectors; they share one
// time table, as many statistics record at the same events.
constexpr double kBlockSamples = 65536;
// ...and holds at most this many, whatever its width in time.
constexpr double kBlockCut = 4 * kBlockSamples;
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

// One block's samples, taken from the vectors, encoded apart from the
// file by a pool of encoders and then written in order.
struct BlockJob {
  struct Input {
    size_t vec;
    std::vector<Sample> samples;
  };
  std::vector<Input> inputs;
  // Made by the encoder:
  std::vector<double> table;
  std::string times;
  struct Piece {
    size_t vec;
    size_t n;
    double start, end;
    std::string data;
  };
  std::vector<Piece> pieces;
  std::string error;
  bool done = false;
};

namespace {

// The block's time table and each sample's position in it, in one merge of
// the vectors' samples (each vector's times ascend).
void encode_block(BlockJob& job, Codec& codec) {
  struct Head {
    uint64_t key;
    uint32_t input;
    uint32_t at;
  };
  std::vector<Head> heap;
  std::vector<std::vector<uint32_t>> positions(job.inputs.size());
  for (uint32_t p = 0; p < job.inputs.size(); ++p) {
    positions[p].resize(job.inputs[p].samples.size());
    if (!job.inputs[p].samples.empty()) {
      heap.push_back({time_key(job.inputs[p].samples[0].time), p, 0});
    }
  }
  auto later = [](const Head& a, const Head& b) { return a.key > b.key; };
  std::make_heap(heap.begin(), heap.end(), later);
  uint64_t last = 0;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    Head& h = heap.back();
    if (job.table.empty() || h.key != last) {
      job.table.push_back(job.inputs[h.input].samples[h.at].time);
      last = h.key;
    }
    positions[h.input][h.at] = static_cast<uint32_t>(job.table.size() - 1);
    const std::vector<Sample>& ss = job.inputs[h.input].samples;
    if (++h.at < ss.size()) {
      h.key = time_key(ss[h.at].time);
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      heap.pop_back();
    }
  }
  job.times = codec.encode_times(job.table);
  for (size_t p = 0; p < job.inputs.size(); ++p) {
    const std::vector<Sample>& ss = job.inputs[p].samples;
    for (size_t i = 0; i < ss.size(); i += kChunkSamples) {
      size_t n = std::min(kChunkSamples, ss.size() - i);
      job.pieces.push_back({job.inputs[p].vec, n, ss[i].time, ss[i + n - 1].time,
                            codec.encode_chunk(&ss[i], n, &job.table, &positions[p][i])});
    }
  }
  job.inputs.clear();
  job.inputs.shrink_to_fit();
}

// Encoders on threads of their own: encoding and compressing cost more
// than the writes.
class EncoderPool {
 public:
  explicit EncoderPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "kestrom-encoder");
        Codec codec;
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
          work_.wait(lock, [&] { return stop_ || !todo_.empty(); });
          if (todo_.empty()) return;
          std::shared_ptr<BlockJob> job = std::move(todo_.front());
          todo_.pop_front();
          lock.unlock();
          try {
            encode_block(*job, codec);
          } catch (const std::exception& e) {
            job->error = e.what();
          }
          lock.lock();
          job->done = true;
          done_.notify_all();
        }
      });
    }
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

 private:
  std::mutex mu_;
  std::condition_variable work_, done_;
  std::deque<std::shared_ptr<BlockJob>> todo_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

unsigned encoder_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n > 2 ? n / 2 : 1u, 1u, 2u);
}

}  // namespace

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
    kHorizon,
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
  std::vector<Sample> samples;
  std::vector<Bucket> buckets;
  std::vector<kestrom::LogEntry> log;
  std::vector<SummaryOf> summaries;
  RunEnd end;
  std::vector<Command> rows;  // kRows
  size_t bytes() const {
    return samples.capacity() * sizeof(Sample) + 256 + rows.size() * sizeof(Command);
  }
};

// The file, as the writer thread keeps it.
struct ResultWriter::Store {
  Store(const std::string& path, const RunInfo& info, OpenMode mode);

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
    int64_t id = 0;            // vectorId, the statistic's statId too
    std::vector<Sample> open;  // samples in no closed block yet, from `head` on
    size_t head = 0;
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

  // The block being filled: [block_start, block_start + block_width).
  double block_start = 0;
  double block_width = 1;
  EncoderPool encoders{encoder_threads()};
  std::deque<std::shared_ptr<BlockJob>> encoding;  // in block order
  void write_encoded(bool wait_all);

  void tune();  // the connection's settings
  void begin();
  void commit(bool pending = true);
  void handle(Command& c);
  void registered(const kestrom::StatInfo& info);
  void take(uint32_t stat, std::vector<Sample>& samples);
  void close_blocks(double horizon, bool all);
  void close_block(double end);
  std::optional<double> count_cut(double before);
  size_t open_samples = 0;  // in the vectors' open samples, from their heads on
  void write_pending(bool rewrite);
  void write_vector_summaries();
  void summaries(std::vector<SummaryOf>& rows);
  void run_end(const RunEnd& e);
  int64_t raw_time(double t) const { return std::llround(t * std::pow(10.0, -time_exp)); }
  void attr(const char* table, const char* id_column, int64_t id, const std::string& name,
            const std::string& value);
  int64_t scalar(const std::string& module, const std::string& name, double value);
};

ResultWriter::Store::Store(const std::string& path, const RunInfo& info, OpenMode mode)
    : db(path, mode) {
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
           {"runnumber", "0"},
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
  // Rows are appended, seldom read again: a small cache does.
  db.exec("PRAGMA cache_size = -2048");
}

void ResultWriter::Store::begin() {
  if (in_transaction) return;
  db.exec("BEGIN");
  in_transaction = true;
}

void ResultWriter::Store::commit(bool pending) {
  if (!in_transaction) return;
  // Blocks handed to the encoders are in no vector any more: they go in
  // before the samples still open.
  write_encoded(true);
  write_pending(pending);
  write_vector_summaries();
  db.exec("COMMIT");
  in_transaction = false;
  if (commits != nullptr) commits->fetch_add(1, std::memory_order_relaxed);
  last_commit = Clock::now();
  written = 0;
  if (ended) db.exec("PRAGMA incremental_vacuum");
}

void ResultWriter::Store::attr(const char* table, const char* id_column, int64_t id,
                               const std::string& name, const std::string& value) {
  std::string text = fmt::format(
      "INSERT OR REPLACE INTO {} ({}, attrName, attrValue) VALUES (?, ?, ?)", table, id_column);
  sql(text).bind(1, id).bind(2, name).bind(3, value).run();
}

int64_t ResultWriter::Store::scalar(const std::string& module, const std::string& name,
                                    double value) {
  Statement& st =
      sql("INSERT INTO scalar (runId, moduleName, scalarName, scalarValue) VALUES (?, ?, ?, ?)");
  st.bind(1, run_id).bind(2, module).bind(3, name);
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
      Statement& st = sql("INSERT INTO runConfig VALUES (?, ?, ?, ?)");
      st.bind(1, run_id).bind(2, c.a).bind(3, c.b).bind(4, ++config_order).run();
      break;
    }
    case Command::kMessage: {
      Statement& st = sql("INSERT INTO message VALUES (?, ?, ?, ?)");
      st.bind(1, run_id).bind(2, ++message_seq).bind(3, c.a).bind(4, c.b).run();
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
      take(c.stat, c.samples);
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
    case Command::kHorizon:
      close_blocks(c.time, false);
      break;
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
      prepared.clear();
      db.move_to(c.a);
      tune();
      break;
    case Command::kRows:
      for (Command& r : c.rows) handle(r);
      break;
  }
}

void ResultWriter::Store::registered(const kestrom::StatInfo& info) {
  Statement& st = sql("INSERT INTO statistic (runId, moduleName, statName) VALUES (?, ?, ?)");
  st.bind(1, run_id).bind(2, info.module).bind(3, info.name).run();
  Stat s;
  s.id = db.last_row();
  s.module = info.module;
  s.name = info.name;
  s.recording = info.recording;
  attr("statisticAttr", "statId", s.id, "scope", info.global ? "global" : "local");
  attr("statisticAttr", "statId", s.id, "recording", recording_name(info.recording));
  if (info.recording.mode == Recording::kBuckets) {
    attr("statisticAttr", "statId", s.id, "bucketWidth", real_text(info.recording.bucket_width));
  }
  if (info.meta.kind != kestrom::StatKind::kUnknown) {
    attr("statisticAttr", "statId", s.id, "kind",
         info.meta.kind == kestrom::StatKind::kState ? "state" : "event");
  }
  if (!info.meta.description.empty()) {
    attr("statisticAttr", "statId", s.id, "description", info.meta.description);
  }
  if (!info.meta.unit.empty()) attr("statisticAttr", "statId", s.id, "unit", info.meta.unit);
  if (info.recording.mode == Recording::kAll) {
    // A statistic's vector has the statistic's id, for joins.
    Statement& v =
        sql("INSERT INTO vector (vectorId, runId, moduleName, vectorName, vectorCount) "
            "VALUES (?, ?, ?, ?, 0)");
    v.bind(1, s.id).bind(2, run_id).bind(3, info.module).bind(4, info.name).run();
    attr("vectorAttr", "vectorId", s.id, "scope", info.global ? "global" : "local");
    s.vec = vecs.size();
    vecs.emplace_back().id = s.id;
  }
  stats[info.id] = s;
}

void ResultWriter::Store::take(uint32_t stat, std::vector<Sample>& samples) {
  auto it = stats.find(stat);
  if (it == stats.end() || !it->second.vec) return;
  Vec& v = vecs[*it->second.vec];
  for (const Sample& s : samples) {
    if (v.count == 0) {
      v.min = v.max = s.value;
      v.first = s.time;
    }
    v.min = std::min(v.min, s.value);
    v.max = std::max(v.max, s.value);
    ++v.count;
    v.sum += s.value;
    v.sum_sq += s.value * s.value;
    v.last = s.time;
    v.hist.add(s.value);
  }
  v.dirty = true;
  v.open.insert(v.open.end(), samples.begin(), samples.end());
  open_samples += samples.size();
}

// Blocks are cut in simulated time, at bounds that follow from the samples
// alone, so that the same run gives the same blocks however its slices
// and commits fell; a horizon only says when a block is complete.
//
// A block also ends once it holds kBlockCut samples, at the time of the
// last of them, however far off its end in time was: a run far longer than
// it will ever go (a duration of 1e300 s) then keeps no more samples open
// than a short one. That bound too follows from the samples alone.
void ResultWriter::Store::close_blocks(double horizon, bool all) {
  for (;;) {
    double end = block_start + block_width;
    if (!all) {
      std::optional<double> cut = count_cut(std::min(horizon, end));
      if (cut) end = *cut;
    }
    if (!all && !(horizon >= end)) return;
    if (all) {
      bool any = false;
      for (const Vec& v : vecs) any = any || v.head < v.open.size();
      if (!any) return;
    }
    close_block(end);
    // One horizon may close many blocks.
    if (written >= kCommitBytes) {
      commit(false);
      begin();
    }
  }
}

// The end of a block [block_start, end) that holds the first kBlockCut
// samples from block_start on, when all of them lie before `before`; every
// sample at the time of the last of them goes in too.
std::optional<double> ResultWriter::Store::count_cut(double before) {
  if (open_samples < static_cast<size_t>(kBlockCut)) return std::nullopt;
  std::vector<double> times;
  for (const Vec& v : vecs) {
    auto first = v.open.begin() + static_cast<ptrdiff_t>(v.head);
    auto upto = std::lower_bound(first, v.open.end(), before,
                                 [](const Sample& s, double t) { return s.time < t; });
    for (auto it = first; it != upto; ++it) times.push_back(it->time);
  }
  const size_t k = static_cast<size_t>(kBlockCut);
  if (times.size() < k) return std::nullopt;
  std::nth_element(times.begin(), times.begin() + static_cast<ptrdiff_t>(k - 1), times.end());
  double last = times[k - 1];
  double end = std::nextafter(last, std::numeric_limits<double>::infinity());
  // Every sample at `last` must have come: the horizon is past it.
  if (!(end <= before)) return std::nullopt;
  return end;
}

void ResultWriter::Store::close_block(double end) {
  // Each vector's samples before `end`, for the encoders.
  auto job = std::make_shared<BlockJob>();
  size_t total = 0;
  for (size_t k = 0; k < vecs.size(); ++k) {
    Vec& v = vecs[k];
    auto first = v.open.begin() + static_cast<ptrdiff_t>(v.head);
    auto upto = std::lower_bound(first, v.open.end(), end,
                                 [](const Sample& s, double t) { return s.time < t; });
    if (upto == first) continue;
    job->inputs.push_back({k, std::vector<Sample>(first, upto)});
    total += static_cast<size_t>(upto - first);
    open_samples -= static_cast<size_t>(upto - first);
    v.head = static_cast<size_t>(upto - v.open.begin());
    if (v.head > 4096 && v.head * 2 > v.open.size()) {
      v.open.erase(v.open.begin(), v.open.begin() + static_cast<ptrdiff_t>(v.head));
      v.head = 0;
      // A burst leaves no lasting room behind.
      if (v.open.capacity() > 4 * v.open.size() + 65536) v.open.shrink_to_fit();
    }
  }
  if (total > 0) {
    encoders.submit(job);
    encoding.push_back(std::move(job));
    write_encoded(false);
  }
  // The next block aims at kBlockSamples, from this one's.
  double ratio = kBlockSamples / std::max<double>(static_cast<double>(total), 1);
  // A block cut by its count sets the width from what it took.
  if (end < block_start + block_width) block_width = end - block_start;
  block_start = end;
  block_width *= std::clamp(ratio, 0.25, 4.0);
}

// The encoded blocks into the file, in order: those done, or, with
// `wait_all`, every one. A few wait at most, so that memory stays flat.
void ResultWriter::Store::write_encoded(bool wait_all) {
  while (!encoding.empty()) {
    BlockJob& job = *encoding.front();
    bool must = wait_all || encoding.size() > encoder_threads();
    if (!must && !encoders.done(job)) return;
    encoders.wait(job);
    if (!job.error.empty()) throw ResultError(job.error);
    Statement& blk =
        sql("INSERT INTO vectorBlock (runId, timeCount, startTime, endTime, times) "
            "VALUES (?, ?, ?, ?, ?)");
    blk.bind(1, run_id)
        .bind(2, static_cast<int64_t>(job.table.size()))
        .bind(3, job.table.front())
        .bind(4, job.table.back())
        .bind_blob(5, job.times.data(), job.times.size())
        .run();
    written += job.times.size();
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
          .bind_blob(6, p.data.data(), p.data.size())
          .run();
      written += p.data.size();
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
  for (Vec& v : vecs) {
    for (size_t i = v.head; i < v.open.size(); i += kChunkSamples) {
      size_t n = std::min(kChunkSamples, v.open.size() - i);
      std::string data = codec.encode_chunk(&v.open[i], n, nullptr, nullptr);
      add.bind(1, v.id)
          .bind(2, static_cast<int64_t>(n))
          .bind(3, v.open[i].time)
          .bind(4, v.open[i + n - 1].time)
          .bind_blob(5, data.data(), data.size())
          .run();
    }
  }
}

void ResultWriter::Store::write_vector_summaries() {
  Statement& st =
      sql("UPDATE vector SET vectorCount = ?, vectorMin = ?, vectorMax = ?, vectorSum = ?, "
          "vectorSumSqr = ?, startSimtimeRaw = ?, endSimtimeRaw = ? WHERE vectorId = ?");
  for (Vec& v : vecs) {
    if (!v.dirty) continue;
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
}

void ResultWriter::Store::summaries(std::vector<SummaryOf>& rows) {
  Statement& st =
      sql("UPDATE statistic SET isHistogram = ?, statCount = ?, statMean = ?, statStddev = ?, "
          "statSum = ?, statSqrsum = ?, statMin = ?, statMax = ?, statTimeAverage = ?, "
          "statSumPerSecond = ? WHERE statId = ?");
  Statement& bin = sql("INSERT INTO histogramBin VALUES (?, ?, ?)");
  Statement& bucket = sql("INSERT INTO bucket VALUES (?, ?, ?, ?, ?, ?, ?)");
  for (SummaryOf& r : rows) {
    auto it = stats.find(r.stat);
    if (it == stats.end()) continue;
    const Stat& s = it->second;
    const StatSummary& m = r.summary;
    std::vector<Histogram::Bin> bins;
    if (s.vec) bins = vecs[*s.vec].hist.bins();
    st.bind(1, int64_t{bins.empty() ? 0 : 1}).bind(2, static_cast<int64_t>(m.count));
    if (m.count > 0) {
      double n = static_cast<double>(m.count);
      double var = m.count > 1 ? (m.sum_squares - m.sum * m.sum / n) / (n - 1) : 0;
      st.bind(3, m.mean)
          .bind(4, std::sqrt(std::max(var, 0.0)))
          .bind(5, m.sum)
          .bind(6, m.sum_squares)
          .bind(7, m.min)
          .bind(8, m.max)
          .bind(9, m.time_average)
          .bind(10, m.sum_per_second);
    } else {
      for (int c = 3; c <= 10; ++c) st.bind_null(c);
      st.bind(5, 0.0).bind(6, 0.0).bind(10, 0.0);
    }
    st.bind(11, s.id).run();
    if (!bins.empty()) {
      double w = vecs[*s.vec].hist.width();
      for (const Histogram::Bin& b : bins) {
        bin.bind(1, s.id).bind(2, b.lower_edge).bind(3, static_cast<double>(b.count)).run();
      }
      // The last bin's upper edge, so that every bin's width can be read.
      bin.bind(1, s.id).bind(2, bins.back().lower_edge + w).bind(3, 0.0).run();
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
  // Each statistic's last value is a scalar, as the models' counters at
  // the end.
  for (SummaryOf& r : rows) {
    auto it = stats.find(r.stat);
    if (it == stats.end() || r.summary.count == 0) continue;
    int64_t id = scalar(it->second.module, it->second.name, r.summary.last);
    attr("scalarAttr", "scalarId", id, "recordingmode", "last");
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
  attr("scalarAttr", "scalarId", scalar(run, "outcome", e.exit_code), "outcome", e.outcome);
  scalar(run, "events", static_cast<double>(e.events));
  scalar(run, "simTime", e.sim_time);
  attr("scalarAttr", "scalarId", scalar(run, "wallSeconds", e.wall_seconds), "unit", "s");
  // A double holds the fingerprint's top 53 bits; the attribute holds all.
  attr("scalarAttr", "scalarId", scalar(run, "fingerprint", static_cast<double>(e.fingerprint)),
       "hex", fp);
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
  void samples(uint32_t id, std::vector<Sample>&& chunk) override {
    w_.since_horizon_ += chunk.size();
    Command c(Command::kSamples);
    c.stat = id;
    c.samples = std::move(chunk);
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

ResultWriter::ResultWriter(const std::string& path, const RunInfo& info, OpenMode mode)
    : path_(path), sink_(std::make_unique<Sink>(*this)) {
  if (mode == OpenMode::kReplace) scratch_ = scratch_path_for(path);
  try {
    store_ = std::make_unique<Store>(scratch_.empty() ? path : scratch_, info, mode);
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
  if (scratch_.empty() || keep_) return;
  // Not kept: the run's file takes the place of nothing but an absent one.
  if (kept()) {
    try {
      store_->prepared.clear();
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
  if (scratch_.empty() || keep_) return true;
  struct stat st {};
  return stat(path_.c_str(), &st) != 0 && errno == ENOENT;
}

void ResultWriter::settle(bool keep) {
  if (scratch_.empty() || settled_) return;
  settled_ = true;
  if (!keep) return;
  Command c(Command::kMove);
  c.a = path_;
  push(std::move(c));
  sync();
  keep_ = error().empty();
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
  // whatever the length of the run.
  if (c.kind != Command::kRows) {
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
    }
    size_t handled = batch.size();
    batch.clear();  // their memory goes before the simulation is told
    lock.lock();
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

void ResultWriter::horizon(double now) {
  since_horizon_ = 0;
  Command c(Command::kHorizon);
  c.time = now;
  push(std::move(c));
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
