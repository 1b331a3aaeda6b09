// Kernel services: statistics, attributes, lists, mappings, text, data
// files and logs.
#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "kernel.hpp"

namespace kestrom {

// ------------------------------------------------------------- statistics

void Statistic::write(double now, double value) {
  // The first value sets both extremes and marks where time averages begin, so the time before it
  // does not count as a stretch at 0.
  if (s.count == 0) {
    s.min = s.max = value;
    first_time = now;
  } else {
    // A value holds until the next write, so the old one is weighted by the time it lasted: 2
    // written at 0 s and 5 at 3 s add 2 * 3 = 6. The stretch of the newest value is still missing;
    // finished adds it.
    area += s.last * (now - last_time);
    if (value < s.min) s.min = value;
    if (value > s.max) s.max = value;
  }
  ++s.count;
  s.sum += value;
  s.last = value;
  last_time = now;
  if (record_samples) samples.push_back(Sample{now, value});
  if (bucket_width > 0) {
    // Buckets start at multiples of the width: with a width of 10, a write at 23 s belongs to the
    // bucket starting at 20.
    double start = std::floor(now / bucket_width) * bucket_width;
    // Only the newest bucket is compared, which relies on time never going back between writes. An
    // interval without writes gets no bucket. A new one begins with a count and sum of 0 because
    // the update below adds the value.
    if (buckets.empty() || buckets.back().start != start) {
      buckets.push_back(Bucket{start, 0, 0, value, value, value});
    }
    Bucket& b = buckets.back();
    ++b.count;
    b.sum += value;
    b.min = std::min(b.min, value);
    b.max = std::max(b.max, value);
    b.last = value;
  }
}

Recording Kernel::recording_for(const std::string& name) const {
  // A rule for the exact name wins over the "*" rule, and the general record_samples setting
  // applies only when neither exists. The name is the full one, so a statistic registered with
  // index 2 is matched as "name [2]".
  auto it = recording_rules.find(name);
  if (it == recording_rules.end()) it = recording_rules.find("*");
  if (it != recording_rules.end()) return it->second;
  return Recording{record_samples ? Recording::kAll : Recording::kNone, 0};
}

KsStatistic& Kernel::new_statistic(const std::string& name, bool global, int module) {
  // The maps below and the handles given to models keep this element's address, so stat_store must
  // be a container that does not move its elements as it grows.
  KsStatistic& st = stat_store.emplace_back();
  st.name = name;
  st.global = global;
  st.module = module;
  Recording r = recording_for(name);
  st.record_samples = r.mode == Recording::kAll;
  st.bucket_width = r.mode == Recording::kBuckets ? r.bucket_width : 0;
  if (global) {
    global_stats[name] = &st;
  } else {
    local_stats[{module, name}] = &st;
  }
  return st;
}

StatSummary Statistic::finished(double end_time, double duration) const {
  StatSummary out = s;
  // With no values written there is nothing to divide by, and the summary goes back as it stands.
  if (s.count == 0) return out;
  out.mean = s.sum / static_cast<double>(s.count);
  // Closes the last stretch without changing the statistic, so it can be asked again later. With 2
  // written at 0 s, 5 at 3 s and the end at 10 s, a is 6 + 5 * 7 = 41 and the average 41 / 10 =
  // 4.1. If no time has passed since the first write, the last value stands in for the average.
  double span = end_time - first_time;
  double a = area + s.last * (end_time - last_time);
  out.time_average = span > 0 ? a / span : s.last;
  out.sum_per_second = duration > 0 ? s.sum / duration : 0;
  return out;
}

// ------------------------------------------------------------- attributes

bool value_to_int(const AttrValue& v, int64_t* out) {
  if (auto* i = std::get_if<int64_t>(&v)) {
    *out = *i;
    return true;
  }
  if (auto* d = std::get_if<double>(&v)) {
    // The limits lie just inside the int64_t range of about 9.22e18, because casting a double
    // beyond that range is undefined. A number that passes is cut toward zero, so 2.9 gives 2.
    if (!std::isfinite(*d) || *d < -9.2e18 || *d > 9.2e18) return false;
    *out = static_cast<int64_t>(*d);
    return true;
  }
  const std::string& s = std::get<std::string>(v);
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll reports overflow only through errno and does not reset it on success, so an old error
  // would make a good number look bad.
  errno = 0;
  long long x = std::strtoll(s.c_str(), &end, 10);
  if (errno == 0 && *end == '\0') {
    *out = x;
    return true;
  }
  double d = 0;
  // Second chance for whole numbers not written as plain integers: "1e3" gives 1000 and "2.0"
  // gives 2, while "2.5" is refused. Text too large for strtoll also comes here and fails the
  // 9.2e18 limit.
  if (value_to_double(v, &d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
    *out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

bool value_to_double(const AttrValue& v, double* out) {
  if (auto* i = std::get_if<int64_t>(&v)) {
    *out = static_cast<double>(*i);
    return true;
  }
  if (auto* d = std::get_if<double>(&v)) {
    *out = *d;
    return true;
  }
  const std::string& s = std::get<std::string>(v);
  if (s.empty()) return false;
  // Attribute texts use the POSIX decimal point whatever the user's locale.
  std::istringstream is(s);
  is.imbue(std::locale::classic());
  double d = 0;
  is >> d;
  if (is.fail()) return false;
  is >> std::ws;
  // The whole text must be a number, with blanks around it allowed: "3.5 " is read, "3.5 m" is
  // refused. out is left untouched on failure.
  if (!is.eof()) return false;
  *out = d;
  return true;
}

std::string value_to_string(const AttrValue& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    // 17 significant digits are enough to read back exactly the same double. The price is that 0.1
    // comes out as 0.10000000000000001.
    os.precision(17);
    os << *d;
    return os.str();
  }
  return std::get<std::string>(v);
}

}  // namespace kestrom

using namespace kestrom;

namespace {

const AttrValue* find_attr(Objid obj, const char* name) {
  // A null name, an unknown object and a missing attribute all end in null, which the get_ helpers
  // turn into a failure code.
  if (name == nullptr) return nullptr;
  Object* o = K().object(obj);
  if (o == nullptr) return nullptr;
  auto it = o->attrs.find(name);
  return it == o->attrs.end() ? nullptr : &it->second;
}

// Which module attributes a process reads, and how, so that the runner can
// name a scenario's misspelt or mistyped attributes.
Compcode note_read(Objid obj, const char* name, const char* as, Compcode rc) {
  Kernel& k = K();
  const Object* o = k.object(obj);
  if (o != nullptr && o->kind == Object::kModule && name != nullptr) {
    // Failed reads are noted as well, with the success flag false. A later read of the same name
    // replaces the entry, so the last one counts.
    k.attr_reads[obj][name] = AttrRead{name, as, rc == KSC_COMPCODE_SUCCESS};
    Module* m = k.current_module();
    // Only a module reading its own attributes gets the name on its invocation list, and each name
    // is listed once however often it is read.
    if (m != nullptr && m->id == obj &&
        std::find(m->invocation_reads.begin(), m->invocation_reads.end(), name) ==
            m->invocation_reads.end()) {
      m->invocation_reads.push_back(name);
    }
  }
  return rc;
}

const AttrValue* find_sim_attr(const char* name) {
  if (name == nullptr) return nullptr;
  auto it = K().sim_attrs.find(name);
  return it == K().sim_attrs.end() ? nullptr : &it->second;
}

Compcode get_int32(const AttrValue* v, int32_t* out) {
  int64_t x = 0;
  if (v == nullptr || out == nullptr || !value_to_int(*v, &x)) return KSC_COMPCODE_FAILURE;
  // value_to_int accepts the full 64-bit range, so 3000000000 gets this far and is refused here
  // instead of wrapping to a negative number.
  if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max()) {
    return KSC_COMPCODE_FAILURE;
  }
  *out = static_cast<int32_t>(x);
  return KSC_COMPCODE_SUCCESS;
}

Compcode get_int64(const AttrValue* v, int64_t* out) {
  if (v == nullptr || out == nullptr || !value_to_int(*v, out)) return KSC_COMPCODE_FAILURE;
  return KSC_COMPCODE_SUCCESS;
}

Compcode get_dbl(const AttrValue* v, double* out) {
  if (v == nullptr || out == nullptr || !value_to_double(*v, out)) return KSC_COMPCODE_FAILURE;
  return KSC_COMPCODE_SUCCESS;
}

// Texts that do not fit are a failure, never a silent cut.
Compcode get_str(const AttrValue* v, char* buf, size_t cap) {
  if (v == nullptr || buf == nullptr || cap == 0) return KSC_COMPCODE_FAILURE;
  std::string s = value_to_string(*v);
  // The terminating zero needs room too: "abc" fits a buffer of 4 but not one of 3. Numeric
  // attributes are read as text through the same path.
  if (s.size() + 1 > cap) return KSC_COMPCODE_FAILURE;
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return KSC_COMPCODE_SUCCESS;
}

Compcode set_attr(Objid obj, const char* name, AttrValue v) {
  Object* o = K().object(obj);
  if (o == nullptr || name == nullptr) return KSC_COMPCODE_FAILURE;
  // Creates the attribute if it is missing; an existing one takes the new value's type as well, so
  // a text can become a number.
  o->attrs[name] = std::move(v);
  return KSC_COMPCODE_SUCCESS;
}

// Per-thread POSIX-locale nesting for prg_string_posix_locale_begin/end.
struct LocaleState {
  locale_t c_locale = nullptr;
  // A stack of the locales in force before each begin, so that nested pairs unwind in reverse
  // order. It is per thread because uselocale changes only the calling thread.
  std::vector<locale_t> saved;
};
thread_local LocaleState t_locale;

std::unordered_set<std::string>& const_strings() {
  // The set is never destroyed, and its elements stay in place when it rehashes, so pointers
  // handed out by prg_string_const remain valid.
  static auto* s = new std::unordered_set<std::string>;  // lives as long as the process
  return *s;
}

char* dup_block(const std::string& s) {
  // Taken from prg_mem_alloc because prg_list_free releases list elements with prg_mem_free.
  char* p = static_cast<char*>(prg_mem_alloc(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

// Elements live in a vector so that an emptied list holds no memory of its
// own: prg_list_free then prg_mem_free releases everything.
struct KsList {
  std::vector<void*> items;
  // Filled in step with items by prim_prg_gdf_read and empty for other lists.
  std::vector<int> lines;  // data files only: the line of each item
  std::string path;        // data files only
};

// An ordered map using the caller's comparison, where two keys are equal when neither is less than
// the other. It stores the key pointer that kov returns, not what it points to, so the key must
// stay in place and keep its order for as long as the entry exists.
struct KsMapping {
  PrgT_Mapping_Kov_Proc kov;
  PrgT_Mapping_Lessthan_Proc lt;
  struct Less {
    PrgT_Mapping_Lessthan_Proc lt;
    bool operator()(const void* a, const void* b) const { return lt(a, b) != 0; }
  };
  std::map<const void*, void*, Less> map;
  KsMapping(PrgT_Mapping_Kov_Proc k, PrgT_Mapping_Lessthan_Proc l) : kov(k), lt(l), map(Less{l}) {}
};

extern "C" {

// ----------------------------------------------------------- statistics

Stathandle prim_stat_reg(const char* name, int index, int scope) {
  Kernel& k = K();
  if (name == nullptr || *name == '\0') {
    k.model_error("prim_stat_reg: a statistic needs a name");
    return nullptr;
  }
  std::string full = name;
  // The index becomes part of the name: "delay" with index 2 is "delay [2]", a statistic separate
  // from plain "delay". A negative index means no suffix.
  if (index >= 0) full += " [" + std::to_string(index) + "]";
  if (scope == KSC_STAT_GLOBAL) {
    // Registering an existing global name returns the same handle, so processes in different
    // modules write to one statistic.
    auto it = k.global_stats.find(full);
    if (it != k.global_stats.end()) return it->second;
    return &k.new_statistic(full, true, -1);
  }
  if (scope != KSC_STAT_LOCAL) {
    k.model_error("prim_stat_reg: scope " + std::to_string(scope) + " of \"" + full +
                  "\" is neither local (0) nor global (1)");
    return nullptr;
  }
  if (k.cur.module < 0) {
    k.model_error("prim_stat_reg: local statistic \"" + full + "\" registered outside a process");
    return nullptr;
  }
  // Local statistics are keyed by module as well as name, so two modules using the same name get
  // separate ones, while a second registration in one module returns the first handle.
  auto key = std::make_pair(k.cur.module, full);
  auto it = k.local_stats.find(key);
  if (it != k.local_stats.end()) return it->second;
  return &k.new_statistic(full, false, k.cur.module);
}

void prim_stat_write(Stathandle stat, double value) {
  Kernel& k = K();
  if (stat == nullptr) {
    k.model_error("prim_stat_write: statistic handle was never registered");
    return;
  }
  stat->write(k.now, value);
}

// ----------------------------------------------------------- attributes

Objid prim_id_self(void) {
  Module* m = K().current_module();
  return m ? m->id : KSC_OBJID_INVALID;
}

Compcode prim_ima_obj_attr_get_int32(Objid obj, const char* name, int32_t* value) {
  // The read is done first, as an argument, and note_read then records its outcome and hands the
  // same code back. The text names the type the process asked for.
  return note_read(obj, name, "integer", get_int32(find_attr(obj, name), value));
}
Compcode prim_ima_obj_attr_get_int64(Objid obj, const char* name, int64_t* value) {
  return note_read(obj, name, "integer", get_int64(find_attr(obj, name), value));
}
Compcode prim_ima_obj_attr_get_dbl(Objid obj, const char* name, double* value) {
  return note_read(obj, name, "number", get_dbl(find_attr(obj, name), value));
}
Compcode prim_ima_obj_attr_get_str(Objid obj, const char* name, char* buf, size_t cap) {
  return note_read(obj, name, "text", get_str(find_attr(obj, name), buf, cap));
}
Compcode prim_ima_obj_attr_set_int64(Objid obj, const char* name, int64_t value) {
  return set_attr(obj, name, AttrValue{value});
}
Compcode prim_ima_obj_attr_set_dbl(Objid obj, const char* name, double value) {
  return set_attr(obj, name, AttrValue{value});
}
Compcode prim_ima_obj_attr_set_str(Objid obj, const char* name, const char* value) {
  if (value == nullptr) return KSC_COMPCODE_FAILURE;
  return set_attr(obj, name, AttrValue{std::string(value)});
}

Boolean prim_ima_sim_attr_exists(const char* name) {
  return find_sim_attr(name) ? KSC_TRUE : KSC_FALSE;
}
Compcode prim_ima_sim_attr_get_int32(const char* name, int32_t* value) {
  return get_int32(find_sim_attr(name), value);
}
Compcode prim_ima_sim_attr_get_int64(const char* name, int64_t* value) {
  return get_int64(find_sim_attr(name), value);
}
Compcode prim_ima_sim_attr_get_dbl(const char* name, double* value) {
  return get_dbl(find_sim_attr(name), value);
}
Compcode prim_ima_sim_attr_get_str(const char* name, char* buf, size_t cap) {
  return get_str(find_sim_attr(name), buf, cap);
}

Objid prim_topo_parent(Objid obj) {
  Object* o = K().object(obj);
  return o ? o->parent : KSC_OBJID_INVALID;
}

// ---------------------------------------------------------------- lists

PrgT_List* prg_list_create(void) {
  // Built in memory from prg_mem_alloc so that callers can release the list with prg_mem_free.
  // That call runs no destructor, which is why prg_list_free has to empty the members first.
  void* mem = prg_mem_alloc(sizeof(KsList));
  return new (mem) KsList();
}

int prg_list_size(const PrgT_List* list) {
  return list ? static_cast<int>(list->items.size()) : 0;
}

void* prg_list_access(const PrgT_List* list, int pos) {
  if (list == nullptr || list->items.empty()) return nullptr;
  if (pos == PRGC_LISTPOS_TAIL) return list->items.back();
  if (pos < 0 || pos >= static_cast<int>(list->items.size())) return nullptr;
  return list->items[static_cast<size_t>(pos)];
}

void prg_list_insert(PrgT_List* list, void* elem, int pos) {
  if (list == nullptr) return;
  // A position at or past the end appends, and a negative one other than the tail constant inserts
  // at the head, so no position is refused.
  if (pos == PRGC_LISTPOS_TAIL || pos >= static_cast<int>(list->items.size())) {
    list->items.push_back(elem);
  } else {
    list->items.insert(list->items.begin() + (pos < 0 ? 0 : pos), elem);
  }
}

void* prg_list_remove(PrgT_List* list, int pos) {
  if (list == nullptr || list->items.empty()) return nullptr;
  if (pos == PRGC_LISTPOS_TAIL) pos = static_cast<int>(list->items.size()) - 1;
  if (pos < 0 || pos >= static_cast<int>(list->items.size())) return nullptr;
  // The element is handed back without being freed; from here on prg_list_free no longer releases
  // it.
  void* e = list->items[static_cast<size_t>(pos)];
  list->items.erase(list->items.begin() + pos);
  return e;
}

void prg_list_free(PrgT_List* list) {
  if (list == nullptr) return;
  // Frees the elements, so each must come from prg_mem_alloc and appear in the list only once. The
  // list itself survives, empty and usable.
  for (void* e : list->items) prg_mem_free(e);
  list->items.clear();
  // clear alone keeps the vector's storage, which would be lost if the list were then released
  // with prg_mem_free.
  list->items.shrink_to_fit();
  list->lines.clear();
  list->lines.shrink_to_fit();
  std::string().swap(list->path);
}

// ------------------------------------------------------------- mappings

PrgT_Mapping* prg_mapping_create(PrgT_Mapping_Kov_Proc kov_proc,
                                 PrgT_Mapping_Lessthan_Proc lessthan_proc, int /*flags*/) {
  if (kov_proc == nullptr || lessthan_proc == nullptr) return nullptr;
  // Made with plain new, unlike a list, so it must be released through prg_mapping_destroy and not
  // prg_mem_free.
  return new KsMapping(kov_proc, lessthan_proc);
}

Compcode prg_mapping_value_add(PrgT_Mapping* map, void* value) {
  if (map == nullptr || value == nullptr) return KSC_COMPCODE_FAILURE;
  // emplace leaves an existing entry alone: a second value with an equal key is reported as a
  // failure and the first one stays. Null values are refused above, so a null from
  // prg_mapping_value_get means there is no such key.
  auto [it, inserted] = map->map.emplace(map->kov(value), value);
  (void)it;
  return inserted ? KSC_COMPCODE_SUCCESS : KSC_COMPCODE_FAILURE;
}

void* prg_mapping_value_get(const PrgT_Mapping* map, const void* key) {
  if (map == nullptr || key == nullptr) return nullptr;
  auto it = map->map.find(key);
  return it == map->map.end() ? nullptr : it->second;
}

void* prg_mapping_key_remove(PrgT_Mapping* map, const void* key) {
  if (map == nullptr || key == nullptr) return nullptr;
  auto it = map->map.find(key);
  if (it == map->map.end()) return nullptr;
  void* v = it->second;
  // Only the entry goes. The value returns to the caller, and its key may be part of it, so it
  // must not be freed before the erase.
  map->map.erase(it);
  return v;
}

int prg_mapping_size(const PrgT_Mapping* map) {
  return map ? static_cast<int>(map->map.size()) : 0;
}

void prg_mapping_destroy(PrgT_Mapping* map) {
  // The values are not freed; a caller that owns them must release them itself.
  delete map;
}

// ------------------------------------------------------------------ text

PrgT_List* prg_str_decomp(const char* text, const char* separators) {
  PrgT_List* list = prg_list_create();
  if (text == nullptr) return list;
  const char* seps = separators ? separators : "";
  std::string piece;
  for (const char* p = text;; ++p) {
    // The end of the text closes the last piece just as a separator does. Empty pieces are
    // skipped, so "a,,b" split at "," gives "a" and "b", and a text of separators alone gives an
    // empty list. Without separators the whole text is one piece.
    if (*p == '\0' || std::strchr(seps, *p) != nullptr) {
      if (!piece.empty()) prg_list_insert(list, dup_block(piece), PRGC_LISTPOS_TAIL);
      piece.clear();
      if (*p == '\0') break;
    } else {
      piece += *p;
    }
  }
  return list;
}

const char* prg_string_const(const char* text) {
  if (text == nullptr) return nullptr;
  // Equal texts share one stored copy, so the same text gives the same pointer each time.
  return const_strings().emplace(text).first->c_str();
}

void prg_string_posix_locale_begin(void) {
  if (t_locale.c_locale == nullptr) t_locale.c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // The "C" locale object is created on a thread's first use and kept for later calls. uselocale
  // returns the locale it replaces, which is what the matching end call restores.
  t_locale.saved.push_back(uselocale(t_locale.c_locale));
}

void prg_string_posix_locale_end(void) {
  // An end without a begin does nothing.
  if (t_locale.saved.empty()) return;
  uselocale(t_locale.saved.back());
  t_locale.saved.pop_back();
}

PrgT_List* prg_tfile_name_list_get(int file_type) {
  Kernel& k = K();
  PrgT_List* list = prg_list_create();
#if KS_KERNEL_LEGACY
  const int formats_code = KSC_TFILE_PACKET_FORMAT_90A, dists_code = KSC_TFILE_DISTRIBUTION_90A;
#else
  const int formats_code = KSC_TFILE_PACKET_FORMAT, dists_code = KSC_TFILE_DISTRIBUTION;
#endif
  // An unknown type gives an empty list, not null. The names are copies, so prg_list_free can
  // release them.
  if (file_type == formats_code) {
    for (const auto& [name, f] : k.formats)
      prg_list_insert(list, dup_block(name), PRGC_LISTPOS_TAIL);
  } else if (file_type == dists_code) {
    for (const std::string& name : k.distribution_names) {
      prg_list_insert(list, dup_block(name), PRGC_LISTPOS_TAIL);
    }
  }
  return list;
}

// A generic data file NAME.gdf on mod_dirs: one text per data line, in file
// order. Blank lines and lines whose first non-blank character is '#' are
// not data. Line ends (LF or CRLF) are removed.
PrgT_List* prim_prg_gdf_read(const char* name) {
  Kernel& k = K();
  if (name == nullptr || *name == '\0') return nullptr;
  std::string file = std::string(name) + ".gdf";
  if (std::strchr(name, '/') != nullptr) return nullptr;  // names, not paths
  std::string path = k.find_in_mod_dirs(file);
  if (path.empty()) {
    // Records the missing file under the name the model asked for, so null here also leaves a
    // fault in the kernel.
    k.add_fault(Fault::kDataFile, "").file = name;
    return nullptr;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  PrgT_List* list = prg_list_create();
  list->path = path;
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    // Keeps the line as written, leading blanks included. The number is pushed right after it so
    // that both vectors share one index.
    prg_list_insert(list, dup_block(line), PRGC_LISTPOS_TAIL);
    list->lines.push_back(line_no);
  }
  return list;
}

const char* prim_prg_gdf_path(const PrgT_List* list) {
  // Points into the list, so it is valid only until the list is freed. Lists not read from a data
  // file give an empty text.
  return list ? list->path.c_str() : "";
}

int prim_prg_gdf_line(const PrgT_List* list, int index) {
  if (list == nullptr || index < 0 || index >= static_cast<int>(list->lines.size())) return -1;
  return list->lines[static_cast<size_t>(index)];
}

// ------------------------------------------------------- logs, console

Log_Handle prim_prg_log_handle_create(int severity, const char* category, const char* subcategory,
                                      int max_entries) {
  Kernel& k = K();
  auto log = std::make_unique<KsLog>();
  log->severity = severity;
  log->category = category ? category : "";
  log->subcategory = subcategory ? subcategory : "";
  log->max_entries = max_entries;
  // Taken before the move; the log stays at the same address, now owned by the kernel, so models
  // never free the handle.
  Log_Handle h = log.get();
  k.logs.push_back(std::move(log));
  return h;
}

void prim_prg_log_entry_write(Log_Handle log, const char* text) {
  Kernel& k = K();
  if (log == nullptr || text == nullptr) return;
  // A limit of 0 or less means no limit. Past the limit entries are dropped silently, and written
  // counts only those kept.
  if (log->max_entries > 0 && log->written >= log->max_entries) return;
  ++log->written;
  Module* m = k.current_module();
  k.log.push_back(
      LogEntry{k.now, m ? m->name : std::string(), log->category, log->subcategory, text});
}

static void odb_print(const char* kind, const char* first, va_list ap) {
  Kernel& k = K();
  std::ostream& o = k.out();
  o << "kestrom: " << kind << " from " << k.where() << ":\n";
  // The caller's lines must end with a null pointer, since nothing else marks the end of the
  // arguments. A null first line prints the heading alone.
  for (const char* l = first; l != nullptr; l = va_arg(ap, const char*)) o << "  " << l << "\n";
}

void prim_prg_odb_print_major(const char* line, ...) {
  va_list ap;
  va_start(ap, line);
  odb_print("note", line, ap);
  va_end(ap);
}

void prim_prg_odb_print_minor(const char* line, ...) {
  va_list ap;
  va_start(ap, line);
  odb_print("detail", line, ap);
  va_end(ap);
}

}  // extern "C"
