// A library as one built before declarations had descriptions: its record
// is written out as the frame wrote it then, with the last slot a 64-bit
// "reserved" 0. The kernel must load it and bind its delay procedure, which
// it reads as undescribed.
#include <cstdint>

#include "ks_declare.hpp"

extern "C" KS_API double old_delay(Objid) {
  return 0.25;
}

namespace {

// The record of that frame, field by field.
struct __attribute__((aligned(32))) OldDeclaration {
  uint32_t magic;
  uint32_t kind;
  const char* name;
  double (*delay)(Objid);
  uint64_t reserved;
};
static_assert(sizeof(OldDeclaration) == sizeof(KsDeclaration));

[[gnu::used, gnu::section("ks_declared"), gnu::aligned(32)]] const OldDeclaration old_record = {
    KS_DECL_MAGIC, KS_DECL_DELAY_PROCEDURE, "old_delay", &old_delay, 0};

}  // namespace
