// What a run left behind: packets held by nothing, and the pool objects
// and memory blocks it allocated and never freed. Packets still on their
// way are in transit, not leaked.
#include <algorithm>
#include <sstream>
#include <unordered_set>

#include "core/kernel.hpp"

namespace kestrom {

// Visits only packets held directly; those carried in another packet's fields are left to the
// callback, as mark does in leak_report().
void Kernel::for_each_waiting_packet(const std::function<void(Packet*)>& f) {
  events.for_each_live([&](Event& ev) {
    if (ev.pk) f(ev.pk);
  });
  for (Module& m : modules) {
    for (auto& q : m.in) {
      for (Packet* p : q) f(p);
    }
  }
  topology.for_each_queued_packet(f);
  radio.for_each_queued_packet(f);
}

// Packets with a known holder go first, and each holder drops its pointer, so no event or input
// stream is left pointing at a destroyed packet. Calling destroy_all() first would make these
// loops destroy the same packets again.
void Kernel::destroy_all_packets() {
  events.for_each_live([this](Event& ev) {
    if (ev.pk) packets.destroy(ev.pk);
    ev.pk = nullptr;
  });
  for (Module& m : modules) {
    for (auto& q : m.in) {
      for (Packet* pk : q) packets.destroy(pk);
      q.clear();
    }
  }
  // The rest: in a link's queue, or leaked.
  packets.destroy_all();
}

LeakReport Kernel::leak_report() {
  LeakReport lr;
  // Packets still on their way and what they carry are in transit, and so
  // are the blocks of their structure fields.
  std::unordered_set<const KsPacket*> in_transit;
  std::unordered_set<const void*> blocks_in_transit;
  // A std::function so that it can call itself for nested packets. The failed insert stops a
  // packet reached twice from being walked again. A queued packet that carries another puts both
  // in the set, so packets_in_transit is 2.
  std::function<void(Packet*)> mark = [&](Packet* p) {
    if (p == nullptr || !in_transit.insert(p).second || p->format == nullptr) return;
    for (uint32_t i = 0; i < p->nfields; ++i) {
      const Field& f = p->fields()[i];
      // An unset field holds no packet or block to follow.
      if (!f.is_set) continue;
      FieldKind kind = p->format->fields[i].kind;
      if (kind == FieldKind::kPacket) mark(f.pk);
      if (kind == FieldKind::kStructure) blocks_in_transit.insert(f.s.block);
    }
  };
  // Must come before the live list and the census, which both rely on the finished sets; otherwise
  // waiting packets would be reported as leaks.
  for_each_waiting_packet(mark);
  lr.packets_in_transit = in_transit.size();
  for (const KsPacket* p = packets.live(); p; p = p->live_next) {
    if (in_transit.count(p)) continue;
    // A creator below 0 is no module index, so it is named as the kernel.
    lr.packets.push_back({p->id, p->format ? p->format->name : std::string("(unformatted)"),
                          p->created, p->creator >= 0 ? modules[p->creator].name : "kernel"});
  }
  // By id, so that the text, which shows only the first 20, lists the lowest ids.
  std::sort(lr.packets.begin(), lr.packets.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  // The census is given the marked blocks so that it can count what waiting packets hold apart
  // from what was never freed.
  mem::Census c = memory.census(blocks_in_transit);
  for (const auto& [name, n] : c.live_by_pool) lr.pool_objects.emplace_back(name, n);
  for (const auto& [name, n] : c.kept_by_pool) lr.kept_objects.emplace_back(name, n);
  for (const auto& [name, n] : c.owned_by_pool) lr.objects_in_transit.emplace_back(name, n);
  lr.memory_blocks = c.blocks;
  lr.memory_bytes = c.bytes;
  lr.memory_blocks_in_transit = c.owned_blocks;
  lr.memory_bytes_in_transit = c.owned_bytes;
  return lr;
}

std::string LeakReport::text() const {
  std::ostringstream os;
  // Tested before empty(), since a report that was not made has no entries and could pass for a
  // run that left nothing.
  if (not_made) return "leak report: not made, the run ran out of memory\n";
  if (empty()) {
    os << "leak report: nothing left unfreed\n";
  } else {
    os << "leak report:\n";
  }
  if (!packets.empty()) {
    os << "  " << packets.size() << " packet(s) never destroyed:\n";
    size_t shown = 0;
    for (const auto& p : packets) {
      // The 21st packet prints the remainder and stops: 25 leaks give 20 lines and "5 more", while
      // exactly 20 give no such line.
      if (++shown > 20) {
        os << "    ... and " << packets.size() - 20 << " more\n";
        break;
      }
      os << "    packet " << p.id << " (" << p.format << "), created at " << format_time(p.created)
         << " by " << p.creator << "\n";
    }
  }
  for (const auto& [name, n] : pool_objects) {
    os << "  " << n << " object(s) of \"" << name << "\" never freed\n";
  }
  if (memory_blocks > 0) {
    os << "  " << memory_blocks << " memory block(s), " << memory_bytes << " bytes, never freed\n";
  }
  if (packets_in_transit > 0) {
    os << "  (" << packets_in_transit
       << " packet(s) still in transit or queued at the end, not counted as leaks)\n";
  }
  if (memory_blocks_in_transit > 0) {
    os << "  (" << memory_blocks_in_transit << " memory block(s), " << memory_bytes_in_transit
       << " bytes, held by those packets, not counted as leaks)\n";
  }
  for (const auto& [name, n] : objects_in_transit) {
    os << "  (" << n << " object(s) of \"" << name
       << "\" held by those packets, not counted as leaks)\n";
  }
  for (const auto& [name, n] : kept_objects) {
    os << "  (" << n << " object(s) of \"" << name << "\" kept for the process by their pool)\n";
  }
  return os.str();
}

}  // namespace kestrom
