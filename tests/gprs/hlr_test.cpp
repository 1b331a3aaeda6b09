// The internal HLR: its data file and its answers to look-ups.
#include <filesystem>

#include "gprs_fixture.hpp"

using kestrom::Outcome;
using namespace gprstest;

namespace {

constexpr int kAnswers = 1;  // probe input of the HLR's output

// The base Net loads the libraries and model directories first, then the member initializers add
// the two modules, and the constructor body wires and starts them, so a test can send requests as
// soon as the object exists.
struct HlrNet : Net {
  ObjectId hlr = add("hlr", "internalHLRProc");
  ObjectId p = probe();
  // Time of the latest request; it only grows, so each delivery lies after the one before.
  double t = 0;

  explicit HlrNet(const std::string& dir = data_dir("hlr"), bool endsim = false) : Net(dir) {
    sim->connect(hlr, gprs::hlr::kOutSgsn, p, kAnswers);
    sim->set_endsim_interrupt(hlr, endsim);
    start();
  }

  // Delivers one simulated second after the previous request and runs up to that moment, so any
  // answer is already waiting at the probe on return. The packet is handed to the simulation, and
  // the caller must not use it afterwards.
  void request(Packet* pk, int strm = gprs::hlr::kInSgsn) {
    t += 1;
    deliver(hlr, strm, pk, t);
    run_to(t);
  }

  // Expects exactly one waiting answer, so answers to earlier direct calls of request() must be
  // collected first or the count fails.
  Pk ask(int imsi) {
    request(make("GetInternalHLRInfoRequest", {{"imsi", imsi}}));
    return collect_one(p, kAnswers);
  }
};

// The texts are borrowed pointers: whatever string they point into must outlive the record.
struct Record {
  const char* apn;
  int pdp_type;
  const char* address;
  QoS qos;
};

// A missing block does not stop the checks: block() records a failure and returns a zeroed value,
// which the comparisons then read.
void expect_found(const Pk& answer, int imsi, const Record& r) {
  EXPECT_EQ(answer.format(), "GetInternalHLRInfoResponse");
  EXPECT_EQ(answer["result"], 0);
  EXPECT_EQ(answer["imsi"], imsi);
  EXPECT_STREQ(answer.block<APN>("apn").apnNetworkID, r.apn);
  EXPECT_EQ(answer.block<PDPAddress>("pdpAddress").pdpType, r.pdp_type);
  EXPECT_STREQ(answer.block<PDPAddress>("pdpAddress").pdpAddressValue, r.address);
  const QoS& q = answer.block<QoS>("qos");
  EXPECT_EQ(q.reliabilityClass, r.qos.reliabilityClass);
  EXPECT_EQ(q.delayClass, r.qos.delayClass);
  EXPECT_EQ(q.precedenceClass, r.qos.precedenceClass);
  EXPECT_EQ(q.peakBitRate, r.qos.peakBitRate);
  EXPECT_EQ(q.meanBitRate, r.qos.meanBitRate);
}

// An unknown subscriber still gets an answer: result 1 with the IMSI echoed, and the three
// structure fields left unset rather than filled with zeros.
void expect_not_found(const Pk& answer, int imsi) {
  EXPECT_EQ(answer["result"], 1);
  EXPECT_EQ(answer["imsi"], imsi);
  EXPECT_FALSE(answer.has("apn"));
  EXPECT_FALSE(answer.has("pdpAddress"));
  EXPECT_FALSE(answer.has("qos"));
}

// Ends the simulation, so it comes last in a test. Answers passed as temporaries are already
// destroyed by then and cannot show up as leaks.
void expect_clean_end(HlrNet& n) {
  kestrom::RunReport r = n.finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

}  // namespace

TEST(InternalHlr, AnswersLookUpsFromTheDataFile) {
  HlrNet n;
  expect_found(n.ask(5), 5, {"internet", 33, "10.0.0.5", {3, 4, 3, 1, 8}});
  expect_not_found(n.ask(6), 6);
  // Both ends of the table are subscribers.
  expect_found(n.ask(0), 0, {"edge.zero", 33, "10.0.0.100", {1, 1, 1, 1, 1}});
  expect_found(n.ask(99), 99, {"edge.last", 33, "10.0.0.99", {1, 2, 3, 4, 5}});
  // Any packet with an "imsi" is a request: the format is not looked at.
  n.request(make("attachRequest", {{"imsi", 5}}));
  EXPECT_EQ(n.collect_one(n.p, kAnswers)["result"], 0);
  EXPECT_TRUE(n.console.str().empty());
  expect_clean_end(n);
}

TEST(InternalHlr, DataLinesAreConvertedLenientlyAndTheLastLineForAnImsiWins) {
  // Declared before the table because one case keeps its c_str(); 63 characters is the longest APN
  // accepted.
  const std::string apn63(63, 'a');
  struct Case {
    const char* name;
    std::string file;
    Record expected;
  };
  // Each file describes IMSI 4. In the lenient case " 4" selects record 4, " 3" gives 3, "x" gives
  // 0, "+7" gives 7, "12abc" gives 12 and a tab before 33 is skipped, whereas blanks around the
  // APN and address are kept.
  const Case kCases[] = {
      {"later line wins",
       "4,first,1,1,1,1,1,33,1.1.1.1\n4,second,2,2,2,2,2,34,2.2.2.2\n",
       {"second", 34, "2.2.2.2", {2, 2, 2, 2, 2}}},
      {"lenient numbers",
       " 4,internet, 3,x,-2,+7,12abc,\t33,10.0.0.4\n",
       {"internet", 33, "10.0.0.4", {3, 0, -2, 7, 12}}},
      {"texts kept as they stand",
       "4, internet,1,2,3,4,5,33, 10.0.0.4 \n",
       {" internet", 33, " 10.0.0.4 ", {1, 2, 3, 4, 5}}},
      {"longest texts that fit",
       "4," + apn63 + ",1,2,3,4,5,33,255.255.255.255\n",
       {apn63.c_str(), 33, "255.255.255.255", {1, 2, 3, 4, 5}}},
      {"fields after the ninth ignored",
       "4,internet,1,2,3,4,5,33,10.0.0.4,extra,more\n",
       {"internet", 33, "10.0.0.4", {1, 2, 3, 4, 5}}},
  };
  int i = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The counter gives each case its own directory, conv0, conv1 and so on, so no case reads
    // another's file.
    HlrNet n(hlr_dir_with("conv" + std::to_string(i++), c.file));
    expect_found(n.ask(4), 4, c.expected);
    expect_not_found(n.ask(0), 0);  // a line never sets another record
    EXPECT_TRUE(n.console.str().empty()) << n.console.str();
    expect_clean_end(n);
  }
}

TEST(InternalHlr, LinesThatDoNotFitAreReportedWithTheirLineAndSkipped) {
  // Several of the bad lines also name IMSI 1, so a line that was only partly applied before being
  // rejected would show up as a change to this record.
  const std::string good = "1,internet,3,4,3,1,8,33,10.0.0.1";
  struct Case {
    std::string line;
    const char* why;
  };
  // Each bad line breaks one limit by the smallest step: IMSI 100 or -1 against 0 to 99, 8 fields
  // against 9, 64 characters against 63, 16 against 15.
  const Case kCases[] = {
      {"100,other,1,1,1,1,1,33,10.0.0.9", "its IMSI 100 lies outside 0 to 99"},
      {"-1,other,1,1,1,1,1,33,10.0.0.9", "its IMSI -1 lies outside 0 to 99"},
      {"1,other,1,1,1,1,1,33", "it has 8 fields, 9 are needed"},
      {"1,other,,1,1,1,1,33,10.0.0.9", "it has 8 fields, 9 are needed"},  // empty fields vanish
      {"1," + std::string(64, 'a') + ",1,1,1,1,1,33,10.0.0.9",
       "its APN has 64 characters, at most 63 fit"},
      {"1,other,1,1,1,1,1,33,10.100.100.100.1",
       "its PDP address has 16 characters, at most 15 fit"},
  };
  int i = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    std::string dir = hlr_dir_with("bad" + std::to_string(i++),
                                   "# subscribers\n" + good + "\n\n" + c.line + "\n");
    HlrNet n(dir);
    // The report names the file and its line: the fourth, after a comment,
    // the good line and a blank one.
    std::string report = "internalHLRProc: " + dir + "/InternalHLR.gdf:4: line skipped: " + c.why +
                         "\n  " + c.line + "\n";
    EXPECT_EQ(n.console_count(report), 1) << n.console.str();
    // The skipped line leaves record 1 as the good line made it.
    expect_found(n.ask(1), 1, {"internet", 33, "10.0.0.1", {3, 4, 3, 1, 8}});
    expect_clean_end(n);
  }
}

TEST(InternalHlr, AFileWithoutLinesAnswersEveryLookUpWithNoRecord) {
  HlrNet n(data_dir("empty"));
  // Both ends of the table and one record between them; an IMSI in range but without data gets
  // result 1 and is not dropped.
  for (int imsi : {0, 5, 99}) expect_not_found(n.ask(imsi), imsi);
  EXPECT_TRUE(n.console.str().empty());
  expect_clean_end(n);
}

TEST(InternalHlr, AMissingDataFileEndsTheRun) {
  std::string dir = testing::TempDir() + "gprs_hlr_missing";
  std::filesystem::create_directories(dir);
  // An earlier run may have left the file behind; removing one that does not exist is not an
  // error.
  std::filesystem::remove(dir + "/InternalHLR.gdf");
  // No request is sent: starting and finishing the network is enough for the model to end the run.
  HlrNet n(dir);
  kestrom::RunReport r = n.finish();
  EXPECT_EQ(r.outcome, Outcome::kEndedByModel);
  bool named = false;
  for (const std::string& m : r.messages) {
    named = named ||
            m.find("the subscriber data file \"InternalHLR\" cannot be read") != std::string::npos;
  }
  EXPECT_TRUE(named);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

TEST(InternalHlr, OnlyRequestsOnInputZeroAreAnswered) {
  HlrNet n(data_dir("hlr"), /*endsim=*/true);
  // A well-formed request for a known subscriber, so only the input stream can be the reason for
  // no answer.
  n.request(make("GetInternalHLRInfoRequest", {{"imsi", 5}}), 1);
  EXPECT_TRUE(n.collect(n.p, kAnswers).empty());
  // Collecting also takes the packet out and destroys it, so the leak check at the end does not
  // find it.
  EXPECT_EQ(n.collect(n.hlr, 1).size(), 1u);  // left where it arrived
  // Waiting in idle: its exit block.
  EXPECT_EQ(current_block(*n.sim, n.hlr), 3);
  kestrom::RunReport r = n.finish();  // the end-of-run interrupt passes too
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  // Looked at again after finish(), so that an answer wrongly sent on the end-of-run interrupt
  // would be seen.
  EXPECT_TRUE(n.collect(n.p, kAnswers).empty());
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

TEST(InternalHlr, RequestsForImsisOutsideTheTableAreDroppedAndReportedOnce) {
  HlrNet n;
  // 100 and -1 are the nearest values outside the table on either side.
  n.request(make("GetInternalHLRInfoRequest", {{"imsi", 100}}));
  n.request(make("GetInternalHLRInfoRequest", {{"imsi", -1}}));
  EXPECT_TRUE(n.collect(n.p, kAnswers).empty());
  EXPECT_EQ(n.console_count("internalHLRProc: look-up request dropped: its IMSI 100 lies outside "
                            "0 to 99"),
            1);
  // The shorter text would match a report for either IMSI, so a count of 1 shows that the second
  // drop, for -1, was silent.
  EXPECT_EQ(n.console_count("look-up request dropped"), 1);
  // Dropped requests leave the model able to answer the next valid one.
  expect_found(n.ask(5), 5, {"internet", 33, "10.0.0.5", {3, 4, 3, 1, 8}});
  expect_clean_end(n);
}
