// The kernel's side of the packet journal: the run's places and formats
// numbered once as it begins, and each step of a packet handed to the
// Journal with the event, time and place it happened at.
#include "core/kernel.hpp"

namespace kestrom {

// Gives each output, link, radio and input a number, its index in s.places. Outputs are pushed
// right after their module's base is taken, so output o of module i is out_base[i] + o. That is
// why channels wait for a second loop: a link pushed between two outputs would break the sum. If
// the first module has two outputs, one over a link, they are 0 and 1, the link is 2 and the next
// module's base is 3.
void Kernel::journal_begin() {
  Journal::Setup s;
  for (const Module& m : modules) s.modules.push_back(m.name);
  for (size_t i = 0; i < modules.size(); ++i) {
    const Module& m = modules[i];
    s.out_base.push_back(static_cast<int32_t>(s.places.size()));
    for (size_t o = 0; o < m.out.size(); ++o) {
      const OutPort& op = m.out[o];
      JournalPlace p{JournalPlace::kOutput, static_cast<int32_t>(i), op.dst_module,
                     static_cast<int32_t>(o), m.name + " out " + std::to_string(o)};
      s.places.push_back(p);
    }
    // A link direction or radio transmitter takes the sender as its start.
    for (const OutPort& op : m.out) {
      // Several outputs may share one link direction or transmitter; the first one met numbers it
      // and stands as its start.
      if (op.link != nullptr && !s.channel_place.count(op.link)) {
        s.channel_place[op.link] = static_cast<int32_t>(s.places.size());
        s.places.push_back(JournalPlace{JournalPlace::kLink, static_cast<int32_t>(i),
                                        op.link->dst_module, -1, "link " + op.link->label});
      }
      if (op.radio != nullptr && !s.channel_place.count(op.radio)) {
        s.channel_place[op.radio] = static_cast<int32_t>(s.places.size());
        s.places.push_back(JournalPlace{JournalPlace::kRadio, static_cast<int32_t>(i), -1, -1,
                                        "radio " + op.radio->label});
      }
    }
  }
  // Inputs need a pass of their own, again in one unbroken row per module, so that input n of
  // module i is in_base[i] + n.
  for (size_t i = 0; i < modules.size(); ++i) {
    s.in_base.push_back(static_cast<int32_t>(s.places.size()));
    for (size_t n = 0; n < modules[i].in.size(); ++n) {
      s.places.push_back(JournalPlace{JournalPlace::kInput, -1, static_cast<int32_t>(i),
                                      static_cast<int32_t>(n),
                                      modules[i].name + " in " + std::to_string(n)});
    }
  }
  // Links no stream leads onto, and radio receivers, last.
  for (auto& l : topology.links()) {
    for (int d = 0; d < l->ndirs; ++d) {
      Link* dir = &l->dirs[d];
      // Already numbered from a sending module; a second entry would replace its number and lose
      // the start.
      if (s.channel_place.count(dir)) continue;
      s.channel_place[dir] = static_cast<int32_t>(s.places.size());
      s.places.push_back(
          JournalPlace{JournalPlace::kLink, -1, dir->dst_module, -1, "link " + dir->label});
    }
  }
  for (auto& c : radio.channels()) {
    // Receivers need no such check, as the pass over outputs enters only links and transmitters.
    for (auto& r : c->receivers) {
      s.channel_place[r.get()] = static_cast<int32_t>(s.places.size());
      s.places.push_back(
          JournalPlace{JournalPlace::kRadio, -1, r->module, -1, "radio " + r->label});
    }
    for (auto& t : c->transmitters) {
      if (s.channel_place.count(t.get())) continue;
      s.channel_place[t.get()] = static_cast<int32_t>(s.places.size());
      s.places.push_back(JournalPlace{JournalPlace::kRadio, -1, -1, -1, "radio " + t->label});
    }
  }
  // Bare pointers: the packet store keeps the formats, and they are listed in its own order.
  for (const auto& [name, f] : packets.formats()) s.formats.push_back(f.get());
  journal->begin(std::move(s));
}

void Kernel::journal_made(Packet* pk) {
  // Like the other steps, this uses journal unchecked, so the caller tests it first, as arrive()
  // does.
  if (pk != nullptr) journal->record(JournalKind::kCreate, event_count, now, cur.module, -1, pk);
}

void Kernel::journal_copied(Packet* copy, const Packet* original, const void* radio) {
  if (copy == nullptr) return;
  // A copy made by a radio is placed at that radio and names no module; any other copy belongs to
  // the module being invoked.
  int32_t place = radio != nullptr ? journal->channel_place(radio) : -1;
  journal->record(JournalKind::kCopy, event_count, now, radio != nullptr ? -1 : cur.module, place,
                  copy, original);
}

void Kernel::journal_sent(int module, int outstrm, Packet* pk) {
  journal->record(JournalKind::kSend, event_count, now, module, journal->out_place(module, outstrm),
                  pk);
}

// arrive() calls this before it queues the packet and invokes the receiver, so the module is
// passed in and not read from cur.
void Kernel::journal_arrived(int module, int port, Packet* pk) {
  journal->record(JournalKind::kArrive, event_count, now, module, journal->in_place(module, port),
                  pk);
}

// The place is looked up by address, so `where` must be the very object that journal_begin()
// entered.
void Kernel::journal_channel(JournalKind kind, const void* where, Packet* pk) {
  journal->record(kind, event_count, now, -1, journal->channel_place(where), pk);
}

void Kernel::journal_destroyed(Packet* pk) {
  journal->record(JournalKind::kDestroy, event_count, now, cur.module, -1, pk);
}

void Kernel::journal_nested(JournalKind kind, Packet* carried, const Packet* carrier) {
  journal->record(kind, event_count, now, cur.module, -1, carried, carrier);
}

}  // namespace kestrom
