// The GGSN: PDP contexts created and deleted on the SGSN's requests, and
// user data routed to the fast or the slow link.
#include <functional>

#include "gprs_fixture.hpp"

using kestrom::Outcome;
using namespace gprstest;
namespace gg = gprs::ggsn;

namespace {

// Probe inputs of the GGSN's outputs: the answers and the two links.
constexpr int kAnswers = 1;
// These number the probe's inputs and differ from the values in connectionStatus, where 1 stands
// for the fast link and 2 for the slow one.
constexpr int kFast = 2;
constexpr int kSlow = 3;

const char* const kFastStat = "IMSI Going Through Fast Link";
const char* const kSlowStat = "IMSI Going Through Slow Link";

Packet* create(int imsi, int nsapi, int mean_bit_rate) {
  Packet* pk = with(make("CreatePDPContextRequest"), "TID", TID{imsi, nsapi});
  with(pk, "endUserAddress", GTPEndUserAddress{128, 6, 17, 33, {}});
  with(pk, "apn", apn_of("internet"));
  return with(pk, "qos", QoS{1, 2, 3, 4, mean_bit_rate});
}

Packet* delete_request(int imsi, int nsapi) {
  return with(make("DeletePDPContextRequest"), "TID", TID{imsi, nsapi});
}

// Without a user packet a fresh one is made, so "data" is filled either way.
Packet* tpdu(int imsi, Packet* user = nullptr) {
  Packet* pk = with(make("GTP_TPDU"), "TID", TID{imsi, 5});
  prim_pk_nfd_set(pk, "data", user ? user : make("userData"));
  return pk;
}

// The Net base is built before these members, so the simulation and its libraries exist when add
// and probe run; the streams are connected before start.
struct GgsnNet : Net {
  ObjectId ggsn = add("ggsn", "ggsnProc");
  ObjectId p = probe();
  double t = 0;

  GgsnNet() {
    sim->connect(ggsn, gg::kOutSgsn, p, kAnswers);
    sim->connect(ggsn, gg::kOutFastLink, p, kFast);
    sim->connect(ggsn, gg::kOutSlowLink, p, kSlow);
    start();
  }

  // Packets arrive one time unit apart: the nth call delivers at time n, which lets a test predict
  // the sample times.
  void in(Packet* pk) {
    t += 1;
    deliver(ggsn, gg::kInSgsn, pk, t);
    run_to(t);
  }

  // The state variable is the first element of a table indexed by IMSI, 0 to 19; the index is not
  // checked here. An entry of -1 means no route.
  int status(int imsi) { return (&var<int>(ggsn, "connectionStatus"))[imsi]; }
  // Counting also takes the packets off the probe and destroys them, so a second call sees only
  // what came since. Collect first whatever needs a closer look.
  size_t sent() {
    return collect(p, kAnswers).size() + collect(p, kFast).size() + collect(p, kSlow).size();
  }
};

// Call this last: it ends the run. Packets a test collected should be gone by then, which is why
// the tests hold them in inner blocks.
void expect_clean_end(GgsnNet& n) {
  kestrom::RunReport r = n.finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

}  // namespace

TEST(Ggsn, CreateChoosesTheLinkFromTheMeanBitRate) {
  struct Case {
    int mean_bit_rate;
    int cause;
    int link;  // -1: refused, no route
  };
  // A rate of 8 takes the fast link and lower ones, even 0 and -3, the slow link; 9 is refused
  // with cause 200 and leaves the entry at -1.
  const Case kCases[] = {{8, 128, 1}, {7, 128, 2}, {0, 128, 2}, {-3, 128, 2}, {9, 200, -1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mean_bit_rate);
    GgsnNet n;
    n.in(create(3, 5, c.mean_bit_rate));
    {
      Pk answer = n.collect_one(n.p, kAnswers);
      EXPECT_EQ(answer.format(), "CreatePDPContextResponse");
      EXPECT_EQ(answer["cause"], c.cause);
      EXPECT_EQ(answer.block<TID>("TID").imsi, 3);
      EXPECT_EQ(answer.block<TID>("TID").nsapi, 5);
      // A refusal still echoes the TID but carries no qos.
      EXPECT_EQ(answer.has("qos"), c.link != -1);
      if (c.link != -1) {
        EXPECT_TRUE(same_qos(answer.block<QoS>("qos"), {1, 2, 3, 4, c.mean_bit_rate}));
      }
    }
    EXPECT_EQ(n.status(3), c.link);

    n.in(tpdu(3));
    n.in(tpdu(3));
    EXPECT_EQ(n.collect(n.p, kFast).size(), c.link == 1 ? 2u : 0u);
    EXPECT_EQ(n.collect(n.p, kSlow).size(), c.link == 2 ? 2u : 0u);
    // Each forwarded packet writes its IMSI to the statistic of its link, so two packets of IMSI 3
    // give {3, 3}.
    EXPECT_EQ(n.values(kFastStat), c.link == 1 ? (Values{3, 3}) : Values{});
    EXPECT_EQ(n.values(kSlowStat), c.link == 2 ? (Values{3, 3}) : Values{});
    // The answer and the routed packets were collected above, so anything left would be a
    // duplicate or a packet sent despite the refusal.
    EXPECT_EQ(n.sent(), 0u);
    expect_clean_end(n);
  }
}

TEST(Ggsn, TheLastAcceptedCreateRoutesUntilTheContextIsDeleted) {
  GgsnNet n;
  n.in(create(3, 5, 8));
  n.in(create(3, 5, 9));  // refused: the fast link stays
  EXPECT_EQ(n.status(3), 1);
  n.in(create(3, 6, 7));  // another NSAPI decides for all of IMSI 3
  EXPECT_EQ(n.status(3), 2);
  // The refused create is answered too, hence three answers.
  EXPECT_EQ(n.collect(n.p, kAnswers).size(), 3u);

  n.in(delete_request(3, 6));
  {
    Pk answer = n.collect_one(n.p, kAnswers);
    EXPECT_EQ(answer.format(), "DeletePDPContextResponse");
    EXPECT_EQ(answer.block<TID>("TID").imsi, 3);
    EXPECT_EQ(answer.block<TID>("TID").nsapi, 6);
  }
  // Deleting NSAPI 6 clears the route of the whole IMSI, although NSAPI 5 was accepted as well and
  // never deleted.
  EXPECT_EQ(n.status(3), -1);
  n.in(tpdu(3));
  EXPECT_EQ(n.sent(), 0u);

  // A delete needs no context to be answered.
  n.in(delete_request(4, 5));
  EXPECT_EQ(n.collect_one(n.p, kAnswers).block<TID>("TID").imsi, 4);
  // The only user packet came after the delete, so neither link's statistic was written.
  EXPECT_TRUE(n.values(kFastStat).empty());
  EXPECT_TRUE(n.values(kSlowStat).empty());
  expect_clean_end(n);
}

TEST(Ggsn, UserPacketsLeaveUnchangedAndBothEndsOfTheTableRoute) {
  GgsnNet n;
  Packet* user = make("userData");  // created at 0
  // The inner packet supplies all the 30720 bits checked below.
  prim_pk_nfd_set(user, "data", prim_pk_create(30720));
  n.in(create(0, 5, 8));
  n.in(create(19, 5, 7));
  // Discards the two answers, so that only user packets remain to be looked at.
  n.collect(n.p, kAnswers);
  n.in(tpdu(0, user));
  n.in(tpdu(19));
  {
    Pk fast = n.collect_one(n.p, kFast);
    // The same packet object must come out, not a copy; its creation time stays 0 although it
    // leaves at 3.
    EXPECT_EQ(fast.get(), user);
    EXPECT_EQ(fast.format(), "userData");
    EXPECT_EQ(fast.bits(), 30720);
    EXPECT_EQ(prim_pk_creation_time_get(fast.get()), 0.0);
    EXPECT_EQ(n.collect_one(n.p, kSlow).format(), "userData");
  }
  // The braces make a list of one sample, the IMSI, so a packet of IMSI 0 must still be recorded.
  EXPECT_EQ(n.values(kFastStat), Values{0});
  EXPECT_EQ(n.values(kSlowStat), Values{19});
  // The creates took times 1 and 2, so the first user packet arrives at 3.
  EXPECT_EQ(n.times(kFastStat), Values{3});
  expect_clean_end(n);
}

TEST(Ggsn, GtpMessagesForNoTableEntryOrWithoutTheirBlocksAreDroppedAndReportedOnce) {
  struct Case {
    // A function rather than a packet, because packets are made only once the case's own
    // simulation exists, and each case needs two.
    std::function<Packet*()> message;
    const char* report;
  };
  const Case kCases[] = {
      {[] { return create(20, 5, 8); }, "its TID IMSI 20 lies outside 0 to 19"},
      {[] { return tpdu(-1); }, "its TID IMSI -1 lies outside 0 to 19"},
      {[] { return delete_request(100, 5); }, "its TID IMSI 100"},
      {[] { return make("DeletePDPContextRequest"); }, "no TID"},
      {[] {
         return with(make("CreatePDPContextRequest"), "TID", TID{3, 5});
       },
       "a create request without qos"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.report);
    GgsnNet n;
    n.in(c.message());
    // The second copy is dropped as well but adds no further report.
    n.in(c.message());
    EXPECT_EQ(n.sent(), 0u);
    EXPECT_EQ(n.console_count(std::string("ggsnProc: GTP message dropped: ") + c.report), 1)
        << n.console.str();
    // No entry of the table may have been touched by a dropped message.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(n.status(i), -1);
    n.in(create(3, 5, 8));  // the run goes on
    EXPECT_EQ(n.status(3), 1);
    EXPECT_EQ(n.sent(), 1u);
    expect_clean_end(n);
  }
}

TEST(Ggsn, OtherMessageTypesAreDestroyedInSilence) {
  GgsnNet n;
  // Even a response with an accepting cause and a valid TID must not set a route for IMSI 3.
  n.in(with(make("CreatePDPContextResponse", {{"cause", 128}}), "TID", TID{3, 5}));
  n.in(make("DeletePDPContextResponse"));
  n.in(make("attachRequest", {{"imsi", 3}}));
  EXPECT_EQ(n.sent(), 0u);
  EXPECT_EQ(n.status(3), -1);
  // Unlike the malformed requests above, these types leave no report on the console.
  EXPECT_TRUE(n.console.str().empty());
  expect_clean_end(n);
}
