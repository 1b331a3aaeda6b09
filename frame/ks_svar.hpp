// The state-variable table that a model's svar looks names up in: each
// variable's name in declaration order with its offset in the record.
//
// Beyond a variable's own name, svar reaches inside a variable, for every
// model alike: "VAR[i]" is element i of an array variable (null past its
// end), and "VAR[i].member" or "VAR.member" a member of a record that the
// table lists for it (KS_SVAR_RECORDS), nested members by their dotted path
// ("mmContext[5].pdpContext.isActive"). So a debugger or a test reads a
// model's tables by name without knowing the layout of its records.
#ifndef KS_SVAR_HPP
#define KS_SVAR_HPP

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

namespace ks {

// A member of a record held in a state variable: its dotted path and its
// offset in the record.
struct SvarMember {
  const char* path;
  size_t offset;
};

struct SvarDef {
  const char* name;
  size_t offset;
  size_t element_size;  // of one element for an array, of the whole variable otherwise
  size_t count;         // elements of an array; 0 for a variable that is none
  const SvarMember* members = nullptr;
  size_t member_count = 0;
};
using SvarTable = std::initializer_list<SvarDef>;

template <class T>
constexpr SvarDef svar_def(const char* name, size_t offset) {
  using Element = std::remove_all_extents_t<T>;
  return {name, offset, std::is_array_v<T> ? sizeof(Element) : sizeof(T),
          std::is_array_v<T> ? sizeof(T) / sizeof(Element) : 0};
}

template <class T, size_t N>
constexpr SvarDef svar_records(const char* name, size_t offset, const SvarMember (&members)[N]) {
  SvarDef d = svar_def<T>(name, offset);
  d.members = members;
  d.member_count = N;
  return d;
}

#define KS_SVAR(REC, VAR) ::ks::svar_def<decltype(REC::VAR)>(#VAR, offsetof(REC, VAR))
// A variable holding a record, or an array of them, whose members svar
// reaches by path; MEMBERS is an array of KS_SVAR_MEMBER.
#define KS_SVAR_RECORDS(REC, VAR, MEMBERS) \
  ::ks::svar_records<decltype(REC::VAR)>(#VAR, offsetof(REC, VAR), MEMBERS)
#define KS_SVAR_MEMBER(ELEMENT, PATH) \
  ::ks::SvarMember {                  \
#PATH, offsetof(ELEMENT, PATH)    \
  }

// The part of `name` after a variable name `var_len` long: "", "[i]",
// "[i].path" or ".path", as the element index (0 without one) and the
// member path (null without one). False when it is none of these.
inline bool svar_inside(const SvarDef& d, const char* rest, size_t* index, const char** path) {
  *index = 0;
  *path = nullptr;
  if (*rest == '[') {
    if (d.count == 0 || rest[1] < '0' || rest[1] > '9') return false;
    char* end = nullptr;
    unsigned long long i = std::strtoull(rest + 1, &end, 10);
    if (*end != ']' || i >= d.count) return false;
    *index = static_cast<size_t>(i);
    rest = end + 1;
  }
  if (*rest == '.') {
    *path = rest + 1;
    return true;
  }
  return *rest == '\0';
}

inline void svar_lookup(const SvarTable& table, void* gen_ptr, const char* var_name,
                        void** var_p_ptr) {
  *var_p_ptr = nullptr;
  if (var_name == nullptr || gen_ptr == nullptr) return;
  for (const SvarDef& d : table) {
    size_t len = std::strlen(d.name);
    if (std::strncmp(d.name, var_name, len) != 0) continue;
    size_t index = 0;
    const char* path = nullptr;
    if (!svar_inside(d, var_name + len, &index, &path)) continue;
    char* at = static_cast<char*>(gen_ptr) + d.offset + index * d.element_size;
    if (path == nullptr) {
      *var_p_ptr = at;
      return;
    }
    for (size_t m = 0; m < d.member_count; ++m) {
      if (std::strcmp(d.members[m].path, path) == 0) {
        *var_p_ptr = at + d.members[m].offset;
        return;
      }
    }
    return;
  }
}

}  // namespace ks

#endif  // KS_SVAR_HPP
