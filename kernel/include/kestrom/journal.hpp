// The packet journal as the kernel hands it out: one entry per step of a
// packet's life (made, copied, sent, queued, transmitted, delivered or
// dropped, arrived, nested, taken out, destroyed), with the event that took
// the step and the event that caused it, and the packet's field values at
// that moment. Off unless a sink is set (Simulation::set_journal).
#ifndef KESTROM_API_JOURNAL_HPP
#define KESTROM_API_JOURNAL_HPP

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kestrom/basics.hpp"

namespace kestrom {

// What happened to the packet. The numbers are stored in result files:
// never renumber, only add.
enum class JournalKind : uint8_t {
  kCreate = 1,    // made by a module (or the kernel: module -1)
  kCopy = 2,      // made as a copy of `parent`
  kSend = 3,      // sent by `module` on output stream `place`
  kArrive = 4,    // queued on input stream `place` of `module`, which is invoked
  kEnqueue = 5,   // taken by link or radio transmitter `place`
  kTxStart = 6,   // its transmission on `place` starts
  kTxEnd = 7,     // its transmission on `place` ends
  kDeliver = 8,   // accepted by the far end of `place` (a radio copy included)
  kDrop = 9,      // refused by `place`'s error or reception stages
  kDestroy = 10,  // destroyed
  kNest = 11,     // put into a packet field of `parent`
  kExtract = 12,  // taken out of a packet field of `parent`
};
constexpr int kJournalKinds = 12;
// "create", "send", ...; "?" for a number that is no kind.
KESTROM_CXX_API const char* journal_kind_name(JournalKind k);

// Where an entry happened, besides its module: an output stream, an input
// stream, a link direction or a radio transmitter or receiver. Places are
// numbered by the kernel for the run; `JournalPlace` names them.
struct JournalPlace {
  enum Type : uint8_t { kOutput = 0, kInput = 1, kLink = 2, kRadio = 3 };
  Type type = kOutput;
  int32_t from = -1;   // the module that sends into it (an output stream's own)
  int32_t to = -1;     // the module it leads to (an input stream's own); -1: none known
  int32_t index = -1;  // a stream's number; -1 for links and radios
  std::string name;    // "sgsn out 4", "ggsn in 0", the link's or radio's label
};

// One entry as the kernel records it. Its field values (one per field of
// its format, none for an unformatted packet) are in the batch's `values`
// from `values_at`: an integer field's value; a packet field's carried
// packet id (0: none); a structure field's block as an index into the
// batch's `blocks` (-1: unset).
struct JournalRecord {
  uint64_t event = 0;  // the event during which it happened
  uint64_t cause = 0;  // the event that put the packet on its way to it; 0: none
  double time = 0;
  uint64_t packet = 0;
  uint64_t parent = 0;  // copy: the original; nest, extract: the carrier; else 0
  int64_t bits = 0;     // the packet's total size at that moment
  int32_t module = -1;  // module index; -1: the kernel (a link's or radio's step)
  int32_t place = -1;   // index into the run's places; -1: none
  int32_t format = -1;  // index into the run's formats; -1: unformatted
  JournalKind kind = JournalKind::kCreate;
  uint32_t values_at = 0;
};

struct JournalBatch {
  std::vector<JournalRecord> records;  // in the order they happened
  std::vector<int64_t> values;
  // Structure blocks, their bytes back to back: block i is
  // bytes[block_at[i], block_at[i + 1]).
  std::string bytes;
  std::vector<uint32_t> block_at{0};
  void clear() {
    records.clear();
    values.clear();
    bytes.clear();
    block_at.assign(1, 0);
  }
};

// What the kernel journals: every entry, or those of the listed modules
// (by module index; a link's or radio's steps go with the module that sent
// the packet onto it), of packets of the listed formats (by name), in the
// time window [from, to].
struct JournalFilter {
  std::vector<std::string> modules;  // empty: every module
  std::vector<std::string> formats;  // empty: every format, and unformatted packets
  double from = 0;
  double to = std::numeric_limits<double>::infinity();
};

// Receives the journal in batches, on the simulation's thread; the batch
// is the sink's to swap or copy before it returns, and is handed back
// cleared.
class KESTROM_CXX_API JournalSink {
 public:
  virtual ~JournalSink() = default;
  virtual void entries(JournalBatch& batch) = 0;
};

}  // namespace kestrom

#endif  // KESTROM_API_JOURNAL_HPP
