/*
 * Turns the journal's rows in a result file back into entries. Construction settles which run is
 * meant, and load() then reads that run's modules, places and formats into vectors whose positions
 * are the ids that records carry. Reading goes through each(): it resolves the query's names to
 * ids, selects the blocks that overlap the time window, decodes one at a time with the field kinds
 * load() gathered, filters the raw records and expands those that pass. subscriber_packets() is
 * itself a pass of each(), and each() calls it first when the query names a subscriber.
 */
#include "results/journal_reader.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "results/chunk_codec.hpp"
#include "results/journal_store.hpp"
#include "results/result_error.hpp"
#include "results/result_file.hpp"
#include "results/result_reader.hpp"
#include "results/statement.hpp"
#include "text/suggest.hpp"

namespace ksrun {

using kestrom::JournalBatch;
using kestrom::JournalRecord;

// Searches from the front, so of two fields with one name the first is found.
int JournalFormat::field(const std::string& name) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// Null as well when the entry holds fewer values than its format has fields. The pointer is into
// this entry's own vector, and each() refills one entry for every record, so it must not be kept
// past the callback.
const JournalValue* JournalEntry::value(const JournalReader& j, const std::string& field) const {
  if (format < 0) return nullptr;
  int i = j.format(format).field(field);
  return i < 0 || static_cast<size_t>(i) >= values.size() ? nullptr
                                                          : &values[static_cast<size_t>(i)];
}

// A packet field gives the carried packet's id. An empty packet field, a structure, an unknown
// name and an unformatted entry all give nullopt.
std::optional<int64_t> JournalEntry::integer(const JournalReader& j,
                                             const std::string& field) const {
  const JournalValue* v = value(j, field);
  // The second lookup of the field cannot give -1 here: value() has already found it, or v would
  // be null.
  if (v == nullptr || !v->set ||
      j.format(format).fields[static_cast<size_t>(j.format(format).field(field))].kind ==
          kestrom::FieldKind::kStructure) {
    return std::nullopt;
  }
  return v->integer;
}

// One match is enough. The loop stops at the shorter of the fields and the values, so an entry
// with too few values is judged by those it has.
bool names_subscriber(const JournalFormat& f, const JournalEntry& e, int64_t subscriber) {
  static const char* const kIdentities[] = {"imsi", "TLLI", "allocatedPTMSI"};
  for (size_t i = 0; i < f.fields.size() && i < e.values.size(); ++i) {
    const JournalField& fd = f.fields[i];
    const JournalValue& v = e.values[i];
    if (!v.set) continue;
    if (fd.kind == kestrom::FieldKind::kInteger) {
      for (const char* id : kIdentities) {
        if (fd.name == id && v.integer == subscriber) return true;
      }
    } else if (fd.kind == kestrom::FieldKind::kStructure && fd.name == "TID" &&
               v.bytes.size() >= 4) {
      // Copied out, since a string's bytes need not be aligned for an int32_t. On a little-endian
      // machine the bytes 2A 01 00 00 give 298. The number is signed, so FF FF FF FF matches
      // subscriber -1.
      int32_t imsi = 0;
      std::memcpy(&imsi, v.bytes.data(), 4);
      if (imsi == subscriber) return true;
    }
  }
  return false;
}

// What the reader holds for its lifetime. An id in a record is an index into modules, places or
// formats, and kinds runs parallel to formats: kinds[i] lists the field kinds of formats[i], in
// field order.
struct JournalReader::Impl {
  explicit Impl(const std::string& path) : db(path, OpenMode::kRead) {}
  Database db;
  int64_t run = 0;
  bool present = false;
  uint64_t count = 0;
  double first = 0, last = 0;
  std::vector<std::string> modules;
  std::vector<kestrom::JournalPlace> places;
  std::vector<JournalFormat> formats;
  FieldKinds kinds;
  // Mutable because each() is const and still has to hand it to the decoder. Reads running at once
  // on one reader would share it.
  mutable Codec codec;
  // Returned by place() and format() for ids out of range. They are members so that the reference
  // handed out lives as long as the reader.
  kestrom::JournalPlace no_place{};
  JournalFormat no_format{};
  bool has_table(const char* name) const {
    Statement st(db.handle(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    st.bind(1, std::string(name));
    return st.step();
  }
  void load();
  // Whether an entry passes the query's filters, those of names resolved.
  struct Resolved {
    // Flags indexed by module or format id. The every_ flags tell a filter that was not given from
    // one that matches nothing: a subscriber without packets leaves `packets` empty and
    // every_packet false, so no entry passes.
    std::vector<uint8_t> module_on, format_on;
    bool every_module = true, every_format = true;
    std::set<uint64_t> packets;
    bool every_packet = true;
  };
  bool passes(const Resolved& r, const JournalRecord& e, double from, double to) const;
  void entry(const JournalBatch& b, size_t i, JournalEntry* out) const;
};

void JournalReader::Impl::load() {
  // Layouts before 3 have no journal tables: such a file has no journal.
  if (db.layout() < 3 || !has_table("journalBlock")) return;
  {
    // An aggregate query gives one row even when no block matches, with min and max null. Hence
    // the test of the block count before the times are read; without blocks, count and both times
    // stay 0.
    Statement st(db.handle(),
                 "SELECT count(*), coalesce(sum(entryCount), 0), min(startTime), max(endTime) "
                 "FROM journalBlock WHERE runId = ?");
    st.bind(1, run);
    if (st.step() && st.int_at(0) > 0) {
      present = true;
      count = static_cast<uint64_t>(st.int_at(1));
      first = st.real_at(2);
      last = st.real_at(3);
    }
  }
  // A run that recorded a journal of no entries still has its names.
  Statement m(db.handle(),
              "SELECT moduleId, moduleName FROM journalModule WHERE runId = ? ORDER BY moduleId");
  m.bind(1, run);
  while (m.step()) {
    // Ids must run 0, 1, 2 without a gap, because the row's position in the vector is what later
    // stands for its id. A gap would give every later module the wrong name.
    if (m.int_at(0) != static_cast<int64_t>(modules.size())) {
      throw ResultError(db.path() + ": journalModule: module ids out of order");
    }
    modules.push_back(m.text_at(1));
    present = true;
  }
  Statement p(
      db.handle(),
      "SELECT placeId, placeType, fromModule, toModule, stream, placeName FROM journalPlace "
      "WHERE runId = ? ORDER BY placeId");
  p.bind(1, run);
  while (p.step()) {
    // The same rule as for modules: a record's place is used directly as an index.
    if (p.int_at(0) != static_cast<int64_t>(places.size())) {
      throw ResultError(db.path() + ": journalPlace: place ids out of order");
    }
    kestrom::JournalPlace pl;
    // A type that is none of the three tested here is taken as an output.
    std::string type = p.text_at(1);
    pl.type = type == "input"   ? kestrom::JournalPlace::kInput
              : type == "link"  ? kestrom::JournalPlace::kLink
              : type == "radio" ? kestrom::JournalPlace::kRadio
                                : kestrom::JournalPlace::kOutput;
    pl.from = static_cast<int32_t>(p.int_at(2));
    pl.to = static_cast<int32_t>(p.int_at(3));
    pl.index = static_cast<int32_t>(p.int_at(4));
    pl.name = p.text_at(5);
    places.push_back(pl);
  }
  Statement f(db.handle(),
              "SELECT formatId, formatName, fieldIndex, fieldName, fieldKind FROM journalField "
              "WHERE runId = ? ORDER BY formatId, fieldIndex");
  f.bind(1, run);
  while (f.step()) {
    auto id = static_cast<size_t>(f.int_at(0));
    // A format has one row per field, so its id comes up several times in a row. With two formats
    // read, id 2 opens the third and id 1 adds a field to the second; 0 or 3 is out of order.
    if (id != formats.size() && id + 1 != formats.size()) {
      throw ResultError(db.path() + ": journalField: format ids out of order");
    }
    if (id == formats.size()) {
      formats.push_back(JournalFormat{f.text_at(1), {}});
      kinds.emplace_back();
    }
    // Field index -1 is the row of a format without fields. It has done its work by giving the
    // format its name and its empty list of kinds.
    if (f.int_at(2) < 0) continue;
    std::string kind = f.text_at(4);
    // Kind texts other than "structure" and "packet" are read as integer.
    JournalField fd{f.text_at(3), kind == "structure" ? kestrom::FieldKind::kStructure
                                  : kind == "packet"  ? kestrom::FieldKind::kPacket
                                                      : kestrom::FieldKind::kInteger};
    formats.back().fields.push_back(fd);
    // Added together with the field above: the decoder counts a format's columns by its kinds, and
    // entry() makes one value per kind.
    kinds.back().push_back(fd.kind);
  }
}

// Works on the raw record, before any value is copied out. Both ends of the time window are
// included.
bool JournalReader::Impl::passes(const Resolved& r, const JournalRecord& e, double from,
                                 double to) const {
  if (e.time < from || e.time > to) return false;
  if (!r.every_packet && !r.packets.count(e.packet)) return false;
  if (!r.every_format && (e.format < 0 || static_cast<size_t>(e.format) >= r.format_on.size() ||
                          !r.format_on[static_cast<size_t>(e.format)])) {
    return false;
  }
  if (r.every_module) return true;
  // An id outside the flags counts as not asked for.
  auto on = [&](int32_t m) {
    return m >= 0 && static_cast<size_t>(m) < r.module_on.size() &&
           r.module_on[static_cast<size_t>(m)];
  };
  // An entry with a module of its own is judged by that alone. One without is a link's or radio's
  // step and passes when either end of its place was asked for; without a valid place it has no
  // ends and fails.
  if (e.module >= 0) return on(e.module);
  if (e.place < 0 || static_cast<size_t>(e.place) >= places.size()) return false;
  const kestrom::JournalPlace& p = places[static_cast<size_t>(e.place)];
  return on(p.from) || on(p.to);
}

// `out` is used again from record to record, so every member is assigned, and the values are
// cleared even for an unformatted packet, which ends with none.
void JournalReader::Impl::entry(const JournalBatch& b, size_t i, JournalEntry* out) const {
  const JournalRecord& r = b.records[i];
  out->event = r.event;
  out->cause = r.cause;
  out->time = r.time;
  out->kind = r.kind;
  out->module = r.module;
  out->place = r.place;
  out->packet = r.packet;
  out->parent = r.parent;
  out->format = r.format;
  out->bits = r.bits;
  out->values.clear();
  if (r.format < 0) return;
  const std::vector<kestrom::FieldKind>& k = kinds[static_cast<size_t>(r.format)];
  // After the clear, each value starts from its defaults, `set` true among them; an integer field
  // therefore needs no more than its number.
  out->values.resize(k.size());
  for (size_t f = 0; f < k.size(); ++f) {
    int64_t v = b.values[r.values_at + f];
    JournalValue& jv = out->values[f];
    switch (k[f]) {
      case kestrom::FieldKind::kInteger:
        jv.integer = v;
        break;
      // Packet id 0 stands for an empty field.
      case kestrom::FieldKind::kPacket:
        jv.integer = v;
        jv.set = v != 0;
        break;
      // A negative number stands for no structure. Otherwise it is an index into block_at, whose
      // next element ends the block: with block_at {0, 4, 10}, index 1 takes the 6 bytes from
      // offset 4.
      case kestrom::FieldKind::kStructure:
        jv.set = v >= 0;
        if (jv.set) {
          auto s = static_cast<size_t>(v);
          jv.bytes.assign(b.bytes, b.block_at[s], b.block_at[s + 1] - b.block_at[s]);
        }
        break;
    }
  }
}

JournalReader::JournalReader(const std::string& path, const std::string& run)
    : impl_(std::make_unique<Impl>(path)) {
  // Opened to turn the run's name or id into a run id, the first run's when `run` is empty, and
  // gone when the constructor ends. load() filters every query by that id, so the id has to be set
  // before it.
  ResultReader runs(path);
  if (!run.empty()) runs.select_run(run);
  impl_->run = runs.run_id();
  impl_->load();
}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares it.
JournalReader::~JournalReader() = default;

bool JournalReader::present() const {
  return impl_->present;
}
int64_t JournalReader::run_id() const {
  return impl_->run;
}
uint64_t JournalReader::count() const {
  return impl_->count;
}
double JournalReader::first_time() const {
  return impl_->first;
}
double JournalReader::last_time() const {
  return impl_->last;
}
const std::vector<std::string>& JournalReader::modules() const {
  return impl_->modules;
}
const std::vector<kestrom::JournalPlace>& JournalReader::places() const {
  return impl_->places;
}
const std::vector<JournalFormat>& JournalReader::formats() const {
  return impl_->formats;
}

// Ids out of range, -1 among them, give an empty name and no error.
std::string JournalReader::module_name(int32_t module) const {
  return module >= 0 && static_cast<size_t>(module) < impl_->modules.size()
             ? impl_->modules[static_cast<size_t>(module)]
             : std::string();
}

const kestrom::JournalPlace& JournalReader::place(int32_t place) const {
  return place >= 0 && static_cast<size_t>(place) < impl_->places.size()
             ? impl_->places[static_cast<size_t>(place)]
             : impl_->no_place;
}

const JournalFormat& JournalReader::format(int32_t format) const {
  return format >= 0 && static_cast<size_t>(format) < impl_->formats.size()
             ? impl_->formats[static_cast<size_t>(format)]
             : impl_->no_format;
}

int32_t JournalReader::format_index(const std::string& name) const {
  for (size_t i = 0; i < impl_->formats.size(); ++i) {
    if (impl_->formats[i].name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

// Throws at the first unknown name, modules before formats. A run without modules refuses any
// module name.
void JournalReader::check(const JournalQuery& q) const {
  for (const std::string& m : q.modules) {
    if (std::find(impl_->modules.begin(), impl_->modules.end(), m) == impl_->modules.end()) {
      throw ResultError(impl_->db.path() + ": the journal has no module \"" + m + "\"" +
                        did_you_mean(m, impl_->modules));
    }
  }
  // The formats' names by themselves, for the suggestion in the error.
  std::vector<std::string> names;
  for (const JournalFormat& f : impl_->formats) names.push_back(f.name);
  for (const std::string& f : q.formats) {
    if (format_index(f) < 0) {
      throw ResultError(impl_->db.path() + ": the journal has no packet format \"" + f + "\"" +
                        did_you_mean(f, names));
    }
  }
}

void JournalReader::each(const JournalQuery& q,
                         const std::function<bool(const JournalEntry&)>& each) const {
  // Comes first because the lookups below trust it: an unknown module would otherwise index one
  // past the flags, and an unknown format would index with -1.
  check(q);
  Impl::Resolved r;
  r.every_module = q.modules.empty();
  r.module_on.assign(impl_->modules.size(), 0);
  for (const std::string& m : q.modules) {
    r.module_on[static_cast<size_t>(std::find(impl_->modules.begin(), impl_->modules.end(), m) -
                                    impl_->modules.begin())] = 1;
  }
  r.every_format = q.formats.empty();
  r.format_on.assign(impl_->formats.size(), 0);
  for (const std::string& f : q.formats) r.format_on[static_cast<size_t>(format_index(f))] = 1;
  // A subscriber restricts the packets just as a list of them does.
  r.every_packet = q.packets.empty() && !q.subscriber;
  r.packets.insert(q.packets.begin(), q.packets.end());
  if (q.subscriber) {
    // A whole pass over the same window, made before the first entry is yielded.
    std::set<uint64_t> s = subscriber_packets(*q.subscriber, q.from, q.to);
    if (q.packets.empty()) {
      r.packets = std::move(s);
    } else {
      // With both filters given, a packet has to be in both sets: packets 4, 5 and a subscriber's
      // 5, 9 leave 5.
      std::set<uint64_t> both;
      for (uint64_t p : s) {
        if (r.packets.count(p)) both.insert(p);
      }
      r.packets = std::move(both);
    }
  }
  if (!impl_->present) return;
  // Blocks are in time order; those that end before the window or start
  // after it are not read.
  Statement st(impl_->db.handle(),
               "SELECT blockId, entryCount, data FROM journalBlock WHERE runId = ? AND "
               "endTime >= ? AND startTime <= ? ORDER BY blockId");
  st.bind(1, impl_->run).bind(2, q.from).bind(3, q.to);
  JournalBatch b;
  JournalEntry e;
  while (st.step()) {
    int64_t n = st.int_at(1);
    // Checked before decoding, because the count sets the decoder's limits and the number of
    // records it makes room for.
    if (n < 0 || static_cast<size_t>(n) > kJournalBlockEntries) {
      throw ResultError(impl_->db.path() + ": journal block " + std::to_string(st.int_at(0)) +
                        ": entryCount " + std::to_string(n) + " is not between 0 and " +
                        std::to_string(kJournalBlockEntries));
    }
    size_t size = 0;
    const void* data = st.blob_at(2, &size);
    try {
      decode_journal_block(data, size, static_cast<size_t>(n), impl_->kinds, impl_->codec, &b);
    } catch (const ResultError& err) {
      // The decoder knows neither file nor block, so its error is thrown again with both in front.
      throw ResultError(impl_->db.path() + ": journal block " + std::to_string(st.int_at(0)) +
                        ": " + err.what());
    }
    for (size_t i = 0; i < b.records.size(); ++i) {
      // Filtered first, so that no values or structure bytes are copied for an entry nobody gets.
      // A block overlapping the window can still hold entries outside it.
      if (!impl_->passes(r, b.records[i], q.from, q.to)) continue;
      impl_->entry(b, i, &e);
      // Ends the whole read, not just this block.
      if (!each(e)) return;
    }
  }
}

std::set<uint64_t> JournalReader::subscriber_packets(int64_t subscriber, double from,
                                                     double to) const {
  std::set<uint64_t> out;
  // Carries the time window alone. With the subscriber set, each() would call this method again
  // without end. Namings and nestings outside the window are not seen.
  JournalQuery all;
  all.from = from;
  all.to = to;
  // A packet nested into one of the subscriber's (or copied from one) is
  // the subscriber's too. A packet is judged by its entries after it was
  // made: it is made with its fields' defaults, and given its values after.
  std::vector<std::pair<uint64_t, uint64_t>> offspring;  // carrier or original, packet
  each(all, [&](const JournalEntry& e) {
    // Once a packet is known to be the subscriber's, its later entries are not searched again.
    if (e.kind != kestrom::JournalKind::kCreate && out.count(e.packet) == 0 && e.format >= 0 &&
        names_subscriber(format(e.format), e, subscriber)) {
      out.insert(e.packet);
    }
    if (e.kind == kestrom::JournalKind::kNest || e.kind == kestrom::JournalKind::kCopy) {
      offspring.emplace_back(e.parent, e.packet);
    }
    return true;
  });
  // Repeated until a pass adds nothing, since a pair can come before the one that brings in its
  // parent. With 3 in the set and the pairs (7, 8), (3, 7), the first pass adds 7 and the second
  // adds 8. The set only grows and the pairs are finite, so it ends.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [parent, packet] : offspring) {
      if (out.count(parent) && out.insert(packet).second) grew = true;
    }
  }
  return out;
}

}  // namespace ksrun
