// The packet journal's way into the writer: the kernel's batches of
// entries, taken on the simulation's thread and queued as commands of
// their own, after the samples queued before them.
#include <memory>
#include <mutex>
#include <vector>

#include "results/journal_store.hpp"
#include "results/result_writer.hpp"
#include "results/writer_commands.hpp"

namespace ksrun {

class ResultWriter::JournalIntake : public kestrom::JournalSink {
 public:
  explicit JournalIntake(ResultWriter& w) : w_(w) {}
  void entries(kestrom::JournalBatch& batch) override {
    WriterCommand c(WriterCommand::kJournal);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!spare_.empty()) {
        c.journal = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (!c.journal) c.journal = std::make_shared<JournalPart>();
    // The kernel's buffers go with the command, and it fills the buffers
    // of one the writer is done with: no fresh pages for either thread.
    std::swap(c.journal->batch, batch);
    batch.clear();
    w_.push(std::move(c));
  }
  // A command's part, read, back for the kernel to fill again; as many are
  // kept as the writer's queue can hold.
  void recycle(std::shared_ptr<JournalPart> part) {
    part->batch.clear();
    part->names.clear();
    std::lock_guard<std::mutex> lock(mu_);
    if (spare_.size() < kSpare) spare_.push_back(std::move(part));
  }

 private:
  static constexpr size_t kSpare = 4;
  ResultWriter& w_;
  std::mutex mu_;
  std::vector<std::shared_ptr<JournalPart>> spare_;
};

void ResultWriter::recycle_journal(WriterCommand& c) {
  if (journal_ && c.journal && c.journal.use_count() == 1) journal_->recycle(std::move(c.journal));
}

kestrom::JournalSink* ResultWriter::journal_sink() {
  if (!journal_) journal_ = std::make_shared<JournalIntake>(*this);
  return journal_.get();
}

void ResultWriter::journal_names(const JournalNames& names) {
  WriterCommand c(WriterCommand::kJournal);
  c.journal = std::make_shared<JournalPart>();
  c.journal->names.push_back(names);
  push(std::move(c));
}

}  // namespace ksrun
