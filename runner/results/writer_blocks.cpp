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

size_t Blocks::block_room() const {
  return static_cast<size_t>(kBlockCutOfAim * block_aim()) + batch_;
}

void Blocks::add(const std::vector<StatRecord>& rs) {
  // Room for a block and a batch at once: growing by push_back from a
  // small buffer would copy the open samples again and again. Past that (a
  // burst at one instant, up to its cut) it grows as push_back grows, by
  // doubling, never by a batch at a time.
  if (open_.capacity() < open_.size() + rs.size()) {
    open_.reserve(std::max({open_.size() + rs.size(), block_room(), 2 * open_.capacity()}));
  }
  open_.insert(open_.end(), rs.begin(), rs.end());
}

std::optional<Blocks::Cut> Blocks::next_cut(double horizon, bool all) const {
  if (all && open_.empty()) return std::nullopt;
  double end = block_start_ + block_width_;
  std::optional<Cut> at = count_cut(all ? std::numeric_limits<double>::infinity() : horizon, end);
  if (at) return at;
  if (!all && !(horizon >= end)) return std::nullopt;
  return Cut{end, open_before(end), Cut::kInTime};
}

size_t Blocks::open_before(double end) const {
  auto upto = std::lower_bound(open_.begin(), open_.end(), end,
                               [](const StatRecord& s, double t) { return s.time < t; });
  return static_cast<size_t>(upto - open_.begin());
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
  if (open_.size() < k) return std::nullopt;
  auto most = static_cast<size_t>(kInstantCutOfAim * block_aim());
  double last = open_[k - 1].time;
  double end = std::nextafter(last, std::numeric_limits<double>::infinity());
  // A block that ends in time first is cut there.
  if (!(last < block_end)) return std::nullopt;
  // Every sample at `last` has come once the horizon is past it; samples
  // never lie past the horizon, so before that they all lie at `last`.
  if (!(end <= horizon)) {
    if (open_.size() < most) return std::nullopt;
    return Cut{last, most, Cut::kWithinInstant};
  }
  size_t through = open_before(end);
  if (through > most) return Cut{last, most, Cut::kWithinInstant};
  return Cut{end, through, Cut::kByCount};
}

bool Blocks::cut(const Cut& at) {
  // The block's samples, for the encoders: the open buffer goes to them
  // whole, and the few samples after them to a buffer back from an
  // earlier block. No block is copied.
  size_t total = at.count;
  auto upto = open_.begin() + static_cast<std::ptrdiff_t>(total);
  if (total > 0) {
    std::shared_ptr<BlockJob> job;
    if (spare_jobs_.empty()) {
      job = std::make_shared<BlockJob>();
    } else {
      job = std::move(spare_jobs_.back());
      spare_jobs_.pop_back();
    }
    // The job's buffer, back from an earlier block, takes the samples
    // after `end`, and the open buffer becomes the job's.
    std::vector<StatRecord>& rest = job->records;
    if (rest.capacity() < block_room()) rest.reserve(block_room());
    rest.assign(upto, open_.end());
    rest.swap(open_);
    job->records.resize(total);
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
  if (spare_jobs_.size() < kSpareJobs && job.records.capacity() <= 4 * block_aim() &&
      job.values.capacity() <= 4 * block_aim()) {
    job.pieces.clear();
    job.error.clear();
    job.done = false;
    spare_jobs_.push_back(std::move(encoding_.front()));
  }
  encoding_.pop_front();
}

}  // namespace ksrun
