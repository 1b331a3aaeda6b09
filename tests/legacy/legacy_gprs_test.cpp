// The GPRS models of the legacy library in the older kernel: the gateway
// sink's record and statistics, and the signalling road from the mobile
// stations to the GGSN fed with hand-made source packets.
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gprs_messages.hpp"
#include "gprs_wiring.hpp"
#include "kestrom.hpp"
#include "kit.hpp"

using kestrom::ObjectId;
using kestrom::Outcome;
using Values = std::vector<double>;
namespace ms = gprs::ms;
namespace sg = gprs::sgsn;

namespace {

// A legacy network with the GPRS formats and the test subscriber file; the
// mobile stations draw the stations that the test plans.
struct LegacyGprsNet {
  std::unique_ptr<kestrom::Simulation> sim;
  std::ostringstream console;
  std::deque<int> stations;

  LegacyGprsNet() {
    sim = std::make_unique<kestrom::Simulation>();
    sim->set_console(&console);
    sim->load_library(kstest::models_lib());
    sim->add_model_dir(std::string(KS_SOURCE_DIR) + "/GPRS");
    sim->add_model_dir(std::string(KS_SOURCE_DIR) + "/tests/gprs/data/hlr");
    sim->set_record_samples(true);
    // uniform_int over 0..14 draws floor(u * 15).
    sim->set_uniform_source([this] {
      if (stations.empty()) {
        ADD_FAILURE() << "a station was drawn that the test did not plan";
        return 0.0;
      }
      int st = stations.front();
      stations.pop_front();
      return (st + 0.5) / 15.0;
    });
  }

  ObjectId add(const std::string& name, const std::string& model) {
    return sim->add_module(name, model);
  }

  Values values(const std::string& stat) const {
    const kestrom::StatView* v = sim->find_stat(stat);
    Values out;
    if (v == nullptr) {
      ADD_FAILURE() << "statistic \"" << stat << "\" is not registered";
      return out;
    }
    for (const kestrom::Sample& s : *v->samples) out.push_back(s.value);
    return out;
  }
  Values times(const std::string& stat) const {
    const kestrom::StatView* v = sim->find_stat(stat);
    Values out;
    if (v != nullptr) {
      for (const kestrom::Sample& s : *v->samples) out.push_back(s.time);
    }
    return out;
  }
};

int current_block(const LegacyGprsNet& n, ObjectId m) {
  return *static_cast<const int*>(n.sim->state_record(m));  // the record's only frame field
}

TEST(LegacyGprs, SinkStartsAtBlockTwoAndKeepsTheSixStatistics) {
  LegacyGprsNet n;
  ObjectId sink = n.add("sink", "abcGateWaySink");
  n.sim->start(10);
  EXPECT_EQ(current_block(n, sink), 2);  // INIT is state 1
  testing::internal::CaptureStdout();
  n.sim->advance(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no start line
  EXPECT_EQ(current_block(n, sink), 1);                   // waiting in IDLE
  n.sim->deliver(sink, gprs::sink::kInFastLink, prim_pk_create(1000), 2);
  auto r = n.sim->finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  std::vector<std::string> names;
  for (const kestrom::StatView& v : n.sim->stats()) names.push_back(v.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Sink.Traffic Received (bits)", "Sink.Traffic Received (bits/sec)",
                       "Sink.Traffic Received (packets)", "Sink.Traffic Received (packets/sec)",
                       "Sink.Fast Receiver Packet End-to-End Delay (seconds)",
                       "Sink.Slow Receiver Packet End-to-End Delay (seconds)"}));
  EXPECT_EQ(n.values("Sink.Traffic Received (bits)"), Values{1000});
  EXPECT_EQ(n.values("Sink.Fast Receiver Packet End-to-End Delay (seconds)"), Values{2});
}

struct LegacyGprsNetwork : LegacyGprsNet {
  ObjectId ms_ = add("ms", "msProcedure");
  ObjectId sgsn = add("sgsn", "sgsnSignallingProcedure2");
  ObjectId hlr = add("hlr", "internalHLRProc");
  ObjectId ggsn = add("ggsn", "ggsnProc");
  ObjectId sink = add("sink", "abcGateWaySink");

  LegacyGprsNetwork() { kstest::wire_gprs_network(*sim, ms_, sgsn, hlr, ggsn, sink); }

  // A hand-made source packet for the stations at time t, given to `station`.
  void source(double t, int in_strm, const char* format, int station) {
    stations.push_back(station);
    sim->deliver(ms_, in_strm, prim_pk_create_fmt(format), t);
  }
};

TEST(LegacyGprs, AttachAcceptedAndRejectedThenOneActivationAndItsUserData) {
  LegacyGprsNetwork n;
  testing::internal::CaptureStdout();
  n.sim->start(100);
  n.sim->advance(0);
  // The HLR file holds IMSI 1 (mean bit rate 8: the fast link), not 4.
  n.source(1, ms::kInAttachSrc, "attachRequest", 1);
  n.source(2, ms::kInAttachSrc, "attachRequest", 4);
  n.source(3, ms::kInActivationSrc, "activatePDPContextRequest", 1);
  n.source(4, ms::kInUserDataSrc, "userData", 1);
  kestrom::RunReport r = n.sim->finish();
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(r.messages.empty());
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
  EXPECT_TRUE(n.stations.empty());
  EXPECT_EQ(n.console.str(), "");

  EXPECT_EQ(n.times("Attach Process Time"), Values{1});
  EXPECT_EQ(n.values("TLLI in Attach Reject"), Values{4});
  EXPECT_EQ(n.times("Activation Process Time"), Values{3});
  EXPECT_EQ(n.values("Num of Attach Request Received"), (Values{1, 2}));
  EXPECT_EQ(n.values("Num of Attach Accept Sent"), Values{1});
  EXPECT_EQ(n.values("Num of Attach Complete Received"), Values{1});
  EXPECT_EQ(n.values("Num of Attach Reject Sent"), Values{1});
  EXPECT_EQ(n.values("Num of Activate PDP Context Request Received"), Values{1});
  EXPECT_EQ(n.values("Num of Activate PDP Context Accept Sent"), Values{1});
  EXPECT_EQ(n.values("Num of Create PDP Context Request Sent"), Values{1});
  EXPECT_EQ(n.values("Num of Create PDP Context Response Received"), Values{1});
  EXPECT_EQ(n.values("IMSI Going Through Fast Link"), Values{1});
  // The user packet, made at time 0, reaches the sink over the fast link.
  EXPECT_EQ(n.values("Sink.Fast Receiver Packet End-to-End Delay (seconds)"), Values{4});
  EXPECT_EQ(n.sim->find_stat("gprs sink rec bits"), nullptr);

  // No sink start line; station 1 is activated, and attached at the SGSN
  // with an active context; station 4 was never attached.
  EXPECT_EQ(out.rfind("State information of MS after simulation, 0 = Detached, 1 = Attached, 2 = "
                      "Activated\n",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("IMSI:   1\tMM State: 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("IMSI:   4\tMM State: 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("IMSI:   1\tMM State: 1\tIs Active: 1\n"), std::string::npos) << out;
}

// The older frame's debug hook wraps the SGSN's debug procedures too.
TEST(LegacyGprs, SgsnDebugProceduresCallTheDebugTracingHookWhileItIsOn) {
  LegacyGprsNet n;
  ObjectId sgsn = n.add("sgsn", "sgsnSignallingProcedure2");
  n.sim->start(10);
  n.sim->advance(0);
  static std::vector<int> seen;
  for (const char* symbol : {"ggsnRcvd", "endSimRcvd"}) {
    auto proc = kstest::bound_in<void (*)()>(kstest::models_lib(), symbol);
    seen.clear();
    VosS_Debug_Tracing = 1;
    VosS_Debug_Tracing_Proc = [](int entering) { seen.push_back(entering); };
    VosI_Globals.sim_mod_state_ptr = n.sim->state_record(sgsn);
    proc();
    VosI_Globals.sim_mod_state_ptr = nullptr;
    VosS_Debug_Tracing = 0;
    VosS_Debug_Tracing_Proc = nullptr;
    EXPECT_EQ(seen, (std::vector<int>{1, 0})) << symbol;
  }
  EXPECT_EQ(n.sim->finish().outcome, Outcome::kSuccess);
}

}  // namespace
