// The class form's record is value-initialised: its fields read 0 after
// alloc whatever the storage held before, so the form needs neither the
// pool's zero fill nor a compiler flag that keeps that fill visible to the
// constructor. This program stands in for the kernel's record-type calls
// (it exports its own, which the model libraries bind first) so that a test
// can hand the model storage full of junk.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "fixture.hpp"
#include "kestrom.h"

namespace {

bool g_junk = false;  // fill each new record with junk before the model sees it
int g_junk_fills = 0;

std::map<VosT_Obtype, size_t>& record_sizes() {
  static std::map<VosT_Obtype, size_t> sizes;
  return sizes;
}

template <class F>
F kernel_call(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" VosT_Obtype Vos_Define_Object_Prstate(const char* type_name, size_t size) {
  static auto real = kernel_call<VosT_Obtype (*)(const char*, size_t)>("Vos_Define_Object_Prstate");
  VosT_Obtype type = real(type_name, size);
  record_sizes()[type] = size;
  return type;
}

extern "C" VosT_Address Vos_Alloc_Object(VosT_Obtype obtype) {
  static auto real = kernel_call<VosT_Address (*)(VosT_Obtype)>("Vos_Alloc_Object");
  VosT_Address rec = real(obtype);
  if (rec != nullptr && g_junk) {
    std::memset(rec, 0xa5, record_sizes()[obtype]);
    ++g_junk_fills;
  }
  return rec;
}

namespace {

// The frame fields at the head of every current-generation state record.
struct Header {
  int gui_state_tracing;
  int current_block;
  const char* current_state;
};

}  // namespace

TEST(ClassFormRecord, FieldsReadZeroAfterAllocWhateverTheStorageHeld) {
  const struct {
    const char* name;
    size_t size;
  } fields[] = {
      {"count", sizeof(int)},
      {"last_code", sizeof(int)},
      {"marks", 64},
      {"table", 10 * sizeof(int)},
      {"throws_left", sizeof(int)},
      {"count_hndl", sizeof(Stathandle)},
      {"global_hndl", sizeof(Stathandle)},
  };
  for (bool junk : {false, true}) {
    SCOPED_TRACE(junk ? "storage full of junk" : "zero-filled storage");
    kstest::Net n("ks_test_class");
    auto m = n.fsm("m");
    g_junk = junk;
    g_junk_fills = 0;
    n.sim->start(1);  // binds the model and allocates the record; nothing runs yet
    g_junk = false;
    EXPECT_EQ(g_junk_fills, junk ? 1 : 0);  // the model took its storage from here
    bool zero = true;
    for (const auto& f : fields) {
      const auto* p = static_cast<const unsigned char*>(n.sim->state_var(m, f.name));
      ASSERT_NE(p, nullptr) << f.name;
      bool field_zero = std::all_of(p, p + f.size, [](unsigned char b) { return b == 0; });
      EXPECT_TRUE(field_zero) << f.name;
      zero = zero && field_zero;
    }
    if (!zero) continue;  // the model would run on junk
    const Header& h = *static_cast<const Header*>(n.sim->state_record(m));
    EXPECT_EQ(h.current_block, 0);  // the enter block of init
    EXPECT_STREQ(h.current_state, "tst_fsm [init enter execs]");
    n.sim->advance(0);
    EXPECT_STREQ(static_cast<const char*>(n.sim->state_var(m, "marks")), "i");
    auto r = n.sim->finish();
    EXPECT_EQ(r.outcome, kestrom::Outcome::kSuccess);
    EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
  }
}
