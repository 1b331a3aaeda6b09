// The GPRS messages as the models use them: every message carries the code
// its receivers dispatch on from the moment it is made, a request carries
// the user-data NSAPI, user data nests through SNDCP and GTP with each
// carrier's size following what it carries, and a copy is a deep one. And
// the form each model is built in.
#include <dlfcn.h>

#include <set>

#include "gprs_fixture.hpp"

using namespace gprstest;

namespace {

struct CodeCase {
  const char* format;
  int code;  // -1: the message has no "messageType"
};

// The codes the models dispatch on, by the names they create the formats by.
const CodeCase kCodes[] = {
    {"attachRequest", gprs::kMsgAttachRequest},
    {gprs::kAttachAccept, gprs::kMsgAttachAccept},
    {gprs::kAttachComplete, gprs::kMsgAttachComplete},
    {gprs::kAttachReject, gprs::kMsgAttachReject},
    {"detachRequest", gprs::kMsgDetachRequest},
    {gprs::kDetachAccept, gprs::kMsgDetachAccept},
    {"activatePDPContextRequest", gprs::kMsgActivatePDPContextRequest},
    {gprs::kActivatePDPContextAccept, gprs::kMsgActivatePDPContextAccept},
    {gprs::kActivatePDPContextReject, gprs::kMsgActivatePDPContextReject},
    {"deactivatePDPContextRequest", gprs::kMsgDeactivatePDPContextRequest},
    {gprs::kDeactivatePDPContextAccept, gprs::kMsgDeactivatePDPContextAccept},
    {gprs::kCreatePDPContextRequest, gprs::kMsgCreatePDPContextRequest},
    {gprs::kCreatePDPContextResponse, gprs::kMsgCreatePDPContextResponse},
    {gprs::kDeletePDPContextRequest, gprs::kMsgDeletePDPContextRequest},
    {gprs::kDeletePDPContextResponse, gprs::kMsgDeletePDPContextResponse},
    {gprs::kGtpTpdu, gprs::kMsgTpdu},
    {gprs::kSndcpPacket, -1},
    {gprs::kGetInternalHLRInfoRequest, -1},
    {gprs::kGetInternalHLRInfoResponse, -1},
    {"userData", -1},
};

bool declares(const kestrom::FormatSpec& format, const std::string& field) {
  for (const kestrom::FieldSpec& f : format.fields) {
    if (f.name == field) return true;
  }
  return false;
}

}  // namespace

TEST(Messages, AFreshMessageCarriesTheCodeItsReceiversDispatchOn) {
  Net n;
  n.start();
  // Every format the models use is declared, and no other.
  EXPECT_EQ(n.sim->format_names().size(), std::size(kCodes));
  std::set<int> codes;
  for (const CodeCase& c : kCodes) {
    SCOPED_TRACE(c.format);
    const kestrom::FormatSpec* format = n.sim->format(c.format);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(declares(*format, "messageType"), c.code >= 0);
    Pk pk(prim_pk_create_fmt(c.format));
    // Its own fields give it a size on the links, or, for user data, what
    // it carries will.
    if (std::string(c.format) == "userData") {
      EXPECT_EQ(pk.bits(), 0);
    } else {
      EXPECT_GT(pk.bits(), 0);
    }
    if (c.code < 0) continue;
    EXPECT_EQ(pk["messageType"], c.code);  // no model ever sets it
    EXPECT_TRUE(codes.insert(c.code).second) << "code " << c.code << " twice";
  }
  EXPECT_TRUE(n.finish().leaks.empty());
}

TEST(Messages, ARequestAsksForTheUserDataNsapiAndCarriesNothingYet) {
  Net n;
  n.start();
  {
    Pk req(prim_pk_create_fmt("activatePDPContextRequest"));
    EXPECT_EQ(req["requestedNSAPI"], gprs::kUserDataNsapi);
    // Structure and packet fields start unset: a receiver sees no block.
    Pk create(prim_pk_create_fmt(gprs::kCreatePDPContextRequest));
    for (const char* field : {"TID", "endUserAddress", "apn", "qos"}) {
      EXPECT_FALSE(create.has(field)) << field;
    }
    Pk tpdu(prim_pk_create_fmt(gprs::kGtpTpdu));
    EXPECT_FALSE(tpdu.has("data"));
  }
  EXPECT_TRUE(n.finish().leaks.empty());
}

// A mobile station's user data goes up as userData in sndcpPacket in
// GTP_TPDU: each carrier is as large as its own fields and what it carries,
// also when the carried packet changes size while carried.
TEST(Messages, UserDataNestsWithEachCarrierSizedByWhatItCarries) {
  Net n;
  n.start();
  Packet* payload = prim_pk_create(gprs::kUserPayloadBits);
  Pk user(make("userData"));
  Pk sndcp(make(gprs::kSndcpPacket, {{"TLLI", 4}, {"nsapi", gprs::kUserDataNsapi}}));
  Pk tpdu(with(make(gprs::kGtpTpdu), "TID", TID{4, gprs::kUserDataNsapi}));
  const int64_t user_own = user.bits(), sndcp_own = sndcp.bits(), tpdu_own = tpdu.bits();

  prim_pk_nfd_set(user.get(), "data", payload);
  EXPECT_EQ(user.bits(), user_own + gprs::kUserPayloadBits);
  const int64_t user_bits = user.bits();
  prim_pk_nfd_set(sndcp.get(), "data", user.release());
  EXPECT_EQ(sndcp.bits(), sndcp_own + user_bits);
  const int64_t sndcp_bits = sndcp.bits();
  prim_pk_nfd_set(tpdu.get(), "data", sndcp.release());
  EXPECT_EQ(tpdu.bits(), tpdu_own + sndcp_bits);

  prim_pk_total_size_set(payload, 2 * gprs::kUserPayloadBits);
  EXPECT_EQ(tpdu.bits(), tpdu_own + sndcp_bits + gprs::kUserPayloadBits);

  // Unwrapped at the GGSN and the sink: each carrier shrinks to its own size.
  Pk inner_sndcp = tpdu.take("data");
  EXPECT_EQ(tpdu.bits(), tpdu_own);
  EXPECT_EQ(inner_sndcp["TLLI"], 4);
  Pk inner_user = inner_sndcp.take("data");
  EXPECT_EQ(inner_sndcp.bits(), sndcp_own);
  Pk inner_payload = inner_user.take("data");
  EXPECT_EQ(inner_payload.get(), payload);
  EXPECT_EQ(inner_user.bits(), user_own);
  EXPECT_EQ(inner_payload.bits(), 2 * gprs::kUserPayloadBits);
  inner_payload = Pk();
  inner_user = Pk();
  inner_sndcp = Pk();
  tpdu = Pk();
  EXPECT_TRUE(n.finish().leaks.empty());
}

// The SGSN copies what it forwards; a copy's blocks and carried packets are
// its own, so either side may change or destroy its part.
TEST(Messages, ACopyOwnsItsBlocksAndCarriedPackets) {
  Net n;
  n.start();
  const QoS qos = {3, 4, 3, 1, 8};
  Pk req(make(gprs::kCreatePDPContextRequest));
  with(req.get(), "TID", TID{5, 9});
  with(req.get(), "apn", apn_of("internet"));
  with(req.get(), "qos", qos);
  Pk copy(prim_pk_copy(req.get()));
  EXPECT_EQ(copy["messageType"], gprs::kMsgCreatePDPContextRequest);
  EXPECT_NE(&copy.block<QoS>("qos"), &req.block<QoS>("qos"));
  EXPECT_NE(&copy.block<APN>("apn"), &req.block<APN>("apn"));
  EXPECT_NE(&copy.block<TID>("TID"), &req.block<TID>("TID"));
  EXPECT_TRUE(same_qos(copy.block<QoS>("qos"), qos));
  EXPECT_STREQ(copy.block<APN>("apn").apnNetworkID, "internet");
  EXPECT_EQ(copy.block<TID>("TID").nsapi, 9);
  const_cast<QoS&>(copy.block<QoS>("qos")).meanBitRate = 1;
  EXPECT_EQ(req.block<QoS>("qos").meanBitRate, 8);
  EXPECT_EQ(copy.bits(), req.bits());

  Pk tpdu(make(gprs::kGtpTpdu));
  Pk sndcp(make(gprs::kSndcpPacket, {{"TLLI", 4}}));
  prim_pk_nfd_set(sndcp.get(), "data", prim_pk_create(gprs::kUserPayloadBits));
  prim_pk_nfd_set(tpdu.get(), "data", sndcp.release());
  Pk tpdu_copy(prim_pk_copy(tpdu.get()));
  EXPECT_EQ(tpdu_copy.bits(), tpdu.bits());
  tpdu = Pk();  // the original and all it carries go
  Pk carried = tpdu_copy.take("data");
  EXPECT_EQ(carried["TLLI"], 4);
  EXPECT_EQ(carried.take("data").bits(), gprs::kUserPayloadBits);
  req = Pk();
  copy = Pk();
  carried = Pk();
  tpdu_copy = Pk();
  EXPECT_TRUE(n.finish().leaks.empty());
}

// In the current deliverable only the mobile stations take the class form,
// which keeps its build identification inside; the older deliverable has
// no class form, and exports its life-cycle functions by the older names.
TEST(BuildForm, OnlyTheMobileStationsTakeTheClassForm) {
  struct Case {
    const char* symbol;
    bool current, legacy;  // exported by that generation's library
  };
  const Case cases[] = {
      {"msProcedure_pr_c", false, true},
      {"sgsnSignallingProcedure2_pr_c", true, true},
      {"internalHLRProc_pr_c", true, true},
      {"ggsnProc_pr_c", true, true},
      {"abcGateWaySink_pr_c", true, true},
      {"msProcedure", true, true},
      {"_ks_msProcedure_alloc", true, false},
      {"msProcedure_init", false, true},
      {"ggsnRcvd", true, true},
      {"endSimRcvd", true, true},
  };
  void* lib = dlopen(library().c_str(), RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const Case& c : cases) {
    EXPECT_EQ(dlsym(lib, c.symbol) != nullptr, kstest::per_generation(c.current, c.legacy))
        << c.symbol;
  }
  dlclose(lib);
}
