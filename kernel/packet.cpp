// Packets and the packet-format registry.
//
// Total size of a packet, in bits:
//   declared sizes of all fields of its format (set or not)
// + the total size of each carried packet whose field inherits its size
// + the bulk size.
// An unformatted packet is bulk only. prim_pk_total_size_set sets the bulk
// so that the total equals the value asked for at that moment; carrying a
// packet later adds to it again.
#include <toml++/toml.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kernel.hpp"

namespace kestrom {

// Searches the fields in order, behind a small cache of earlier hits keyed by the address of the
// caller's string, so repeated calls with the same literal skip the scan. An unknown name gives -1
// and is not cached. The name must not be null.
int Format::index_of(const char* name) const {
  for (const Guess& g : guesses) {
    // An equal address is only a hint, since a caller may refill one buffer with another name;
    // strcmp confirms it before the index is used.
    if (g.ptr == name && std::strcmp(fields[g.index].name.c_str(), name) == 0) return g.index;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (std::strcmp(fields[i].name.c_str(), name) == 0) {
      // Slots are filled in turn, so the ninth entry overwrites the first.
      guesses[next_guess++ % 8] = Guess{name, static_cast<int>(i)};
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Builds the Format apart and registers it only after the checks, so a throw leaves the registry
// as it was. Packets hold plain pointers to these objects, so a registered format must outlive the
// packets made from it.
void Kernel::add_format(const FormatSpec& desc) {
  if (desc.name.empty()) throw ConfigError(desc.origin + ": packet format without a name");
  if (formats.count(desc.name)) return;  // the first declaration found on mod_dirs wins
  auto f = std::make_unique<Format>();
  f->name = desc.name;
  f->fields = desc.fields;
  f->origin = desc.origin;
  for (size_t i = 0; i < f->fields.size(); ++i) {
    const FieldSpec& fs = f->fields[i];
    // index_of stops at the first match, so a second field of the same name could never be
    // reached.
    for (size_t j = 0; j < i; ++j) {
      if (f->fields[j].name == fs.name) {
        throw ConfigError(desc.origin + ": packet format \"" + desc.name + "\" declares field \"" +
                          fs.name + "\" twice");
      }
    }
    if (fs.size_bits < 0) {
      throw ConfigError(desc.origin + ": packet format \"" + desc.name + "\", field \"" + fs.name +
                        "\": size must not be negative");
    }
    // Summed once here so that total_size need not add up the fields for each packet: sizes 8, 16
    // and 32 give 56.
    f->fixed_bits += fs.size_bits;
  }
  formats[desc.name] = std::move(f);
}

namespace {

std::string at(const std::string& path, const toml::source_region& src) {
  return path + ":" + std::to_string(src.begin.line);
}

FieldKind parse_kind(const std::string& where, const std::string& k) {
  if (k == "integer") return FieldKind::kInteger;
  if (k == "structure") return FieldKind::kStructure;
  if (k == "packet") return FieldKind::kPacket;
  throw ConfigError(where + ": unknown field kind \"" + k +
                    "\" (expected integer, structure or packet)");
}

}  // namespace

// A format file holds one or more [[format]] tables:
//   [[format]]
//   name = "attachRequest"
//   fields = [ { name = "messageType", kind = "integer", size = 8, default = 1 }, ... ]
// A packet field may give size = "inherited" to count the carried packet.
void Kernel::load_format_file(const std::string& path) {
  toml::table doc;
  try {
    doc = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    std::ostringstream os;
    os << path << ":" << e.source().begin.line << ": " << e.description();
    throw ConfigError(os.str());
  }
  const toml::array* list = doc["format"].as_array();
  if (list == nullptr) throw ConfigError(path + ": no [[format]] table");
  for (const toml::node& node : *list) {
    const toml::table* t = node.as_table();
    if (t == nullptr) throw ConfigError(at(path, node.source()) + ": [[format]] must be a table");
    FormatSpec desc;
    desc.origin = at(path, t->source());
    auto name = (*t)["name"].value<std::string>();
    if (!name) throw ConfigError(desc.origin + ": format needs a text \"name\"");
    desc.name = *name;
    // Unknown keys are rejected so that a misspelt one is reported instead of being ignored.
    for (auto&& [key, val] : *t) {
      if (key != "name" && key != "fields") {
        throw ConfigError(at(path, val.source()) + ": format \"" + desc.name +
                          "\": unknown key \"" + std::string(key.str()) +
                          "\" (expected name, fields)");
      }
    }
    if (const toml::array* fields = (*t)["fields"].as_array()) {
      for (const toml::node& fn : *fields) {
        const toml::table* ft = fn.as_table();
        std::string where = at(path, fn.source());
        if (ft == nullptr) throw ConfigError(where + ": a field must be an inline table");
        FieldSpec fs;
        auto fname = (*ft)["name"].value<std::string>();
        if (!fname) throw ConfigError(where + ": field needs a text \"name\"");
        fs.name = *fname;
        where += ": format \"" + desc.name + "\", field \"" + fs.name + "\"";
        for (auto&& [key, val] : *ft) {
          if (key != "name" && key != "kind" && key != "size" && key != "default") {
            throw ConfigError(where + ": unknown key \"" + std::string(key.str()) +
                              "\" (expected name, kind, size, default)");
          }
        }
        // The kind defaults to integer and must be settled before size and default, because both
        // checks below depend on it.
        fs.kind = parse_kind(where, (*ft)["kind"].value_or<std::string>("integer"));
        if (auto sz = (*ft)["size"].value<int64_t>()) {
          fs.size_bits = *sz;
        } else if (auto szs = (*ft)["size"].value<std::string>()) {
          if (*szs != "inherited" || fs.kind != FieldKind::kPacket) {
            throw ConfigError(
                where + ": size must be a number of bits" +
                std::string(fs.kind == FieldKind::kPacket ? " or \"inherited\"" : ""));
          }
          // From here on total_size adds the carried packet's own total whenever this field is
          // set.
          fs.inherit_size = true;
        }
        if (auto d = (*ft)["default"].value<int64_t>()) {
          if (fs.kind != FieldKind::kInteger) {
            throw ConfigError(where + ": only integer fields take a default");
          }
          fs.default_value = *d;
        } else if ((*ft)["default"]) {
          // Reached when the key is present but gives no integer; without this branch such a
          // default would pass as absent.
          throw ConfigError(where + ": default must be an integer");
        }
        desc.fields.push_back(fs);
      }
    }
    // Tables are registered one by one, so an error in a later table leaves the earlier ones of
    // the file in place.
    add_format(desc);
  }
}

void Kernel::load_formats_from_dirs() {
  namespace fs = std::filesystem;
  for (const std::string& dir : mod_dirs) {
    std::error_code ec;
    // With the error_code overload a missing directory is skipped instead of raising an exception.
    if (!fs::is_directory(dir, ec)) continue;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string n = e.path().filename().string();
      // The suffix has eight characters and the name must be longer, so "a.pk.toml" is taken and a
      // bare ".pk.toml" is not.
      if (n.size() > 8 && n.compare(n.size() - 8, 8, ".pk.toml") == 0) files.push_back(e.path());
    }
    // Directory iteration has no specified order, and add_format keeps the first declaration of a
    // name, so sorting makes the winner the same on each run.
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) load_format_file(f);
  }
}

// Makes a packet with its fields stored directly behind the header, in one block. The block's size
// depends only on the field count, so packet_free is indexed by that count and formats with
// equally many fields share blocks. A null format gives zero fields.
Packet* Kernel::new_packet(const Format* f, int64_t bulk_bits) {
  uint32_t n = f ? static_cast<uint32_t>(f->fields.size()) : 0;
  KsPacket* pk = nullptr;
  if (n < packet_free.size() && !packet_free[n].empty()) {
    pk = packet_free[n].back();
    packet_free[n].pop_back();
  } else {
    pk = static_cast<KsPacket*>(std::malloc(sizeof(KsPacket) + n * sizeof(Field)));
    if (pk == nullptr) throw std::bad_alloc();
  }
  // A reused block still holds its former packet's values, so the header members are written
  // afresh here and the fields are cleared below.
  pk->format = f;
  pk->td = nullptr;
  pk->bulk_bits = bulk_bits;
  pk->created = now;
  pk->id = next_packet_id++;
  pk->creator = cur.module;
  pk->nfields = n;
  Field* fl = pk->fields();
  for (uint32_t i = 0; i < n; ++i) {
    const FieldSpec& fs = f->fields[i];
    std::memset(&fl[i], 0, sizeof(Field));
    if (fs.kind == FieldKind::kInteger) {
      // Integer fields count as set from the start, which lets prim_pk_nfd_get_int64 read them
      // without testing is_set. Structure and packet fields start unset.
      fl[i].is_set = 1;
      fl[i].i = fs.default_value;
    }
  }
  // New packets go in at the head of the live list, through which destroy_all_packets finds those
  // that no event or input queue holds.
  pk->live_prev = nullptr;
  pk->live_next = live_packets;
  if (live_packets) live_packets->live_prev = pk;
  live_packets = pk;
  return pk;
}

// Releases what the packet owns, namely its set structure blocks, its carried packets
// (recursively) and its td, then unlinks it from the live list. Outside sanitizer builds the block
// is kept for new_packet instead of going back to the system.
void Kernel::free_packet(Packet* pk) {
  Field* fl = pk->fields();
  for (uint32_t i = 0; i < pk->nfields; ++i) {
    if (!fl[i].is_set) continue;
    FieldKind kind = pk->format->fields[i].kind;
    if (kind == FieldKind::kStructure && fl[i].s.free) fl[i].s.free(fl[i].s.block);
    if (kind == FieldKind::kPacket && fl[i].pk) free_packet(fl[i].pk);
    fl[i].is_set = 0;
  }
  delete pk->td;
  pk->td = nullptr;
  if (pk->live_prev) pk->live_prev->live_next = pk->live_next;
  if (pk->live_next) pk->live_next->live_prev = pk->live_prev;
  // When the packet was the head, the list now starts at its successor; the final loop of
  // destroy_all_packets relies on this to advance.
  if (live_packets == pk) live_packets = pk->live_next;
#if defined(__SANITIZE_ADDRESS__)
  // Returning the block to the system lets the sanitizer catch later use of it, which reuse would
  // hide.
  std::free(pk);
#else
  // Buckets are added on demand: the first freed packet with 5 fields grows the table to 6
  // entries, indexes 0 to 5.
  if (packet_free.size() <= pk->nfields) packet_free.resize(pk->nfields + 1);
  packet_free[pk->nfields].push_back(pk);
#endif
}

// Frees packets in three passes: those held by events, those waiting on module inputs, then
// whatever is still on the live list. The first two go through their holders so that the holders'
// pointers can be cleared as well.
void Kernel::destroy_all_packets() {
  events.for_each_live([this](Event& ev) {
    if (ev.pk) free_packet(ev.pk);
    ev.pk = nullptr;
  });
  for (Module& m : modules) {
    for (auto& q : m.in) {
      for (Packet* pk : q) free_packet(pk);
      q.clear();
    }
  }
  // The rest (in a link's queue, or leaked) is freed in list order, carried
  // packets too: let carriers forget them first, so that each goes once.
  for (KsPacket* p = live_packets; p; p = p->live_next) {
    for (uint32_t i = 0; i < p->nfields; ++i) {
      // Only packet fields are unset; structure fields stay set so that free_packet still calls
      // their free procedures.
      if (p->format->fields[i].kind == FieldKind::kPacket) p->fields()[i].is_set = 0;
    }
  }
  while (live_packets) free_packet(live_packets);
  // The passes above moved the blocks to the free lists, so these are emptied last.
  for (auto& bucket : packet_free) {
    for (KsPacket* pk : bucket) std::free(pk);
    bucket.clear();
  }
}

}  // namespace kestrom

using namespace kestrom;

namespace {

// Recurses through fields that inherit their size. With 100 bits of bulk, 24 declared bits and an
// inherited packet of 40, the result is 164. A carried packet in a field without inherit_size adds
// nothing beyond that field's declared size.
int64_t total_size(const Packet* pk) {
  int64_t total = pk->bulk_bits;
  if (pk->format == nullptr) return total;
  total += pk->format->fixed_bits;
  const Field* fl = const_cast<Packet*>(pk)->fields();
  for (uint32_t i = 0; i < pk->nfields; ++i) {
    if (pk->format->fields[i].inherit_size && fl[i].is_set && fl[i].pk) {
      total += total_size(fl[i].pk);
    }
  }
  return total;
}

Field* field_error(const char* call, Packet* pk, const char* name, FieldKind kind);

// The field named, checked for existence and kind. Null after a model error.
inline Field* field_of(const char* call, Packet* pk, const char* name, FieldKind kind) {
  // The usual case is settled here with a single lookup; all failures go to field_error, which
  // works out the cause again, so message building stays off the common path.
  if (__builtin_expect(pk != nullptr && name != nullptr && pk->format != nullptr, 1)) {
    int idx = pk->format->index_of(name);
    if (idx >= 0 && pk->format->fields[idx].kind == kind) return &pk->fields()[idx];
  }
  return field_error(call, pk, name, kind);
}

// Tests the causes in the order in which each can be checked without dereferencing null, reports
// the first that applies and returns null in each case.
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
    // Reached only when the field exists but has another kind. The texts are indexed by
    // FieldKind's numeric value and must stay in the order of its enumerators.
    static const char* const kinds[] = {"an integer", "a structure", "a packet"};
    k.model_error(std::string(call) + ": field \"" + name + "\" of packet format \"" +
                  pk->format->name + "\" is " +
                  kinds[static_cast<int>(pk->format->fields[idx].kind)] + " field, not " +
                  kinds[static_cast<int>(kind)] + " field");
  }
  return nullptr;
}

// Tells whether outer is inner itself or lies anywhere inside it. prim_pk_nfd_set_pkt asks this
// before linking, because a cycle would make total_size, copy_packet and free_packet recurse
// without end. If A carries B, putting A into B is refused: the search from A reaches B.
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

// Makes a deep copy: structure blocks go through their copy procedure and carried packets are
// copied recursively, so that each packet can be freed on its own. The copy gets a new id and the
// current module as creator, but keeps the source's creation time.
Packet* copy_packet(Kernel& k, Packet* src) {
  Packet* dst = k.new_packet(src->format, src->bulk_bits);
  dst->created = src->created;
  if (src->td) dst->td = new TdStore(*src->td);
  Field* sf = src->fields();
  Field* df = dst->fields();
  for (uint32_t i = 0; i < src->nfields; ++i) {
    // Takes over the flag, the value and the structure's procedures; owned pointers copied here
    // are replaced below.
    df[i] = sf[i];
    if (!sf[i].is_set) continue;
    FieldKind kind = src->format->fields[i].kind;
    if (kind == FieldKind::kStructure) {
      df[i].s.block = sf[i].s.copy ? sf[i].s.copy(sf[i].s.block, sf[i].s.size) : nullptr;
      // Without a copied block the field is unset, so the free procedure is never called on the
      // missing block.
      if (df[i].s.block == nullptr) df[i].is_set = 0;
    } else if (kind == FieldKind::kPacket && sf[i].pk) {
      df[i].pk = copy_packet(k, sf[i].pk);
    }
  }
  return dst;
}

}  // namespace

extern "C" {

Packet* prim_pk_create(int64_t size_bits) {
  Kernel& k = K();
  if (size_bits < 0) {
    k.model_error("prim_pk_create: negative packet size " + std::to_string(size_bits));
    return nullptr;
  }
  return k.new_packet(nullptr, size_bits);
}

Packet* prim_pk_create_fmt(const char* format_name) {
  Kernel& k = K();
  auto it = format_name ? k.formats.find(format_name) : k.formats.end();
  if (it == k.formats.end()) {
    k.model_error(std::string("prim_pk_create_fmt: unknown packet format \"") +
                  (format_name ? format_name : "(null)") + "\"");
    return nullptr;
  }
  // Starts with no bulk, so the total size is at first the sum of the format's declared sizes.
  return k.new_packet(it->second.get(), 0);
}

Packet* prim_pk_copy(Packet* pk) {
  Kernel& k = K();
  if (pk == nullptr) {
    k.model_error("prim_pk_copy: null packet");
    return nullptr;
  }
  return copy_packet(k, pk);
}

void prim_pk_destroy(Packet* pk) {
  if (pk == nullptr) {
    K().model_error("prim_pk_destroy: null packet");
    return;
  }
  K().free_packet(pk);
}

Compcode prim_pk_nfd_set_int(Packet* pk, const char* field, int64_t value) {
  Field* f = field_of("prim_pk_nfd_set", pk, field, FieldKind::kInteger);
  if (f == nullptr) return KSC_COMPCODE_FAILURE;
  f->i = value;
  f->is_set = 1;
  return KSC_COMPCODE_SUCCESS;
}

// On success the packet takes over the block and later releases it with free_proc. On failure the
// caller still owns it.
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
  // A replaced block is freed first, unless the same block is being set again; freeing it then
  // would leave the field pointing at released memory.
  if (f->is_set && f->s.free && f->s.block != block) f->s.free(f->s.block);
  f->s = StructValue{block, copy_proc, free_proc, size};
  f->is_set = 1;
  return KSC_COMPCODE_SUCCESS;
}

// On success the carried packet belongs to pk and is freed with it. On failure it stays with the
// caller.
Compcode prim_pk_nfd_set_pkt(Packet* pk, const char* field, Packet* carried) {
  Field* f = field_of("prim_pk_nfd_set", pk, field, FieldKind::kPacket);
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
  // The field's previous packet has no other owner and is freed, except when the same packet is
  // set again.
  if (f->is_set && f->pk && f->pk != carried) K().free_packet(f->pk);
  f->pk = carried;
  f->is_set = 1;
  return KSC_COMPCODE_SUCCESS;
}

Compcode prim_pk_nfd_get_int64(Packet* pk, const char* field, int64_t* value) {
  Field* f = field_of("prim_pk_nfd_get", pk, field, FieldKind::kInteger);
  if (f == nullptr) return KSC_COMPCODE_FAILURE;
  *value = f->i;
  return KSC_COMPCODE_SUCCESS;
}

// Reads through the 64-bit getter and keeps the low 32 bits, so 4294967301 comes back as 5. On
// failure the output is left untouched.
Compcode prim_pk_nfd_get_int32(Packet* pk, const char* field, int32_t* value) {
  int64_t v = 0;
  if (prim_pk_nfd_get_int64(pk, field, &v) != KSC_COMPCODE_SUCCESS) return KSC_COMPCODE_FAILURE;
  *value = static_cast<int32_t>(v);
  return KSC_COMPCODE_SUCCESS;
}

// Moves the carried packet out: the caller becomes its owner and the field is unset, so a second
// get fails. An unset field fails without a model error. If the field inherits its size, pk's
// total shrinks by the packet's size.
Compcode prim_pk_nfd_get_pkt(Packet* pk, const char* field, Packet** carried) {
  *carried = nullptr;
  Field* f = field_of("prim_pk_nfd_get", pk, field, FieldKind::kPacket);
  if (f == nullptr || !f->is_set) return KSC_COMPCODE_FAILURE;
  *carried = f->pk;
  f->pk = nullptr;
  f->is_set = 0;
  return KSC_COMPCODE_SUCCESS;
}

// Lends the block without giving it up: the field stays set, and the pointer holds only until the
// packet is freed or the field is given another block.
Compcode prim_pk_nfd_access(Packet* pk, const char* field, void** block) {
  *block = nullptr;
  Field* f = field_of("prim_pk_nfd_access", pk, field, FieldKind::kStructure);
  if (f == nullptr || !f->is_set) return KSC_COMPCODE_FAILURE;
  *block = f->s.block;
  return KSC_COMPCODE_SUCCESS;
}

// A pure query that reports no model error: a null argument, an unformatted packet or an unknown
// field all give false. An integer field is true from creation because its default counts as set.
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
  // Shifts the bulk by the difference, leaving the fields alone. With 24 declared bits and no
  // bulk, asking for 100 makes the bulk 76; asking for 10 after that makes it -14, and the total
  // is again exact.
  pk->bulk_bits += size_bits - total_size(pk);
  return KSC_COMPCODE_SUCCESS;
}

double prim_pk_creation_time_get(Packet* pk) {
  if (pk == nullptr) {
    K().model_error("prim_pk_creation_time_get: null packet");
    return 0;
  }
  return pk->created;
}

// The text belongs to the format, so the caller must not free it. A null or unformatted packet
// gives an empty string.
const char* prim_pk_format_get(Packet* pk) {
  return pk && pk->format ? pk->format->name.c_str() : "";
}

// Takes the packet over whatever the outcome: it goes to a link, into an event, or is freed on
// error. The caller must not use it afterwards.
void prim_pk_send(Packet* pk, int outstrm) {
  Kernel& k = K();
  Module* m = k.current_module();
  if (pk == nullptr) {
    k.model_error("prim_pk_send: null packet");
    return;
  }
  if (m == nullptr) {
    k.model_error("prim_pk_send: called outside a process");
    k.free_packet(pk);
    return;
  }
  // A negative dst_module marks an output that is not connected. The index is tested first because
  // it guards the access to m->out.
  if (outstrm < 0 || outstrm >= static_cast<int>(m->out.size()) || m->out[outstrm].dst_module < 0) {
    k.model_error("prim_pk_send: output stream " + std::to_string(outstrm) + " of module \"" +
                      m->name + "\" is not connected",
                  Fault::kUnconnectedOutput, outstrm);
    k.free_packet(pk);
    return;
  }
  const OutPort& op = m->out[outstrm];
  if (op.link != nullptr) {
    link_send(k, op.link, pk);
    return;
  }
  // Without a link the packet arrives with no delay, as a stream interrupt for the destination
  // module at the current time.
  k.schedule(k.now, Event{KSC_INTRPT_STRM, op.dst_module, op.dst_port, pk});
}

// Hands over the packet that has waited longest on the stream; the caller then owns it and must
// send, destroy or store it. An empty stream is a model error, not a quiet null.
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
  Packet* pk = m->in[instrm].front();
  m->in[instrm].pop_front();
  return pk;
}

}  // extern "C"
