// Memory: plain blocks, named pools and typed object pools. The pools live
// for the whole process (models cache their handles); every block is tagged
// with the simulation that allocated it, so a run's census counts only its
// own allocations.
#ifndef KESTROM_MEMORY_HPP
#define KESTROM_MEMORY_HPP

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>

#include "base/budget.hpp"

namespace kestrom {

namespace mem {
struct Pool;
void* alloc_block(size_t size);
// Null, or what is wrong with the free: the caller reports it.
const char* free_block(void* p);
Pool* define_pool(const std::string& name, size_t size, int64_t limit, bool is_type);
void* pool_alloc(Pool* pool);  // zero-filled; null when the pool's limit is reached
void keep_for_process(Pool* pool);
void set_type_limit(const std::string& type_name, int64_t limit);
void clear_type_limits();
// Blocks allocated from now on carry this simulation's tag.
void set_run(uint32_t run);
// What the simulation with that tag allocated and has not freed. Blocks in
// `owned` (a structure field's block of a packet still on its way, say)
// are counted apart, as still owned; addresses there that are no block of
// the kernel's are passed over.
struct Census {
  std::map<std::string, int64_t> live_by_pool;
  std::map<std::string, int64_t> kept_by_pool;  // pools whose objects live for the process
  int64_t blocks = 0;
  int64_t bytes = 0;
  std::map<std::string, int64_t> owned_by_pool;
  int64_t owned_blocks = 0;
  int64_t owned_bytes = 0;
};
Census census(uint32_t run, const std::unordered_set<const void*>& owned = {});
}  // namespace mem

// A run's view of the process-wide memory: from its creation, allocations
// carry the run's tag, and pool limits are the run's own.
class Memory {
 public:
  explicit Memory(uint32_t run) : run_(run) {
    mem::set_run(run);
    mem::clear_type_limits();
  }
  // Bytes; INT64_MAX: none.
  void set_limit(int64_t bytes) { budget.limit = bytes; }
  int64_t used() const { return budget.used; }
  mem::Budget budget;
  void set_type_limit(const std::string& type_name, int64_t limit) {
    mem::set_type_limit(type_name, limit);
  }
  mem::Census census(const std::unordered_set<const void*>& owned = {}) const {
    return mem::census(run_, owned);
  }

 private:
  uint32_t run_;
};

}  // namespace kestrom

#endif  // KESTROM_MEMORY_HPP
