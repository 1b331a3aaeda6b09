/*
 * Records what happens to packets, entry by entry, and hands the entries to a sink in batches.
 * begin() must run first, since it resolves the filter's names into the on/off tables that later
 * checks index. After that record() works out which earlier event led to the step, asks wanted()
 * whether the filter lets it through, and has append() write it to the batch, which flush()
 * delivers. Cause tracking rests on one chain per packet id plus the cause of the latest arrival,
 * and it runs for filtered-out steps too.
 */
#include "journal/journal.hpp"

#include <algorithm>

#include "kestrom/basics.hpp"

namespace kestrom {

const char* journal_kind_name(JournalKind k) {
  static const char* const names[kJournalKinds + 1] = {
      "?",     "create",  "copy", "send",    "arrive", "enqueue", "txStart",
      "txEnd", "deliver", "drop", "destroy", "nest",   "extract"};
  // Kinds count from 1, with slot 0 held by "?". Going through unsigned makes a negative value
  // large, so one comparison catches both ends.
  auto i = static_cast<unsigned>(k);
  return i <= static_cast<unsigned>(kJournalKinds) ? names[i] : "?";
}

namespace {

[[noreturn]] void unknown(const char* what, const std::string& name,
                          const std::vector<std::string>& known) {
  // Collects the close names, quoted and comma-separated. With "rx" and "tx" close, the message
  // ends in: ; did you mean "rx", "tx"? With none close it stops after the unknown name.
  std::string near;
  for (const std::string& n : known) {
    if (close_name(name, n)) near += (near.empty() ? "" : ", ") + ("\"" + n + "\"");
  }
  throw ConfigError(std::string("journal: no ") + what + " \"" + name + "\"" +
                    (near.empty() ? "" : "; did you mean " + near + "?"));
}

}  // namespace

void Journal::begin(Setup setup) {
  setup_ = std::move(setup);
  every_module_ = filter_.modules.empty();
  // An empty filter list means no restriction, so the table starts all on. Otherwise it starts all
  // off and the loop turns on the listed modules.
  module_on_.assign(setup_.modules.size(), every_module_ ? 1 : 0);
  for (const std::string& name : filter_.modules) {
    auto at = std::find(setup_.modules.begin(), setup_.modules.end(), name);
    if (at == setup_.modules.end()) unknown("module", name, setup_.modules);
    module_on_[static_cast<size_t>(at - setup_.modules.begin())] = 1;
  }
  std::vector<std::string> format_names;
  for (size_t i = 0; i < setup_.formats.size(); ++i) {
    format_index_[setup_.formats[i]] = static_cast<int32_t>(i);
    format_names.push_back(setup_.formats[i]->name);
  }
  every_format_ = filter_.formats.empty();
  format_on_.assign(setup_.formats.size(), every_format_ ? 1 : 0);
  for (const std::string& name : filter_.formats) {
    auto at = std::find(format_names.begin(), format_names.end(), name);
    if (at == format_names.end()) unknown("packet format", name, format_names);
    format_on_[static_cast<size_t>(at - format_names.begin())] = 1;
  }
  out_.records.reserve(batch_);
}

Journal::Chain& Journal::chain(uint64_t id) {
  if (id != last_id_ || last_chain_ == nullptr) {
    last_chain_ = &chains_[id];  // the map's nodes stay where they are until erased
    last_id_ = id;
  }
  return *last_chain_;
}

// The cause is the event of the packet's previous entry. With last 5, a step in event 9 gets cause
// 5 and sets last to 9; a second step in event 9 finds last equal and returns 5 again, not 9. A
// packet with no entry yet takes the arrival's cause if its event is the arrival's, else 0.
uint64_t Journal::step_cause(uint64_t id, uint64_t event) {
  Chain& c = chain(id);
  if (c.last != event) {
    c.cause = c.last != 0 ? c.last : (arrival_event_ == event ? arrival_cause_ : 0);
    c.last = event;
  }
  return c.cause;
}

void Journal::forget(const Packet* pk) {
  chains_.erase(pk->id);
  // The cached pointer would dangle once its node is erased, so chain() must look up afresh.
  if (pk->id == last_id_) last_chain_ = nullptr;
  if (pk->format == nullptr) return;
  const Field* fl = const_cast<Packet*>(pk)->fields();
  // Carried packets go with their carrier, to any depth. The fields are read here, so the packet
  // must still be intact when its destroy step is recorded.
  for (uint32_t i : pk->format->owning) {
    if (fl[i].is_set && pk->format->fields[i].kind == FieldKind::kPacket && fl[i].pk != nullptr) {
      forget(fl[i].pk);
    }
  }
}

bool Journal::wanted(int32_t module, int32_t place, const Packet* pk, double now) {
  // Both ends of the time window are included.
  if (now < filter_.from || now > filter_.to) return false;
  if (!every_format_) {
    if (pk->format == nullptr) return false;
    int32_t f = format_number(pk->format);
    if (f < 0 || !format_on_[static_cast<size_t>(f)]) return false;
  }
  if (every_module_) return true;
  if (module >= 0) return module_on_[static_cast<size_t>(module)] != 0;
  // A link's or radio's step goes with the modules at its ends.
  if (place < 0) return false;
  const JournalPlace& p = setup_.places[static_cast<size_t>(place)];
  return (p.from >= 0 && module_on_[static_cast<size_t>(p.from)]) ||
         (p.to >= 0 && module_on_[static_cast<size_t>(p.to)]);
}

void Journal::record(JournalKind kind, uint64_t event, double now, int32_t module, int32_t place,
                     Packet* pk, const Packet* parent) {
  uint64_t cause = 0;
  switch (kind) {
    case JournalKind::kCreate:
      cause = arrival_event_ == event ? arrival_cause_ : 0;
      chain(pk->id) = Chain{event, cause};
      break;
    case JournalKind::kCopy:
      cause = step_cause(parent->id, event);
      chain(pk->id) = Chain{event, cause};
      break;
    case JournalKind::kExtract:
      // Its way since it was nested is its carrier's.
      cause = step_cause(parent->id, event);
      chain(pk->id) = Chain{event, cause};
      break;
    case JournalKind::kArrive:
      // The cause is taken before the arrival fields change. In the other order, a packet with no
      // entry yet would match its own event and pick up the previous arrival's cause.
      cause = step_cause(pk->id, event);
      arrival_event_ = event;
      arrival_cause_ = cause;
      break;
    default:
      cause = step_cause(pk->id, event);
      break;
  }
  // The chain is already updated at this point, so a cause can name an event whose own entry the
  // filter left out.
  if (wanted(module, place, pk, now)) append(kind, event, cause, now, module, place, pk, parent);
  if (kind == JournalKind::kDestroy) forget(pk);
}

void Journal::append(JournalKind kind, uint64_t event, uint64_t cause, double now, int32_t module,
                     int32_t place, Packet* pk, const Packet* parent) {
  JournalRecord r;
  r.event = event;
  r.cause = cause;
  r.time = now;
  r.packet = pk->id;
  r.parent = parent != nullptr ? parent->id : 0;
  r.bits = pk->total_bits;
  r.module = module;
  r.place = place;
  r.kind = kind;
  // Each case below pushes exactly one value, unset fields included, so a field's value is found
  // by its position counted from values_at.
  r.values_at = static_cast<uint32_t>(out_.values.size());
  if (const Format* f = pk->format) {
    r.format = format_number(f);
    const Field* fl = pk->fields();
    for (size_t i = 0; i < f->fields.size(); ++i) {
      const Field& v = fl[i];
      switch (f->fields[i].kind) {
        case FieldKind::kInteger:
          out_.values.push_back(v.i);
          break;
        case FieldKind::kPacket:
          out_.values.push_back(v.is_set && v.pk != nullptr ? static_cast<int64_t>(v.pk->id) : 0);
          break;
        case FieldKind::kStructure:
          if (!v.is_set || v.s.block == nullptr) {
            out_.values.push_back(-1);
            break;
          }
          // The value is the block's index, and block_at gains the block's end. Given a leading 0
          // there, blocks of 8 and 4 bytes make it 0, 8, 12, and the second block, index 1, spans
          // bytes 8 to 12.
          out_.values.push_back(static_cast<int64_t>(out_.block_at.size() - 1));
          out_.bytes.append(static_cast<const char*>(v.s.block), v.s.size);
          out_.block_at.push_back(static_cast<uint32_t>(out_.bytes.size()));
          break;
      }
    }
  }
  out_.records.push_back(r);
  ++recorded_;
  if (out_.records.size() >= batch_) flush();
}

void Journal::flush() {
  // The last, partly filled batch reaches the sink only through a call from outside. The batch is
  // cleared once entries() returns, so a sink must have copied what it keeps.
  if (out_.records.empty() || sink_ == nullptr) return;
  sink_->entries(out_);
  out_.clear();
}

}  // namespace kestrom
