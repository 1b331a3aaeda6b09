// Reading a run's packet journal back from a result file, a block at a
// time: entries in the order they happened, filtered by time window,
// module, format, packet or subscriber, without the whole journal in
// memory.
//
//   ksrun::JournalReader j("results/default.db");      // the file's first run
//   if (!j.present()) ...                              // recorded without one
//   ksrun::JournalQuery q;
//   q.from = 10; q.to = 20; q.formats = {"attachRequest"};
//   j.each(q, [&](const ksrun::JournalEntry& e) {
//     // e.time, e.kind, j.module_name(e.module), j.place(e.place).name,
//     // e.packet, e.parent, j.format(e.format).name, e.bits,
//     // e.integer(j, "imsi"), e.block(j, "apn"), ...
//     return true;  // false stops
//   });
//
// Each entry is one step of a packet's life (kestrom::JournalKind): made,
// copied, sent, queued on a link, its transmission started and ended,
// delivered or dropped, arrived at a module, nested into or taken out of
// another packet's field, destroyed. `event` is the event it happened in;
// `cause` the event that put the packet on its way to it: for a packet
// that arrives, the event that sent it (or the link event that delivered
// it); for one made, the cause of the arrival that the making module was
// invoked for; for one taken out of a carrier, its carrier's cause. So
// following `cause` from any entry to the entries of that event leads back
// along the packet's way, and through its carriers, to where it was made.
//
// A subscriber is the one integer that the GPRS models use as its IMSI,
// P-TMSI and TLLI at once. Its packets are those with a field "imsi",
// "TLLI" or "allocatedPTMSI" of that value, or a structure field "TID"
// whose first four bytes (the TID's imsi, little-endian) hold it, and the
// packets nested into those (user data in "sndcpPacket", "GTP_TPDU").
// JournalQuery::subscriber finds them in a first pass over the journal,
// then yields their entries.
#ifndef KESTROM_RUNNER_JOURNAL_READER_HPP
#define KESTROM_RUNNER_JOURNAL_READER_HPP

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrom/formats.hpp"
#include "kestrom/journal.hpp"

namespace ksrun {

class JournalReader;

// A field as the journal keeps it: integer, structure (its block's bytes)
// or packet (the carried packet's id).
struct JournalField {
  std::string name;
  kestrom::FieldKind kind = kestrom::FieldKind::kInteger;
};

struct JournalFormat {
  std::string name;
  std::vector<JournalField> fields;
  int field(const std::string& name) const;  // its index, or -1
};

// A field's value at the entry's moment.
struct JournalValue {
  bool set = true;      // false: a structure or packet field that holds nothing
  int64_t integer = 0;  // an integer field's value; a packet field's carried packet id
  std::string bytes;    // a structure field's block
};

struct JournalEntry {
  uint64_t event = 0;
  uint64_t cause = 0;  // 0: none (a packet made in an event no packet caused)
  double time = 0;
  kestrom::JournalKind kind = kestrom::JournalKind::kCreate;
  int32_t module = -1;  // JournalReader::module_name; -1: a link's or radio's step
  int32_t place = -1;   // JournalReader::place; -1: none
  uint64_t packet = 0;
  uint64_t parent = 0;               // copy: the original; nest, extract: the carrier; else 0
  int32_t format = -1;               // JournalReader::format; -1: unformatted
  int64_t bits = 0;                  // the packet's total size
  std::vector<JournalValue> values;  // one per field of the format, in its order

  // The value of the field of that name, or null when the format has none.
  const JournalValue* value(const JournalReader& j, const std::string& field) const;
  std::optional<int64_t> integer(const JournalReader& j, const std::string& field) const;
};

// Which entries: all of those that pass every filter given.
struct JournalQuery {
  double from = -std::numeric_limits<double>::infinity();
  double to = std::numeric_limits<double>::infinity();
  std::vector<std::string> modules;  // the entry's module, or a link's or radio's end
  std::vector<std::string> formats;
  std::vector<uint64_t> packets;      // these packets' entries
  std::optional<int64_t> subscriber;  // IMSI, TLLI or P-TMSI
};

class JournalReader {
 public:
  // The journal of the file's first run, or of the run of that runId or
  // runName (ResultReader::select_run's words for one not there).
  explicit JournalReader(const std::string& path, const std::string& run = "");
  ~JournalReader();
  JournalReader(const JournalReader&) = delete;
  JournalReader& operator=(const JournalReader&) = delete;

  // Whether the run recorded a journal (a file of an older layout has
  // none).
  bool present() const;
  int64_t run_id() const;
  uint64_t count() const;  // entries
  // The first and last entry's time; 0 and 0 when there are none.
  double first_time() const;
  double last_time() const;

  const std::vector<std::string>& modules() const;
  const std::vector<kestrom::JournalPlace>& places() const;
  const std::vector<JournalFormat>& formats() const;
  // Names for an entry's numbers: "" (module -1), "" (place -1), and
  // "" for an unformatted packet.
  std::string module_name(int32_t module) const;
  const kestrom::JournalPlace& place(int32_t place) const;
  const JournalFormat& format(int32_t format) const;
  int32_t format_index(const std::string& name) const;  // -1: none

  // A query's module and format names against the run's: an unknown one is
  // a ResultError with the names closest to it.
  void check(const JournalQuery& q) const;
  // The entries that pass `q`, in the order they happened; only the blocks
  // that overlap its time window are read. `each` returns false to stop.
  void each(const JournalQuery& q, const std::function<bool(const JournalEntry&)>& each) const;
  // A subscriber's packets: those that name it, and those nested into them.
  std::set<uint64_t> subscriber_packets(int64_t subscriber, double from = -1e300,
                                        double to = 1e300) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What a subscriber's identity is in, by field name: integer fields, and
// the TID structure's first four bytes.
bool names_subscriber(const JournalFormat& f, const JournalEntry& e, int64_t subscriber);

}  // namespace ksrun

#endif
