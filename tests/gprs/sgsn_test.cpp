// The SGSN, fed with hand-made messages of the stations, the HLR and the
// GGSN; what it sends waits on a probe.
#include <dlfcn.h>

#include <algorithm>
#include <functional>

#include "gprs_fixture.hpp"

using kestrom::Outcome;
using namespace gprstest;
namespace sg = gprs::sgsn;

namespace {

// Probe inputs that the SGSN's outputs lead to.
constexpr int kToMsGmm = 1;
constexpr int kToHlr = 2;
constexpr int kToMsSm = 3;
constexpr int kToGgsn = 4;

// The position is the counter's number, counted from 1: stat(7) is the activation requests and
// stat(12) the create requests. Moving an entry changes the meaning of the numbers used all
// through the tests.
const std::vector<std::string> kSgsnStats = {
    "Num of Attach Request Received",
    "Num of Attach Accept Sent",
    "Num of Attach Complete Received",
    "Num of Attach Reject Sent",
    "Num of Detach Request Received",
    "Num of Detach Accept Sent",
    "Num of Activate PDP Context Request Received",
    "Num of Activate PDP Context Accept Sent",
    "Num of Activate PDP Context Reject Sent",
    "Num of Deactivate PDP Context Request Received",
    "Num of DeactivatePDP Context Accept Sent",
    "Num of Create PDP Context Request Sent",
    "Num of Create PDP Context Response Received",
    "Num of Delete PDP Context Request Sent",
    "Num of Delete PDP Context Response Received",
};
// The statistic of counter #k (1-based, as registered).
const std::string& stat(int k) {
  // k runs from 1 to 15 and is not checked; 0 would become a huge index.
  return kSgsnStats[static_cast<size_t>(k - 1)];
}

const QoS kSubscribedQos = {3, 4, 3, 1, 8};

// Result 0 marks a found record. The three blocks belong to it: the SGSN drops a found record that
// lacks them, which a later test checks.
Packet* hlr_found(int imsi, const QoS& qos = kSubscribedQos, const char* apn = "internet",
                  const char* addr = "10.0.0.5") {
  Packet* pk = make("GetInternalHLRInfoResponse", {{"result", 0}, {"imsi", imsi}});
  with(pk, "apn", apn_of(apn));
  with(pk, "pdpAddress", pdp_of(33, addr));
  return with(pk, "qos", qos);
}

// Result 1 means no record, so the answer carries the IMSI alone.
Packet* hlr_none(int imsi) {
  return make("GetInternalHLRInfoResponse", {{"result", 1}, {"imsi", imsi}});
}

// A null qos leaves the block out. Refusals are built that way, and so is the malformed accept
// that the SGSN must drop.
Packet* create_response(int imsi, int nsapi, int cause, const QoS* qos) {
  Packet* pk = with(make("CreatePDPContextResponse", {{"cause", cause}}), "TID", TID{imsi, nsapi});
  return qos ? with(pk, "qos", *qos) : pk;
}

Packet* delete_response(int imsi, int nsapi) {
  return with(make("DeletePDPContextResponse"), "TID", TID{imsi, nsapi});
}

// The user packet is nested in the data field and from then on belongs to the outer packet, so
// callers have one packet to hand over.
Packet* sndcp(int tlli, int nsapi) {
  Packet* pk = make("sndcpPacket", {{"TLLI", tlli}, {"nsapi", nsapi}});
  prim_pk_nfd_set(pk, "data", make("userData"));
  return pk;
}

// A running SGSN with its four outputs on four probe inputs. The roads below bring a subscriber to
// a given state by real messages and not by writing into the table, so the state is whatever the
// SGSN itself stores.
struct SgsnNet : Net {
  ObjectId sgsn = add("sgsn", "sgsnSignallingProcedure2");
  ObjectId p = probe();
  double t = 0;

  explicit SgsnNet(bool endsim = false) {
    sim->connect(sgsn, sg::kOutGmm, p, kToMsGmm);
    sim->connect(sgsn, sg::kOutHlr, p, kToHlr);
    sim->connect(sgsn, sg::kOutSm, p, kToMsSm);
    sim->connect(sgsn, sg::kOutGgsn, p, kToGgsn);
    sim->set_endsim_interrupt(sgsn, endsim);
    start();
  }

  // Delivers a message one second after the last and runs it.
  void in(int strm, Packet* pk) {
    // Messages land at 1, 2, 3 and so on, and each is run before the next is delivered. Nothing
    // shares a time, so the order of the calls is the order of handling.
    t += 1;
    deliver(sgsn, strm, pk, t);
    run_to(t);
  }

  // A member of subscriber i's MM context, as the SGSN's svar finds it.
  template <class T = int>
  T& ctx(int i, const std::string& member) {
    // Builds a path such as mmContext[5].pdpContext.isActive. The int default suits the states and
    // identities; blocks need their type spelled out, as in ctx<QoS>.
    return var<T>(sgsn, ("mmContext[" + std::to_string(i) + "]." + member).c_str());
  }

  void clear_probe() {
    // The returned packets are dropped at once, which destroys them. An output added to the SGSN
    // has to join this list and the one in sent().
    for (int s : {kToMsGmm, kToHlr, kToMsSm, kToGgsn}) collect(p, s);
  }
  size_t sent() {
    size_t total = 0;
    for (int s : {kToMsGmm, kToHlr, kToMsSm, kToGgsn}) total += collect(p, s).size();
    return total;
  }

  // Roads that tests start from.
  void attach(int imsi) {
    // Request, HLR answer and complete leave mmState at 1. They also write counters 1, 2 and 3, so
    // a test that counts after this road has to allow for those writes.
    in(sg::kInGmm, make("attachRequest", {{"imsi", imsi}}));
    in(sg::kInHlr, hlr_found(imsi));
    in(sg::kInGmm, make("attachComplete", {{"TLLI", imsi}}));
    clear_probe();
  }
  void activate(int imsi, int nsapi) {
    // The GGSN's accept with cause 128 sets isActive. On the way counters 7, 12, 13 and 8 are
    // written once each.
    in(sg::kInSm, make("activatePDPContextRequest", {{"TLLI", imsi}, {"requestedNSAPI", nsapi}}));
    in(sg::kInGgsn, create_response(imsi, nsapi, 128, &kSubscribedQos));
    clear_probe();
  }
  void detach(int imsi) {
    // Leaves mmState and isActive both at 0, while the context keeps its other contents.
    in(sg::kInGmm, make("detachRequest", {{"TLLI", imsi}}));
    clear_probe();
  }

  // Counts the writes, whereas values() gives the running counts that were written. After two
  // attach requests this is 2 and the values are 1 and 2.
  size_t writes(int k) const { return values(stat(k)).size(); }
  bool counters_silent() const {
    return std::all_of(kSgsnStats.begin(), kSgsnStats.end(),
                       [this](const std::string& s) { return values(s).empty(); });
  }
};

void expect_clean_end(SgsnNet& n) {
  kestrom::RunReport r = n.finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

}  // namespace

TEST(Sgsn, AttachWithAnHlrRecordStoresTheSubscriptionAndAllocatesThePtmsi) {
  SgsnNet n;
  n.in(sg::kInGmm, make("attachRequest", {{"imsi", 5}}));
  {
    Pk req = n.collect_one(n.p, kToHlr);
    EXPECT_EQ(req.format(), "GetInternalHLRInfoRequest");
    EXPECT_EQ(req["imsi"], 5);
  }
  EXPECT_EQ(n.values(stat(1)), Values{1});
  // An identity of -1 marks an entry that holds no subscriber.
  EXPECT_EQ(n.ctx(5, "imsi"), -1);  // nothing stored before the HLR answers

  n.in(sg::kInHlr, hlr_found(5, {3, 4, 3, 1, 8}, "internet", "10.0.0.5"));
  {
    Pk accept = n.collect_one(n.p, kToMsGmm);
    EXPECT_EQ(accept.format(), "attachAccept");
    EXPECT_EQ(accept["allocatedPTMSI"], 5);
  }
  // The answer is gone; the context holds copies of its blocks.
  EXPECT_EQ(n.ctx(5, "imsi"), 5);
  EXPECT_EQ(n.ctx(5, "tlli"), 5);
  EXPECT_EQ(n.ctx(5, "mmState"), 0);  // attached only on the complete
  EXPECT_TRUE(same_qos(n.ctx<QoS>(5, "pdpContext.qosSubscribed"), {3, 4, 3, 1, 8}));
  const PDPAddress& addr = n.ctx<PDPAddress>(5, "pdpContext.msPDPAddress");
  EXPECT_EQ(addr.pdpType, 33);
  EXPECT_STREQ(addr.pdpAddressValue, "10.0.0.5");
  EXPECT_STREQ(n.ctx<APN>(5, "pdpContext.apnSubscribed").apnNetworkID, "internet");
  EXPECT_STREQ(&n.var<char>(n.sgsn, "debugStr"), "Retrieve IMSI: 5, Record Found");
  EXPECT_EQ(n.values(stat(2)), Values{1});

  n.in(sg::kInGmm, make("attachComplete", {{"TLLI", 5}}));
  EXPECT_EQ(n.ctx(5, "mmState"), 1);
  EXPECT_EQ(n.values(stat(3)), Values{1});
  EXPECT_EQ(n.sent(), 0u);
  // Counter 4 is the rejects: a successful attach must not touch it.
  EXPECT_EQ(n.writes(4), 0u);
  expect_clean_end(n);
}

TEST(Sgsn, AttachWithoutAnHlrRecordIsRejectedAndLookedUpAgainNextTime) {
  SgsnNet n;
  n.in(sg::kInGmm, make("attachRequest", {{"imsi", 7}}));
  n.in(sg::kInHlr, hlr_none(7));
  {
    // The HLR request is still on the probe from the first message. It is taken off here so that
    // the second lookup further down is counted by itself.
    std::vector<Pk> hlr = n.collect(n.p, kToHlr);
    ASSERT_EQ(hlr.size(), 1u);
    Pk reject = n.collect_one(n.p, kToMsGmm);
    EXPECT_EQ(reject.format(), "attachReject");
    EXPECT_EQ(reject["TLLI"], 7);
    EXPECT_EQ(reject["gmmCause"], 2);
  }
  // The missing record is kept as -1, a third value besides 0 for detached and 1 for attached. The
  // identity stays unset.
  EXPECT_EQ(n.ctx(7, "mmState"), -1);
  EXPECT_EQ(n.ctx(7, "imsi"), -1);
  EXPECT_STREQ(&n.var<char>(n.sgsn, "debugStr"), "Retrieve IMSI: 7, No Record Found");
  EXPECT_EQ(n.values(stat(4)), Values{1});
  EXPECT_EQ(n.writes(2), 0u);

  // The stored -1 must not serve as a cached refusal: a new attach request asks the HLR again.
  n.in(sg::kInGmm, make("attachRequest", {{"imsi", 7}}));
  EXPECT_EQ(n.collect_one(n.p, kToHlr)["imsi"], 7);
  EXPECT_EQ(n.values(stat(1)), (Values{1, 2}));
  expect_clean_end(n);
}

TEST(Sgsn, ActivationGoesToTheGgsnOnlyForAnAttachedSubscriberWithoutContext) {
  struct Case {
    const char* name;
    // Brings subscriber 5 to the state under test. The request that follows is the same for every
    // case.
    std::function<void(SgsnNet&)> setup;
    bool requested;
  };
  const Case kCases[] = {
      {"attached, no context", [](SgsnNet& n) { n.attach(5); }, true},
      {"never attached", [](SgsnNet&) {}, false},
      {"no HLR record", [](SgsnNet& n) { n.in(sg::kInHlr, hlr_none(5)), n.clear_probe(); }, false},
      {"context active", [](SgsnNet& n) { n.attach(5), n.activate(5, 7); }, false},
      {"detached while active", [](SgsnNet& n) { n.attach(5), n.activate(5, 7), n.detach(5); },
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SgsnNet n;
    c.setup(n);
    // The setups may already have written these counters; attach and activate alone write 7 and 12
    // once. The checks therefore compare with the figures taken here.
    size_t requests = n.writes(7), creates = n.writes(12), rejects = n.writes(9);
    int active = n.ctx(5, "pdpContext.isActive");
    // NSAPI 9 differs from the 7 used in the setups, so a value left over from there cannot pass
    // for the new one.
    n.in(sg::kInSm, make("activatePDPContextRequest", {{"TLLI", 5}, {"requestedNSAPI", 9}}));
    EXPECT_EQ(n.writes(7), requests + 1);
    EXPECT_EQ(n.writes(9), rejects);  // the SGSN's own refusals are not counted
    EXPECT_EQ(n.ctx(5, "pdpContext.isActive"), active);
    if (c.requested) {
      Pk req = n.collect_one(n.p, kToGgsn);
      EXPECT_EQ(req.format(), "CreatePDPContextRequest");
      const TID& tid = req.block<TID>("TID");
      EXPECT_EQ(tid.imsi, 5);
      EXPECT_EQ(tid.nsapi, 9);
      const GTPEndUserAddress& eua = req.block<GTPEndUserAddress>("endUserAddress");
      EXPECT_EQ(eua.type, 128);
      EXPECT_EQ(eua.length, 6);
      EXPECT_EQ(eua.pdpOrganization, 17);
      EXPECT_EQ(eua.pdpType, 33);
      // Copies of the stored subscription, not the context's own records.
      const APN& apn = req.block<APN>("apn");
      EXPECT_STREQ(apn.apnNetworkID, "internet");
      EXPECT_NE(&apn, &n.ctx<APN>(5, "pdpContext.apnSubscribed"));
      const QoS& qos = req.block<QoS>("qos");
      EXPECT_TRUE(same_qos(qos, kSubscribedQos));
      EXPECT_NE(&qos, &n.ctx<QoS>(5, "pdpContext.qosSubscribed"));
      // The NSAPI is stored when the request goes out, before the GGSN has agreed. isActive,
      // checked above, does not change yet.
      EXPECT_EQ(n.ctx(5, "pdpContext.nsapi"), 9);
      EXPECT_EQ(n.writes(12), creates + 1);
    } else {
      Pk reject = n.collect_one(n.p, kToMsSm);
      EXPECT_EQ(reject.format(), "activatePDPContextReject");
      EXPECT_EQ(reject["TLLI"], 5);
      // Cause 31 marks the SGSN's own refusal. When the GGSN refuses, the station gets 30, and the
      // stations record the TLLI for that cause alone.
      EXPECT_EQ(reject["smCause"], 31);
      EXPECT_EQ(n.writes(12), creates);
    }
    EXPECT_EQ(n.sent(), 0u);
    expect_clean_end(n);
  }
}

TEST(Sgsn, AnOutstandingCreateDoesNotHoldBackASecondActivation) {
  SgsnNet n;
  n.attach(5);
  // The context counts as active only once the GGSN has accepted. With no response delivered here,
  // the second request meets the same state as the first and passes too.
  n.in(sg::kInSm, make("activatePDPContextRequest", {{"TLLI", 5}}));
  n.in(sg::kInSm, make("activatePDPContextRequest", {{"TLLI", 5}}));
  EXPECT_EQ(n.collect(n.p, kToGgsn).size(), 2u);
  EXPECT_EQ(n.values(stat(7)), (Values{1, 2}));
  EXPECT_EQ(n.values(stat(12)), (Values{1, 2}));
  // The default NSAPI of the request format is what the context keeps.
  EXPECT_EQ(n.ctx(5, "pdpContext.nsapi"), 5);
  expect_clean_end(n);
}

TEST(Sgsn, CreateResponsesAcceptOnCause128AndRejectOnAnyOther) {
  // Differs from the subscribed QoS, so the check below shows that the stored value came from the
  // response and not from the subscription.
  const QoS kNegotiated = {1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    bool attached;
    int cause;
  };
  const Case kCases[] = {
      {"accepted", true, 128},
      {"refused by the GGSN", true, 200},
      {"any other cause", true, 0},
      {"accepted without a request", false, 128},  // responses are not matched
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SgsnNet n;
    // The last case skips the attach and still expects an accept and an active context, because
    // the response alone decides.
    if (c.attached) n.attach(5);
    n.in(sg::kInGgsn, create_response(5, 9, c.cause, c.cause == 128 ? &kNegotiated : nullptr));
    EXPECT_EQ(n.values(stat(13)), Values{1});
    Pk answer = n.collect_one(n.p, kToMsSm);
    EXPECT_EQ(answer["TLLI"], 5);
    if (c.cause == 128) {
      EXPECT_EQ(answer.format(), "activatePDPContextAccept");
      EXPECT_EQ(n.ctx(5, "pdpContext.isActive"), 1);
      EXPECT_TRUE(same_qos(n.ctx<QoS>(5, "pdpContext.qosNegotiated"), kNegotiated));
      EXPECT_EQ(n.values(stat(8)), Values{1});
      EXPECT_EQ(n.writes(9), 0u);
    } else {
      EXPECT_EQ(answer.format(), "activatePDPContextReject");
      // Causes 200 and 0 both end up as 30: the GGSN's own number is not passed on to the station.
      EXPECT_EQ(answer["smCause"], 30);
      EXPECT_EQ(n.ctx(5, "pdpContext.isActive"), 0);
      EXPECT_EQ(n.values(stat(9)), Values{1});
      EXPECT_EQ(n.writes(8), 0u);
    }
    // Lets go of the packet before the run is finished and searched for leaks; the handle itself
    // lives to the end of the loop body.
    answer = Pk();
    EXPECT_EQ(n.sent(), 0u);
    expect_clean_end(n);
  }
}

TEST(Sgsn, DeactivationDeletesAnActiveContextAndAnswersAtOnceOtherwise) {
  SgsnNet n;
  n.attach(5);
  n.activate(5, 9);
  n.attach(6);  // attached, no context

  n.in(sg::kInSm, make("deactivatePDPContextRequest", {{"TLLI", 6}}));
  EXPECT_EQ(n.collect_one(n.p, kToMsSm).format(), "deactivatePDPContextAccept");
  // The attach and activation roads never write these three, so a sum of zero means that none was
  // touched: with nothing to delete, the accept goes out uncounted.
  EXPECT_EQ(n.writes(10) + n.writes(11) + n.writes(14), 0u);

  n.in(sg::kInSm, make("deactivatePDPContextRequest", {{"TLLI", 5}}));
  {
    Pk del = n.collect_one(n.p, kToGgsn);
    EXPECT_EQ(del.format(), "DeletePDPContextRequest");
    EXPECT_EQ(del.block<TID>("TID").imsi, 5);
    EXPECT_EQ(del.block<TID>("TID").nsapi, 9);  // the NSAPI kept at activation
  }
  EXPECT_EQ(n.ctx(5, "pdpContext.isActive"), 1);  // until the GGSN answers
  EXPECT_EQ(n.values(stat(10)), Values{1});
  EXPECT_EQ(n.values(stat(14)), Values{1});
  // The station hears nothing yet: its accept waits for the GGSN's response.
  EXPECT_EQ(n.sent(), 0u);

  n.in(sg::kInGgsn, delete_response(5, 9));
  {
    Pk accept = n.collect_one(n.p, kToMsSm);
    EXPECT_EQ(accept.format(), "deactivatePDPContextAccept");
    EXPECT_EQ(accept["TLLI"], 5);
  }
  EXPECT_EQ(n.ctx(5, "pdpContext.isActive"), 0);
  EXPECT_EQ(n.values(stat(15)), Values{1});
  // Two accepts have been sent by now, but the count is 1, since only the one that follows a
  // delete response is counted.
  EXPECT_EQ(n.values(stat(11)), Values{1});
  expect_clean_end(n);
}

TEST(Sgsn, DetachIsAcceptedInEveryStateWithoutAWordToTheGgsn) {
  SgsnNet n;
  n.attach(5);
  n.activate(5, 9);
  n.in(sg::kInGmm, make("detachRequest", {{"TLLI", 5}}));
  n.in(sg::kInGmm, make("detachRequest", {{"TLLI", 8}}));  // never attached
  {
    std::vector<Pk> accepts = n.collect(n.p, kToMsGmm);
    ASSERT_EQ(accepts.size(), 2u);
    EXPECT_EQ(accepts[0].format(), "detachAccept");
    EXPECT_EQ(accepts[0]["TLLI"], 5);
    EXPECT_EQ(accepts[1]["TLLI"], 8);
  }
  // The create request was cleared away by activate(), so this shows that the detach sent no
  // delete, although the context was active.
  EXPECT_EQ(n.collect(n.p, kToGgsn).size(), 0u);
  EXPECT_EQ(n.ctx(5, "mmState"), 0);
  // The SGSN clears the flag by itself, without waiting for the GGSN.
  EXPECT_EQ(n.ctx(5, "pdpContext.isActive"), 0);
  EXPECT_EQ(n.values(stat(5)), (Values{1, 2}));
  EXPECT_EQ(n.values(stat(6)), (Values{1, 2}));
  expect_clean_end(n);
}

TEST(Sgsn, UserDataIsRelayedOnlyForAnActivatedSubscriber) {
  struct Case {
    const char* name;
    std::function<void(SgsnNet&)> setup;
    bool relayed;
  };
  const Case kCases[] = {
      {"activated", [](SgsnNet& n) { n.attach(5), n.activate(5, 9); }, true},
      {"attached only", [](SgsnNet& n) { n.attach(5); }, false},
      {"detached after activation", [](SgsnNet& n) { n.attach(5), n.activate(5, 9), n.detach(5); },
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SgsnNet n;
    c.setup(n);
    // NSAPI 6 was never activated, the context holds 9, and the packet is still relayed: the
    // subscriber's state decides, not the NSAPI.
    n.in(sg::kInSndcp, sndcp(5, 6));
    std::vector<Pk> got = n.collect(n.p, kToGgsn);
    ASSERT_EQ(got.size(), c.relayed ? 1u : 0u);
    if (c.relayed) {
      EXPECT_EQ(got[0].format(), "GTP_TPDU");
      EXPECT_EQ(got[0].block<TID>("TID").imsi, 5);
      EXPECT_EQ(got[0].block<TID>("TID").nsapi, 6);  // the SNDCP packet's, not the stored 9
      EXPECT_EQ(got[0].take("data").format(), "userData");
    }
    // Releases the relayed packet before the leak check at the end of the loop body.
    got.clear();
    EXPECT_EQ(n.sent(), 0u);
    EXPECT_TRUE(n.console.str().empty());  // dropped in silence
    expect_clean_end(n);
  }
}

TEST(Sgsn, MessagesOfOtherTypesAreOnlyDestroyed) {
  SgsnNet n;
  n.in(sg::kInGmm, make("detachAccept", {{"TLLI", 5}}));
  n.in(sg::kInSm, make("activatePDPContextAccept", {{"TLLI", 5}}));
  // These two carry a complete TID within the table, so the type is the only reason to ignore
  // them.
  n.in(sg::kInGgsn, with(make("GTP_TPDU"), "TID", TID{5, 5}));
  n.in(sg::kInGgsn, with(make("CreatePDPContextRequest"), "TID", TID{5, 5}));
  EXPECT_EQ(n.sent(), 0u);
  EXPECT_TRUE(n.counters_silent());
  EXPECT_TRUE(n.console.str().empty());
  expect_clean_end(n);
}

TEST(Sgsn, MessagesWithIdentitiesOutsideTheTableOrMissingBlocksAreDroppedAndReportedOnce) {
  struct Case {
    int strm;
    // A function and not a packet, because a delivered packet is gone and each case needs two of
    // them.
    std::function<Packet*()> message;
    const char* report;
  };
  const Case kCases[] = {
      {sg::kInGmm,
       [] {
         return make("attachRequest", {{"imsi", 100}});
       },
       "GMM message dropped: its IMSI 100 lies outside 0 to 99"},
      {sg::kInGmm,
       [] {
         return make("attachComplete", {{"TLLI", -1}});
       },
       "GMM message dropped: its TLLI -1 lies outside 0 to 99"},
      {sg::kInGmm,
       [] {
         return make("detachRequest", {{"TLLI", 100}});
       },
       "GMM message dropped: its TLLI 100"},
      {sg::kInHlr, [] { return hlr_found(100); }, "HLR answer dropped: its IMSI 100"},
      {sg::kInHlr, [] { return hlr_none(-1); }, "HLR answer dropped: its IMSI -1"},
      {sg::kInHlr,
       [] {
         return make("GetInternalHLRInfoResponse", {{"result", 0}, {"imsi", 5}});
       },
       "HLR answer dropped: a found record without apn, qos or pdpAddress"},
      {sg::kInSm,
       [] {
         return make("activatePDPContextRequest", {{"TLLI", 100}});
       },
       "SM message dropped: its TLLI 100"},
      {sg::kInSm,
       [] {
         return make("deactivatePDPContextRequest", {{"TLLI", -2}});
       },
       "SM message dropped: its TLLI -2"},
      {sg::kInGgsn, [] { return create_response(100, 5, 128, &kSubscribedQos); },
       "GTP message dropped: its TID IMSI 100"},
      {sg::kInGgsn, [] { return delete_response(-1, 5); }, "GTP message dropped: its TID IMSI -1"},
      {sg::kInGgsn, [] { return make("DeletePDPContextResponse"); }, "GTP message dropped: no TID"},
      {sg::kInGgsn, [] { return create_response(5, 5, 128, nullptr); },
       "GTP message dropped: an accepted context without qos"},
      {sg::kInSndcp, [] { return sndcp(100, 5); }, "SNDCP packet dropped: its TLLI 100"},
      {sg::kInSndcp,
       [] {
         return make("sndcpPacket", {{"TLLI", 5}});
       },
       "SNDCP packet dropped: it carries no user packet"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.report);
    SgsnNet n;
    n.in(c.strm, c.message());
    // The same fault a second time must be dropped as well but not reported again, so the count
    // below stays at 1.
    n.in(c.strm, c.message());
    EXPECT_EQ(n.sent(), 0u);
    // The checks come before the counting: a dropped request does not even show up as received.
    EXPECT_TRUE(n.counters_silent());
    // console_count also matches part of a line, so some reports above stop after the offending
    // number.
    EXPECT_EQ(n.console_count(std::string("sgsnSignallingProcedure2: ") + c.report), 1)
        << n.console.str();
    // No entry holds a subscriber, not even those the stations never use.
    for (int i = 0; i < 100; ++i) {
      // These are the values of an untouched entry. The found record without blocks names IMSI 5,
      // which is in range, so this also shows that nothing of it was stored before it was dropped.
      EXPECT_EQ(n.ctx(i, "imsi"), -1);
      EXPECT_EQ(n.ctx(i, "mmState"), 0);
      EXPECT_EQ(n.ctx(i, "pdpContext.isActive"), 0);
    }
    // The run goes on.
    n.attach(3);
    // A full attach after the two bad messages shows that the SGSN still works.
    EXPECT_EQ(n.ctx(3, "mmState"), 1);
    expect_clean_end(n);
  }
}

TEST(Sgsn, EndOfRunDumpShowsContextsZeroToTwelve) {
  SgsnNet n(/*endsim=*/true);
  n.attach(1);
  // An answer without a record, sent with no attach before it, is enough to put -1 into entry 2.
  n.in(sg::kInHlr, hlr_none(2));
  n.attach(3);
  n.activate(3, 5);
  n.attach(13);  // initialised and changed, but not shown
  // Empties the probe, including the reject caused by the missing record, before the run is
  // finished and checked for leaks.
  n.clear_probe();
  testing::internal::CaptureStdout();
  kestrom::RunReport r = n.finish();
  std::string out = testing::internal::GetCapturedStdout();
  std::string expected =
      "SGSN MM and PDP Context after simulation\n"
      "MM State 0 = detached, 1 = Attached\n"
      "Attached + Is Active = Activated\n"
      "==========\n";
  for (int i = 0; i < 13; ++i) {
    // The line of an untouched entry. Subscribers 1, 2 and 3 replace it with attached, no record
    // and activated; 13 would be the first one past the end.
    std::string line = "IMSI:   -1\tMM State: 0\tIs Active: 0\n";
    if (i == 1) line = "IMSI:   1\tMM State: 1\tIs Active: 0\n";
    if (i == 2) line = "IMSI:   -1\tMM State: -1\tIs Active: 0\n";
    if (i == 3) line = "IMSI:   3\tMM State: 1\tIs Active: 1\n";
    expected += line;
  }
  EXPECT_EQ(out, expected);
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

TEST(Sgsn, DebugProceduresWriteAndPrintTheirNoteForTheRunningSgsn) {
  SgsnNet n;
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so the procedures found in
  // it belong to the copy the running simulation uses. The handle is closed again below.
  void* lib = dlopen(library().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto ggsn_rcvd = reinterpret_cast<void (*)()>(dlsym(lib, "ggsnRcvd"));
  auto end_sim_rcvd = reinterpret_cast<void (*)()>(dlsym(lib, "endSimRcvd"));
  ASSERT_NE(ggsn_rcvd, nullptr);
  ASSERT_NE(end_sim_rcvd, nullptr);

  ggsn_rcvd();  // outside any process: nothing to write to
  EXPECT_EQ(n.console.str(), "");

  // The test calls the procedures directly, with no process running, so it has to name the SGSN's
  // state as the current one itself. Otherwise they would find nothing to write to, as in the call
  // above.
  set_current_record(n.sim->state_record(n.sgsn));
  ggsn_rcvd();
  EXPECT_STREQ(&n.var<char>(n.sgsn, "debugStr"), "GGSN messages received");
  end_sim_rcvd();
  // Undone before the checks, so that the rest of the run does not start with a record set by
  // hand.
  set_current_record(nullptr);
  EXPECT_STREQ(&n.var<char>(n.sgsn, "debugStr"), "EndSim received");
  const std::string c = n.console.str();
  size_t first = c.find("Debug message for SGSN\n  GGSN messages received\n");
  size_t second = c.find("Debug message for SGSN\n  EndSim received\n");
  EXPECT_NE(first, std::string::npos) << c;
  EXPECT_NE(second, std::string::npos) << c;
  // Both notes start with the same heading, so each search includes its own text; the positions
  // then give the order of printing.
  EXPECT_LT(first, second);
  // Every procedure has to take its call record off the function stack when it returns.
  EXPECT_EQ(ks_fstack_current()->fstack_size, 0);
  dlclose(lib);
  expect_clean_end(n);
}

// The debug procedures are function-block functions: while debug tracing is
// on, the hook is called on entry and on exit, each time with the
// procedure's own call record on top of the function stack.
TEST(Sgsn, DebugProceduresCallTheDebugTracingHookOnlyWhileDebugTracingIsOn) {
  SgsnNet n;
  void* lib = dlopen(library().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  // Static because the hook below captures nothing and so can reach only variables with static
  // storage. It outlives each round, hence the clear() at the start of every one.
  static std::vector<std::pair<int, std::string>> seen;
  const struct {
    const char* symbol;
    const char* running;
  } procedures[] = {{"ggsnRcvd", "ggsnRcvd ()"}, {"endSimRcvd", "endSimRcvd ()"}};
  for (const auto& p : procedures) {
    auto proc = reinterpret_cast<void (*)()>(dlsym(lib, p.symbol));
    ASSERT_NE(proc, nullptr) << p.symbol;
    for (int tracing : {0, 1}) {
      seen.clear();
      set_debug_tracing(tracing, [](int entering) {
        const VosT_Thread_Local_Data& td = *ks_fstack_current();
        // The size is one more than the index of the top entry. The remainder wraps the index into
        // the fixed number of slots, in case the stack is deeper than that.
        const VosT_Fstack_Local_Info* top = td.fstack[(td.fstack_size - 1) % VOSC_FSTACK_SLOTS];
        seen.emplace_back(entering, top->_ks_static_info_ptr->_ks_func_name);
      });
      set_current_record(n.sim->state_record(n.sgsn));
      proc();
      // The record and the hook are both reset before the comparison, so a failing check does not
      // leave tracing on.
      set_current_record(nullptr);
      set_debug_tracing(0, nullptr);
      std::vector<std::pair<int, std::string>> expected;
      // 1 stands for entry and 0 for exit. The same name both times shows that the procedure's
      // record is already on the stack at entry and still there at exit.
      if (tracing) expected = {{1, p.running}, {0, p.running}};
      EXPECT_EQ(seen, expected) << p.symbol << " with debug tracing " << tracing;
    }
  }
  EXPECT_EQ(ks_fstack_current()->fstack_size, 0);
  dlclose(lib);
  expect_clean_end(n);
}

TEST(Sgsn, StatisticsAreRegisteredInTheirOrder) {
  SgsnNet n;
  std::vector<std::string> names;
  for (const kestrom::StatView& v : n.sim->stats()) {
    // Matches names that begin with the prefix, not just those in the list, so a counter
    // registered without being listed also fails the test.
    if (v.name.rfind("Num of", 0) == 0) names.push_back(v.name);
  }
  EXPECT_EQ(names, kSgsnStats);
  expect_clean_end(n);
}

// svar reaches inside the SGSN's table of contexts by name: an element, a
// member of one by its dotted path, nothing past the end or for a name it
// does not know.
TEST(Sgsn, SvarFindsTheContextsByName) {
  SgsnNet n;
  auto* table = static_cast<char*>(n.sim->state_var(n.sgsn, "mmContext"));
  ASSERT_NE(table, nullptr);
  // A path without an index means the first element, so this address less the table's start is the
  // member's offset within an entry.
  auto* first_active =
      static_cast<char*>(n.sim->state_var(n.sgsn, "mmContext.pdpContext.isActive"));
  ASSERT_NE(first_active, nullptr);
  auto* five = static_cast<char*>(n.sim->state_var(n.sgsn, "mmContext[5]"));
  ASSERT_NE(five, nullptr);
  // The size of an entry is worked out from the distance between elements 0 and 5, so the test
  // needs no definition of the context's type.
  const size_t entry = static_cast<size_t>(five - table) / 5;
  struct Case {
    const char* name;
    ptrdiff_t offset;  // from the table's start; -1: not found
  };
  const Case cases[] = {
      {"mmContext[0]", 0},
      {"mmContext[99]", static_cast<ptrdiff_t>(99 * entry)},
      {"mmContext[5].pdpContext.isActive",
       static_cast<ptrdiff_t>(5 * entry) + (first_active - table)},
      {"mmContext[100]", -1},  // past the end of the table
      {"mmContext[100].imsi", -1},
      {"mmContext[-1].imsi", -1},
      {"mmContext[]", -1},
      {"mmContext[5", -1},
      {"mmContext[5]x", -1},
      {"mmContext[5].nosuch", -1},
      {"mmContext[5].pdpContext.", -1},
      {"mmContex", -1},
      {"MmContext", -1},          // names compare exactly
      {"_ks_current_block", -1},  // the frame's fields are not the model's
  };
  for (const Case& c : cases) {
    auto* p = static_cast<char*>(n.sim->state_var(n.sgsn, c.name));
    if (c.offset < 0) {
      EXPECT_EQ(p, nullptr) << c.name;
    } else {
      // For element 5 the expected address is five entries past the start plus the offset of
      // isActive measured above.
      EXPECT_EQ(p, table + c.offset) << c.name;
    }
  }
  // An index into a character array steps by single bytes, so element 3 lies 3 bytes past the
  // start.
  EXPECT_EQ(n.sim->state_var(n.sgsn, "debugStr[3]"),
            static_cast<char*>(n.sim->state_var(n.sgsn, "debugStr")) + 3);
  // The bounds check covers plain arrays as well as the table: an index past the end finds
  // nothing.
  EXPECT_EQ(n.sim->state_var(n.sgsn, "debugStr[1000]"), nullptr);
  expect_clean_end(n);
}
