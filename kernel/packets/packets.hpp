// Packets, their formats, and the transmission data they carry through a
// link's pipeline stages.
#ifndef KESTROM_PACKETS_HPP
#define KESTROM_PACKETS_HPP

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/name_guesses.hpp"
#include "kestrom.h"
#include "kestrom/formats.hpp"

namespace kestrom {

struct StructValue {
  void* block;
  KsT_Struct_Copy_Proc copy;
  KsT_Struct_Free_Proc free;
  size_t size;
};

struct Field {
  uint8_t is_set;
  union {
    int64_t i;
    StructValue s;
    Packet* pk;
  };
};

struct Format : FormatSpec {
  std::string file;        // the format file it came from; empty: declared in code
  int64_t fixed_bits = 0;  // sum of declared field sizes
  // A new packet's field values: integers at their defaults, the rest unset.
  std::vector<Field> initial;
  // The structure and packet fields: what destroying a packet looks at.
  std::vector<uint32_t> owning;
  // Field names guessed by their address (base/name_guesses.hpp).
  mutable NameGuesses<int, 16, 1> guesses;
  int index_of(const char* name) const {
    if (const int* i = guesses.find(name, [this](int i) { return fields[i].name.c_str(); })) {
      return *i;
    }
    return find_field(name);
  }
  int find_field(const char* name) const;
};

// Transmission data of a packet in transit on a link; allocated on first use.
struct TdStore {
  uint64_t set_mask = 0;
  uint64_t dbl_mask = 0;  // values stored as doubles; the others are integers
  union Value {
    int64_t i;
    double d;
  } v[KSC_TD_MAX_INDEX + 1];
};

}  // namespace kestrom

struct KsPacket {
  const kestrom::Format* format;  // null when unformatted
  kestrom::TdStore* td;           // null until a stage writes one
  // The total size, kept current as the bulk and the carried packets of
  // inherited-size fields change: every link's stages read it.
  int64_t total_bits;
  // The packet whose inherited-size field holds this one, whose total
  // follows this one's; null when none.
  KsPacket* carrier;
  // The packet whose packet field holds this one, inherited or not: its one
  // owner, which destroys it with itself; null when none.
  KsPacket* holder;
  double created;
  uint64_t id;
  int32_t creator;  // module index, -1 for the kernel
  uint32_t nfields;
  KsPacket* live_prev;
  KsPacket* live_next;
  // The nfields field values follow the header in the same allocation.
  kestrom::Field* fields() { return reinterpret_cast<kestrom::Field*>(this + 1); }
};

namespace kestrom {

// The formats of a run and every packet alive in it.
class PacketStore {
 public:
  PacketStore() = default;
  PacketStore(const PacketStore&) = delete;
  PacketStore& operator=(const PacketStore&) = delete;
  ~PacketStore();

  // Formats. The first declaration of a name found on the model
  // directories wins: a later one in another file (or in code) is a
  // warning naming both places, a second one in the same file bad input.
  void add_format(const FormatSpec& desc, const std::string& file = "");
  void load_format_file(const std::string& path);
  // The text of a format file; `path` names it in messages.
  void load_format_text(std::string_view text, const std::string& path);
  const std::vector<std::string>& warnings() const { return warnings_; }
  void load_formats_from_dirs(const std::vector<std::string>& dirs);
  // Names in writable memory (a buffer in a process's record) are guessed
  // in `local`, the guesses of the module that asks, when it gives them:
  // a network of many copies of a model has as many buffers, which would
  // push each other and the literals out of the shared guesses.
  using LocalGuesses = NameGuesses<const Format*, 1, 2>;
  const Format* format(const char* name, LocalGuesses* local = nullptr) const;
  const std::map<std::string, std::unique_ptr<Format>, std::less<>>& formats() const {
    return formats_;
  }

  // Packets. `created` and `creator` (a module index, -1 for the kernel)
  // are kept for the leak report.
  Packet* create(const Format* f, int64_t bulk_bits, double created, int32_t creator);
  Packet* copy(Packet* src, double now, int32_t creator);
  void destroy(Packet* pk);
  // Frees every packet still alive, carried ones once each.
  void destroy_all();
  const KsPacket* live() const { return live_; }

  // Transmission data. Reading a value that was never set gives 0; a value
  // set as the other type is converted. Inline: a link's every packet
  // passes here.
  static void td_set_int(Packet* pk, int index, int64_t value) {
    TdStore& td = td_store(pk);
    td.v[index].i = value;
    td.set_mask |= uint64_t{1} << index;
    td.dbl_mask &= ~(uint64_t{1} << index);
  }
  static void td_set_dbl(Packet* pk, int index, double value) {
    TdStore& td = td_store(pk);
    td.v[index].d = value;
    td.set_mask |= uint64_t{1} << index;
    td.dbl_mask |= uint64_t{1} << index;
  }
  static int64_t td_int(const Packet* pk, int index) {
    const TdStore* td = pk->td;
    uint64_t bit = uint64_t{1} << index;
    if (td == nullptr || !(td->set_mask & bit)) return 0;
    if (!(td->dbl_mask & bit)) return td->v[index].i;
    double d = td->v[index].d;
    // Out-of-range doubles have no integer value; 0 rather than undefined.
    return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<int64_t>(d) : 0;
  }
  static double td_dbl(const Packet* pk, int index) {
    const TdStore* td = pk->td;
    uint64_t bit = uint64_t{1} << index;
    if (td == nullptr || !(td->set_mask & bit)) return 0;
    return td->dbl_mask & bit ? td->v[index].d : static_cast<double>(td->v[index].i);
  }
  static bool td_is_set(const Packet* pk, int index) {
    return pk->td != nullptr && (pk->td->set_mask >> index & 1);
  }
  // Values left by an earlier link mean nothing on the next one.
  static void td_clear(Packet* pk) {
    if (pk->td != nullptr) {
      pk->td->set_mask = 0;
      pk->td->dbl_mask = 0;
    }
  }

 private:
  // Allocated on first use; a recycled packet keeps its store.
  static TdStore& td_store(Packet* pk) { return pk->td != nullptr ? *pk->td : new_td_store(pk); }
  static TdStore& new_td_store(Packet* pk);
  // Gives a packet's memory back, with its store.
  static void free_packet(KsPacket* pk);
  [[gnu::noinline]] static KsPacket* fresh_packet(uint32_t nfields);

  std::map<std::string, std::unique_ptr<Format>, std::less<>> formats_;
  std::vector<std::string> warnings_;
  // Models name formats with the same literal every time: a guess by the
  // name's address (base/name_guesses.hpp) skips the map.
  mutable NameGuesses<const Format*, 16, 2> format_guesses_;
  [[gnu::noinline]] const Format* format_missed(const char* name, LocalGuesses* local) const;
  uint64_t next_id_ = 1;
  KsPacket* live_ = nullptr;
  // Destroyed packets kept for reuse, by field count: lists through
  // live_next.
  std::vector<KsPacket*> free_;
};

inline int64_t total_size(const Packet* pk) {
  return pk->total_bits;
}
// Changes a term of a packet's total from `from` to `to` bits, in its total
// and in those of the packets that carry it in inherited-size fields. A
// total that would leave the 64-bit range changes none of them: that
// packet comes back, the one that could not take the change (null when
// every total did).
inline const Packet* change_total(Packet* pk, int64_t from, int64_t to) {
  int64_t delta;
  if (__builtin_sub_overflow(to, from, &delta)) [[unlikely]]
    return pk;
  for (Packet* p = pk; p != nullptr; p = p->carrier) {
    int64_t sum;
    if (__builtin_add_overflow(p->total_bits, delta, &sum)) [[unlikely]] {
      for (Packet* q = pk; q != p; q = q->carrier) q->total_bits -= delta;
      return p;
    }
    p->total_bits = sum;
  }
  return nullptr;
}

}  // namespace kestrom

#endif  // KESTROM_PACKETS_HPP
