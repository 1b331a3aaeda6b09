// The GPRS packet formats as the kernel reads them from the model
// directory, and the form each model is built in.
#include <dlfcn.h>

#include "gprs_fixture.hpp"

using kestrom::FieldKind;
using namespace gprstest;

namespace {

constexpr FieldKind I = FieldKind::kInteger;
constexpr FieldKind S = FieldKind::kStructure;
constexpr FieldKind P = FieldKind::kPacket;

struct FormatCase {
  const char* name;
  int message_type;  // -1: the format has no "messageType"
  // The test compares fields by position, so their order in a row counts as much as their names
  // and kinds.
  std::vector<std::pair<std::string, FieldKind>> fields;
};

// The table has to be complete as well as correct: the test compares its number of rows with the
// number of formats the simulation lists. A format added to the model directory therefore needs a
// row here.
const std::vector<FormatCase> kFormats = {
    {"attachRequest", 1, {{"messageType", I}, {"imsi", I}}},
    {"attachAccept", 2, {{"messageType", I}, {"allocatedPTMSI", I}}},
    {"attachComplete", 3, {{"messageType", I}, {"TLLI", I}}},
    {"attachReject", 4, {{"messageType", I}, {"TLLI", I}, {"gmmCause", I}}},
    {"detachRequest", 5, {{"messageType", I}, {"TLLI", I}}},
    {"detachAccept", 6, {{"messageType", I}, {"TLLI", I}}},
    {"activatePDPContextRequest", 65, {{"messageType", I}, {"TLLI", I}, {"requestedNSAPI", I}}},
    {"activatePDPContextAccept", 66, {{"messageType", I}, {"TLLI", I}}},
    {"activatePDPContextReject", 67, {{"messageType", I}, {"TLLI", I}, {"smCause", I}}},
    {"deactivatePDPContextRequest", 70, {{"messageType", I}, {"TLLI", I}}},
    {"deactivatePDPContextAccept", 71, {{"messageType", I}, {"TLLI", I}}},
    {"CreatePDPContextRequest",
     16,
     {{"messageType", I}, {"TID", S}, {"endUserAddress", S}, {"apn", S}, {"qos", S}}},
    {"CreatePDPContextResponse", 17, {{"messageType", I}, {"TID", S}, {"cause", I}, {"qos", S}}},
    {"DeletePDPContextRequest", 20, {{"messageType", I}, {"TID", S}}},
    {"DeletePDPContextResponse", 21, {{"messageType", I}, {"TID", S}}},
    {"GTP_TPDU", 255, {{"messageType", I}, {"TID", S}, {"data", P}}},
    {"sndcpPacket", -1, {{"TLLI", I}, {"nsapi", I}, {"data", P}}},
    {"GetInternalHLRInfoRequest", -1, {{"imsi", I}}},
    {"GetInternalHLRInfoResponse",
     -1,
     {{"result", I}, {"imsi", I}, {"apn", S}, {"pdpAddress", S}, {"qos", S}}},
    {"userData", -1, {{"data", P}}},
};

}  // namespace

TEST(Formats, EveryFormatDeclaresExactlyItsFieldsAndItsMessageType) {
  Net n;
  n.start();
  // The lookups below would find a missing format but not an extra one; the equal count rules that
  // out.
  EXPECT_EQ(n.sim->format_names().size(), kFormats.size());
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    const kestrom::FormatSpec* format = n.sim->format(c.name);
    ASSERT_NE(format, nullptr);
    const auto& fields = format->fields;
    // This must stop the test, because the loop indexes both lists with the same i and would read
    // past the end of a shorter row.
    ASSERT_EQ(fields.size(), c.fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(fields[i].name, c.fields[i].first);
      EXPECT_EQ(fields[i].kind, c.fields[i].second) << fields[i].name;
      // Carried packets count with their own size; every other field has one.
      if (fields[i].kind == P) {
        EXPECT_TRUE(fields[i].inherit_size) << fields[i].name;
      } else {
        EXPECT_GT(fields[i].size_bits, 0) << fields[i].name;
      }
    }
    // A fresh packet already holds its code: no model ever sets it.
    Pk pk(prim_pk_create_fmt(c.name));
    // Rows with -1 skip only this check. Their packet is still created, and so still falls under
    // the leak check at the end.
    if (c.message_type >= 0) {
      EXPECT_EQ(pk["messageType"], c.message_type);
    }
  }
  {
    // The inner scope releases req before finish() looks for leaks.
    Pk req(prim_pk_create_fmt("activatePDPContextRequest"));
    EXPECT_EQ(req["requestedNSAPI"], gprs::kUserDataNsapi);
  }
  EXPECT_TRUE(n.finish().leaks.empty());
}

TEST(BuildForm, OnlyTheMobileStationsTakeTheClassForm) {
  // RTLD_NOW resolves the undefined symbols at load time, so a missing one fails here, with its
  // name in dlerror(), and not at some later call.
  void* lib = dlopen(library().c_str(), RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  // The plain form exports its build identification, the class form keeps
  // it inside.
  EXPECT_EQ(dlsym(lib, "msProcedure_pr_c"), nullptr);
  for (const char* model :
       {"sgsnSignallingProcedure2", "internalHLRProc", "ggsnProc", "abcGateWaySink"}) {
    EXPECT_NE(dlsym(lib, (std::string(model) + "_pr_c").c_str()), nullptr) << model;
  }
  // dlsym takes the plain, unmangled name, so these lookups succeed only if the functions are
  // exported with C linkage.
  for (const char* fn : {"msProcedure", "_ks_msProcedure_alloc", "ggsnRcvd", "endSimRcvd"}) {
    EXPECT_NE(dlsym(lib, fn), nullptr) << fn;
  }
  // This gives back the one reference taken by dlopen above.
  dlclose(lib);
}
