// The C entry points of texts: decomposition into a list, shared constant
// strings, and the POSIX locale for conversions that must not follow the
// user's. Stateless: they find no run.
#include <locale.h>

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "kestrom.h"
#include "services/lists.hpp"

using kestrom::dup_block;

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
