#include "results/writer_blocks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "results/result_error.hpp"

namespace ksrun {

using kestrom::StatRecord;

namespace {

// A block holds about this many samples of all vectors; they share one
// time table, as many statistics record at the same events.
constexpr double kBlockSamples = 32768;
// ...or this many per vector of the run, when it has many: a block then
// gives each vector's chunk samples enough to be worth a row.
constexpr double kBlockSamplesPerVector = 8;
// Blocks kept, with their buffers, for the next ones: one for each block
// the encoders may hold (one more than there are encoders, encoded())
// and one for the block being filled. Fewer, and a buffer made afresh grows
// by copies and fresh pages.
constexpr size_t kSpareJobs = 4;
// Buffers of samples the blocks keep for themselves: one for the samples
// after a cut, one for gathered part batches.
constexpr size_t kOwnBuffers = 2;
// A block ends early once it holds this many times as many samples as it
// aims at, whatever its width in time.
constexpr double kBlockCutOfAim = 1.5;
// ... and, when more samples than that lie at the instant of the last one,
// after this many times its aim, within that instant: a run stuck at one
// time would otherwise keep every sample open.
constexpr double kInstantCutOfAim = 3;

}  // namespace

Blocks::Blocks(double duration, unsigned encoder_threads, size_t batch)
    : batch_(batch),
      block_width_((duration > 0 ? duration : 1) / 4096),
      encoders_(encoder_threads) {}

double Blocks::block_aim() const {
  return std::max(kBlockSamples, kBlockSamplesPerVector * static_cast<double>(vectors_));
}

std::vector<StatRecord> Blocks::buffer() {
  std::vector<StatRecord> b;
  if (!own_.empty()) {
    b = std::move(own_.back());
    own_.pop_back();
  }
  b.clear();
  return b;
}

void Blocks::add(std::vector<StatRecord>& rs) {
  if (rs.empty()) return;
  open_count_ += rs.size();
  // The part batches of the run's flushes, a few a second, go together
  // into one buffer: few buffers for a block to walk however long it is.
  if (rs.size() < batch_ / 4) {
    if (open_.empty() || open_.back().size() + rs.size() > open_.back().capacity()) {
      std::vector<StatRecord> b = buffer();
      b.reserve(batch_);
      open_.push_back(std::move(b));
    }
    open_.back().insert(open_.back().end(), rs.begin(), rs.end());
    rs.clear();
    return;
  }
  open_.push_back(std::move(rs));
  rs.clear();
}

void Blocks::copy_open(std::vector<StatRecord>& out) const {
  out.clear();
  for (const std::vector<StatRecord>& b : open_) out.insert(out.end(), b.begin(), b.end());
}

const StatRecord& Blocks::open_at(size_t k) const {
  for (const std::vector<StatRecord>& b : open_) {
    if (k < b.size()) return b[k];
    k -= b.size();
  }
  throw ResultError("internal: an open sample past the last");
}

std::optional<Blocks::Cut> Blocks::next_cut(double horizon, bool all) const {
  if (all && open_count_ == 0) return std::nullopt;
  double end = block_start_ + block_width_;
  std::optional<Cut> at = count_cut(all ? std::numeric_limits<double>::infinity() : horizon, end);
  if (at) return at;
  if (!all && !(horizon >= end)) return std::nullopt;
  return Cut{end, open_before(end), Cut::kInTime};
}

size_t Blocks::open_before(double end) const {
  size_t n = 0;
  for (const std::vector<StatRecord>& b : open_) {
    if (b.back().time < end) {
      n += b.size();
      continue;
    }
    auto upto = std::lower_bound(b.begin(), b.end(), end,
                                 [](const StatRecord& s, double t) { return s.time < t; });
    return n + static_cast<size_t>(upto - b.begin());
  }
  return n;
}

// The end of a block [block_start_, end) that holds the first
// kBlockCutOfAim times its aim of samples from block_start_ on, when all of
// them lie before the horizon and `block_end`; every sample at the time of
// the last of them goes in too, up to kInstantCutOfAim times the aim: the
// block then ends within that instant, and the next one begins there. Its
// buffers, and so the writer's memory, have a bound however bursty or long
// the run, and the cut follows from the samples alone.
std::optional<Blocks::Cut> Blocks::count_cut(double horizon, double block_end) const {
  auto k = static_cast<size_t>(kBlockCutOfAim * block_aim());
  if (open_count_ < k) return std::nullopt;
  auto most = static_cast<size_t>(kInstantCutOfAim * block_aim());
  double last = open_at(k - 1).time;
  double end = std::nextafter(last, std::numeric_limits<double>::infinity());
  // A block that ends in time first is cut there.
  if (!(last < block_end)) return std::nullopt;
  // Every sample at `last` has come once the horizon is past it; samples
  // never lie past the horizon, so before that they all lie at `last`.
  if (!(end <= horizon)) {
    if (open_count_ < most) return std::nullopt;
    return Cut{last, most, Cut::kWithinInstant};
  }
  size_t through = open_before(end);
  if (through > most) return Cut{last, most, Cut::kWithinInstant};
  return Cut{end, through, Cut::kByCount};
}

bool Blocks::cut(const Cut& at) {
  // The block's samples, for the encoders: the open batches go to them
  // whole, and the samples after the block in the batch it ends in to a
  // buffer back from an earlier block. No block is copied.
  size_t total = at.count;
  if (total > 0) {
    std::shared_ptr<BlockJob> job;
    if (spare_jobs_.empty()) {
      job = std::make_shared<BlockJob>();
    } else {
      job = std::move(spare_jobs_.back());
      spare_jobs_.pop_back();
    }
    job->batches.clear();
    job->count = total;
    for (size_t left = total; left > 0;) {
      std::vector<StatRecord>& front = open_.front();
      if (front.size() <= left) {
        left -= front.size();
        job->batches.push_back(std::move(front));
        open_.pop_front();
        continue;
      }
      std::vector<StatRecord> rest = buffer();
      rest.assign(front.begin() + static_cast<std::ptrdiff_t>(left), front.end());
      front.resize(left);
      job->batches.push_back(std::move(front));
      front = std::move(rest);
      left = 0;
    }
    open_count_ -= total;
    job->ids = ids_;
    encoders_.submit(job);
    encoding_.push_back(std::move(job));
  }
  // The next block begins within the instant, as wide as this one was.
  if (at.how == Cut::kWithinInstant) {
    block_start_ = at.end;
    return total > 0;
  }
  // The next block aims at its size, from this one's.
  double end = at.end;
  double ratio = block_aim() / std::max<double>(static_cast<double>(total), 1);
  if (at.how == Cut::kByCount && end < block_start_ + block_width_) {
    block_width_ = end - block_start_;
  }
  block_start_ = end;
  block_width_ *= std::clamp(ratio, 0.25, 4.0);
  return total > 0;
}

BlockJob* Blocks::encoded(bool wait_all) {
  if (encoding_.empty()) return nullptr;
  BlockJob& job = *encoding_.front();
  bool must = wait_all || encoding_.size() > encoders_.threads();
  if (!must && !encoders_.done(job)) return nullptr;
  encoders_.wait(job);
  if (!job.error.empty()) throw ResultError(job.error);
  return &job;
}

void Blocks::written() {
  BlockJob& job = *encoding_.front();
  // A burst leaves no lasting room behind.
  // Its batches go round to the kernel again.
  for (std::vector<StatRecord>& b : job.batches) {
    if (b.capacity() < batch_) continue;
    (own_.size() < kOwnBuffers ? own_ : freed_).push_back(std::move(b));
  }
  job.batches.clear();
  if (spare_jobs_.size() < kSpareJobs && job.values.capacity() <= 4 * block_aim()) {
    job.pieces.clear();
    job.error.clear();
    job.done = false;
    spare_jobs_.push_back(std::move(encoding_.front()));
  }
  encoding_.pop_front();
}

}  // namespace ksrun
