// The nearness of names for "did you mean". Decomposition into a list,
// shared constant strings and the POSIX locale are in capi/text.cpp.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "kestrom/basics.hpp"

namespace kestrom {

namespace {

size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

size_t name_distance(const std::string& name, const std::string& candidate) {
  size_t folded = edit_distance(lower(name), lower(candidate));
  return folded + (folded == 0 && name != candidate ? 1 : 0);
}

bool close_name(const std::string& name, const std::string& candidate) {
  return name != candidate && name.size() > 1 &&
         name_distance(name, candidate) <= std::max<size_t>(2, name.size() / 4);
}

}  // namespace kestrom
