// The default run's capture, as tshark reads it: every frame dissected as
// its protocol, none malformed and no expert error; as many frames of each
// message as the run's statistics count; each PDP context's IMSI, APN, QoS
// and addresses as the journal has them; and the Gb and Gn conversations.
#include <map>

#include "answers/capture_journal.hpp"
#include "capture_fixture.hpp"
#include "results/journal_reader.hpp"
#include "results/result_reader.hpp"
#include "runner_fixture.hpp"
#include "tshark.hpp"

namespace {

using namespace kstest;

// Wireshark's expert severity of errors (PI_ERROR).
constexpr long kExpertError = 0x800000;

enum Col {
  kIface,
  kProtocols,
  kCapLen,
  kLen,
  kSeverity,
  kMalformed,
  kGmm,
  kSm,
  kSmCause,
  kGtp,
  kComment,
  kIpSrc,
  kIpDst,
  kUdpStream,
  kSrcPort,
  kDstPort,
  kTid,
  kApn,
  kQos,
  kEuaIp,
  kJson,
};
const std::vector<std::string> kFields = {
    "frame.interface_name", "frame.protocols", "frame.cap_len", "frame.len", "_ws.expert.severity",
    "_ws.malformed", "gsm_a.dtap.msg_gmm_type", "gsm_a.dtap.msg_sm_type", "gsm_a.gm.sm.cause",
    "gtp.message", "frame.comment", "ip.src", "ip.dst", "udp.stream", "udp.srcport", "udp.dstport",
    "gtp.tid", "gtp.apn",
    // QoS as the release-97 classes: reliability, delay, precedence, peak, mean
    "gtp.qos_reliability", "gtp.user_ipv4", "json.member_with_value"};

struct DefaultRunCapture : testing::Test {
  static void SetUpTestSuite() {
    // One run for the suite: no test is current yet, so no Scratch.
    dir = fs::path(testing::TempDir()) / ("kestrom_DefaultRunCapture_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    db = (dir / "default.db").string();
    pcap = (dir / "default.pcapng").string();
    Exec run = run_kestrom({"run", "--journal", "-o", db}, dir);
    ASSERT_EQ(run.code, 0) << run.err;
    Exec exp = run_kestrom({"export", db, "--pcap", pcap}, dir);
    ASSERT_EQ(exp.code, 0) << exp.err;
    export_err = exp.err;
    std::vector<std::string> fields = kFields;
    // The other four QoS classes, in one column each after the first.
    fields.insert(fields.begin() + kQos + 1,
                  {"gtp.qos_delay", "gtp.qos_precedence", "gtp.qos_peak", "gtp.qos_mean"});
    rows = tshark_fields(pcap, fields);
    // Fold the four extra QoS columns into the one.
    for (auto& r : rows) {
      ASSERT_EQ(r.size(), fields.size());
      for (int i = 1; i <= 4; ++i) r[kQos] += "/" + r[kQos + i];
      r.erase(r.begin() + kQos + 1, r.begin() + kQos + 5);
    }
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static fs::path dir;
  static std::string db, pcap, export_err;
  static std::vector<std::vector<std::string>> rows;
};
fs::path DefaultRunCapture::dir;
std::string DefaultRunCapture::db, DefaultRunCapture::pcap, DefaultRunCapture::export_err;
std::vector<std::vector<std::string>> DefaultRunCapture::rows;

bool delivered(const std::vector<std::string>& r) {
  return r[kComment].find("not delivered") == std::string::npos;
}

TEST_F(DefaultRunCapture, EveryFrameIsDissectedAsItsProtocolWithNoErrors) {
  KS_REQUIRE_TSHARK();
  ASSERT_GT(rows.size(), 100000u);
  // What each interface's frames are, whole; Gb's user data is cut at 256
  // octets, inside BSSGP's LLC PDU, so Wireshark shows NS and BSSGP.
  const std::map<std::string, std::vector<std::string>> chains = {
      {"gb_gmm", {"raw:ip:udp:gprs-ns:bssgp:llcgprs:gsm_a.dtap"}},
      {"gb_sm", {"raw:ip:udp:gprs-ns:bssgp:llcgprs:gsm_a.dtap"}},
      {"gb_data", {"raw:ip:udp:gprs-ns:bssgp"}},
      {"gn", {"raw:ip:udp:gtpprime", "raw:ip:udp:gtpprime:ip:udp:data"}},
      {"fast_link", {"raw:ip:udp:data"}},
      {"slow_link", {"raw:ip:udp:data"}},
      {"sgsn.1 -> hlr.0", {"exported_pdu:json"}},
      {"hlr.0 -> sgsn.1", {"exported_pdu:json"}},
  };
  std::map<std::string, uint64_t> per_interface;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string>& r = rows[i];
    SCOPED_TRACE("frame " + std::to_string(i + 1) + " on " + r[kIface]);
    ++per_interface[r[kIface]];
    auto c = chains.find(r[kIface]);
    ASSERT_NE(c, chains.end());
    EXPECT_NE(std::find(c->second.begin(), c->second.end(), r[kProtocols]), c->second.end())
        << r[kProtocols];
    if (r[kIface] == "gb_data") {
      EXPECT_LT(std::stol(r[kCapLen]), std::stol(r[kLen]));
    }
    EXPECT_EQ(r[kMalformed], "");
    std::istringstream sev(r[kSeverity]);
    for (std::string s; std::getline(sev, s, ',');) ASSERT_LT(std::stol(s), kExpertError);
  }
  EXPECT_EQ(per_interface.size(), chains.size());
}

TEST_F(DefaultRunCapture, FramesOfEachMessageAreAsManyAsTheRunCounted) {
  KS_REQUIRE_TSHARK();
  ksrun::ResultReader r(db);
  std::map<std::string, kestrom::StatSummary> stat;
  for (const ksrun::StatRow& s : r.statistics()) stat[s.name] = s.summary;
  // frames[key] counts every frame, frames[key + " arrived"] those delivered.
  std::map<std::string, uint64_t> frames;
  for (const auto& row : rows) {
    std::string key = !row[kGmm].empty()   ? "gmm " + row[kGmm]
                      : !row[kSm].empty()  ? "sm " + row[kSm]
                      : !row[kGtp].empty() ? "gtp " + row[kGtp]
                                           : row[kIface];
    if (key == "sm 0x43") key += " cause " + row[kSmCause];
    ++frames[key];
    if (delivered(row)) ++frames[key + " arrived"];
  }
  struct Count {
    const char* frames;
    const char* statistic;
    bool count;  // the statistic's sample count, else its last value
  };
  const Count counts[] = {
      {"gmm 0x01 arrived", "Num of Attach Request Received", false},
      {"gmm 0x02", "Num of Attach Accept Sent", false},
      {"gmm 0x03 arrived", "Num of Attach Complete Received", false},
      {"gmm 0x04", "Num of Attach Reject Sent", false},
      {"gmm 0x04 arrived", "TLLI in Attach Reject", true},
      {"gmm 0x05 arrived", "Num of Detach Request Received", false},
      {"gmm 0x06", "Num of Detach Accept Sent", false},
      {"sm 0x41 arrived", "Num of Activate PDP Context Request Received", false},
      {"sm 0x42", "Num of Activate PDP Context Accept Sent", false},
      // The SGSN counts the rejects the GGSN caused, not its own (cause 31).
      {"sm 0x43 cause 30", "Num of Activate PDP Context Reject Sent", false},
      {"sm 0x46 arrived", "Num of Deactivate PDP Context Request Received", false},
      {"sm 0x47", "Num of DeactivatePDP Context Accept Sent", false},
      {"gtp 0x10", "Num of Create PDP Context Request Sent", false},
      {"gtp 0x11 arrived", "Num of Create PDP Context Response Received", false},
      {"gtp 0x14", "Num of Delete PDP Context Request Sent", false},
      {"gtp 0x15 arrived", "Num of Delete PDP Context Response Received", false},
      {"fast_link", "IMSI Going Through Fast Link", true},
      {"slow_link", "IMSI Going Through Slow Link", true},
  };
  for (const Count& c : counts) {
    ASSERT_TRUE(stat.count(c.statistic)) << c.statistic;
    const kestrom::StatSummary& s = stat[c.statistic];
    EXPECT_EQ(frames[c.frames], c.count ? s.count : static_cast<uint64_t>(s.last))
        << c.frames << " against " << c.statistic;
  }
  // Every reject the stations were sent, whatever its cause, they counted.
  EXPECT_EQ(frames["sm 0x43 cause 30 arrived"] + frames["sm 0x43 cause 31 arrived"],
            stat["Reject Cause in Activate Reject"].count);
  EXPECT_EQ(frames["fast_link arrived"] + frames["slow_link arrived"],
            stat["Sink.Traffic Received (packets)"].count);
  EXPECT_GT(frames["gmm 0x01"], 0u);
}

// The little-endian 32-bit integer at `at` of a structure block.
int32_t le32_at(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return static_cast<int32_t>(v);
}

TEST_F(DefaultRunCapture, EachContextsImsiApnQosAndAddressAreTheJournals) {
  KS_REQUIRE_TSHARK();
  ksrun::JournalReader j(db);
  ksrun::JournalQuery q;
  q.formats = {"CreatePDPContextRequest", "GetInternalHLRInfoResponse"};
  std::vector<std::string> want_requests, want_hlr;
  j.each(q, [&](const ksrun::JournalEntry& e) {
    if (e.kind != kestrom::JournalKind::kSend) return true;
    if (j.format(e.format).name == "GetInternalHLRInfoResponse") {
      if (*e.integer(j, "result") != 0) return true;
      const std::string& p = e.value(j, "pdpAddress")->bytes;
      want_hlr.push_back(std::to_string(*e.integer(j, "imsi")) + " " +
                         p.substr(4, p.find('\0', 4) - 4));
      return true;
    }
    const std::string& tid = e.value(j, "TID")->bytes;
    const std::string& apn = e.value(j, "apn")->bytes;
    const std::string& qos = e.value(j, "qos")->bytes;
    const std::string& eua = e.value(j, "endUserAddress")->bytes;
    // Classes above what the wire holds are written as its largest.
    auto cls = [&](int i, int hi) { return std::to_string(std::min(le32_at(qos, 4 * i), hi)); };
    want_requests.push_back(
        std::to_string(le32_at(tid, 0)) + "/" + std::to_string(le32_at(tid, 4)) + " " +
        apn.substr(0, apn.find('\0')) + " " + cls(0, 7) + "/" + cls(1, 7) + "/" + cls(2, 7) + "/" +
        cls(3, 15) + "/" + cls(4, 31) + " " + std::to_string(uint8_t(eua[16])) + "." +
        std::to_string(uint8_t(eua[17])) + "." + std::to_string(uint8_t(eua[18])) + "." +
        std::to_string(uint8_t(eua[19])));
    return true;
  });
  std::vector<std::string> got_requests, got_hlr;
  for (const auto& r : rows) {
    if (r[kGtp] == "0x10") {
      // The TID: 15 digits of IMSI (MCC 001, MNC 01, the number), the NSAPI.
      const std::string& tid = r[kTid];
      ASSERT_EQ(tid.size(), 16u);
      EXPECT_EQ(tid.substr(0, 5), "00101");
      got_requests.push_back(std::to_string(std::stoll(tid.substr(5, 10))) + "/" +
                             std::to_string(std::stoi(tid.substr(15), nullptr, 16)) + " " +
                             r[kApn] + " " + r[kQos] + " " + r[kEuaIp]);
    }
    const std::string& json = r[kJson];
    if (json.find("message:GetInternalHLRInfoResponse") != std::string::npos &&
        json.find("result:0") != std::string::npos) {
      auto value = [&](const std::string& key) {
        size_t at = json.find(key + ":") + key.size() + 1;
        return json.substr(at, json.find(',', at) - at);
      };
      got_hlr.push_back(value("imsi") + " " + value("pdpAddressValue"));
    }
  }
  ASSERT_GT(want_requests.size(), 100u);
  EXPECT_EQ(got_requests, want_requests);
  ASSERT_GT(want_hlr.size(), 10u);
  EXPECT_EQ(got_hlr, want_hlr);
}

TEST_F(DefaultRunCapture, WiresharksConversationsAreTheGbAndGnOnes) {
  KS_REQUIRE_TSHARK();
  // tshark's UDP conversation index with each conversation's ends (the
  // outer datagram's), as its conversation statistics list them.
  std::map<std::string, std::set<std::string>> ends;
  for (const auto& r : rows) {
    if (r[kUdpStream].empty()) continue;
    std::string stream = r[kUdpStream].substr(0, r[kUdpStream].find(','));
    auto first = [](const std::string& s) { return s.substr(0, s.find(',')); };
    std::string a = first(r[kIpSrc]) + ":" + first(r[kSrcPort]);
    std::string b = first(r[kIpDst]) + ":" + first(r[kDstPort]);
    ends[stream].insert(a < b ? a + " <-> " + b : b + " <-> " + a);
  }
  std::set<std::string> conversations;
  for (const auto& [stream, e] : ends) {
    EXPECT_EQ(e.size(), 1u) << "conversation " << stream;
    conversations.insert(*e.begin());
  }
  // The station's node and the SGSN's (Gb, NS), the SGSN's and the
  // GGSN's (Gn, GTP), and each subscriber's address and the sink (Gi).
  EXPECT_TRUE(conversations.count("10.0.0.1:2157 <-> 10.0.0.2:2157"));
  EXPECT_TRUE(conversations.count("10.0.0.2:3386 <-> 10.0.0.3:3386"));
  EXPECT_TRUE(conversations.count("10.0.0.4:40000 <-> 10.1.0.10:40000"));
  // What could not be written as it was is said, not silently changed.
  EXPECT_NE(export_err.find("warning: CreatePDPContextRequest qos.peakBitRate did not fit"),
            std::string::npos)
      << export_err;
}

TEST(CaptureAddresses, ANodesCaptureTableSetsItsAddressAndPorts) {
  KS_REQUIRE_TSHARK();
  Scratch dir;
  const std::string table = "capture = { address = \"192.168.7.2\", gtp_port = 2123 }\n";
  std::string sc =
      replaced(default_scenario(), "name = \"sgsn_node\"\n", "name = \"sgsn_node\"\n" + table);
  write_file(dir / "sc.toml", sc);
  std::string db = (dir / "sc.db").string(), pcap = (dir / "sc.pcapng").string();
  ASSERT_EQ(
      run_kestrom({"run", (dir / "sc.toml").string(), "--journal", "--duration", "30", "-o", db},
                  dir.dir())
          .code,
      0);
  ASSERT_EQ(run_kestrom({"export", db, "--pcap", pcap}, dir.dir()).code, 0);
  // The SGSN's GTP requests leave 192.168.7.2:2123 for the GGSN at its
  // default, the third node's address, on GTP's port.
  auto rows = tshark_fields(pcap, {"ip.src", "udp.srcport", "ip.dst", "udp.dstport"},
                            "gtp.message == 0x10");
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) {
    EXPECT_EQ(r, (std::vector<std::string>{"192.168.7.2", "2123", "10.0.0.3", "3386"}));
  }
  // What is not an address or a port is bad input at its line.
  for (const char* bad :
       {"capture = { address = \"192.168.7.300\" }\n", "capture = { ns_port = 70000 }\n",
        "capture = { adress = \"1.2.3.4\" }\n"}) {
    std::string text = replaced(default_scenario(), "name = \"sgsn_node\"\n",
                                std::string("name = \"sgsn_node\"\n") + bad);
    write_file(dir / "bad.toml", text);
    Exec e = run_kestrom({"check", (dir / "bad.toml").string()}, dir.dir());
    EXPECT_EQ(e.code, 2) << bad;
    EXPECT_NE(e.err.find("bad.toml:" + std::to_string(line_of(text, bad))), std::string::npos)
        << e.err;
  }
}

}  // namespace
