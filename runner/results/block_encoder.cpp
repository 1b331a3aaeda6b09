#include "results/block_encoder.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "results/chunk_codec.hpp"

namespace ksrun {

using kestrom::StatRecord;

namespace {

// What an encoder keeps from block to block: one allocation per thread.
struct Workspace {
  std::vector<uint32_t> at;         // by statistic: its count, then where its samples go
  std::vector<uint32_t> touched;    // the statistics with samples in the block
  std::vector<uint32_t> begin;      // where each touched statistic's samples start
  std::vector<uint32_t> positions;  // their times' in the time table, as the job's values
  std::vector<double> table;
  // A burst leaves no lasting room behind.
  void trim(size_t used) {
    if (positions.capacity() > 4 * used + 65536) {
      positions = {};
      table = {};
    }
  }
};

// The block's time table comes straight from the log, which is in time
// order; then its samples are grouped by vector, each keeping its order.
void encode_block(BlockJob& job, Codec& codec, Workspace& w) {
  size_t n = job.count;
  if (n == 0) return;
  // Grown only: a block shorter than the one before leaves the rest be.
  if (w.positions.size() < n) {
    w.positions.resize(n);
    w.table.resize(n);
  }
  if (job.values.size() < n) job.values.resize(n);
  // Statistics at or past `ids` are no vector's: they share the last
  // count, whose samples go nowhere.
  const auto none = static_cast<uint32_t>(job.ids);
  if (w.at.size() < job.ids + 1) w.at.resize(job.ids + 1, 0);
  w.touched.clear();
  for (const std::vector<StatRecord>& b : job.batches) {
    for (const StatRecord& r : b) {
      uint32_t s = std::min(r.stat, none);
      if (w.at[s]++ == 0) w.touched.push_back(s);
    }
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
  double* values = job.values.data();
  uint32_t* positions = w.positions.data();
  uint32_t* at = w.at.data();
  for (const std::vector<StatRecord>& b : job.batches) {
    for (const StatRecord& r : b) {
      uint64_t bits;
      std::memcpy(&bits, &r.time, sizeof bits);
      if (bits != last || times == 0) {
        table[times++] = r.time;
        last = bits;
      }
      uint32_t o = at[std::min(r.stat, none)]++;
      values[o] = r.value;
      positions[o] = times - 1;
    }
  }
  job.frames.clear();
  codec.encode_times(table, times, job.frames);
  job.times_size = job.frames.size();
  job.time_count = times;
  job.first = table[0];
  job.last = table[times - 1];
  for (size_t k = 0; k < w.touched.size(); ++k) {
    uint32_t s = w.touched[k];
    size_t end = w.at[s];
    w.at[s] = 0;
    if (s == none) continue;
    for (size_t i = w.begin[k]; i < end; i += kChunkSamples) {
      size_t m = std::min(kChunkSamples, end - i);
      size_t at = job.frames.size();
      codec.encode_chunk(&positions[i], &values[i], m, job.frames);
      job.pieces.push_back(
          {s, m, table[positions[i]], table[positions[i + m - 1]], at, job.frames.size() - at, i});
    }
  }
  w.trim(n);
}

}  // namespace

void EncoderPool::start_one() {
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

}  // namespace ksrun
