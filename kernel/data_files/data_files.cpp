// Data files on the model directories, and their C entry points.
#include "data_files/data_files.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ks_generation.h"
#include "services/lists.hpp"

namespace kestrom {

std::string DataFiles::find(const std::string& file) const {
  for (const std::string& d : dirs_) {
    std::string p = d + "/" + file;
    if (FILE* f = std::fopen(p.c_str(), "r")) {
      std::fclose(f);
      return p;
    }
  }
  return "";
}

void DataFiles::note_read(const std::string& path) {
  if (std::find(read_.begin(), read_.end(), path) == read_.end()) read_.push_back(path);
}

// Blank lines and lines whose first non-blank character is '#' are not
// data. Line ends (LF or CRLF) are removed.
const DataFiles::Text* DataFiles::text(const std::string& name, std::string* why) {
  if (auto it = texts_.find(name); it != texts_.end()) return &it->second;
  std::string path = find(name + ".gdf");
  if (path.empty()) return nullptr;
  // A directory opens as a file on Linux and reads as no line at all.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *why = path + " is a directory, not a data file";
    return nullptr;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  Text t;
  t.path = path;
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    t.items.push_back(line);
    t.lines.push_back(line_no);
  }
  return &texts_.emplace(name, std::move(t)).first->second;
}

}  // namespace kestrom
