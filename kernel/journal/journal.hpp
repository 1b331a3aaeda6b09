// The packet journal's recording (kestrom/journal.hpp): what the kernel's
// packet paths call when a sink is set. Off, the kernel holds no Journal,
// and each of those places costs one predictable branch on a null pointer.
// The calls take what they need as arguments: this subsystem never sees
// the Kernel.
#ifndef KESTROM_JOURNAL_HPP
#define KESTROM_JOURNAL_HPP

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrom/journal.hpp"
#include "packets/packets.hpp"

namespace kestrom {

class Journal {
 public:
  // Entries reach `sink` `batch` at a time, and at flush().
  Journal(JournalSink* sink, JournalFilter filter, size_t batch)
      : sink_(sink), filter_(std::move(filter)), batch_(batch) {}

  // The run's places, numbered as the kernel found them, and the module
  // and format filter resolved against the run's modules and formats: an
  // unknown name is a ConfigError.
  struct Setup {
    std::vector<std::string> modules;
    std::vector<JournalPlace> places;
    std::vector<const Format*> formats;  // index = the journal's format number
    // Where a module's streams' places start, by module index.
    std::vector<int32_t> out_base, in_base;
    std::unordered_map<const void*, int32_t> channel_place;  // a link's, radio's place
  };
  int32_t out_place(int module, int stream) const {
    return setup_.out_base[static_cast<size_t>(module)] + stream;
  }
  int32_t in_place(int module, int stream) const {
    return setup_.in_base[static_cast<size_t>(module)] + stream;
  }
  int32_t channel_place(const void* where) const {
    auto p = setup_.channel_place.find(where);
    return p != setup_.channel_place.end() ? p->second : -1;
  }
  void begin(Setup setup);
  const std::vector<JournalPlace>& places() const { return setup_.places; }
  const std::vector<const Format*>& formats() const { return setup_.formats; }

  // One step of `pk` in event `event` at time `now`. `parent` as the entry
  // says (JournalRecord); `module` -1 for a link's or radio's step.
  void record(JournalKind kind, uint64_t event, double now, int32_t module, int32_t place,
              Packet* pk, const Packet* parent = nullptr);
  // Hands the entries so far to the sink.
  void flush();
  uint64_t recorded() const { return recorded_; }

 private:
  // Per packet alive: the last event it had an entry in, and that entry's
  // cause, so that its next entry names the event before.
  struct Chain {
    uint64_t last = 0;
    uint64_t cause = 0;
  };
  uint64_t step_cause(uint64_t id, uint64_t event);
  Chain& chain(uint64_t id);
  // A packet's steps come in runs: the last packet's chain and the last
  // format's number, kept to skip their maps' look-ups.
  uint64_t last_id_ = 0;
  Chain* last_chain_ = nullptr;
  const Format* last_format_ = nullptr;
  int32_t last_format_index_ = -1;
  int32_t format_number(const Format* f) {
    if (f != last_format_) {
      auto at = format_index_.find(f);
      last_format_ = f;
      last_format_index_ = at != format_index_.end() ? at->second : -1;
    }
    return last_format_index_;
  }
  void forget(const Packet* pk);  // the packet and what it carries are gone
  bool wanted(int32_t module, int32_t place, const Packet* pk, double now);
  void append(JournalKind kind, uint64_t event, uint64_t cause, double now, int32_t module,
              int32_t place, Packet* pk, const Packet* parent);

  JournalSink* sink_;
  JournalFilter filter_;
  size_t batch_;
  Setup setup_;
  std::vector<uint8_t> module_on_;  // by module index: the filter lists it
  bool every_module_ = true;
  std::unordered_map<const Format*, int32_t> format_index_;
  std::vector<uint8_t> format_on_;  // by format number
  bool every_format_ = true;
  std::unordered_map<uint64_t, Chain> chains_;
  // The cause of the event being run, as its arrival gave it: packets made
  // in it name that cause.
  uint64_t arrival_event_ = 0, arrival_cause_ = 0;
  JournalBatch out_;
  uint64_t recorded_ = 0;
};

}  // namespace kestrom

#endif  // KESTROM_JOURNAL_HPP
