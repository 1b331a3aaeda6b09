// The C entry points of lists (prg_list_*): stateless, so they find no run.
#include <cstring>
#include <new>

#include "kestrom.h"
#include "services/lists.hpp"

extern "C" {

// Keeps element pointers by position: insert and remove change the order, access only lends an
// element, remove hands it back to the caller, and free releases the elements still held.
PrgT_List* prg_list_create(void) {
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
  // Positions are clamped, not refused: with 3 elements, 7 appends, and a negative position other
  // than the tail code goes in front.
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
  void* e = list->items[static_cast<size_t>(pos)];
  list->items.erase(list->items.begin() + pos);
  return e;
}

void prg_list_free(PrgT_List* list) {
  if (list == nullptr) return;
  // Elements go through prg_mem_free, so they must come from the matching allocator; the emptied
  // KsList itself stays allocated.
  for (void* e : list->items) prg_mem_free(e);
  list->items.clear();
  list->items.shrink_to_fit();
  list->lines.clear();
  list->lines.shrink_to_fit();
  std::string().swap(list->path);
}

}  // extern "C"
