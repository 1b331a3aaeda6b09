// The mobile stations, fed with source requests and SGSN answers; what they
// send to the SGSN waits on a probe.
#include <algorithm>

#include "gprs_fixture.hpp"

using kestrom::Outcome;
using namespace gprstest;
namespace ms = gprs::ms;

namespace {

// Probe inputs that the stations' three outputs lead to.
constexpr int kGmmOut = 1;
constexpr int kSndcpOut = 2;
constexpr int kSmOut = 3;

// The order counts: the last test compares this whole list with the registered statistics, while
// no_statistic_written only walks it. A statistic that is added to the model or moved there has to
// be put in the same place here.
const std::vector<std::string> kMsStats = {
    "Attach Process Time",
    "Deactivation Process Time",
    "Activation Process Time",
    "Detach Process Time",
    "TLLI in Attach Reject",
    "TLLI in Activate Reject",
    "Reject Cause in Activate Reject",
};

// The member initialisers create the station process and the probe before the constructor body
// wires them. start() comes last, so the connections and the end-of-run flag are in place before
// the simulation begins.
struct MsNet : Net {
  ObjectId ms = add("ms", "msProcedure");
  ObjectId p = probe();

  explicit MsNet(bool endsim = false) {
    sim->connect(ms, ms::kOutGmm, p, kGmmOut);
    sim->connect(ms, ms::kOutSndcp, p, kSndcpOut);
    sim->connect(ms, ms::kOutSm, p, kSmOut);
    sim->set_endsim_interrupt(ms, endsim);
    start();
  }

  // A member of station i's status, as the model's svar finds it.
  template <class T = int>
  T& station(int i, const std::string& member = "status") {
    // Builds a path such as msStatus[7].attachReqSentTime. The result is a reference, so tests set
    // a state through it as well as read it. T has to match the member: the status is an int, the
    // sent times are read as double.
    return var<T>(ms, ("msStatus[" + std::to_string(i) + "]." + member).c_str());
  }

  // A source's request, given to `station` by the draw, at time t.
  void request(int in_strm, const char* format, int station, double t) {
    // The packet itself names no station, so the number has to be queued before run_to lets the
    // process handle the request.
    stations.push_back(station);
    deliver(ms, in_strm, make(format), t);
    run_to(t);
  }

  // Unlike a request, an answer carries the station's identity in its own fields, so nothing is
  // queued for the draw.
  void answer(int in_strm, Packet* pk, double t) {
    deliver(ms, in_strm, pk, t);
    run_to(t);
  }

  // Collecting takes the packets off the probe, so this counts what no earlier collect has taken
  // and leaves the probe empty. Tests first collect what they expect, then use a zero here to show
  // that nothing else was sent on any of the three outputs.
  size_t sent() {
    return collect(p, kGmmOut).size() + collect(p, kSndcpOut).size() + collect(p, kSmOut).size();
  }

  bool no_statistic_written() const {
    return std::all_of(kMsStats.begin(), kMsStats.end(),
                       [this](const std::string& s) { return values(s).empty(); });
  }
};

// Ends the run, so it has to be a test's last step. Tests let go of their Pk handles before it,
// through inner blocks or clear(), so that no packet they still hold is alive when leaks are
// looked for.
void expect_clean_end(MsNet& n) {
  kestrom::RunReport r = n.finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

// One kind of request met in one station state. identity names the packet field that must carry
// the station number, and probe_in is the input that must stay empty when the request is not
// forwarded.
struct GateCase {
  const char* name;
  int in_strm;
  const char* format;
  int status;
  bool forwarded;
  int probe_in;
  const char* identity;
  const char* sent_time;  // the member of the station's status
};

// Four kinds of request times three states give twelve rows, of which five are forwarded: attach
// from 0, detach from 1 and 2, activation from 1, deactivation from 2.
const GateCase kGates[] = {
    {"attach, detached", ms::kInAttachSrc, "attachRequest", 0, true, kGmmOut, "imsi",
     "attachReqSentTime"},
    {"attach, attached", ms::kInAttachSrc, "attachRequest", 1, false, kGmmOut, "imsi",
     "attachReqSentTime"},
    {"attach, activated", ms::kInAttachSrc, "attachRequest", 2, false, kGmmOut, "imsi",
     "attachReqSentTime"},
    {"detach, detached", ms::kInDetachSrc, "detachRequest", 0, false, kGmmOut, "TLLI",
     "detachReqSentTime"},
    {"detach, attached", ms::kInDetachSrc, "detachRequest", 1, true, kGmmOut, "TLLI",
     "detachReqSentTime"},
    {"detach, activated", ms::kInDetachSrc, "detachRequest", 2, true, kGmmOut, "TLLI",
     "detachReqSentTime"},
    {"activation, detached", ms::kInActivationSrc, "activatePDPContextRequest", 0, false, kSmOut,
     "TLLI", "activationReqSentTime"},
    {"activation, attached", ms::kInActivationSrc, "activatePDPContextRequest", 1, true, kSmOut,
     "TLLI", "activationReqSentTime"},
    {"activation, activated", ms::kInActivationSrc, "activatePDPContextRequest", 2, false, kSmOut,
     "TLLI", "activationReqSentTime"},
    {"deactivation, detached", ms::kInDeactivationSrc, "deactivatePDPContextRequest", 0, false,
     kSmOut, "TLLI", "deactivationReqSentTime"},
    {"deactivation, attached", ms::kInDeactivationSrc, "deactivatePDPContextRequest", 1, false,
     kSmOut, "TLLI", "deactivationReqSentTime"},
    {"deactivation, activated", ms::kInDeactivationSrc, "deactivatePDPContextRequest", 2, true,
     kSmOut, "TLLI", "deactivationReqSentTime"},
};

}  // namespace

TEST(MobileStations, RequestsAreForwardedOnlyInTheStatesThatAllowThem) {
  for (const GateCase& c : kGates) {
    SCOPED_TRACE(c.name);
    MsNet n;
    // The state is written straight into the table, so a row does not depend on the answers that
    // would normally lead to it.
    n.station(7) = c.status;
    // No simulation time is negative, so -1 tells an untouched member from one stamped with the
    // request time 2.0.
    n.station<double>(7, c.sent_time) = -1;
    n.request(c.in_strm, c.format, 7, 2.0);
    {
      std::vector<Pk> got = n.collect(n.p, c.probe_in);
      ASSERT_EQ(got.size(), c.forwarded ? 1u : 0u);
      if (c.forwarded) {
        EXPECT_EQ(got[0].format(), c.format);
        EXPECT_EQ(got[0][c.identity], 7);
      }
    }
    // The expected packet has already been collected, so a zero here means no second copy and
    // nothing on the other two outputs.
    EXPECT_EQ(n.sent(), 0u);
    EXPECT_EQ(n.station<double>(7, c.sent_time), c.forwarded ? 2.0 : -1.0);
    EXPECT_EQ(n.station(7), c.status);  // only answers move a station
    // Process times are written when an answer arrives, so a request alone must leave the
    // statistics empty, even when it is forwarded.
    EXPECT_TRUE(n.no_statistic_written());
    expect_clean_end(n);
  }
}

TEST(MobileStations, UserDataTravelsInSndcpOnlyForActivatedStations) {
  for (int status : {0, 1, 2}) {
    SCOPED_TRACE(status);
    MsNet n;
    n.station(4) = status;
    n.stations.push_back(4);
    n.deliver(n.ms, ms::kInUserDataSrc, make("userData"), 3.0);  // created at 0
    n.run_to(3.0);
    std::vector<Pk> got = n.collect(n.p, kSndcpOut);
    if (status != 2) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1u);
      Pk& sndcp = got[0];
      EXPECT_EQ(sndcp.format(), "sndcpPacket");
      EXPECT_EQ(sndcp["TLLI"], 4);
      EXPECT_EQ(sndcp["nsapi"], 5);
      // The total is 30760 bits: the 30720 of the user packet plus 40 that the wrapping adds.
      EXPECT_EQ(sndcp.bits(), 32 + 8 + 30720);
      Pk user = sndcp.take("data");
      EXPECT_EQ(user.format(), "userData");
      // The packet was made before the run and delivered at 3.0. A creation time of 0 shows that
      // the station wrapped the source's own packet and not a fresh one, which the sink's delay
      // figures rely on.
      EXPECT_EQ(prim_pk_creation_time_get(user.get()), 0.0);
      Pk payload = user.take("data");
      EXPECT_EQ(payload.format(), "");
      EXPECT_EQ(payload.bits(), 30720);
    }
    // The collected packets would otherwise live to the end of the loop body, past the leak check.
    got.clear();
    EXPECT_EQ(n.sent(), 0u);
    expect_clean_end(n);
  }
}

TEST(MobileStations, GmmAnswersMoveTheStationsAndTimeTheProcedures) {
  MsNet n;
  // An unanswered request does not hold back the next; the later one sets
  // the time.
  n.request(ms::kInAttachSrc, "attachRequest", 4, 1.0);
  // The accept comes at 5.0, so the expected process time is 5.0 - 2.0 = 3.0. Had the first
  // request's stamp been kept, it would be 4.0.
  n.request(ms::kInAttachSrc, "attachRequest", 4, 2.0);
  EXPECT_EQ(n.collect(n.p, kGmmOut).size(), 2u);
  n.answer(ms::kInGmm, make("attachAccept", {{"allocatedPTMSI", 4}}), 5.0);
  {
    Pk complete = n.collect_one(n.p, kGmmOut);
    EXPECT_EQ(complete.format(), "attachComplete");
    // The station answers with the number it was just allocated, which also selects the table
    // entry to update.
    EXPECT_EQ(complete["TLLI"], 4);
  }
  EXPECT_EQ(n.station(4), 1);
  EXPECT_EQ(n.values("Attach Process Time"), Values{3.0});

  // A reject is recorded; the station stays detached and may try again.
  n.answer(ms::kInGmm, make("attachReject", {{"TLLI", 6}, {"gmmCause", 2}}), 6.0);
  EXPECT_EQ(n.values("TLLI in Attach Reject"), Values{6});
  EXPECT_EQ(n.station(6), 0);
  n.request(ms::kInAttachSrc, "attachRequest", 6, 7.0);
  EXPECT_EQ(n.collect_one(n.p, kGmmOut)["imsi"], 6);

  n.request(ms::kInDetachSrc, "detachRequest", 4, 8.0);
  EXPECT_EQ(n.collect_one(n.p, kGmmOut)["TLLI"], 4);
  n.answer(ms::kInGmm, make("detachAccept", {{"TLLI", 4}}), 10.5);
  // The request went out at 8.0 and the accept arrives at 10.5, hence the 2.5 expected below.
  EXPECT_EQ(n.station(4), 0);
  EXPECT_EQ(n.values("Detach Process Time"), Values{2.5});

  // A GMM message that is no answer is only destroyed.
  n.answer(ms::kInGmm, make("attachComplete", {{"TLLI", 6}}), 11.0);
  EXPECT_EQ(n.sent(), 0u);
  EXPECT_EQ(n.station(6), 0);
  // Still the single value from 5.0: neither the reject nor the stray message was timed as an
  // attach.
  EXPECT_EQ(n.values("Attach Process Time").size(), 1u);
  expect_clean_end(n);
}

TEST(MobileStations, SmAnswersMoveTheStationsAndRecordRejects) {
  MsNet n;
  n.station(4) = 1;
  n.request(ms::kInActivationSrc, "activatePDPContextRequest", 4, 10.0);
  EXPECT_EQ(n.collect_one(n.p, kSmOut)["TLLI"], 4);
  n.answer(ms::kInSm, make("activatePDPContextAccept", {{"TLLI", 4}}), 12.0);
  EXPECT_EQ(n.station(4), 2);
  EXPECT_EQ(n.values("Activation Process Time"), Values{2.0});
  // debugStr is a character array. var gives its first character, and the address of that reads as
  // a C string.
  EXPECT_STREQ(&n.var<char>(n.ms, "debugStr"),
               "Activation Accept Recv. Activation Accept Recv time 12.000000");

  n.request(ms::kInDeactivationSrc, "deactivatePDPContextRequest", 4, 13.0);
  EXPECT_EQ(n.collect_one(n.p, kSmOut)["TLLI"], 4);
  n.answer(ms::kInSm, make("deactivatePDPContextAccept", {{"TLLI", 4}}), 16.0);
  EXPECT_EQ(n.station(4), 1);
  EXPECT_EQ(n.values("Deactivation Process Time"), Values{3.0});

  // Every reject gives its cause; only the GGSN's (30) gives the TLLI too.
  n.answer(ms::kInSm, make("activatePDPContextReject", {{"TLLI", 4}, {"smCause", 31}}), 17.0);
  n.answer(ms::kInSm, make("activatePDPContextReject", {{"TLLI", 9}, {"smCause", 30}}), 18.0);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(n.values("Reject Cause in Activate Reject"), (Values{31, 30}));
  EXPECT_EQ(n.values("TLLI in Activate Reject"), Values{9});
  EXPECT_EQ(n.station(4), 1);
  EXPECT_EQ(n.station(9), 0);

  // A request arriving on the answer stream has a valid TLLI but the wrong type, so it must change
  // nothing.
  n.answer(ms::kInSm, make("activatePDPContextRequest", {{"TLLI", 4}}), 19.0);
  EXPECT_EQ(n.station(4), 1);
  EXPECT_EQ(n.sent(), 0u);
  expect_clean_end(n);
}

TEST(MobileStations, AnswersForNoStationAreDroppedAndReportedOncePerKind) {
  struct Bad {
    int in_strm;
    const char* format;
    const char* field;
    int value;
  };
  const Bad kBad[] = {
      {ms::kInGmm, "attachAccept", "allocatedPTMSI", 100},
      {ms::kInGmm, "attachReject", "TLLI", -1},
      {ms::kInGmm, "detachAccept", "TLLI", 100},
      {ms::kInSm, "activatePDPContextAccept", "TLLI", 100},
      {ms::kInSm, "activatePDPContextReject", "TLLI", -7},
      {ms::kInSm, "deactivatePDPContextAccept", "TLLI", 1000},
  };
  MsNet n;
  double t = 1;
  for (const Bad& b : kBad) {
    Packet* pk = make(b.format, {{b.field, b.value}});
    // Cause 30 is the one that gets the TLLI recorded. With it, a reject that slipped past the
    // range check would show up in no_statistic_written.
    if (std::string(b.format) == "activatePDPContextReject") prim_pk_nfd_set(pk, "smCause", 30);
    n.answer(b.in_strm, pk, t++);
  }
  EXPECT_EQ(n.sent(), 0u);
  EXPECT_TRUE(n.no_statistic_written());
  EXPECT_EQ(n.console_count("msProcedure: GMM answer dropped: its allocated P-TMSI 100 lies "
                            "outside 0 to 99"),
            1);
  // The check above pins the full text of the first bad GMM answer. Counting the bare prefix also
  // gives 1, so the two later GMM answers with other formats and fields printed nothing.
  EXPECT_EQ(n.console_count("msProcedure: GMM answer dropped"), 1);
  EXPECT_EQ(n.console_count("msProcedure: SM answer dropped: its TLLI 100 lies outside 0 to 99"),
            1);
  EXPECT_EQ(n.console_count("msProcedure: SM answer dropped"), 1);
  // The run goes on, and the last station of the table is a station.
  n.answer(ms::kInGmm, make("attachAccept", {{"allocatedPTMSI", 99}}), t);
  EXPECT_EQ(n.collect_one(n.p, kGmmOut)["TLLI"], 99);
  EXPECT_EQ(n.station(99), 1);
  expect_clean_end(n);
}

TEST(MobileStations, EndOfRunReportShowsStationsZeroToTwelve) {
  MsNet n(/*endsim=*/true);
  // The states run 1, 2, 0, 1 and so on, so a report of untouched zeros cannot pass. Stations 13
  // and 14 are set as well and must not be printed.
  for (int i = 0; i < 15; ++i) n.station(i) = (i + 1) % 3;
  // The report is printed while the run finishes, so capturing has to start before finish().
  testing::internal::CaptureStdout();
  kestrom::RunReport r = n.finish();
  std::string out = testing::internal::GetCapturedStdout();
  std::string expected =
      "State information of MS after simulation, 0 = Detached, 1 = Attached, 2 = Activated\n";
  for (int i = 0; i < 13; ++i) {
    expected +=
        "IMSI:   " + std::to_string(i) + "\tMM State: " + std::to_string((i + 1) % 3) + "\n";
  }
  EXPECT_EQ(out, expected);
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
}

TEST(MobileStations, StatisticsAreRegisteredInTheirOrder) {
  MsNet n;
  std::vector<std::string> names;
  for (const kestrom::StatView& v : n.sim->stats()) {
    // The simulation may hold statistics of others too. Filtering by name and then comparing whole
    // lists catches a wrong order, a missing name and a double registration.
    if (std::find(kMsStats.begin(), kMsStats.end(), v.name) != kMsStats.end()) {
      names.push_back(v.name);
      EXPECT_TRUE(v.global) << v.name;
    }
  }
  EXPECT_EQ(names, kMsStats);
  expect_clean_end(n);
}
