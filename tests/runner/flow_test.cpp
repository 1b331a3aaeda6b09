// `kestrom flow`: one subscriber's ladder from a run's journal, against a
// ladder worked out by hand; and the refusals of flow and export --pcap.
#include "runner_fixture.hpp"

namespace {

using namespace kstest;

// The default network with its sources in phases of constant
// interarrivals: attaches every 0.2 s from 1 s to 10 s, activations from
// 20 s to 30 s, user data every 0.1 s from 40 s to 48 s, deactivations from
// 50 s to 60 s, detaches from 70 s to 80 s.
std::vector<std::string> phased_run(const std::string& db) {
  std::vector<std::string> a = {"run", "--journal", "--duration", "90", "-o", db};
  auto set = [&](const std::string& s) {
    a.push_back("--set");
    a.push_back(s);
  };
  for (const char* src : {"attach_src", "activate_src", "deactivate_src", "detach_src"}) {
    set(std::string(src) + ".Packet Interarrival Time=constant (0.2)");
  }
  set("user_data_src.Packet Interarrival Time=constant (0.1)");
  set("attach_src.Stop Time=10");
  set("activate_src.Start Time=20");
  set("activate_src.Stop Time=30");
  set("user_data_src.Start Time=40");
  set("user_data_src.Stop Time=48");
  set("deactivate_src.Start Time=50");
  set("deactivate_src.Stop Time=60");
  set("detach_src.Start Time=70");
  set("detach_src.Stop Time=80");
  return a;
}

// Subscriber 7 is drawn for an attach at 1.8 s, an activation at 27 s,
// six user packets from 40.4 s to 46.7 s, a deactivation at 57.2 s and a
// detach at 70.4 s (seed 1). The rest follows from the links:
//  - Gb signalling, 64 kbit/s and 10 ms: a 256-bit request arrives
//    14 ms later, a 40-bit accept 10.625 ms later; the HLR's streams take
//    no time. So the complete leaves at 1.8 + 0.014 + 0.010625.
//  - Gn, 10 Mbit/s over 50 km at 2e8 m/s (0.25 ms): the 904-bit create
//    request takes 0.3404 ms, the 240-bit response 0.274 ms; the 72-bit
//    delete request and response 0.2572 ms each.
//  - Gb data, 4096 kbit/s and 10 ms: the 31784-bit SNDCP packet takes
//    17.75976 ms; then the 31816-bit T-PDU 3.4316 ms over Gn.
const char* const kLadder =
    "time (s)      ms                 sgsn                 hlr                ggsn                "
    "sink\n"
    "               |                   |                   |                   |                  "
    " "
    "|\n"
    "               | attachRequest     |                   |                   |                  "
    " "
    "|\n"
    "    1.800000   |------------------>|                   |                   |                  "
    " "
    "|\n"
    "               |                   | GetInternalHLRInfoRequest             |                  "
    " "
    "|\n"
    "    1.814000   |                   |------------------>|                   |                  "
    " "
    "|\n"
    "               |      GetInternalHLRInfoResponse result=0 apn=corporate.example pdp=10.1.0.17 "
    "mean=8\n"
    "    1.814000   |                   |<------------------|                   |                  "
    " "
    "|\n"
    "               | attachAccept      |                   |                   |                  "
    " "
    "|\n"
    "    1.814000   |<------------------|                   |                   |                  "
    " "
    "|\n"
    "               | attachComplete    |                   |                   |                  "
    " "
    "|\n"
    "    1.824625   |------------------>|                   |                   |                  "
    " "
    "|\n"
    "               | activatePDPContextRequest requestedNSAPI=5                |                  "
    " "
    "|\n"
    "   27.000000   |------------------>|                   |                   |                  "
    " "
    "|\n"
    "               |                   | CreatePDPContextRequest nsapi=5 apn=corporate.example "
    "mean=8\n"
    "   27.014000   |                   |-------------------------------------->|                  "
    " "
    "|\n"
    "               |                   | CreatePDPContextResponse nsapi=5 cause=128 mean=8        "
    " "
    "|\n"
    "   27.014340   |                   |<--------------------------------------|                  "
    " "
    "|\n"
    "               | activatePDPContextAccept              |                   |                  "
    " "
    "|\n"
    "   27.014614   |<------------------|                   |                   |                  "
    " "
    "|\n"
    "               | sndcpPacket nsapi=5 3968 B x6 to 46.700000 s              |                  "
    " "
    "|\n"
    "   40.400000   |------------------>|                   |                   |                  "
    " "
    "|\n"
    "               |                   | GTP_TPDU nsapi=5 3968 B x6 to 46.717760 s                "
    " "
    "|\n"
    "   40.417760   |                   |-------------------------------------->|                  "
    " "
    "|\n"
    "               |                   |                   |           userData 3968 B x6 to "
    "46.721191 s\n"
    "   40.421191   |                   |                   |                   "
    "|------------------>"
    "|\n"
    "               | deactivatePDPContextRequest           |                   |                  "
    " "
    "|\n"
    "   57.200000   |------------------>|                   |                   |                  "
    " "
    "|\n"
    "               |                   | DeletePDPContextRequest nsapi=5       |                  "
    " "
    "|\n"
    "   57.214000   |                   |-------------------------------------->|                  "
    " "
    "|\n"
    "               |                   | DeletePDPContextResponse nsapi=5      |                  "
    " "
    "|\n"
    "   57.214257   |                   |<--------------------------------------|                  "
    " "
    "|\n"
    "               | deactivatePDPContextAccept            |                   |                  "
    " "
    "|\n"
    "   57.214514   |<------------------|                   |                   |                  "
    " "
    "|\n"
    "               | detachRequest     |                   |                   |                  "
    " "
    "|\n"
    "   70.400000   |------------------>|                   |                   |                  "
    " "
    "|\n"
    "               | detachAccept      |                   |                   |                  "
    " "
    "|\n"
    "   70.414000   |<------------------|                   |                   |                  "
    " "
    "|\n";

TEST(Flow, ASubscribersLadderIsTheOneWorkedOutByHand) {
  Scratch dir;
  std::string db = (dir / "phased.db").string();
  Exec run = run_kestrom(phased_run(db), dir.dir());
  ASSERT_EQ(run.code, 0) << run.err;
  std::string svg = (dir / "seven.svg").string();
  Exec flow = run_kestrom({"flow", db, "--imsi", "7", "--width", "100", "--svg", svg}, dir.dir());
  ASSERT_EQ(flow.code, 0) << flow.err;
  EXPECT_EQ(flow.out, kLadder);
  // The SVG has the same lifelines and arrows.
  std::string s = read_file(svg);
  EXPECT_EQ(s.rfind("<svg ", 0), 0u);
  size_t arrows = 0;
  for (size_t at = 0; (at = s.find("<line x1=", at)) != std::string::npos; ++at) ++arrows;
  EXPECT_EQ(arrows, 5u + 18u);  // 5 lifelines, 18 messages
  EXPECT_NE(s.find(">CreatePDPContextRequest nsapi=5 apn=corporate.example mean=8<"),
            std::string::npos);
  // Narrower, every line still fits, and a long label is wrapped, not cut.
  Exec narrow = run_kestrom({"flow", db, "--imsi", "7", "--width", "60"}, dir.dir());
  ASSERT_EQ(narrow.code, 0) << narrow.err;
  std::istringstream in(narrow.out);
  for (std::string line; std::getline(in, line);) EXPECT_LE(line.size(), 60u) << line;
  EXPECT_NE(narrow.out.find("apn=corporate.example pdp=10.1.0.17 mean=8"), std::string::npos)
      << narrow.out;
}

TEST(Flow, WhatCannotBeShownOrExportedIsRefused) {
  Scratch dir;
  std::string plain = (dir / "plain.db").string();
  ASSERT_EQ(run_kestrom({"run", "--duration", "5", "-o", plain}, dir.dir()).code, 0);
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"flow", plain, "--imsi", "7"}, "holds no packet journal"},
      {{"export", plain, "--pcap", (dir / "x.pcapng").string()}, "holds no packet journal"},
      {{"flow", plain, "--imsi", "seven"}, "not a subscriber number"},
      {{"flow", (dir / "none.db").string(), "--imsi", "7"}, "none.db"},
  };
  for (const auto& c : cases) {
    Exec e = run_kestrom(c.args, dir.dir());
    EXPECT_EQ(e.code, 2) << c.args[0];
    EXPECT_NE(e.err.find(c.says), std::string::npos) << e.err;
  }
  EXPECT_FALSE(fs::exists(dir / "x.pcapng"));
}

}  // namespace
