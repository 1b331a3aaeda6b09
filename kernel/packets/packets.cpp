// Packets: the packet store and its C entry points, and the transmission
// data a packet carries through a link's stages.
//
// Total size of a packet, in bits:
//   declared sizes of all fields of its format (set or not)
// + the total size of each carried packet whose field inherits its size
// + the bulk size.
// An unformatted packet is bulk only. prim_pk_total_size_set sets the bulk
// so that the total equals the value asked for at that moment; carrying a
// packet later adds to it again. The total is kept in the packet and
// changed where one of its terms changes (the bulk, or a carried packet
// set, taken or resized), up the chain of its carriers; a change that would
// take one of those totals out of the 64-bit range is refused.
#include "packets/packets.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/budget.hpp"

namespace kestrom {

PacketStore::~PacketStore() {
  destroy_all();
}

void PacketStore::free_packet(KsPacket* pk) {
  if (pk->td != nullptr) mem::refund(sizeof(TdStore));
  mem::refund(sizeof(KsPacket) + pk->nfields * sizeof(Field));
  delete pk->td;
  std::free(pk);
}

// Out of line: the reuse above is the way most packets come, and stays
// free of the call's saved registers.
KsPacket* PacketStore::fresh_packet(uint32_t n) {
  auto* pk = static_cast<KsPacket*>(std::malloc(sizeof(KsPacket) + n * sizeof(Field)));
  if (pk == nullptr) throw std::bad_alloc();
  mem::charge(sizeof(KsPacket) + n * sizeof(Field));
  pk->td = nullptr;
  return pk;
}

Packet* PacketStore::create(const Format* f, int64_t bulk_bits, double created, int32_t creator) {
  uint32_t n = f ? static_cast<uint32_t>(f->fields.size()) : 0;
  KsPacket* pk = nullptr;
  if (n < free_.size() && free_[n] != nullptr) {
    pk = free_[n];  // keeps its transmission-data store, emptied
    free_[n] = pk->live_next;
  } else {
    pk = fresh_packet(n);
  }
  pk->format = f;
  pk->total_bits = bulk_bits + (f ? f->fixed_bits : 0);
  pk->carrier = nullptr;
  pk->holder = nullptr;
  pk->created = created;
  pk->id = next_id_++;
  pk->creator = creator;
  pk->nfields = n;
  if (n != 0) std::memcpy(pk->fields(), f->initial.data(), n * sizeof(Field));
  pk->live_prev = nullptr;
  pk->live_next = live_;
  if (live_) live_->live_prev = pk;
  live_ = pk;
  return pk;
}

void PacketStore::destroy(Packet* pk) {
  // Integer fields own nothing, and a reused packet starts from its
  // format's initial values: only what the others hold is freed.
  if (pk->format != nullptr) {
    Field* fl = pk->fields();
    for (uint32_t i : pk->format->owning) {
      if (!fl[i].is_set) continue;
      FieldKind kind = pk->format->fields[i].kind;
      if (kind == FieldKind::kStructure && fl[i].s.free) fl[i].s.free(fl[i].s.block);
      if (kind == FieldKind::kPacket && fl[i].pk) destroy(fl[i].pk);
      fl[i].is_set = 0;
    }
  }
  if (pk->live_prev) pk->live_prev->live_next = pk->live_next;
  if (pk->live_next) pk->live_next->live_prev = pk->live_prev;
  if (live_ == pk) live_ = pk->live_next;
#if defined(__SANITIZE_ADDRESS__)
  free_packet(pk);
#else
  // The next packet of this size reuses the header and its store.
  td_clear(pk);
  if (free_.size() <= pk->nfields) free_.resize(pk->nfields + 1, nullptr);
  pk->live_next = free_[pk->nfields];
  free_[pk->nfields] = pk;
#endif
}

void PacketStore::destroy_all() {
  // In list order, carried packets too: let carriers forget them first, so
  // that each goes once.
  for (KsPacket* p = live_; p; p = p->live_next) {
    for (uint32_t i = 0; i < p->nfields; ++i) {
      if (p->format->fields[i].kind == FieldKind::kPacket) p->fields()[i].is_set = 0;
    }
  }
  while (live_) destroy(live_);
  for (KsPacket*& head : free_) {
    while (head != nullptr) {
      KsPacket* pk = head;
      head = pk->live_next;
      free_packet(pk);
    }
  }
}

Packet* PacketStore::copy(Packet* src, double now, int32_t creator) {
  Packet* dst = create(src->format, 0, now, creator);
  dst->total_bits = src->total_bits;  // the copies it carries are of the same sizes
  dst->created = src->created;
  if (src->td) {
    if (dst->td == nullptr) new_td_store(dst);
    *dst->td = *src->td;
  }
  Field* sf = src->fields();
  Field* df = dst->fields();
  for (uint32_t i = 0; i < src->nfields; ++i) {
    df[i] = sf[i];
    if (!sf[i].is_set) continue;
    FieldKind kind = src->format->fields[i].kind;
    if (kind == FieldKind::kStructure) {
      df[i].s.block = sf[i].s.copy ? sf[i].s.copy(sf[i].s.block, sf[i].s.size) : nullptr;
      if (df[i].s.block == nullptr) df[i].is_set = 0;
    } else if (kind == FieldKind::kPacket && sf[i].pk) {
      df[i].pk = copy(sf[i].pk, now, creator);
      df[i].pk->holder = dst;
      if (src->format->fields[i].inherit_size) df[i].pk->carrier = dst;
    }
  }
  return dst;
}

// Values are read only where the set mask says they were written, so the
// store is not cleared.
TdStore& PacketStore::new_td_store(Packet* pk) {
  pk->td = new TdStore;
  mem::charge(sizeof(TdStore));
  return *pk->td;
}

}  // namespace kestrom
