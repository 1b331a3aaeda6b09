// The packet journal as the run's writer thread puts it in the file: the
// run's names of modules, places and formats once, then the entries in
// blocks, each one frame of columns (docs/results.md, "The journal").
#ifndef KESTROM_RUNNER_JOURNAL_STORE_HPP
#define KESTROM_RUNNER_JOURNAL_STORE_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrom/formats.hpp"
#include "kestrom/journal.hpp"
#include "results/chunk_codec.hpp"
#include "results/writer_rows.hpp"

namespace ksrun {

// Entries in one block at the most: a reader holds one block decoded.
constexpr size_t kJournalBlockEntries = 32768;

// What the simulation's thread hands the writer for the journal: its
// names as the run starts, then batches of entries.
struct JournalNames {
  std::vector<std::string> modules;
  std::vector<kestrom::JournalPlace> places;
  std::vector<kestrom::FormatSpec> formats;
};
struct JournalPart {
  kestrom::JournalBatch batch;
  std::vector<JournalNames> names;  // one, or none
  size_t bytes() const {
    return batch.records.capacity() * sizeof(kestrom::JournalRecord) +
           batch.values.capacity() * sizeof(int64_t) + batch.bytes.capacity();
  }
};

// The columns of a block, as its frame holds them, encoded and decoded in
// one place for the writer and the readers.
struct JournalColumns {
  // The entries' own columns, in this order, then per format present in
  // the block (ascending) one column per field.
  enum : size_t {
    kEvent,
    kCause,
    kTime,
    kKind,
    kModule,
    kPlace,
    kPacket,
    kParent,
    kFormat,
    kBits,
    kFormatsPresent,
    kOwn
  };
};
// The kinds of each format's fields, by format number.
using FieldKinds = std::vector<std::vector<kestrom::FieldKind>>;
// `cols`: the columns as they are built, kept from block to block so that
// their room is made once.
void encode_journal_block(const kestrom::JournalBatch& b, const FieldKinds& kinds, Codec& codec,
                          std::vector<std::vector<uint64_t>>& cols, std::string& out);
// The block's entries back. A ResultError when the frame does not hold
// `count` entries that fit the formats.
void decode_journal_block(const void* data, size_t size, size_t count, const FieldKinds& kinds,
                          Codec& codec, kestrom::JournalBatch* out);

class JournalStore {
 public:
  JournalStore(RowWriter& rows, Codec& codec) : rows_(rows), codec_(codec) {}
  void names(const JournalNames& n);
  void take(const kestrom::JournalBatch& b);
  // The open block into the file, however full.
  void close_block();
  void write_block(const kestrom::JournalBatch& b);
  size_t written() const { return written_; }

 private:
  RowWriter& rows_;
  Codec& codec_;
  FieldKinds kinds_;
  kestrom::JournalBatch open_;
  std::string frame_;
  std::vector<std::vector<uint64_t>> cols_;
  size_t written_ = 0;
};

}  // namespace ksrun

#endif
