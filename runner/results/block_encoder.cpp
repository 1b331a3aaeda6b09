#include "results/block_encoder.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

#include "results/chunk_codec.hpp"

namespace ksrun {

using kestrom::StatRecord;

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
