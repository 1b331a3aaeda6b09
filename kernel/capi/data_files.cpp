// The C entry points of data files: thin shims that find the current run and
// call into it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/kernel.hpp"
#include "data_files/data_files.hpp"
#include "ks_generation.h"
#include "services/lists.hpp"

using namespace kestrom;

extern "C" {

PrgT_List* prg_tfile_name_list_get(int file_type) {
  Kernel& k = K();
  PrgT_List* list = prg_list_create();
  if (file_type == KS_GEN_TFILE_PACKET_FORMAT) {
    for (const auto& [name, f] : k.packets.formats()) {
      prg_list_insert(list, dup_block(name), PRGC_LISTPOS_TAIL);
    }
  } else if (file_type == KS_GEN_TFILE_DISTRIBUTION) {
    for (const std::string& name : k.dists.names()) {
      prg_list_insert(list, dup_block(name), PRGC_LISTPOS_TAIL);
    }
  }
  return list;
}

// A generic data file NAME.gdf on mod_dirs: one text per data line, in file
// order (kernel/data_files/data_files.cpp), read once per run: each call
// gets a list of its own.
PrgT_List* prim_prg_gdf_read(const char* name) {
  Kernel& k = K();
  if (name == nullptr || *name == '\0') return nullptr;
  if (std::strchr(name, '/') != nullptr) return nullptr;  // names, not paths
  std::string why;
  const DataFiles::Text* text = k.files.text(name, &why);
  if (text == nullptr) {
    if (!why.empty()) k.logs.report("data file \"" + std::string(name) + "\": " + why);
    k.files.note_missing(name);
    return nullptr;
  }
  k.files.note_read(text->path);
  PrgT_List* list = prg_list_create();
  list->path = text->path;
  for (const std::string& item : text->items) {
    prg_list_insert(list, dup_block(item), PRGC_LISTPOS_TAIL);
  }
  list->lines = text->lines;
  return list;
}

const char* prim_prg_gdf_path(const PrgT_List* list) {
  return list ? list->path.c_str() : "";
}

int prim_prg_gdf_line(const PrgT_List* list, int index) {
  if (list == nullptr || index < 0 || index >= static_cast<int>(list->lines.size())) return -1;
  return list->lines[static_cast<size_t>(index)];
}

}  // extern "C"
