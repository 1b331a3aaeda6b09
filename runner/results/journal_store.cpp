/*
 * Packs journal entries into compressed blocks, one table row each, and unpacks such blocks again.
 * names() must come before the entries: it stores the tables that give ids their meaning and sets
 * the field kinds by which take() and the encoder read a record's values. take() writes a large
 * enough batch straight away or gathers smaller ones in open_ until a block is full; close_block()
 * writes what is left, so the last entries depend on it being called. The decoder mirrors the
 * encoder's column layout and throws ResultError where a frame does not fit it, so the two have to
 * change together.
 */
#include "results/journal_store.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "results/result_error.hpp"

namespace ksrun {

using kestrom::JournalBatch;
using kestrom::JournalRecord;

namespace {

// These texts go into the file, and the reader compares against them when it rebuilds the kinds.
const char* kind_text(kestrom::FieldKind k) {
  switch (k) {
    case kestrom::FieldKind::kInteger:
      return "integer";
    case kestrom::FieldKind::kStructure:
      return "structure";
    case kestrom::FieldKind::kPacket:
      return "packet";
  }
  return "integer";
}

const char* place_text(kestrom::JournalPlace::Type t) {
  // Indexed by the enum's value, so the order here must be that of JournalPlace::Type.
  static const char* const names[] = {"output", "input", "link", "radio"};
  return names[t];
}

}  // namespace

// Every column is written as the differences of its numbers, so each
// holds what repeats or climbs slowly from entry to entry: the cause as
// its distance back from the event, a structure as its place (from 1) in
// the block's table of distinct blocks, whose lengths are the last column
// and whose bytes are the frame's tail.
void encode_journal_block(const JournalBatch& b, const FieldKinds& kinds, Codec& codec,
                          std::vector<std::vector<uint64_t>>& cols, std::string& out) {
  const size_t n = b.records.size();
  // The next free column. The first kOwn belong to the block itself; the fields' columns follow,
  // and then the lengths.
  size_t used = JournalColumns::kOwn;
  if (cols.size() < used) cols.resize(used);
  // Emptied, not freed: the columns' room stays for the next block.
  for (auto& c : cols) {
    c.clear();
    c.reserve(n);
  }
  std::vector<uint8_t> present(kinds.size(), 0);
  for (const JournalRecord& r : b.records) {
    cols[JournalColumns::kEvent].push_back(r.event);
    // 0 is kept for no cause, so the distance is one more than the difference: event 100 caused by
    // 97 gives 4, and a cause equal to its event gives 1.
    cols[JournalColumns::kCause].push_back(r.cause == 0 ? 0 : r.event - r.cause + 1);
    cols[JournalColumns::kTime].push_back(bits_of(r.time));
    cols[JournalColumns::kKind].push_back(static_cast<uint64_t>(r.kind));
    // Shifted by one so that -1, none, becomes 0 and not a huge unsigned number. Widened first, so
    // the addition cannot overflow.
    cols[JournalColumns::kModule].push_back(static_cast<uint64_t>(int64_t{r.module} + 1));
    cols[JournalColumns::kPlace].push_back(static_cast<uint64_t>(int64_t{r.place} + 1));
    cols[JournalColumns::kPacket].push_back(r.packet);
    cols[JournalColumns::kParent].push_back(r.parent);
    cols[JournalColumns::kFormat].push_back(static_cast<uint64_t>(int64_t{r.format} + 1));
    cols[JournalColumns::kBits].push_back(static_cast<uint64_t>(r.bits));
    // Formats that occur in the block get columns. A format number beyond the known kinds gets
    // none, and its values are passed over below as well.
    if (r.format >= 0 && static_cast<size_t>(r.format) < kinds.size()) {
      present[static_cast<size_t>(r.format)] = 1;
    }
  }
  std::vector<size_t> first_col(kinds.size(), 0);
  for (size_t f = 0; f < kinds.size(); ++f) {
    if (!present[f]) continue;
    // Lists the formats in the order of their columns, which is how the decoder finds them. If
    // format 0 with three fields and format 2 with two occur, their columns start at kOwn and kOwn
    // + 3, and the lengths are at kOwn + 5.
    cols[JournalColumns::kFormatsPresent].push_back(f);
    first_col[f] = used;
    used += kinds[f].size();
  }
  // Done before the reference to the lengths is taken: growing `cols` later could move its columns
  // and leave that reference dangling.
  if (cols.size() < used + 1) cols.resize(used + 1);
  // The keys are views into the batch's bytes, not copies, so the batch has to stay unchanged
  // until the table is built.
  std::unordered_map<std::string_view, uint64_t> seen;
  std::vector<uint64_t>& lengths = cols[used];
  std::string table;
  // A column's structure most often is the one before it in that column
  // (a packet's steps in a row): compared before the table is asked.
  std::vector<std::pair<std::string_view, uint64_t>> last(used);
  for (const JournalRecord& r : b.records) {
    if (r.format < 0 || static_cast<size_t>(r.format) >= kinds.size()) continue;
    const auto f = static_cast<size_t>(r.format);
    for (size_t i = 0; i < kinds[f].size(); ++i) {
      int64_t v = b.values[r.values_at + i];
      uint64_t x = static_cast<uint64_t>(v);
      if (kinds[f][i] == kestrom::FieldKind::kStructure) {
        // 0 is no structure, which is why the table's numbers start at 1.
        if (v < 0) {
          x = 0;
        } else {
          auto k = static_cast<size_t>(v);
          std::string_view bytes(b.bytes.data() + b.block_at[k], b.block_at[k + 1] - b.block_at[k]);
          std::pair<std::string_view, uint64_t>& prev = last[first_col[f] + i];
          // A number of 0 means this column has had no structure yet; without that test an empty
          // structure would match the initial empty view and be stored as none.
          if (prev.second != 0 && prev.first == bytes) {
            x = prev.second;
          } else {
            // The size is taken before the insertion, so the first distinct structure gets 1, the
            // second 2. A length is added for fresh ones alone, which keeps lengths[k - 1] the
            // length of number k.
            auto [at, fresh] = seen.try_emplace(bytes, seen.size() + 1);
            if (fresh) lengths.push_back(bytes.size());
            x = at->second;
            prev = {bytes, x};
          }
        }
      }
      // A field's column has rows for its own format's entries only, so its length is the number
      // of those entries, not the block's.
      cols[first_col[f] + i].push_back(x);
    }
  }
  // The table's bytes in the order of their numbers.
  std::vector<std::string_view> by_number(seen.size());
  // The map's order is arbitrary, while the decoder cuts the bytes by the lengths in number order.
  for (const auto& [bytes, k] : seen) by_number[k - 1] = bytes;
  for (std::string_view v : by_number) table.append(v);
  // Drops columns left over from an earlier block with more formats. The decoder takes the last
  // column as the lengths and refuses any it cannot account for.
  cols.resize(used + 1);
  codec.encode_columns(cols, table, out);
}

void decode_journal_block(const void* data, size_t size, size_t count, const FieldKinds& kinds,
                          Codec& codec, JournalBatch* out) {
  size_t fields = 0;
  for (const auto& k : kinds) fields = std::max(fields, k.size());
  // Every column at most `count` long (the formats' too), and the
  // table's lengths.
  const size_t most_numbers = count * (JournalColumns::kOwn + fields + 1) + count * fields;
  // A block's distinct structures are few; a frame that says more than
  // this is not one the writer made.
  const size_t most_bytes = 64 + most_numbers * 13 + (size_t{256} << 20);
  std::vector<std::vector<uint64_t>> cols;
  std::string tail;
  codec.decode_columns(data, size, most_bytes, most_numbers, &cols, &tail);
  auto bad = [](const std::string& why) { throw ResultError("journal block: " + why); };
  // The block's own columns and the lengths are there even when no entry has a format.
  if (cols.size() < JournalColumns::kOwn + 1) bad("too few columns");
  // The loop over the entries indexes these columns without a further check.
  for (size_t c = 0; c < JournalColumns::kFormatsPresent; ++c) {
    if (cols[c].size() != count) bad("a column does not hold its block's entries");
  }
  const std::vector<uint64_t>& lengths = cols.back();
  // Offsets with one element more than there are blocks: lengths 4 and 6 give {0, 4, 10}.
  std::vector<uint32_t> block_at{0};
  for (uint64_t len : lengths) {
    // Compared with what is left of the tail. The last offset never exceeds the tail's size, so
    // the subtraction cannot wrap, as adding a huge length could.
    if (len > tail.size() - block_at.back()) bad("its blocks' bytes are cut short");
    block_at.push_back(static_cast<uint32_t>(block_at.back() + len));
  }
  if (block_at.back() != tail.size()) bad("bytes past its blocks");
  // Where each format's columns are, and how far each has been read.
  std::vector<size_t> first_col(kinds.size(), SIZE_MAX), next(kinds.size(), 0);
  size_t at = JournalColumns::kOwn;
  for (uint64_t f : cols[JournalColumns::kFormatsPresent]) {
    // Also refuses a format listed twice, whose second set of columns would replace the first.
    if (f >= kinds.size() || first_col[f] != SIZE_MAX) bad("a format it does not know");
    first_col[f] = at;
    at += kinds[f].size();
  }
  // The one column more is the lengths.
  if (at + 1 != cols.size()) bad("columns past its formats'");
  // An error found after this point leaves `out` partly filled.
  out->clear();
  out->records.resize(count);
  for (size_t e = 0; e < count; ++e) {
    JournalRecord& r = out->records[e];
    r.event = cols[JournalColumns::kEvent][e];
    uint64_t cause = cols[JournalColumns::kCause][e];
    // The largest distance that makes sense is event + 1, which leads back to 0; more would wrap
    // below zero. Event 100 with 4 stored gives 101 - 4 = 97.
    if (cause > r.event + 1) bad("a cause after its event");
    r.cause = cause == 0 ? 0 : r.event + 1 - cause;
    r.time = double_of(cols[JournalColumns::kTime][e]);
    r.kind = static_cast<kestrom::JournalKind>(cols[JournalColumns::kKind][e]);
    r.module = static_cast<int32_t>(static_cast<int64_t>(cols[JournalColumns::kModule][e]) - 1);
    r.place = static_cast<int32_t>(static_cast<int64_t>(cols[JournalColumns::kPlace][e]) - 1);
    r.packet = cols[JournalColumns::kPacket][e];
    r.parent = cols[JournalColumns::kParent][e];
    int64_t f = static_cast<int64_t>(cols[JournalColumns::kFormat][e]) - 1;
    r.bits = static_cast<int64_t>(cols[JournalColumns::kBits][e]);
    // Where this entry's values will start, taken before any is added.
    r.values_at = static_cast<uint32_t>(out->values.size());
    // Stays -1 for an unformatted entry, and until the format below has been checked.
    r.format = -1;
    if (f < 0) continue;
    if (static_cast<size_t>(f) >= kinds.size() || first_col[static_cast<size_t>(f)] == SIZE_MAX) {
      bad("an entry of a format it does not hold");
    }
    r.format = static_cast<int32_t>(f);
    const auto fi = static_cast<size_t>(f);
    // Counts the entries of this format so far: entries of formats 0, 1, 0 read rows 0, 0 and 1 of
    // their formats' columns.
    const size_t row = next[fi]++;
    for (size_t i = 0; i < kinds[fi].size(); ++i) {
      const std::vector<uint64_t>& col = cols[first_col[fi] + i];
      if (row >= col.size()) bad("a format's column shorter than its entries");
      uint64_t v = col[row];
      if (kinds[fi][i] != kestrom::FieldKind::kStructure) {
        out->values.push_back(static_cast<int64_t>(v));
      } else if (v == 0) {
        out->values.push_back(-1);
      } else {
        // Keeps the index below within block_at, where number v is the block at v - 1.
        if (v > lengths.size()) bad("a structure past its table");
        out->values.push_back(static_cast<int64_t>(v - 1));
      }
    }
  }
  out->bytes = std::move(tail);
  out->block_at = std::move(block_at);
}

void JournalStore::names(const JournalNames& n) {
  const int64_t run = rows_.run_id();
  Statement& m = rows_.sql("INSERT INTO journalModule VALUES (?, ?, ?)");
  // A row's id is its position here, the same number that the records carry. The reader insists on
  // ids from 0 without a gap.
  for (size_t i = 0; i < n.modules.size(); ++i) {
    m.bind(1, run).bind(2, static_cast<int64_t>(i)).bind(3, n.modules[i]).run();
  }
  Statement& p = rows_.sql("INSERT INTO journalPlace VALUES (?, ?, ?, ?, ?, ?, ?)");
  for (size_t i = 0; i < n.places.size(); ++i) {
    const kestrom::JournalPlace& pl = n.places[i];
    p.bind(1, run)
        .bind(2, static_cast<int64_t>(i))
        .bind(3, std::string(place_text(pl.type)))
        .bind(4, int64_t{pl.from})
        .bind(5, int64_t{pl.to})
        .bind(6, int64_t{pl.index})
        .bind(7, pl.name)
        .run();
  }
  Statement& f = rows_.sql("INSERT INTO journalField VALUES (?, ?, ?, ?, ?, ?)");
  // Rebuilt along with the rows, in the same order, so that kinds_[i] belongs to format id i.
  kinds_.clear();
  for (size_t i = 0; i < n.formats.size(); ++i) {
    const kestrom::FormatSpec& fs = n.formats[i];
    // Added before the fields are looked at: a format without any still needs its empty entry, or
    // the later formats' kinds would move down by one.
    kinds_.emplace_back();
    // A format without fields still has its name: a row of field -1.
    if (fs.fields.empty()) {
      f.bind(1, run).bind(2, static_cast<int64_t>(i)).bind(3, fs.name).bind(4, int64_t{-1});
      f.bind_null(5).bind_null(6).run();
    }
    for (size_t k = 0; k < fs.fields.size(); ++k) {
      kinds_.back().push_back(fs.fields[k].kind);
      f.bind(1, run)
          .bind(2, static_cast<int64_t>(i))
          .bind(3, fs.name)
          .bind(4, static_cast<int64_t>(k))
          .bind(5, fs.fields[k].name)
          .bind(6, std::string(kind_text(fs.fields[k].kind)))
          .run();
    }
  }
}

// Entries have to come in time order, as a block's time span is taken from its first and last. A
// batch is written directly only when nothing is waiting in open_, since it would otherwise
// overtake those entries; batches under half a block are gathered, and one over the limit is
// split.
void JournalStore::take(const JournalBatch& b) {
  // A full batch of the kernel's is a block as it stands.
  if (open_.records.empty() && b.records.size() * 2 >= kJournalBlockEntries &&
      b.records.size() <= kJournalBlockEntries) {
    write_block(b);
    return;
  }
  for (const JournalRecord& r : b.records) {
    // Copied because its numbers point into the batch. values_at, and each structure's index
    // below, are made to point into open_.
    JournalRecord c = r;
    c.values_at = static_cast<uint32_t>(open_.values.size());
    size_t nv = 0;
    if (r.format >= 0 && static_cast<size_t>(r.format) < kinds_.size()) {
      nv = kinds_[static_cast<size_t>(r.format)].size();
    } else {
      // An unknown format has no kinds to read its values by, so the entry is kept as unformatted,
      // without them.
      c.format = -1;
    }
    for (size_t i = 0; i < nv; ++i) {
      int64_t v = b.values[r.values_at + i];
      if (kinds_[static_cast<size_t>(c.format)][i] == kestrom::FieldKind::kStructure && v >= 0) {
        auto k = static_cast<size_t>(v);
        open_.bytes.append(b.bytes, b.block_at[k], b.block_at[k + 1] - b.block_at[k]);
        // The new block's number, taken before its end is added: with block_at {0, 4}, six more
        // bytes become block 1 and block_at becomes {0, 4, 10}.
        v = static_cast<int64_t>(open_.block_at.size() - 1);
        open_.block_at.push_back(static_cast<uint32_t>(open_.bytes.size()));
      }
      open_.values.push_back(v);
    }
    open_.records.push_back(c);
    // Tested after each entry, so no block exceeds the limit that the reader enforces.
    if (open_.records.size() >= kJournalBlockEntries) close_block();
  }
}

// Does nothing when no entry waits, and must not go on then: write_block() takes the first and the
// last record.
void JournalStore::close_block() {
  if (open_.records.empty()) return;
  write_block(open_);
  open_.clear();
}

// Needs at least one record. The reader orders blocks by blockId and skips them by these two
// times, so blocks have to be written in the order their entries happened.
void JournalStore::write_block(const JournalBatch& b) {
  frame_.clear();
  encode_journal_block(b, kinds_, codec_, cols_, frame_);
  Statement& st = rows_.sql("INSERT INTO journalBlock VALUES (NULL, ?, ?, ?, ?, ?, ?, ?)");
  st.bind(1, rows_.run_id())
      .bind(2, static_cast<int64_t>(b.records.size()))
      .bind(3, b.records.front().time)
      .bind(4, b.records.back().time)
      .bind(5, static_cast<int64_t>(b.records.front().event))
      .bind(6, static_cast<int64_t>(b.records.back().event))
      .bind_blob(7, frame_.data(), frame_.size())
      .run();
  // Adds up the encoded frames alone, not the rows around them or the name tables.
  written_ += frame_.size();
}

}  // namespace ksrun
