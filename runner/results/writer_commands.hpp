// What the simulation's thread hands the writer's: one command for each
// call on the writer, queued in order and handled in order by the store.
#ifndef KESTROM_RUNNER_WRITER_COMMANDS_HPP
#define KESTROM_RUNNER_WRITER_COMMANDS_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrom/simulation.hpp"
#include "results/run_facts.hpp"

namespace ksrun {

struct JournalPart;  // results/journal_store.hpp

// A statistic's state at the end of the run.
struct SummaryOf {
  uint32_t stat;
  kestrom::StatSummary summary;
  std::vector<kestrom::Bucket> filling;  // the bucket still open at the end, if any
};

struct WriterCommand {
  enum Kind {
    kRunAttr,
    kConfig,
    kMessage,
    kLog,
    kRegister,
    kSamples,
    kBuckets,
    kSummaries,
    kEnd,
    kSync,
    kMove,     // the file, over the one it replaces
    kRows,     // small commands, queued together
    kJournal,  // the packet journal's names or entries
  } kind;
  explicit WriterCommand(Kind k) : kind(k) {}
  uint32_t stat = 0;
  double time = 0;
  std::string a, b;
  kestrom::StatInfo info{};
  std::vector<kestrom::StatRecord> records;  // kSamples, before `time`
  std::vector<kestrom::StatTally> tallies;   // kSamples: the summaries with them
  std::vector<kestrom::Bucket> buckets;
  std::vector<kestrom::LogEntry> log;
  std::vector<SummaryOf> summaries;
  RunEnd end;
  std::vector<WriterCommand> rows;  // kRows
  std::shared_ptr<JournalPart> journal;
  // What it holds, for the queue's bound.
  size_t bytes() const {
    return records.capacity() * sizeof(kestrom::StatRecord) +
           tallies.capacity() * sizeof(kestrom::StatTally) + 256 +
           rows.size() * sizeof(WriterCommand) + journal_bytes();
  }
  size_t journal_bytes() const;
  // Whether the simulation waits until it has been committed.
  bool acknowledged() const { return kind == kSync || kind == kEnd; }
};

}  // namespace ksrun

#endif
