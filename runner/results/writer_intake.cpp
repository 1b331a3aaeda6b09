// The writer's intake: what the simulation's thread queues (the statistic
// sink's batches, the rows of the set-up, the end), the writer thread that
// takes the queue in turns and has the store handle it, and the kernel's
// buffers of samples going round between the two threads.
#include <pthread.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "results/writer_commands.hpp"
#include "results/writer_intake.hpp"
#include "results/writer_store.hpp"

namespace ksrun {

using kestrom::Bucket;
using kestrom::StatRecord;

namespace {

using Clock = std::chrono::steady_clock;

// Commits at least this often, so that a killed run loses no more.
constexpr auto kCommitEvery = std::chrono::seconds(1);
// What the simulation may have queued before it waits for the writer.
constexpr size_t kQueueBytes = size_t{2} << 20;
// Emptied buffers of the kernel's batches kept for it to fill again: as
// many as the queue holds, and the few that a written block gives back at
// once, so that the kernel never waits for fresh pages.
constexpr size_t kSpareBatches =
    kQueueBytes / (ResultWriter::kKernelBatch * sizeof(StatRecord)) + 8;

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
// cache. Measured side by side (bench/recorded_compare.sh, the default
// network recorded for 10 h, pinned to three cores of one L3), the run
// made 4 to 12% more events per second with it than without, the more on
// a quieter machine. Only where the processor flushes lines without
// ordering them; KESTROM_EVICT_BATCHES=0 turns it off.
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

bool ResultWriter::evict_setting() {
  const char* e = std::getenv("KESTROM_EVICT_BATCHES");
  return e == nullptr || std::strcmp(e, "0") != 0;
}

// The kernel's buffers of samples that the encoders are done with, for it
// to fill again, as soon as they are: a buffer it lacks is one made afresh.
void ResultWriter::give_back_read() {
  std::vector<std::vector<StatRecord>>& freed = store_->blocks.freed();
  if (freed.empty()) return;
  for (std::vector<StatRecord>& b : freed) {
    // Its thread will write the buffer over.
    if (evict_) evict_from_cache(b.data(), b.size() * sizeof(StatRecord));
    b.clear();
  }
  std::lock_guard<std::mutex> lock(mu_);
  for (std::vector<StatRecord>& b : freed) {
    if (spare_.size() < kSpareBatches) spare_.push_back(std::move(b));
  }
  freed.clear();
}

// ---------------------------------------------------------------- sink

void ResultWriter::Sink::registered(const kestrom::StatInfo& info) {
  WriterCommand c(WriterCommand::kRegister);
  c.info = info;
  w_.push_row(std::move(c));
}

void ResultWriter::Sink::samples(std::vector<StatRecord>& batch,
                                 const std::vector<kestrom::StatTally>& tallies, double horizon) {
  WriterCommand c(WriterCommand::kSamples);
  c.time = horizon;
  c.tallies = tallies;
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

void ResultWriter::Sink::buckets(uint32_t id, std::vector<Bucket>&& finished) {
  WriterCommand c(WriterCommand::kBuckets);
  c.stat = id;
  c.buckets = std::move(finished);
  w_.push(std::move(c));
}

void ResultWriter::push_row(WriterCommand&& c) {
  rows_.push_back(std::move(c));
  if (rows_.size() >= 1024) flush_rows();
}

void ResultWriter::flush_rows() {
  if (rows_.empty()) return;
  WriterCommand batch(WriterCommand::kRows);
  batch.rows.swap(rows_);
  enqueue(std::move(batch));
}

void ResultWriter::push(WriterCommand&& c) {
  flush_rows();  // rows queued before keep their place
  enqueue(std::move(c));
}

void ResultWriter::enqueue(WriterCommand&& c) {
  size_t bytes = c.bytes();
  std::unique_lock<std::mutex> lock(mu_);
  // The simulation waits while the writer catches up; after a failure
  // nothing more is kept.
  // Rows of the set-up do not wait: they are as many as the scenario has,
  // whatever the length of the run; nor does the move, which holds nothing.
  if (c.kind != WriterCommand::kRows && c.kind != WriterCommand::kMove) {
    space_.wait(lock, [&] { return queued_bytes_ < kQueueBytes || !error_.empty(); });
  }
  if (!error_.empty() && c.kind != WriterCommand::kEnd && c.kind != WriterCommand::kSync) return;
  queued_bytes_ += bytes;
  queue_.push_back(std::move(c));
  ++pushed_;
  // Samples wake the writer once there are enough of them to be worth it;
  // it looks by itself at least once a second.
  bool wake = idle_ && (queued_bytes_ >= kQueueBytes / 8 ||
                        (c.kind != WriterCommand::kSamples && c.kind != WriterCommand::kBuckets));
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
    store_->rows.drop_waiting();  // rolled back with the rest
    try {
      store_->db.exec("ROLLBACK");
    } catch (const std::exception&) {
    }
  };
  std::unique_lock<std::mutex> lock(mu_);
  std::vector<WriterCommand> batch;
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
    for (WriterCommand& c : batch) {
      bool acked = c.acknowledged();
      ack = ack || acked;
      if (failed || !error().empty()) {
        // What was committed stays; the end of the run may still fit.
        if (c.kind == WriterCommand::kEnd) {
          try {
            store_->db.exec("BEGIN");
            end_run(store_->rows, c.end);
            store_->rows.write_attrs();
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
        give_back_read();
        if (acked || Clock::now() >= store_->last_commit + kCommitEvery) {
          store_->commit();
        } else if (store_->written >= WriterStore::kCommitBytes) {
          store_->commit(false);
        }
      } catch (const std::exception& e) {
        fail(e);
      }
      if (c.kind == WriterCommand::kMove) {
        bool there = store_->db.path() == path_;
        std::lock_guard<std::mutex> g(mu_);
        move_tried_ = true;
        moved_ = there;
      }
    }
    size_t handled = batch.size();
    // The commands' memory goes before the simulation is told; the
    // journal's buffers go back to the kernel.
    for (WriterCommand& c : batch) {
      if (c.kind == WriterCommand::kJournal) recycle_journal(c);
    }
    batch.clear();
    lock.lock();
    queued_bytes_ -= std::min(queued_bytes_, bytes);
    done_ += handled;
    if (ack) synced_ = done_;
    space_.notify_all();
  }
}

void ResultWriter::sync() {
  push(WriterCommand(WriterCommand::kSync));
  std::unique_lock<std::mutex> lock(mu_);
  uint64_t mark = pushed_;
  space_.wait(lock, [&] { return synced_ >= mark; });
}

}  // namespace ksrun
