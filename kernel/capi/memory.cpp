// The C entry points of memory: thin shims that find the current run and
// call into it.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/kernel.hpp"
#include "memory/memory.hpp"

using namespace kestrom;

namespace {

// A bad free is a model error of the run under way, if any.
void free_reported(void* block) {
  if (const char* fault = mem::free_block(block)) {
    if (Kernel* k = current_kernel()) k->model_error(fault);
  }
}

}  // namespace

extern "C" {

void* prg_mem_alloc(size_t size) {
  return mem::alloc_block(size);
}

void prg_mem_free(void* block) {
  free_reported(block);
}

void* prg_mem_copy_create(const void* block, size_t size) {
  if (block == nullptr) return nullptr;
  void* copy = mem::alloc_block(size);
  if (copy != nullptr) std::memcpy(copy, block, size);
  return copy;
}

Pmohandle prg_pmo_define(const char* name, size_t size, int /*block_count*/) {
  return reinterpret_cast<Pmohandle>(mem::define_pool(name ? name : "", size, -1, false));
}

void* prg_pmo_alloc(Pmohandle pmo) {
  return mem::pool_alloc(reinterpret_cast<mem::Pool*>(pmo));
}

void prg_pmo_keep_for_process(Pmohandle pmo) {
  mem::keep_for_process(reinterpret_cast<mem::Pool*>(pmo));
}

VosT_Obtype Vos_Define_Object_Prstate(const char* type_name, size_t size) {
  return reinterpret_cast<VosT_Obtype>(
      mem::define_pool(type_name ? type_name : "", size, -1, true));
}

VosT_Address Vos_Alloc_Object(VosT_Obtype obtype) {
  return mem::pool_alloc(reinterpret_cast<mem::Pool*>(obtype));
}

void Vos_Poolmem_Dealloc(VosT_Address record) {
  free_reported(record);
}

}  // extern "C"
