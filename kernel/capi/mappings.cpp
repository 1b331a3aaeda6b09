// Mappings (prg_mapping_*): ordered by the model's less-than procedure on
// the keys its key-of-value procedure gives.
#include <map>

#include "kestrom.h"

// Holds values under keys that the model's own procedures derive and compare. Adding asks kov for
// the key, and lookup and removal find it through Less. The map stores pointers only, so a key
// must stay alive and keep its order while its value is held.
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

PrgT_Mapping* prg_mapping_create(PrgT_Mapping_Kov_Proc kov_proc,
                                 PrgT_Mapping_Lessthan_Proc lessthan_proc, int /*flags*/) {
  if (kov_proc == nullptr || lessthan_proc == nullptr) return nullptr;
  return new KsMapping(kov_proc, lessthan_proc);
}

Compcode prg_mapping_value_add(PrgT_Mapping* map, void* value) {
  if (map == nullptr || value == nullptr) return KSC_COMPCODE_FAILURE;
  // Two keys are the same when neither is less than the other; emplace then keeps the old value
  // and the add fails.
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
  // Read before the erase, which invalidates the iterator.
  void* v = it->second;
  map->map.erase(it);
  return v;
}

int prg_mapping_size(const PrgT_Mapping* map) {
  return map ? static_cast<int>(map->map.size()) : 0;
}

void prg_mapping_destroy(PrgT_Mapping* map) {
  // The values are not freed; they remain the caller's.
  delete map;
}

}  // extern "C"
