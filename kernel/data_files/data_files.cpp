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

}  // namespace kestrom
