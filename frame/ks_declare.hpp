// The model side of the declarations (ks_declare.h): the macros that place
// a declaration next to a definition, and the export that hands a library's
// declarations to the kernel.
//
//   extern "C" KS_API void KS_STAGE_NAME(dpt_txdel)(Packet* pkptr) { ... }
//   KS_DECLARE_STAGE(KS_DECL_TXDEL_STAGE, KS_STAGE_NAME(dpt_txdel))
//
// The declared name is the function's own, so a declaration cannot name
// another function, and the compiler checks the function's type against the
// kind's signature.
#ifndef KS_DECLARE_HPP
#define KS_DECLARE_HPP

#include <cstddef>
#include <cstdint>

#include "ks_declare.h"

static_assert(sizeof(KsDeclaration) == 32 && alignof(KsDeclaration) == 32,
              "declarations lie back to back in their section");

#define KS_DECL_CAT2(a, b) a##b
#define KS_DECL_CAT(a, b) KS_DECL_CAT2(a, b)
#define KS_DECL_TEXT2(x) #x
#define KS_DECL_TEXT(x) KS_DECL_TEXT2(x)

// A section named like a C identifier: the linker gives its bounds, and the
// sanitizers leave its records without padding between them.
#define KS_DECLARATION(KIND, NAME_TEXT, MEMBER, VALUE)                                        \
  [[gnu::used, gnu::section("ks_declared"),                                                   \
    gnu::aligned(32)]] static const KsDeclaration KS_DECL_CAT(_ks_declared_, __COUNTER__) = { \
      KS_DECL_MAGIC, static_cast<uint32_t>(KIND), NAME_TEXT, {.MEMBER = VALUE}, 0};

// A pipeline stage, void (Packet*), for one role (KS_DECL_*_STAGE); a stage
// that serves several roles is declared once for each.
#define KS_DECLARE_STAGE(KIND, FN) KS_DECLARATION(KIND, KS_DECL_TEXT(FN), stage, &FN)
// A link delay procedure, double (Objid).
#define KS_DECLARE_DELAY_PROCEDURE(FN) \
  KS_DECLARATION(KS_DECL_DELAY_PROCEDURE, KS_DECL_TEXT(FN), delay, &FN)
// A link delay procedure that also reports the link's length,
// double (Objid, double*).
#define KS_DECLARE_DELAY_LENGTH_PROCEDURE(FN) \
  KS_DECLARATION(KS_DECL_DELAY_LENGTH_PROCEDURE, KS_DECL_TEXT(FN), delay_length, &FN)

// The section's bounds in this library, null when it declares nothing.
extern "C" {
extern const KsDeclaration __start_ks_declared[] __attribute__((weak, visibility("hidden")));
extern const KsDeclaration __stop_ks_declared[] __attribute__((weak, visibility("hidden")));

// Weak: every model source of a library defines it, the library keeps one.
KS_API __attribute__((weak)) const KsDeclaration* _ks_declarations(size_t* count) {
  const auto begin = reinterpret_cast<uintptr_t>(__start_ks_declared);
  const auto end = reinterpret_cast<uintptr_t>(__stop_ks_declared);
  *count = begin != 0 && end > begin ? (end - begin) / sizeof(KsDeclaration) : 0;
  return __start_ks_declared;
}
}

#endif  // KS_DECLARE_HPP
