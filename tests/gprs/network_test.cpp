// The whole signalling network: mobile stations, SGSN, internal HLR, GGSN
// and gateway sink, wired as in the field and fed with source requests.
// One script walks every road: attach accepted and rejected, activation
// accepted on either link and refused by the GGSN and by the SGSN, user
// data delivered and dropped, deactivation, detach and a second attach.
#include "gprs_fixture.hpp"
#include "gprs_wiring.hpp"

using kestrom::Outcome;
using namespace gprstest;
namespace ms = gprs::ms;
namespace sg = gprs::sgsn;

namespace {

struct GprsNetwork : Net {
  ObjectId ms_ = add("ms", "msProcedure");
  ObjectId sgsn = add("sgsn", "sgsnSignallingProcedure2");
  ObjectId hlr = add("hlr", "internalHLRProc");
  ObjectId ggsn = add("ggsn", "ggsnProc");
  ObjectId sink = add("sink", "abcGateWaySink");

  GprsNetwork() { kstest::wire_gprs_network(*sim, ms_, sgsn, hlr, ggsn, sink); }

  // A source packet for the stations at time t, given to `station`.
  void source(double t, int in_strm, const char* format, int station) {
    stations.push_back(station);
    deliver(ms_, in_strm, make(format), t);
  }
};

}  // namespace

TEST(GprsNetwork, EveryRoadEndToEnd) {
  GprsNetwork n;
  testing::internal::CaptureStdout();
  n.start(100);
  // The HLR file holds IMSIs 1 (mean bit rate 8), 2 (7) and 3 (9), not 4.
  n.source(1, ms::kInAttachSrc, "attachRequest", 1);
  n.source(2, ms::kInAttachSrc, "attachRequest", 4);  // no record: rejected
  n.source(3, ms::kInAttachSrc, "attachRequest", 2);
  n.source(4, ms::kInAttachSrc, "attachRequest", 3);
  n.source(5, ms::kInActivationSrc, "activatePDPContextRequest", 1);  // fast link
  n.source(6, ms::kInActivationSrc, "activatePDPContextRequest", 2);  // slow link
  n.source(7, ms::kInActivationSrc, "activatePDPContextRequest", 3);  // GGSN refuses
  n.source(8, ms::kInUserDataSrc, "userData", 1);
  n.source(9, ms::kInUserDataSrc, "userData", 2);
  n.source(10, ms::kInUserDataSrc, "userData", 3);  // not activated: dropped
  n.source(11, ms::kInDeactivationSrc, "deactivatePDPContextRequest", 2);
  n.source(12, ms::kInUserDataSrc, "userData", 2);  // deactivated: dropped
  n.source(13, ms::kInDetachSrc, "detachRequest", 1);
  n.source(14, ms::kInAttachSrc, "attachRequest", 1);
  n.source(15, ms::kInActivationSrc, "activatePDPContextRequest", 4);  // detached: dropped
  // A detach overtakes an activation: the SGSN refuses it with cause 31.
  n.source(16, ms::kInDetachSrc, "detachRequest", 2);
  n.source(16, ms::kInActivationSrc, "activatePDPContextRequest", 2);
  kestrom::RunReport r = n.finish();
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(r.messages.empty());
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
  EXPECT_TRUE(n.stations.empty());
  EXPECT_EQ(n.console.str(), "");

  // Mobile stations. The links have no delay: procedures take no time.
  EXPECT_EQ(n.values("Attach Process Time"), (Values{0, 0, 0, 0}));
  EXPECT_EQ(n.times("Attach Process Time"), (Values{1, 3, 4, 14}));
  EXPECT_EQ(n.values("TLLI in Attach Reject"), Values{4});
  EXPECT_EQ(n.times("Activation Process Time"), (Values{5, 6}));
  EXPECT_EQ(n.values("Reject Cause in Activate Reject"), (Values{30, 31}));
  EXPECT_EQ(n.values("TLLI in Activate Reject"), Values{3});
  EXPECT_EQ(n.times("Deactivation Process Time"), Values{11});
  EXPECT_EQ(n.times("Detach Process Time"), (Values{13, 16}));

  // SGSN counters: every write is the running count.
  auto counts = [](int k) {
    Values v;
    for (int i = 1; i <= k; ++i) v.push_back(i);
    return v;
  };
  EXPECT_EQ(n.values("Num of Attach Request Received"), counts(5));
  EXPECT_EQ(n.values("Num of Attach Accept Sent"), counts(4));
  EXPECT_EQ(n.values("Num of Attach Complete Received"), counts(4));
  EXPECT_EQ(n.values("Num of Attach Reject Sent"), counts(1));
  EXPECT_EQ(n.values("Num of Detach Request Received"), counts(2));
  EXPECT_EQ(n.values("Num of Detach Accept Sent"), counts(2));
  EXPECT_EQ(n.values("Num of Activate PDP Context Request Received"), counts(4));
  EXPECT_EQ(n.values("Num of Activate PDP Context Accept Sent"), counts(2));
  EXPECT_EQ(n.values("Num of Activate PDP Context Reject Sent"), counts(1));
  EXPECT_EQ(n.values("Num of Deactivate PDP Context Request Received"), counts(1));
  EXPECT_EQ(n.values("Num of DeactivatePDP Context Accept Sent"), counts(1));
  EXPECT_EQ(n.values("Num of Create PDP Context Request Sent"), counts(3));
  EXPECT_EQ(n.values("Num of Create PDP Context Response Received"), counts(3));
  EXPECT_EQ(n.values("Num of Delete PDP Context Request Sent"), counts(1));
  EXPECT_EQ(n.values("Num of Delete PDP Context Response Received"), counts(1));
  EXPECT_EQ(n.times("Num of Activate PDP Context Request Received"), (Values{5, 6, 7, 16}));

  // GGSN routing and the sink: each user packet, created by its source at
  // time 0, arrives with its 30720-bit payload.
  EXPECT_EQ(n.values("IMSI Going Through Fast Link"), Values{1});
  EXPECT_EQ(n.values("IMSI Going Through Slow Link"), Values{2});
  EXPECT_EQ(n.values("Sink.Traffic Received (bits)"), (Values{30720, 30720}));
  EXPECT_EQ(n.values("Sink.Fast Receiver Packet End-to-End Delay (seconds)"), Values{8});
  EXPECT_EQ(n.values("Sink.Slow Receiver Packet End-to-End Delay (seconds)"), Values{9});
  // Only the current deliverable's sink keeps the running total.
  if (kstest::kLegacy) {
    EXPECT_EQ(n.sim->find_stat("gprs sink rec bits"), nullptr);
  } else {
    EXPECT_EQ(n.values("gprs sink rec bits"), (Values{30720, 61440}));
  }

  // The console: the sink's start line (the current deliverable's), then
  // the two end-of-run dumps.
  std::string expected = kstest::kLegacy ? "" : "SINK: init performed \n";
  expected +=
      "State information of MS after simulation, 0 = Detached, 1 = Attached, 2 = Activated\n";
  const int ms_state[13] = {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 13; ++i) {
    expected +=
        "IMSI:   " + std::to_string(i) + "\tMM State: " + std::to_string(ms_state[i]) + "\n";
  }
  expected +=
      "SGSN MM and PDP Context after simulation\n"
      "MM State 0 = detached, 1 = Attached\n"
      "Attached + Is Active = Activated\n"
      "==========\n"
      "IMSI:   -1\tMM State: 0\tIs Active: 0\n"
      "IMSI:   1\tMM State: 1\tIs Active: 0\n"
      "IMSI:   2\tMM State: 0\tIs Active: 0\n"
      "IMSI:   3\tMM State: 1\tIs Active: 0\n"
      "IMSI:   -1\tMM State: -1\tIs Active: 0\n";
  for (int i = 5; i < 13; ++i) expected += "IMSI:   -1\tMM State: 0\tIs Active: 0\n";
  EXPECT_EQ(out, expected);
}
