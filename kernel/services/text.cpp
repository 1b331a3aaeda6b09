// Text services: decomposition into a list, shared constant strings, the
// POSIX locale for conversions that must not follow the user's, and the
// nearness of names for "did you mean".
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "kestrom.h"
#include "kestrom/basics.hpp"
#include "services/lists.hpp"

using kestrom::dup_block;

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

namespace {

// Per-thread POSIX-locale nesting for prg_string_posix_locale_begin/end.
struct LocaleState {
  locale_t c_locale = nullptr;
  std::vector<locale_t> saved;
};
thread_local LocaleState t_locale;

std::unordered_set<std::string>& const_strings() {
  static auto* s = new std::unordered_set<std::string>;  // lives as long as the process
  return *s;
}

}  // namespace

extern "C" {

PrgT_List* prg_str_decomp(const char* text, const char* separators) {
  PrgT_List* list = prg_list_create();
  if (text == nullptr) return list;
  const char* seps = separators ? separators : "";
  std::string piece;
  for (const char* p = text;; ++p) {
    if (*p == '\0' || std::strchr(seps, *p) != nullptr) {
      if (!piece.empty()) prg_list_insert(list, dup_block(piece), PRGC_LISTPOS_TAIL);
      piece.clear();
      if (*p == '\0') break;
    } else {
      piece += *p;
    }
  }
  return list;
}

const char* prg_string_const(const char* text) {
  if (text == nullptr) return nullptr;
  return const_strings().emplace(text).first->c_str();
}

void prg_string_posix_locale_begin(void) {
  if (t_locale.c_locale == nullptr) t_locale.c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  t_locale.saved.push_back(uselocale(t_locale.c_locale));
}

void prg_string_posix_locale_end(void) {
  if (t_locale.saved.empty()) return;
  uselocale(t_locale.saved.back());
  t_locale.saved.pop_back();
}

}  // extern "C"
