// The list, memory, pool and text calls that models and the support kit
// use, under one set of names: the older kernel generation offers them as
// prim_prg_*, the current one as prg_*.
#ifndef KS_CALLS_HPP
#define KS_CALLS_HPP

#include <cstddef>

#include "kestrom.h"

namespace ks::calls {

#if defined(KS_LEGACY) && KS_LEGACY
inline int list_size(const PrgT_List* list) {
  return prim_prg_list_size(list);
}
inline void* list_access(const PrgT_List* list, int pos) {
  return prim_prg_list_access(list, pos);
}
inline void* mem_alloc(size_t size) {
  return prim_prg_mem_alloc(size);
}
inline void mem_free(void* block) {
  prim_prg_mem_free(block);
}
inline void* mem_copy_create(const void* block, size_t size) {
  return prim_prg_mem_copy_create(block, size);
}
// Frees the list's elements and then the list.
inline void list_release(PrgT_List* list) {
  prim_prg_list_free(list);
  prim_prg_mem_free(list);
}
inline Pmohandle pmo_define(const char* name, size_t size, int block_count) {
  return prim_prg_pmo_define(name, size, block_count);
}
inline void* pmo_alloc(Pmohandle pmo) {
  return prim_prg_pmo_alloc(pmo);
}
inline PrgT_List* str_decomp(const char* text, const char* separators) {
  return prim_prg_str_decomp(text, separators);
}
constexpr int kPacketFormatFiles = KSC_TFILE_PACKET_FORMAT_90A;
constexpr int kDistributionFiles = KSC_TFILE_DISTRIBUTION_90A;
#else
inline int list_size(const PrgT_List* list) {
  return prg_list_size(list);
}
inline void* list_access(const PrgT_List* list, int pos) {
  return prg_list_access(list, pos);
}
inline void* mem_alloc(size_t size) {
  return prg_mem_alloc(size);
}
inline void mem_free(void* block) {
  prg_mem_free(block);
}
inline void* mem_copy_create(const void* block, size_t size) {
  return prg_mem_copy_create(block, size);
}
// Frees the list's elements and then the list.
inline void list_release(PrgT_List* list) {
  prg_list_free(list);
  prg_mem_free(list);
}
inline Pmohandle pmo_define(const char* name, size_t size, int block_count) {
  return prg_pmo_define(name, size, block_count);
}
inline void* pmo_alloc(Pmohandle pmo) {
  return prg_pmo_alloc(pmo);
}
inline PrgT_List* str_decomp(const char* text, const char* separators) {
  return prg_str_decomp(text, separators);
}
constexpr int kPacketFormatFiles = KSC_TFILE_PACKET_FORMAT;
constexpr int kDistributionFiles = KSC_TFILE_DISTRIBUTION;
#endif

// The structure-field procedures of the generation: a block's copy and free.
inline void* struct_copy(const void* block, size_t size) {
  return mem_copy_create(block, size);
}
inline void struct_free(void* block) {
  mem_free(block);
}

}  // namespace ks::calls

#endif  // KS_CALLS_HPP
