// Lists: a copy of a text in a block of the kernel's memory, as list
// elements are. Their C entry points are in capi/lists.cpp.
#include "services/lists.hpp"

#include <cstring>
#include <new>

#include "kestrom.h"

namespace kestrom {

char* dup_block(const std::string& s) {
  char* p = static_cast<char*>(prg_mem_alloc(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace kestrom
