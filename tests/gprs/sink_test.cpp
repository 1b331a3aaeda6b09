// The gateway sink: what it records for every packet that reaches it. Only
// the current deliverable's sink keeps the three statistics of all links
// (the delay, the bytes and the running total of bits) and prints a start
// line; the older one keeps the six "Sink." statistics alone.
#include "gprs_fixture.hpp"

using kestrom::Outcome;
using kstest::kLegacy;
using kstest::per_generation;
using namespace gprstest;

namespace {

const char* const kEte = "gprs end-to-end delay (seconds)";
const char* const kBytes = "Sink received (bytes)";
const char* const kRecBits = "gprs sink rec bits";
const char* const kBits = "Sink.Traffic Received (bits)";
const char* const kBitsSec = "Sink.Traffic Received (bits/sec)";
const char* const kPkts = "Sink.Traffic Received (packets)";
const char* const kPktsSec = "Sink.Traffic Received (packets/sec)";
const char* const kFastDelay = "Sink.Fast Receiver Packet End-to-End Delay (seconds)";
const char* const kSlowDelay = "Sink.Slow Receiver Packet End-to-End Delay (seconds)";

// The sink is added while the net is being constructed, so it exists before a test calls start()
// and can still be configured in between, as the end-of-simulation test does.
struct SinkNet : Net {
  ObjectId sink = add("sink", "abcGateWaySink");

  // A packet of `bits` created now, arriving on `strm` at `at`.
  void arrive(int strm, int64_t bits, double at) {
    // The packet is created at the current simulation time, so the expected delay is `at` minus
    // the time the net has already reached: from 2.0, an arrival at 2.5 gives 0.5.
    deliver(sink, strm, prim_pk_create(bits), at);
    run_to(at);
  }
};

int current_block(SinkNet& n) {
  return gprstest::current_block(*n.sim, n.sink);
}

// One of the statistics only the current deliverable's sink keeps: its
// values there, and none registered in the older one.
void expect_extra(SinkNet& n, const char* stat, const Values& values) {
  if (kLegacy) {
    EXPECT_EQ(n.sim->find_stat(stat), nullptr) << stat;
  } else {
    EXPECT_EQ(n.values(stat), values) << stat;
  }
}

}  // namespace

TEST(GatewaySink, StartsInInitRegistersItsStatisticsInOrderAndSaysSo) {
  SinkNet n;
  n.sim->start(100);
  EXPECT_EQ(current_block(n), 2);  // INIT is state 1
  testing::internal::CaptureStdout();
  n.run_to(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            per_generation<std::string>("SINK: init performed \n", ""));
  EXPECT_EQ(current_block(n), 1);  // waiting in IDLE, state 0
  std::vector<std::string> names;
  for (const kestrom::StatView& v : n.sim->stats()) names.push_back(v.name);
  std::vector<std::string> six = {kBits, kBitsSec, kPkts, kPktsSec, kFastDelay, kSlowDelay};
  std::vector<std::string> nine = six;
  nine.insert(nine.end(), {kEte, kBytes, kRecBits});
  EXPECT_EQ(names, per_generation(nine, six));
  EXPECT_EQ(n.finish().outcome, Outcome::kSuccess);
}

TEST(GatewaySink, EachLinkWritesItsOwnDelayAndTheSameTrafficSamples) {
  for (int strm : {gprs::sink::kInFastLink, gprs::sink::kInSlowLink}) {
    SCOPED_TRACE(strm);
    SinkNet n;
    n.start();
    n.run_to(2.0);
    n.arrive(strm, 1000, 2.5);
    expect_extra(n, kEte, Values{0.5});
    expect_extra(n, kBytes, Values{125});
    expect_extra(n, kRecBits, Values{1000});
    EXPECT_EQ(n.values(kBits), Values{1000});
    EXPECT_EQ(n.values(kPkts), Values{1});
    EXPECT_EQ(n.values(kFastDelay), strm == 0 ? Values{0.5} : Values{});
    EXPECT_EQ(n.values(kSlowDelay), strm == 1 ? Values{0.5} : Values{});
    // Rates: the amount, then 0, at the same instant.
    EXPECT_EQ(n.values(kBitsSec), (Values{1000, 0}));
    EXPECT_EQ(n.values(kPktsSec), (Values{1, 0}));
    EXPECT_EQ(n.times(kBitsSec), (Values{2.5, 2.5}));
    kestrom::RunReport r = n.finish();
    EXPECT_EQ(r.outcome, Outcome::kSuccess);
    EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
  }
}

TEST(GatewaySink, CountsEveryPacketWhateverItsSizeFormatOrAge) {
  SinkNet n;
  n.start();
  Packet* user = make("userData");  // created at 0, formatted, carrying its payload
  prim_pk_nfd_set(user, "data", prim_pk_create(30720));
  n.run_to(1.0);
  n.arrive(0, 400, 1.0);  // arrives in the instant it was created
  n.deliver(n.sink, 1, prim_pk_create(600), 3.0);
  n.run_to(3.0);
  n.arrive(0, 0, 4.0);
  n.deliver(n.sink, 1, user, 5.0);
  n.run_to(5.0);
  expect_extra(n, kRecBits, Values{400, 1000, 1000, 31720});
  EXPECT_EQ(n.var<double>(n.sink, "total_rec_bits"), per_generation(31720.0, 0.0));
  EXPECT_EQ(n.values(kBits), (Values{400, 600, 0, 30720}));
  expect_extra(n, kBytes, Values{50, 75, 0, 3840});
  EXPECT_EQ(n.values(kPkts), (Values{1, 1, 1, 1}));
  expect_extra(n, kEte, Values{0, 2, 1, 5});
  EXPECT_EQ(n.values(kFastDelay), (Values{0, 1}));
  EXPECT_EQ(n.values(kSlowDelay), (Values{2, 5}));
  kestrom::RunReport r = n.finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

TEST(GatewaySink, AnyOtherInterruptIsATransitionErrorInIdle) {
  SinkNet n;
  // Must be set before the start. It makes the kernel interrupt the sink at the end of the run, an
  // event for which IDLE has no transition, so the error surfaces in finish().
  n.sim->set_endsim_interrupt(n.sink, true);
  n.start();
  kestrom::RunReport r = n.finish();
  EXPECT_EQ(r.outcome, Outcome::kModelError);
  bool reported = false;
  for (const std::string& m : r.messages) {
    reported = reported || m.find("transition error in state (IDLE): 0 transition conditions") !=
                               std::string::npos;
  }
  EXPECT_TRUE(reported);
}
