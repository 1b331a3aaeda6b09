#include "results/writer_store.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "results/journal_store.hpp"
#include "results/result_error.hpp"

namespace ksrun {

using kestrom::Bucket;
using kestrom::Recording;
using kestrom::Sample;
using kestrom::StatRecord;
using kestrom::StatSummary;

namespace {

// Room of SQLite's page cache: the index of the chunks grows with the
// vectors, and one that does not fit is read back from the file.
constexpr int64_t kCacheKiB = 2048;
constexpr int64_t kCacheVectorsPerKiB = 8;
// Histogram bins gathered before they go in.
constexpr size_t kBinsAtOnce = 1024;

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

const char* kind_name(kestrom::StatKind k) {
  switch (k) {
    case kestrom::StatKind::kState:
      return "state";
    case kestrom::StatKind::kCounter:
      return "counter";
    case kestrom::StatKind::kEvent:
    case kestrom::StatKind::kUnknown:
      break;
  }
  return "event";
}

std::string real_text(double v) {
  return fmt::format("{:.17g}", v);
}

}  // namespace

WriterStore::WriterStore(const std::string& path, const RunInfo& info, OpenMode mode,
                         unsigned encoder_threads, size_t batch)
    : db(path, mode),
      rows(db),
      blocks(info.duration, encoder_threads, batch),
      cache_kib(kCacheKiB) {
  tune();
  time_exp = simtime_exp(info.duration);
  begin();
  run_id = add_run(db, info, time_exp);
  rows.set_run(run_id);
  {
    Statement last(db.handle(), "SELECT coalesce(max(statId), 0) + 1 FROM statistic");
    if (last.step()) next_stat_id = last.int_at(0);
  }
  commit();
}

void WriterStore::tune() {
  // A lost result file costs one rerun; a synced write per commit is not
  // worth it. A kill leaves the journal, which the next open rolls back.
  db.exec("PRAGMA synchronous = OFF");
  size_cache();
}

void WriterStore::size_cache() {
  // Rows are appended, seldom read again: a small cache does, larger for
  // a run of many vectors (close_block). Unlike the safety level, this may
  // change inside a transaction.
  db.exec("PRAGMA cache_size = -" + std::to_string(cache_kib));
}

void WriterStore::begin() {
  if (in_transaction) return;
  db.exec("BEGIN");
  in_transaction = true;
}

void WriterStore::commit(bool pending) {
  if (!in_transaction) {
    // Nothing to commit is as good as a commit now: the next is due a
    // second from here, else the writer's timed wait would return at once
    // and spin for as long as nothing comes.
    last_commit = Clock::now();
    return;
  }
  rows.write_attrs();
  if (journal) journal->close_block();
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

void WriterStore::registered(const kestrom::StatInfo& info) {
  Stat s;
  s.id = next_stat_id++;
  rows.attr(RowWriter::kStatistic, s.id, info.module, info.name);
  s.module = info.module;
  s.name = info.name;
  s.recording = info.recording;
  rows.attr(RowWriter::kStatisticAttr, s.id, "scope", info.global ? "global" : "local");
  rows.attr(RowWriter::kStatisticAttr, s.id, "recording", recording_name(info.recording));
  if (info.recording.mode == Recording::kBuckets) {
    rows.attr(RowWriter::kStatisticAttr, s.id, "bucketWidth",
              real_text(info.recording.bucket_width));
  }
  if (info.meta.kind != kestrom::StatKind::kUnknown) {
    rows.attr(RowWriter::kStatisticAttr, s.id, "kind", kind_name(info.meta.kind));
  }
  if (!info.meta.description.empty()) {
    rows.attr(RowWriter::kStatisticAttr, s.id, "description", info.meta.description);
  }
  if (!info.meta.unit.empty()) rows.attr(RowWriter::kStatisticAttr, s.id, "unit", info.meta.unit);
  if (info.recording.mode == Recording::kAll) {
    // A statistic's vector has the statistic's id, for joins.
    rows.attr(RowWriter::kVector, s.id, info.module, info.name);
    rows.attr(RowWriter::kVectorAttr, s.id, "scope", info.global ? "global" : "local");
    s.vec = vecs.size();
    if (vec_of.size() <= info.id) vec_of.resize(info.id + 1, -1);
    vec_of[info.id] = static_cast<int32_t>(vecs.size());
    vecs.emplace_back().id = s.id;
    blocks.add_vector(info.id);
  }
  stats[info.id] = s;
}

void WriterStore::take(std::vector<StatRecord>& records,
                       const std::vector<kestrom::StatTally>& tallies) {
  for (const kestrom::StatTally& t : tallies) {
    Vec* v = vec_for(t.stat);
    if (v == nullptr) continue;
    v->count = t.count;
    v->sum = t.sum;
    v->sum_sq = t.sum_squares;
    v->min = t.min;
    v->max = t.max;
    v->first = t.first_time;
    v->last = t.last_time;
    if (!v->dirty) {
      v->dirty = true;
      dirty.push_back(static_cast<uint32_t>(v - vecs.data()));
    }
  }
  // Samples of a statistic that is no vector's go into the blocks too, and
  // are left out where the blocks' pieces are written.
  blocks.add(records);
}

void WriterStore::close_blocks(double horizon, bool all) {
  // Blocks the encoders are done with go in at once: their buffers go
  // round to the kernel again.
  write_encoded(false);
  while (std::optional<Blocks::Cut> at = blocks.next_cut(horizon, all)) {
    int64_t kib = std::max(kCacheKiB, static_cast<int64_t>(vecs.size()) / kCacheVectorsPerKiB);
    if (kib != cache_kib) {
      cache_kib = kib;
      size_cache();
    }
    if (blocks.cut(*at)) write_encoded(false);
    // One horizon may close many blocks.
    if (written >= kCommitBytes) {
      commit(false);
      begin();
    }
  }
}

// The encoded blocks into the file, in order: those done, or, with
// `wait_all`, every one. A few wait at most, so that memory stays flat.
void WriterStore::write_encoded(bool wait_all) {
  while (BlockJob* job = blocks.encoded(wait_all)) {
    Statement& blk = rows.sql(
        "INSERT INTO vectorBlock (runId, timeCount, startTime, endTime, times) "
        "VALUES (?, ?, ?, ?, ?)");
    blk.bind(1, run_id)
        .bind(2, static_cast<int64_t>(job->time_count))
        .bind(3, job->first)
        .bind(4, job->last)
        .bind_blob(5, job->frames.data(), job->times_size)
        .run();
    written += job->times_size;
    int64_t block_id = db.last_row();
    Statement& chunk = rows.sql(
        "INSERT INTO vectorChunk (vectorId, blockId, sampleCount, startTime, endTime, data) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    for (const BlockJob::Piece& p : job->pieces) {
      Vec* v = vec_for(p.stat);
      if (v == nullptr) continue;
      // In the order of the samples: blocks come in order, and a vector's
      // pieces in one block too.
      for (size_t i = p.from; i < p.from + p.n; ++i) v->hist.add(job->values[i]);
      chunk.bind(1, v->id)
          .bind(2, block_id)
          .bind(3, static_cast<int64_t>(p.n))
          .bind(4, p.start)
          .bind(5, p.end)
          .bind_blob(6, job->frames.data() + p.at, p.size)
          .run();
      written += p.size;
    }
    blocks.written();
  }
}

// The samples in no closed block yet, so that a killed run keeps them:
// replaced at each commit, and none are left once the run has ended.
void WriterStore::write_pending(bool rewrite) {
  Statement& clear = rows.sql(
      "DELETE FROM vectorPending WHERE vectorId IN "
      "(SELECT vectorId FROM vector WHERE runId = ?)");
  clear.bind(1, run_id).run();
  // Commits for the sake of size leave the rewrite to the next one on time.
  if (!rewrite) return;
  Statement& add = rows.sql("INSERT INTO vectorPending VALUES (?, ?, ?, ?, ?)");
  const std::vector<StatRecord>& open = pending_open;
  blocks.copy_open(pending_open);
  // Vector by vector, each in time order: the open samples' places,
  // grouped by vector, in buffers kept from commit to commit.
  // By the kernel's statistic id; samples of no vector's are left out.
  size_t ids = vec_of.size();
  pending_at.assign(ids + 1, 0);
  size_t kept = 0;
  for (const StatRecord& r : open) {
    if (vec_for(r.stat) == nullptr) continue;
    ++pending_at[r.stat + 1];
    ++kept;
  }
  for (size_t k = 1; k < pending_at.size(); ++k) pending_at[k] += pending_at[k - 1];
  pending_order.resize(kept);
  for (uint32_t i = 0; i < open.size(); ++i) {
    if (vec_for(open[i].stat) != nullptr) pending_order[pending_at[open[i].stat]++] = i;
  }
  std::vector<Sample>& ss = pending_samples;
  for (size_t i = 0; i < pending_order.size();) {
    uint32_t stat = open[pending_order[i]].stat;
    ss.clear();
    for (; i < pending_order.size() && open[pending_order[i]].stat == stat; ++i) {
      const StatRecord& r = open[pending_order[i]];
      ss.push_back(Sample{r.time, r.value});
    }
    const Vec& v = *vec_for(stat);
    for (size_t j = 0; j < ss.size(); j += kChunkSamples) {
      size_t n = std::min(kChunkSamples, ss.size() - j);
      std::string& data = pending_frame;
      data.clear();
      codec.encode_chunk(&ss[j], n, data);
      add.bind(1, v.id)
          .bind(2, static_cast<int64_t>(n))
          .bind(3, ss[j].time)
          .bind(4, ss[j + n - 1].time)
          .bind_blob(5, data.data(), data.size())
          .run();
    }
  }
}

void WriterStore::write_vector_summaries() {
  Statement& st = rows.sql(
      "UPDATE vector SET vectorCount = ?, vectorMin = ?, vectorMax = ?, vectorSum = ?, "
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

namespace {

// A statistic's row's summary columns.
struct SummaryRow {
  int64_t id = 0, histogram = 0, count = 0;
  std::array<double, 8> v{};  // mean, stddev, sum, sqrsum, min, max, time average, per second
  unsigned null = 0;          // bit c: v[c] is null
};

// The statistics' rows get their summaries; gathered first, as the rows
// themselves may still be waiting to go in.
void update_summaries(RowWriter& rows, std::vector<SummaryRow>& updates) {
  Statement& st = rows.sql(
      "UPDATE statistic SET isHistogram = ?2, statCount = ?3, statMean = ?4, "
      "statStddev = ?5, statSum = ?6, statSqrsum = ?7, statMin = ?8, statMax = ?9, "
      "statTimeAverage = ?10, statSumPerSecond = ?11 WHERE statId = ?1");
  for (const SummaryRow& r : updates) {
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
  updates.clear();
}

}  // namespace

void WriterStore::summaries(std::vector<SummaryOf>& ends) {
  rows.write_attrs();  // the rows that the summaries update
  std::vector<SummaryRow> updates;
  // Bins go in many to a statement, in order: a run of many vectors ends
  // with millions.
  for (SummaryOf& r : ends) {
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
        rows.bin(s.id, b.lower_edge, static_cast<double>(b.count));
      }
      // The last bin's upper edge, so that every bin's width can be read.
      rows.bin(s.id, bins.back().lower_edge + w, 0.0);
      if (rows.bins_waiting() >= kBinsAtOnce) rows.write_bins();
    }
    for (const Bucket& k : r.filling) rows.bucket(s.id, k);
  }
  rows.write_bins();
  update_summaries(rows, updates);
  // Each statistic's last value is a scalar, as the models' counters at
  // the end.
  for (SummaryOf& r : ends) {
    auto it = stats.find(r.stat);
    if (it == stats.end() || r.summary.count == 0) continue;
    int64_t id = rows.scalar(it->second.module, it->second.name, r.summary.last);
    rows.attr(RowWriter::kScalarAttr, id, "recordingmode", "last");
  }
}

}  // namespace ksrun
