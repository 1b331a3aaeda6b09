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
// order. Blank lines and lines whose first non-blank character is '#' are
// not data. Line ends (LF or CRLF) are removed.
PrgT_List* prim_prg_gdf_read(const char* name) {
  Kernel& k = K();
  if (name == nullptr || *name == '\0') return nullptr;
  std::string file = std::string(name) + ".gdf";
  if (std::strchr(name, '/') != nullptr) return nullptr;  // names, not paths
  std::string path = k.files.find(file);
  // A directory opens as a file on Linux and reads as no line at all.
  std::error_code ec;
  if (!path.empty() && std::filesystem::is_directory(path, ec)) {
    k.logs.report("data file \"" + std::string(name) + "\": " + path +
                  " is a directory, not a data file");
    k.files.note_missing(name);
    return nullptr;
  }
  std::ifstream in;
  if (!path.empty()) in.open(path, std::ios::binary);
  if (path.empty() || !in) {
    k.files.note_missing(name);
    return nullptr;
  }
  k.files.note_read(path);
  PrgT_List* list = prg_list_create();
  list->path = path;
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    prg_list_insert(list, dup_block(line), PRGC_LISTPOS_TAIL);
    list->lines.push_back(line_no);
  }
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
