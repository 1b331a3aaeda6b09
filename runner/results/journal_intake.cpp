// The packet journal's way into the writer: the kernel's batches of
// entries, taken on the simulation's thread and queued as commands of
// their own, after the samples queued before them.
#include <memory>

#include "results/journal_store.hpp"
#include "results/result_writer.hpp"
#include "results/writer_commands.hpp"

namespace ksrun {

class ResultWriter::JournalIntake : public kestrom::JournalSink {
 public:
  explicit JournalIntake(ResultWriter& w) : w_(w) {}
  void entries(kestrom::JournalBatch& batch) override {
    WriterCommand c(WriterCommand::kJournal);
    c.journal = std::make_shared<JournalPart>();
    // The kernel's buffers go with the command; it starts new ones.
    std::swap(c.journal->batch, batch);
    batch.clear();
    w_.push(std::move(c));
  }

 private:
  ResultWriter& w_;
};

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
