// Memory services: plain blocks, named pools and typed object pools. Every
// block carries a header naming its origin and the simulation that
// allocated it, so prg_mem_free, Vos_Poolmem_Dealloc and friends accept any
// of them, and the end-of-run census can say what that run never freed.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "base/budget.hpp"
#include "memory/memory.hpp"

#include <string>
#include <vector>

namespace kestrom::mem {

namespace {

constexpr uint32_t kMagicLive = 0x4b534d42;  // "KSMB"
constexpr uint32_t kMagicFreed = 0x4b534d46;

// Sanitizer builds skip block reuse so that use-after-free is caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kReuse = false;
#else
constexpr bool kReuse = true;
#endif

}  // namespace

// What is alive, by the simulation that allocated it, so that a run's leak
// report counts only its own allocations.
struct Live {
  int64_t count = 0;
  int64_t bytes = 0;
};

// Counts by run. Entries are never erased (one per run of the process), so
// the last one used can be kept by address: most blocks belong to the run
// in progress.
class LiveByRun {
 public:
  Live& at(uint32_t run) {
    if (run != last_run_ || last_ == nullptr) {
      last_ = &by_run_[run];
      last_run_ = run;
    }
    return *last_;
  }
  const Live* find(uint32_t run) const {
    auto it = by_run_.find(run);
    return it == by_run_.end() || it->second.count == 0 ? nullptr : &it->second;
  }

 private:
  std::map<uint32_t, Live> by_run_;
  uint32_t last_run_ = 0;
  Live* last_ = nullptr;
};

struct Pool {
  std::string name;
  size_t size;
  int64_t limit;  // -1: none
  bool is_type;
  int64_t live = 0;
  std::vector<void*> free_list;
  LiveByRun live_by_run;
  bool kept = false;  // objects are meant to outlive a run
};

namespace {

constexpr size_t kSmallBlock = 512;
constexpr size_t kBlockStep = 16;
// The size class of a plain block: its bytes rounded up to the step.
size_t class_of(size_t size) {
  return (size + kBlockStep - 1) / kBlockStep;
}

struct alignas(16) Header {
  uint32_t magic;
  uint32_t run;  // tag of the simulation that allocated the block
  Pool* pool;    // null for a plain block
  size_t size;
  size_t slot;  // its place in State::live, in what alignment leaves over
};
static_assert(sizeof(Header) == 32);

struct State {
  std::map<std::string, std::unique_ptr<Pool>> pools;
  std::map<std::string, int64_t> type_limits;
  LiveByRun blocks_by_run;
  uint32_t run = 0;
  // Every live block, plain or of a pool, so that the census can tell a
  // kernel block from any other address without reading in front of it.
  std::vector<Header*> live;
  // Freed plain blocks of up to kSmallBlock bytes, by size in steps of
  // kBlockStep, for the next of their size: models allocate and free the
  // same few structures with every packet, and malloc and free cost more
  // than the rest of the way. Kept like a pool's: taken from the system
  // once, and counted in the budget of the run that took them.
  std::vector<Header*> small_free[kSmallBlock / kBlockStep + 1];
};

void count(LiveByRun& by_run, uint32_t run, int64_t n, int64_t bytes) {
  Live& l = by_run.at(run);
  l.count += n;
  l.bytes += bytes;
}

State& st() {
  static State* s = new State;  // lives for the whole process: models may cache pools
  return *s;
}

Header* header_of(void* p) {
  return static_cast<Header*>(p) - 1;
}

void enter_live(Header* h) {
  std::vector<Header*>& live = st().live;
  h->slot = live.size();
  live.push_back(h);
}

void leave_live(Header* h) {
  std::vector<Header*>& live = st().live;
  Header* last = live.back();
  live[h->slot] = last;
  last->slot = h->slot;
  live.pop_back();
}

}  // namespace

void* alloc_block(size_t size) {
  Header* h = nullptr;
  if (kReuse && size <= kSmallBlock) {
    std::vector<Header*>& free = st().small_free[class_of(size)];
    if (!free.empty()) {
      h = free.back();
      free.pop_back();
    } else {
      // The whole class's size, so that any block of the class may reuse it.
      const size_t room = class_of(size) * kBlockStep;
      h = static_cast<Header*>(std::malloc(sizeof(Header) + (room ? room : 1)));
      if (h == nullptr) return nullptr;
      charge(sizeof(Header) + room);
    }
  } else {
    h = static_cast<Header*>(std::malloc(sizeof(Header) + (size ? size : 1)));
    if (h == nullptr) return nullptr;
    charge(sizeof(Header) + size);
  }
  h->magic = kMagicLive;
  h->run = st().run;
  h->pool = nullptr;
  h->size = size;
  enter_live(h);
  count(st().blocks_by_run, h->run, 1, static_cast<int64_t>(size));
  return h + 1;
}

const char* free_block(void* p) {
  if (p == nullptr) return nullptr;
  Header* h = header_of(p);
  if (h->magic != kMagicLive) {
    return h->magic == kMagicFreed ? "memory block freed twice"
                                   : "free of memory the kernel did not allocate";
  }
  h->magic = kMagicFreed;
  leave_live(h);
  if (h->pool == nullptr) {
    count(st().blocks_by_run, h->run, -1, -static_cast<int64_t>(h->size));
    if (kReuse && h->size <= kSmallBlock) {
      st().small_free[class_of(h->size)].push_back(h);
      return nullptr;
    }
    refund(sizeof(Header) + h->size);
    std::free(h);
    return nullptr;
  }
  Pool* pool = h->pool;
  pool->live--;
  count(pool->live_by_run, h->run, -1, 0);
  if (kReuse) {
    pool->free_list.push_back(h);
  } else {
    refund(sizeof(Header) + pool->size);
    std::free(h);
  }
  return nullptr;
}

Pool* define_pool(const std::string& name, size_t size, int64_t limit, bool is_type) {
  auto& pools = st().pools;
  // Built with append: GCC 12 warns falsely on string operator+ at -O3.
  std::string key(is_type ? "type:" : "pool:");
  key.append(name);
  auto it = pools.find(key);
  if (it != pools.end()) {
    Pool* p = it->second.get();
    // A redefinition with another size gets a pool of its own.
    if (p->size == size) return p;
    key.append(":").append(std::to_string(size));
    it = pools.find(key);
    if (it != pools.end()) return it->second.get();
  }
  auto pool = std::make_unique<Pool>();
  pool->name = name;
  pool->size = size;
  pool->limit = limit;
  pool->is_type = is_type;
  auto lim = st().type_limits.find(name);
  if (is_type && lim != st().type_limits.end()) pool->limit = lim->second;
  Pool* raw = pool.get();
  pools[key] = std::move(pool);
  return raw;
}

void* pool_alloc(Pool* pool) {
  if (pool == nullptr) return nullptr;
  if (pool->limit >= 0 && pool->live >= pool->limit) return nullptr;
  Header* h;
  if (!pool->free_list.empty()) {
    h = static_cast<Header*>(pool->free_list.back());
    pool->free_list.pop_back();
  } else {
    h = static_cast<Header*>(std::malloc(sizeof(Header) + (pool->size ? pool->size : 1)));
    if (h == nullptr) return nullptr;
    // Kept on the pool's free list for the process once freed: charged to
    // the run that first took it.
    charge(sizeof(Header) + pool->size);
  }
  h->magic = kMagicLive;
  h->run = st().run;
  h->pool = pool;
  h->size = pool->size;
  enter_live(h);
  std::memset(h + 1, 0, pool->size);
  pool->live++;
  count(pool->live_by_run, h->run, 1, 0);
  return h + 1;
}

void set_type_limit(const std::string& type_name, int64_t limit) {
  st().type_limits[type_name] = limit;
  for (auto& [key, pool] : st().pools) {
    if (pool->is_type && pool->name == type_name) pool->limit = limit;
  }
}

void clear_type_limits() {
  for (auto& [name, limit] : st().type_limits) {
    for (auto& [key, pool] : st().pools) {
      if (pool->is_type && pool->name == name) pool->limit = -1;
    }
  }
  st().type_limits.clear();
}

void set_run(uint32_t run) {
  st().run = run;
}

void keep_for_process(Pool* pool) {
  if (pool != nullptr) pool->kept = true;
}

Census census(uint32_t run, const std::unordered_set<const void*>& owned) {
  Census c;
  for (auto& [key, pool] : st().pools) {
    const Live* live = pool->live_by_run.find(run);
    if (live == nullptr) continue;
    (pool->kept ? c.kept_by_pool : c.live_by_pool)[pool->name] += live->count;
  }
  if (const Live* blocks = st().blocks_by_run.find(run)) {
    c.blocks = blocks->count;
    c.bytes = blocks->bytes;
  }
  if (owned.empty()) return c;
  for (const Header* h : st().live) {
    if (h->run != run || !owned.count(h + 1)) continue;
    if (h->pool == nullptr) {
      c.blocks--;
      c.bytes -= static_cast<int64_t>(h->size);
      c.owned_blocks++;
      c.owned_bytes += static_cast<int64_t>(h->size);
    } else if (!h->pool->kept) {
      if (--c.live_by_pool[h->pool->name] == 0) c.live_by_pool.erase(h->pool->name);
      c.owned_by_pool[h->pool->name]++;
    }
  }
  return c;
}

}  // namespace kestrom::mem
