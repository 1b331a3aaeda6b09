// Lists of the kernel's memory blocks (prg_list_*), also what data files
// are read into.
#ifndef KESTROM_LISTS_HPP
#define KESTROM_LISTS_HPP

#include <string>
#include <vector>

// Elements live in a vector so that an emptied list holds no memory of its
// own: prg_list_free then prg_mem_free releases everything.
struct KsList {
  std::vector<void*> items;
  std::vector<int> lines;  // data files only: the line of each item
  std::string path;        // data files only
};

namespace kestrom {
// A copy of the text in a block of the kernel's memory, as list elements are.
char* dup_block(const std::string& s);
}  // namespace kestrom

#endif  // KESTROM_LISTS_HPP
