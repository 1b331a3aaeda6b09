// The C entry points of packets: thin shims that find the current run and
// call into it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/kernel.hpp"
#include "packets/packets.hpp"

using namespace kestrom;

namespace {

// Lets model code make packets, fill and read their fields, send them and take them off input
// streams. Field calls go through field_of or packet_field_of, which resolve a name to a slot and
// turn misuse into a model error. A carried packet has two links: holder says who owns it, and
// carrier, set only when the field inherits size, goes with the size bookkeeping of change_total.
// Size is checked before links are changed, so a refused nesting or extraction leaves the packets
// as they were. When a journal is kept, making, nesting and sending are reported to it.
Field* field_error(const char* call, Packet* pk, const char* name, FieldKind kind);

// The field named, checked for existence and kind. Null after a model error.
inline Field* field_of(const char* call, Packet* pk, const char* name, FieldKind kind) {
  // The common case needs one lookup and builds no message; when a test fails, field_error repeats
  // them one by one to find the text to report. A format's field list and the packet's slots share
  // their index, so idx serves both.
  if (__builtin_expect(pk != nullptr && name != nullptr && pk->format != nullptr, 1)) {
    int idx = pk->format->index_of(name);
    if (idx >= 0 && pk->format->fields[idx].kind == kind) return &pk->fields()[idx];
  }
  return field_error(call, pk, name, kind);
}

// A packet field, as field_of, and whether it adds its carried packet's
// size to pk's.
inline Field* packet_field_of(const char* call, Packet* pk, const char* name, bool* inherits) {
  if (__builtin_expect(pk != nullptr && name != nullptr && pk->format != nullptr, 1)) {
    int idx = pk->format->index_of(name);
    if (idx >= 0 && pk->format->fields[idx].kind == FieldKind::kPacket) {
      *inherits = pk->format->fields[idx].inherit_size;
      return &pk->fields()[idx];
    }
  }
  return field_error(call, pk, name, FieldKind::kPacket);
}

Field* field_error(const char* call, Packet* pk, const char* name, FieldKind kind) {
  Kernel& k = K();
  if (pk == nullptr) {
    k.model_error(std::string(call) + ": null packet");
    return nullptr;
  }
  if (name == nullptr) {
    k.model_error(std::string(call) + ": null field name");
    return nullptr;
  }
  if (pk->format == nullptr) {
    k.model_error(std::string(call) + ": packet " + std::to_string(pk->id) +
                  " is unformatted and has no field \"" + name + "\"");
    return nullptr;
  }
  int idx = pk->format->index_of(name);
  if (idx < 0) {
    k.model_error(std::string(call) + ": packet format \"" + pk->format->name +
                  "\" has no field \"" + name + "\"");
    return nullptr;
  }
  {
    // Indexed by the numeric value of FieldKind, so the strings must stay in the enum's order and
    // a new kind needs a string here. Asking for kind 0 on a field of kind 2 gives "is a packet
    // field, not an integer field".
    static const char* const kinds[] = {"an integer", "a structure", "a packet"};
    k.model_error(std::string(call) + ": field \"" + name + "\" of packet format \"" +
                  pk->format->name + "\" is " +
                  kinds[static_cast<int>(pk->format->fields[idx].kind)] + " field, not " +
                  kinds[static_cast<int>(kind)] + " field");
  }
  return nullptr;
}

// Tells whether inner is outer or holds it at any depth, by walking down the packet fields that
// are set. prim_pk_nfd_set_pkt asks this before nesting: if A already carries B, putting A into B
// would close a ring, and carries(B, A) finds B inside A and returns true. On such a ring this
// recursion might not end.
bool carries(const Packet* outer, const Packet* inner) {
  if (outer == inner) return true;
  if (inner->format == nullptr) return false;
  const Field* fl = const_cast<Packet*>(inner)->fields();
  for (uint32_t i = 0; i < inner->nfields; ++i) {
    if (inner->format->fields[i].kind == FieldKind::kPacket && fl[i].is_set && fl[i].pk &&
        carries(outer, fl[i].pk)) {
      return true;
    }
  }
  return false;
}

// "field "F" of packet N": where a held packet is carried.
std::string held_in(const Packet* pk) {
  Packet* h = pk->holder;
  for (uint32_t i = 0; i < h->nfields; ++i) {
    const Field& f = h->fields()[i];
    if (h->format->fields[i].kind == FieldKind::kPacket && f.is_set && f.pk == pk) {
      return "field \"" + h->format->fields[i].name + "\" of packet " + std::to_string(h->id);
    }
  }
  return "packet " + std::to_string(h->id);
}

[[gnu::cold, gnu::noinline]] void report_held(const char* call, const Packet* pk) {
  K().model_error(std::string(call) + ": packet " + std::to_string(pk->id) + " is carried in " +
                  held_in(pk) + ", which owns it (take it out with prim_pk_nfd_get first)");
}

// A packet has one owner: one that a carrier holds is the carrier's to
// destroy, so destroying, sending or carrying it elsewhere would free it
// twice. True, after a model error, when `pk` is held. Inline, with the
// report out of line: every send and destroy passes here.
inline bool refused_as_held(const char* call, const Packet* pk) {
  if (pk->holder == nullptr) [[likely]]
    return false;
  report_held(call, pk);
  return true;
}

[[gnu::cold]] void total_out_of_range(const char* call, const std::string& change,
                                      const Packet* past) {
  K().model_error(std::string(call) + ": " + change + " would take the total size of packet " +
                  std::to_string(past->id) +
                  " out of the 64-bit range (at most 2^63-1 bits); nothing was changed");
}

}  // namespace

extern "C" {

Packet* prim_pk_create(int64_t size_bits) {
  Kernel& k = K();
  if (size_bits < 0) {
    k.model_error("prim_pk_create: negative packet size " + std::to_string(size_bits));
    return nullptr;
  }
  Packet* pk = k.packets.create(nullptr, size_bits, k.now, k.cur.module);
  if (k.journal) [[unlikely]]
    k.journal_made(pk);
  return pk;
}

Packet* prim_pk_create_fmt(const char* format_name) {
  Kernel& k = K();
  // Inside a process the module's own formats are handed to the lookup as well; outside one there
  // is no module to index, so null goes in.
  const Format* f = k.packets.format(
      format_name,
      k.cur.module >= 0 ? &k.modules[static_cast<size_t>(k.cur.module)].formats : nullptr);
  if (f == nullptr) {
    k.model_error(std::string("prim_pk_create_fmt: unknown packet format \"") +
                  (format_name ? format_name : "(null)") + "\"");
    return nullptr;
  }
  Packet* pk = k.packets.create(f, 0, k.now, k.cur.module);
  if (k.journal) [[unlikely]]
    k.journal_made(pk);
  return pk;
}

Packet* prim_pk_copy(Packet* pk) {
  Kernel& k = K();
  if (pk == nullptr) {
    k.model_error("prim_pk_copy: null packet");
    return nullptr;
  }
  Packet* copy = k.packets.copy(pk, k.now, k.cur.module);
  if (k.journal) [[unlikely]]
    k.journal_copied(copy, pk, nullptr);
  return copy;
}

void prim_pk_destroy(Packet* pk) {
  if (pk == nullptr) {
    K().model_error("prim_pk_destroy: null packet");
    return;
  }
  if (refused_as_held("prim_pk_destroy", pk)) return;
  Kernel& k = K();
  if (k.journal) [[unlikely]]
    k.journal_destroyed(pk);
  k.packets.destroy(pk);
}

Compcode prim_pk_nfd_set_int(Packet* pk, const char* field, int64_t value) {
  Field* f = field_of("prim_pk_nfd_set", pk, field, FieldKind::kInteger);
  if (f == nullptr) return KSC_COMPCODE_FAILURE;
  f->i = value;
  f->is_set = 1;
  return KSC_COMPCODE_SUCCESS;
}

Compcode prim_pk_nfd_set_struct(Packet* pk, const char* field, void* block,
                                KsT_Struct_Copy_Proc copy_proc, KsT_Struct_Free_Proc free_proc,
                                size_t size) {
  Field* f = field_of("prim_pk_nfd_set", pk, field, FieldKind::kStructure);
  if (f == nullptr) return KSC_COMPCODE_FAILURE;
  if (block == nullptr || copy_proc == nullptr || free_proc == nullptr) {
    K().model_error(std::string("prim_pk_nfd_set: structure field \"") + field +
                    "\" needs a block, a copy procedure and a free procedure");
    return KSC_COMPCODE_FAILURE;
  }
  // The field owns its block, so the old one is freed with its own procedure before being
  // replaced. Setting the same block again skips the free, which would otherwise leave the field
  // pointing at released memory.
  if (f->is_set && f->s.free && f->s.block != block) f->s.free(f->s.block);
  f->s = StructValue{block, copy_proc, free_proc, size};
  f->is_set = 1;
  return KSC_COMPCODE_SUCCESS;
}

// Puts carried into the field and hands its ownership to pk. The refusals come before the first
// change, so on failure the caller still owns carried and the old occupant stays in place; on
// success a different old occupant is destroyed.
Compcode prim_pk_nfd_set_pkt(Packet* pk, const char* field, Packet* carried) {
  bool inherits = false;
  Field* f = packet_field_of("prim_pk_nfd_set", pk, field, &inherits);
  if (f == nullptr) return KSC_COMPCODE_FAILURE;
  if (carried == nullptr) {
    K().model_error(std::string("prim_pk_nfd_set: null packet for field \"") + field + "\"");
    return KSC_COMPCODE_FAILURE;
  }
  if (carries(pk, carried)) {
    K().model_error(std::string("prim_pk_nfd_set: a packet cannot carry itself (field \"") + field +
                    "\")");
    return KSC_COMPCODE_FAILURE;
  }
  Packet* old = f->is_set ? f->pk : nullptr;
  // Must come before the held test: the occupant already has pk as its holder and would be
  // refused, though setting it again changes nothing.
  if (carried == old) return KSC_COMPCODE_SUCCESS;
  if (refused_as_held("prim_pk_nfd_set", carried)) return KSC_COMPCODE_FAILURE;
  if (inherits) {
    // Swaps the old share for the new one in a single step: replacing a 200-bit packet by a
    // 500-bit one passes 200 and 500, a net growth of 300 bits. With no occupant the old share is
    // 0.
    if (const Packet* past = change_total(pk, old ? old->total_bits : 0, carried->total_bits))
        [[unlikely]] {
      total_out_of_range("prim_pk_nfd_set",
                         "packet " + std::to_string(carried->id) + " (" +
                             std::to_string(carried->total_bits) + " bits) in field \"" + field +
                             "\" of packet " + std::to_string(pk->id),
                         past);
      return KSC_COMPCODE_FAILURE;
    }
    carried->carrier = pk;
  }
  Kernel& k = K();
  if (old) {
    // Both links are cut before the store destroys the old packet, so it no longer counts as held
    // by pk; its size share, if any, was taken out above.
    old->carrier = nullptr;
    old->holder = nullptr;
    if (k.journal) [[unlikely]]
      k.journal_destroyed(old);
    k.packets.destroy(old);
  }
  f->pk = carried;
  f->is_set = 1;
  carried->holder = pk;
  if (k.journal) [[unlikely]]
    k.journal_nested(JournalKind::kNest, carried, pk);
  return KSC_COMPCODE_SUCCESS;
}

// is_set is not consulted here, so success says only that the field exists and is an integer;
// prim_pk_nfd_is_set tells whether it was set.
Compcode prim_pk_nfd_get_int64(Packet* pk, const char* field, int64_t* value) {
  Field* f = field_of("prim_pk_nfd_get", pk, field, FieldKind::kInteger);
  if (f == nullptr) return KSC_COMPCODE_FAILURE;
  *value = f->i;
  return KSC_COMPCODE_SUCCESS;
}

// A value wider than the 32 bits asked for is not cut to its low bits: the
// model would go on with another number (an IMSI of 99999999999 read as
// 1215752191).
Compcode prim_pk_nfd_get_int32(Packet* pk, const char* field, int32_t* value) {
  int64_t v = 0;
  if (prim_pk_nfd_get_int64(pk, field, &v) != KSC_COMPCODE_SUCCESS) return KSC_COMPCODE_FAILURE;
  if (v < INT32_MIN || v > INT32_MAX) {
    K().model_error(std::string("prim_pk_nfd_get: field \"") + field + "\" of packet format \"" +
                    pk->format->name + "\" holds " + std::to_string(v) +
                    ", which a 32-bit integer cannot hold");
    return KSC_COMPCODE_FAILURE;
  }
  *value = static_cast<int32_t>(v);
  return KSC_COMPCODE_SUCCESS;
}

// Takes the packet out rather than lending it: the field becomes unset, ownership passes to the
// caller, and a second get on the same field fails until it is set again. An unset field gives
// failure with no model error.
Compcode prim_pk_nfd_get_pkt(Packet* pk, const char* field, Packet** carried) {
  *carried = nullptr;
  bool inherits = false;
  Field* f = packet_field_of("prim_pk_nfd_get", pk, field, &inherits);
  if (f == nullptr || !f->is_set) return KSC_COMPCODE_FAILURE;
  if (f->pk != nullptr && inherits) {
    // The share is taken from pk's total while the links are still in place, so a refusal leaves
    // the packet carried and the caller with null.
    if (const Packet* past = change_total(pk, f->pk->total_bits, 0)) [[unlikely]] {
      total_out_of_range("prim_pk_nfd_get",
                         "taking packet " + std::to_string(f->pk->id) + " out of field \"" + field +
                             "\" of packet " + std::to_string(pk->id),
                         past);
      return KSC_COMPCODE_FAILURE;
    }
    f->pk->carrier = nullptr;
  }
  if (f->pk != nullptr) f->pk->holder = nullptr;
  *carried = f->pk;
  f->pk = nullptr;
  f->is_set = 0;
  if (*carried != nullptr) {
    Kernel& k = K();
    if (k.journal) [[unlikely]]
      k.journal_nested(JournalKind::kExtract, *carried, pk);
  }
  return KSC_COMPCODE_SUCCESS;
}

// Lends the block: the field stays set and still owns it, so the caller must not free it, and the
// pointer goes stale when another block replaces it.
Compcode prim_pk_nfd_access(Packet* pk, const char* field, void** block) {
  *block = nullptr;
  Field* f = field_of("prim_pk_nfd_access", pk, field, FieldKind::kStructure);
  if (f == nullptr || !f->is_set) return KSC_COMPCODE_FAILURE;
  *block = f->s.block;
  return KSC_COMPCODE_SUCCESS;
}

// A pure query: null arguments, an unformatted packet and an unknown name answer false without a
// model error.
Boolean prim_pk_nfd_is_set(Packet* pk, const char* field) {
  if (pk == nullptr || field == nullptr || pk->format == nullptr) return KSC_FALSE;
  int idx = pk->format->index_of(field);
  return idx >= 0 && pk->fields()[idx].is_set ? KSC_TRUE : KSC_FALSE;
}

int64_t prim_pk_total_size_get(Packet* pk) {
  if (pk == nullptr) {
    K().model_error("prim_pk_total_size_get: null packet");
    return 0;
  }
  return total_size(pk);
}

Compcode prim_pk_total_size_set(Packet* pk, int64_t size_bits) {
  if (pk == nullptr || size_bits < 0) {
    K().model_error(pk ? "prim_pk_total_size_set: negative size " + std::to_string(size_bits)
                       : std::string("prim_pk_total_size_set: null packet"));
    return KSC_COMPCODE_FAILURE;
  }
  // The whole total is replaced, carried shares included: a packet at 800 bits set to 1000 passes
  // 800 and 1000.
  if (const Packet* past = change_total(pk, pk->total_bits, size_bits)) [[unlikely]] {
    total_out_of_range("prim_pk_total_size_set",
                       std::to_string(size_bits) + " bits for packet " + std::to_string(pk->id),
                       past);
    return KSC_COMPCODE_FAILURE;
  }
  return KSC_COMPCODE_SUCCESS;
}

double prim_pk_creation_time_get(Packet* pk) {
  if (pk == nullptr) {
    K().model_error("prim_pk_creation_time_get: null packet");
    return 0;
  }
  return pk->created;
}

const char* prim_pk_format_get(Packet* pk) {
  return pk && pk->format ? pk->format->name.c_str() : "";
}

}  // extern "C"

namespace {

// The trace line of a packet leaving module `m` on `outstrm`: into a
// link's queue, or on a direct stream.
void trace_send(Kernel& k, const Module& m, int outstrm, const Packet* pk) {
  const OutPort& op = m.out[static_cast<size_t>(outstrm)];
  std::string text;
  // The radio is tested first, then the link, and a port with neither is a direct stream. A busy
  // link with 2 packets in its queue gives "2 waiting ahead".
  if (op.radio != nullptr) {
    const RadioTransmitter& t = *op.radio;
    text = "enqueued on radio " + t.label + " from output stream " + std::to_string(outstrm) +
           ": " + (t.busy ? std::to_string(t.queue.size()) + " waiting ahead" : "transmitter idle");
  } else if (op.link != nullptr) {
    const Link& l = *op.link;
    text = "enqueued on link " + l.label + " from output stream " + std::to_string(outstrm) + ": " +
           (l.busy ? std::to_string(l.queue.size()) + " waiting ahead" : "transmitter idle");
  } else {
    text = "sent on output stream " + std::to_string(outstrm) + " to input stream " +
           std::to_string(op.dst_port) + " of " + k.module_at(op.dst_module).name +
           " (direct stream)";
  }
  k.trace_as(m.name, pk->id, text);
}

}  // namespace

extern "C" {

// Takes over the packet: once past the null and held checks it is either sent or destroyed, so the
// caller must not use it afterwards, even when a model error was raised. A held packet is left
// with its carrier.
void prim_pk_send(Packet* pk, int outstrm) {
  Kernel& k = K();
  Module* m = k.current_module();
  if (pk == nullptr) {
    k.model_error("prim_pk_send: null packet");
    return;
  }
  if (refused_as_held("prim_pk_send", pk)) return;
  if (m == nullptr) {
    k.model_error("prim_pk_send: called outside a process");
    k.packets.destroy(pk);
    return;
  }
  // The bounds are tested before the port is read, since a stream that was never connected may lie
  // beyond the vector or be an empty slot in it.
  if (outstrm < 0 || outstrm >= static_cast<int>(m->out.size()) || !m->out[outstrm].connected()) {
    k.model_error("prim_pk_send: output stream " + std::to_string(outstrm) + " of module \"" +
                      m->name + "\" is not connected",
                  Fault::kUnconnectedOutput, outstrm);
    k.packets.destroy(pk);
    return;
  }
  const OutPort& op = m->out[outstrm];
  // Traced before the send, so the queue length counts only what is ahead of this packet, and the
  // packet can still be read.
  if (k.settings.trace_packets) [[unlikely]]
    trace_send(k, *m, outstrm, pk);
  if (k.journal) [[unlikely]]
    k.journal_sent(static_cast<int>(m - k.modules.data()), outstrm, pk);
  k.send(op, pk);
}

Packet* prim_pk_get(int instrm) {
  Kernel& k = K();
  Module* m = k.current_module();
  if (m == nullptr) {
    k.model_error("prim_pk_get: called outside a process");
    return nullptr;
  }
  if (instrm < 0 || instrm >= static_cast<int>(m->in.size()) || m->in[instrm].empty()) {
    k.model_error("prim_pk_get: no packet waiting on input stream " + std::to_string(instrm) +
                  " of module \"" + m->name + "\"");
    return nullptr;
  }
  // The packet leaves the queue and becomes the caller's to destroy, send or carry; if it is
  // simply dropped, the leak report lists it.
  Packet* pk = m->in[instrm].front();
  m->in[instrm].pop_front();
  return pk;
}

}  // extern "C"

// ---------------------------------------------------- transmission data

namespace {

// Returns false in both cases, so td_args_ok can pass its result straight on. With both arguments
// bad, only the null packet is reported.
[[gnu::cold]] bool td_args_fault(const char* call, Packet* pk, int index) {
  if (pk == nullptr) {
    K().model_error(std::string(call) + ": null packet");
  } else {
    K().model_error(std::string(call) + ": transmission-data index " + std::to_string(index) +
                    " lies outside 0.." + std::to_string(KSC_TD_MAX_INDEX));
  }
  return false;
}

// The upper bound is inclusive, so KSC_TD_MAX_INDEX itself is a legal slot. When the check fails,
// the setters do nothing and the getters return 0.
inline bool td_args_ok(const char* call, Packet* pk, int index) {
  if (__builtin_expect(pk != nullptr && index >= 0 && index <= KSC_TD_MAX_INDEX, 1)) return true;
  return td_args_fault(call, pk, index);
}

}  // namespace

extern "C" {

int64_t prim_td_get_int(Packet* pk, int index) {
  return td_args_ok("prim_td_get_int", pk, index) ? PacketStore::td_int(pk, index) : 0;
}

double prim_td_get_dbl(Packet* pk, int index) {
  return td_args_ok("prim_td_get_dbl", pk, index) ? PacketStore::td_dbl(pk, index) : 0;
}

void prim_td_set_int(Packet* pk, int index, int64_t value) {
  if (td_args_ok("prim_td_set_int", pk, index)) PacketStore::td_set_int(pk, index, value);
}

void prim_td_set_dbl(Packet* pk, int index, double value) {
  if (td_args_ok("prim_td_set_dbl", pk, index)) PacketStore::td_set_dbl(pk, index, value);
}

Boolean prim_td_is_set(Packet* pk, int index) {
  if (!td_args_ok("prim_td_is_set", pk, index)) return KSC_FALSE;
  return PacketStore::td_is_set(pk, index) ? KSC_TRUE : KSC_FALSE;
}

}  // extern "C"
