// The samples of a run's vectors in no block yet, and the blocks cut from
// them. Blocks are cut in simulated time, at bounds that follow from the
// samples alone, so that the same run gives the same blocks however its
// slices and commits fell; a horizon only says when a block is complete.
//
// A block also ends once it holds 1.5 times the samples it aims at, at the
// time of the last of them, however far off its end in time was: a run far
// longer than it will ever go (a duration of 1e300 s) then keeps no more
// samples open than a short one, nor does one stuck at one instant. That
// bound too follows from the samples alone.
#ifndef KESTROM_RUNNER_WRITER_BLOCKS_HPP
#define KESTROM_RUNNER_WRITER_BLOCKS_HPP

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "kestrom/simulation.hpp"
#include "results/block_encoder.hpp"

namespace ksrun {

class Blocks {
 public:
  // `batch`: the most samples that come at once.
  Blocks(double duration, unsigned encoder_threads, size_t batch);
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;

  // One more vector in the run, the kernel's statistic `stat`: a block of a
  // run of many aims at more samples.
  void add_vector(uint32_t stat) {
    ++vectors_;
    ids_ = std::max<size_t>(ids_, size_t{stat} + 1);
  }
  // A batch of samples, in time order, as the kernel gave them: a full one's
  // buffer is taken, not copied, and `rs` left empty.
  void add(std::vector<kestrom::StatRecord>& rs);
  // The samples in no block, in time order, into `out`.
  void copy_open(std::vector<kestrom::StatRecord>& out) const;
  // Buffers of batches the encoders are done with, for the kernel to fill
  // again.
  std::vector<std::vector<kestrom::StatRecord>>& freed() { return freed_; }

  // Where a block ends: its first `count` open samples, those before
  // `end` in time (at its width in time, or by its count), or, within the
  // instant `end`, that many of its samples.
  struct Cut {
    enum How { kInTime, kByCount, kWithinInstant };
    double end;
    size_t count;
    How how;
  };
  // The next block that is complete once samples have come up to
  // `horizon`, or with `all` the next of every open sample; none: no more.
  std::optional<Cut> next_cut(double horizon, bool all) const;
  // Cuts it off the open samples and hands them to the encoders; whether
  // it held any.
  bool cut(const Cut& at);

  // The oldest block with the encoders, once they are done with it; with
  // `wait_all`, or when more wait than there are encoders, after waiting
  // for it. None: nothing to write yet. Throws ResultError when it could
  // not be encoded.
  BlockJob* encoded(bool wait_all);
  // Done with the block encoded() gave: its buffers go to a later block.
  void written();

 private:
  double block_aim() const;
  std::optional<Cut> count_cut(double horizon, double block_end) const;
  size_t open_before(double end) const;
  const kestrom::StatRecord& open_at(size_t k) const;
  std::vector<kestrom::StatRecord> buffer();  // an empty one, from own_ when it can

  size_t batch_;
  size_t vectors_ = 0;
  size_t ids_ = 0;  // past the largest statistic id of a vector
  // The samples in no block: the kernel's batches, each whole, in order,
  // and small ones gathered into one buffer.
  std::deque<std::vector<kestrom::StatRecord>> open_;
  size_t open_count_ = 0;
  std::vector<std::vector<kestrom::StatRecord>> freed_;
  // Buffers kept back from freed_ for the samples after a cut and for
  // gathered part batches: made afresh, each would be new pages.
  std::vector<std::vector<kestrom::StatRecord>> own_;
  // The block being filled: [block_start_, block_start_ + block_width_).
  double block_start_ = 0;
  double block_width_ = 1;
  // Blocks the writer is done with, for later blocks: their buffers are
  // large, and made afresh they would be mapped and unmapped at every
  // block, and freed by another thread than filled them, which has each
  // thread's heap grow with the run's length.
  std::vector<std::shared_ptr<BlockJob>> spare_jobs_;
  EncoderPool encoders_;
  std::deque<std::shared_ptr<BlockJob>> encoding_;  // in block order
};

}  // namespace ksrun

#endif
