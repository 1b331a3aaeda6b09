// The encoding of a run's blocks of samples, apart from the file: each
// block's time table and its vectors' chunks, compressed by a pool of
// encoder threads and then written in block order by the writer.
#ifndef KESTROM_RUNNER_BLOCK_ENCODER_HPP
#define KESTROM_RUNNER_BLOCK_ENCODER_HPP

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrom/simulation.hpp"

namespace ksrun {

// One block's samples, taken from the run's log, encoded apart from the
// file by a pool of encoders and then written in order.
struct BlockJob {
  // Its samples in time order: the kernel's batches as they came, back to
  // back, each one whole.
  std::vector<std::vector<kestrom::StatRecord>> batches;
  size_t count = 0;  // samples in them
  size_t ids = 0;    // statistic ids of vectors lie below; the encoder leaves others out
  // Made by the encoder: the time table's frame and then every chunk's,
  // back to back in one buffer, which the writer hands to a later block
  // (a string per frame, freed by another thread than made it, had each
  // thread's heap grow with the run's length); the table's size and
  // bounds.
  std::string frames;
  size_t times_size = 0;  // the table's frame, at the start
  size_t time_count = 0;
  double first = 0, last = 0;
  // The values, statistic by statistic, each in its samples' order: the
  // writer's histograms take them from here.
  std::vector<double> values;
  struct Piece {
    uint32_t stat;  // the kernel's statistic id
    size_t n;
    double start, end;
    size_t at, size;  // its frame in `frames`
    size_t from;      // its first value in `values`
  };
  std::vector<Piece> pieces;
  std::string error;
  bool done = false;
};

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
  void start_one();

  std::mutex mu_;
  std::condition_variable work_, done_;
  std::deque<std::shared_ptr<BlockJob>> todo_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ksrun

#endif
