// The list, memory, pool and text calls that models and the support kit
// use, under one set of names: the older kernel generation offers them as
// prim_prg_*, the current one as prg_*.
#ifndef KS_CALLS_HPP
#define KS_CALLS_HPP

#include <cstddef>

#include "kestrom.h"
#include "ks_generation.h"

#if KS_GEN_LEGACY
#define KS_PRG(name) prim_prg_##name
#else
#define KS_PRG(name) prg_##name
#endif

namespace ks::calls {

inline int list_size(const PrgT_List* list) {
  return KS_PRG(list_size)(list);
}
inline void* list_access(const PrgT_List* list, int pos) {
  return KS_PRG(list_access)(list, pos);
}
inline void* mem_alloc(size_t size) {
  return KS_PRG(mem_alloc)(size);
}
inline void mem_free(void* block) {
  KS_PRG(mem_free)(block);
}
inline void* mem_copy_create(const void* block, size_t size) {
  return KS_PRG(mem_copy_create)(block, size);
}
// Frees the list's elements and then the list.
inline void list_release(PrgT_List* list) {
  KS_PRG(list_free)(list);
  KS_PRG(mem_free)(list);
}
inline Pmohandle pmo_define(const char* name, size_t size, int block_count) {
  return KS_PRG(pmo_define)(name, size, block_count);
}
inline void* pmo_alloc(Pmohandle pmo) {
  return KS_PRG(pmo_alloc)(pmo);
}
inline PrgT_List* str_decomp(const char* text, const char* separators) {
  return KS_PRG(str_decomp)(text, separators);
}

constexpr int kPacketFormatFiles = KS_GEN_TFILE_PACKET_FORMAT;
constexpr int kDistributionFiles = KS_GEN_TFILE_DISTRIBUTION;

// The structure-field procedures of the generation: a block's copy and free.
inline void* struct_copy(const void* block, size_t size) {
  return mem_copy_create(block, size);
}
inline void struct_free(void* block) {
  mem_free(block);
}

}  // namespace ks::calls

#undef KS_PRG

#endif  // KS_CALLS_HPP
