// What each command does to the store, in the order the simulation gave
// them.
#include <limits>

#include "results/journal_store.hpp"
#include "results/writer_commands.hpp"
#include "results/writer_store.hpp"

namespace ksrun {

// Defined here, as the header only declares JournalPart; a command without a journal counts 0.
size_t WriterCommand::journal_bytes() const {
  return journal ? journal->bytes() : 0;
}

// begin() comes before every command, though many share one commit, so it must do no harm within
// an open transaction. An exception leaves the rest of the command undone and goes to the writer's
// loop, which rolls back.
void WriterStore::handle(WriterCommand& c) {
  begin();
  switch (c.kind) {
    case WriterCommand::kRunAttr: {
      Statement& st = rows.sql("INSERT OR REPLACE INTO runAttr VALUES (?, ?, ?)");
      st.bind(1, run_id).bind(2, c.a).bind(3, c.b).run();
      break;
    }
    case WriterCommand::kConfig: {
      rows.attr(RowWriter::kRunConfig, ++config_order, c.a, c.b);
      break;
    }
    case WriterCommand::kMessage: {
      Statement& st = rows.sql("INSERT INTO message VALUES (?, ?, ?, ?)");
      // Kept without a copy, as `c` outlives run(); that clears all four bindings, so each message
      // binds them all again.
      st.bind(1, run_id).bind(2, ++message_seq).bind_kept(3, c.a).bind_kept(4, c.b).run();
      break;
    }
    case WriterCommand::kLog: {
      Statement& st = rows.sql("INSERT INTO log VALUES (?, ?, ?, ?, ?, ?, ?)");
      for (const kestrom::LogEntry& e : c.log) {
        st.bind(1, run_id)
            .bind(2, ++log_seq)
            .bind(3, e.time)
            .bind(4, e.module)
            .bind(5, e.category)
            .bind(6, e.subcategory)
            .bind(7, e.text)
            .run();
      }
      break;
    }
    case WriterCommand::kRegister:
      registered(c.info);
      break;
    case WriterCommand::kSamples:
      take(c.records, c.tallies);
      // After take(), so that this batch's samples can complete a block; `false` leaves open what
      // may still grow.
      close_blocks(c.time, false);
      break;
    case WriterCommand::kBuckets: {
      // Buckets of a statistic with no entry in `stats` are dropped.
      auto it = stats.find(c.stat);
      if (it == stats.end()) break;
      for (const kestrom::Bucket& k : c.buckets) rows.bucket(it->second.id, k);
      break;
    }
    case WriterCommand::kSummaries:
      // With no horizon left, even the last, partly filled block is cut.
      close_blocks(std::numeric_limits<double>::infinity(), true);
      write_encoded(true);  // the histograms take every block's values
      summaries(c.summaries);
      break;
    case WriterCommand::kEnd:
      end_run(rows, c.end);
      ended = true;
      break;
    // Nothing to store: the loop commits after it because acknowledged() is true.
    case WriterCommand::kSync:
      break;
    case WriterCommand::kMove:
      // Commit first, so no transaction is open during the move; a prepared statement belongs to
      // one connection, so none is kept across it.
      commit();
      rows.forget_statements();
      db.move_to(c.a);
      tune();
      break;
    case WriterCommand::kRows:
      // Handled in order by this same function; the loop looks at whether to commit only after the
      // whole group.
      for (WriterCommand& r : c.rows) handle(r);
      break;
    case WriterCommand::kJournal:
      if (!journal) journal = std::make_shared<JournalStore>(rows, codec);
      // Names go in ahead of the entries that came with them.
      for (const JournalNames& n : c.journal->names) journal->names(n);
      journal->take(c.journal->batch);
      break;
  }
}

}  // namespace ksrun
