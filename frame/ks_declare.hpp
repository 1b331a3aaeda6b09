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
//
// A declaration may end with a description (ks::Description): a line of
// help, what the function reads and, for a process model, its streams.
//
//   const ks::Attribute link_settings[] = {
//       {"data rate", ks::kNumber, ks::kNeeded, "bits/sec", "of the sending channel"}};
//   const ks::Description txdel{"transmission delay: the packet's size over the data rate",
//                               link_settings};
//   KS_DECLARE_STAGE(KS_DECL_TXDEL_STAGE, KS_STAGE_NAME(dpt_txdel), txdel)
//
// and KS_PROCESS_MODEL(MODEL, fsm, svars, description) for a process model.
#ifndef KS_DECLARE_HPP
#define KS_DECLARE_HPP

#include <cstddef>
#include <cstdint>

#include "ks_declare.h"

static_assert(sizeof(KsDeclaration) == 32 && alignof(KsDeclaration) == 32,
              "declarations lie back to back in their section");
static_assert(offsetof(KsDeclaration, described) == 24 && sizeof(void*) == sizeof(uint64_t),
              "the description takes the slot that was \"reserved\"");

namespace ks {

// {name, type, default (or kNeeded), unit (or nullptr), help}
using Attribute = KsAttributeDescription;
// ks::in(0, "what it carries"), ks::out(1, "...")
using Stream = KsStreamDescription;

inline constexpr uint32_t kInteger = KS_ATTR_INTEGER;
inline constexpr uint32_t kNumber = KS_ATTR_NUMBER;
inline constexpr uint32_t kText = KS_ATTR_TEXT;
inline constexpr uint32_t kToggle = KS_ATTR_TOGGLE;
inline constexpr uint32_t kDistribution = KS_ATTR_DISTRIBUTION;
// The default of an attribute that has none: the scenario must set it.
inline constexpr const char* kNeeded = nullptr;
// A stream entry that stands for every stream of its direction.
inline constexpr int kAnyStream = KS_STREAM_ANY;

constexpr Stream in(int index, const char* help) {
  return Stream{index, 0, help};
}
constexpr Stream out(int index, const char* help) {
  return Stream{index, 1, help};
}

// A description: help, then the attributes, the streams, or both.
struct Description : KsDescription {
  constexpr explicit Description(const char* help)
      : KsDescription{KS_DESC_MAGIC, sizeof(KsDescription), help, nullptr, 0, nullptr, 0} {}
  template <size_t A>
  constexpr Description(const char* help, const Attribute (&attributes)[A])
      : KsDescription{KS_DESC_MAGIC, sizeof(KsDescription), help, attributes, A, nullptr, 0} {}
  template <size_t S>
  constexpr Description(const char* help, const Stream (&streams)[S])
      : KsDescription{KS_DESC_MAGIC, sizeof(KsDescription), help, nullptr, 0, streams, S} {}
  template <size_t A, size_t S>
  constexpr Description(const char* help, const Attribute (&attributes)[A],
                        const Stream (&streams)[S])
      : KsDescription{KS_DESC_MAGIC, sizeof(KsDescription), help, attributes, A, streams, S} {}
};

// What a declaration points at: the description given, or none.
constexpr const KsDescription* described() {
  return nullptr;
}
constexpr const KsDescription* described(const KsDescription& d) {
  return &d;
}
constexpr const KsDescription* described(const KsDescription* d) {
  return d;
}

}  // namespace ks

#define KS_DECL_CAT2(a, b) a##b
#define KS_DECL_CAT(a, b) KS_DECL_CAT2(a, b)
#define KS_DECL_TEXT2(x) #x
#define KS_DECL_TEXT(x) KS_DECL_TEXT2(x)

// A section named like a C identifier: the linker gives its bounds, and the
// sanitizers leave its records without padding between them. The optional
// last argument is the description.
#define KS_DECLARATION(KIND, NAME_TEXT, MEMBER, VALUE, ...)                                   \
  [[gnu::used, gnu::section("ks_declared"),                                                   \
    gnu::aligned(32)]] static const KsDeclaration KS_DECL_CAT(_ks_declared_, __COUNTER__) = { \
      KS_DECL_MAGIC,                                                                          \
      static_cast<uint32_t>(KIND),                                                            \
      NAME_TEXT,                                                                              \
      {.MEMBER = VALUE},                                                                      \
      ::ks::described(__VA_ARGS__)};

// A pipeline stage, void (Packet*), for one role (KS_DECL_*_STAGE); a stage
// that serves several roles is declared once for each. DESCRIPTION: an
// optional ks::Description.
#define KS_DECLARE_STAGE(KIND, FN, ...) \
  KS_DECLARATION(KIND, KS_DECL_TEXT(FN), stage, &FN, __VA_ARGS__)
// A link delay procedure, double (Objid).
#define KS_DECLARE_DELAY_PROCEDURE(FN, ...) \
  KS_DECLARATION(KS_DECL_DELAY_PROCEDURE, KS_DECL_TEXT(FN), delay, &FN, __VA_ARGS__)
// A link delay procedure that also reports the link's length,
// double (Objid, double*).
#define KS_DECLARE_DELAY_LENGTH_PROCEDURE(FN, ...) \
  KS_DECLARATION(KS_DECL_DELAY_LENGTH_PROCEDURE, KS_DECL_TEXT(FN), delay_length, &FN, __VA_ARGS__)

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
