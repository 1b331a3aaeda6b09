// Packet traces of a tiny network whose every line can be worked out: a
// source over a link (500 bits at 1000 bits/s: 0.5 s on the wire, 0.25 s
// of propagation, a packet every 0.4 s, so they queue) and another on a
// direct stream, both into one sink.
#include <map>
#include <regex>

#include "runner_fixture.hpp"

namespace {

using namespace kstest;

constexpr double kTx = 0.5, kProp = 0.25;

std::string tiny_scenario() {
  return "library = \"gprs_models\"\nmod_dirs = [\"" + source_path("scenarios/gprs") + "\", \"" +
         source_path("GPRS") + "\"]\n" + R"toml(
[simulation]
duration = "3 s"
[[node]]
name = "a"
[[node]]
name = "b"
[[module]]
name = "src"
node = "a"
model = "simple_source"
[module.attributes]
"Packet Interarrival Time" = "constant (0.4)"
"Packet Size" = "constant (500)"
"Packet Format" = "NONE"
"Start Time" = 1.0
"Stop Time" = -1.0
[[module]]
name = "direct"
node = "b"
model = "simple_source"
[module.attributes]
"Packet Interarrival Time" = "constant (1)"
"Packet Size" = "constant (100)"
"Packet Format" = "NONE"
"Start Time" = 0.5
"Stop Time" = -1.0
[[module]]
name = "sink"
node = "b"
model = "abcGateWaySink"
[[stream]]
from = "direct.0"
to = "sink.1"
[[link]]
name = "ab"
from = "src.0"
to = "sink.0"
"data rate" = 1000.0
delay = 0.25
)toml";
}

struct Line {
  double time;
  uint64_t event;
  uint64_t pk;  // 0: none
  std::string who, text;
};

// Every line of a packet trace: "TIME  #EVENT  pk ID|-  WHO: TEXT".
std::vector<Line> parse_trace(const std::string& text) {
  static const std::regex line_re(R"(^ *([0-9.]+)  #([0-9]+)  pk ([0-9]+|-)  ([^:]+): (.*)$)");
  std::vector<Line> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(l, m, line_re)) << "not a packet trace line: " << l;
    if (!std::regex_match(l, m, line_re)) continue;
    out.push_back(
        {std::stod(m[1]), std::stoull(m[2]), m[3] == "-" ? 0 : std::stoull(m[3]), m[4], m[5]});
  }
  return out;
}

// The number after `key` in `text`.
double number_after(const std::string& text, const std::string& key) {
  size_t p = text.find(key);
  EXPECT_NE(p, std::string::npos) << key << " not in: " << text;
  return p == std::string::npos ? -1 : std::stod(text.substr(p + key.size()));
}

bool has(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

TEST(Trace, PacketsAreFollowedFromEnqueueToDeliveryInTheirOwnFile) {
  Scratch s;
  write_file(s / "tiny.toml", tiny_scenario());
  Exec r = run_kestrom({"run", (s / "tiny.toml").string(), "--out", (s / "t.db").string(),
                        "--trace-packets", "--trace-file", (s / "trace.txt").string()},
                       s.dir());
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  // The summary stays clean: the trace is in its file.
  EXPECT_FALSE(has(r.out, "enqueued")) << r.out;
  EXPECT_TRUE(has(r.out, "outcome          success")) << r.out;
  std::vector<Line> lines = parse_trace(read_file(s / "trace.txt"));
  ASSERT_FALSE(lines.empty());

  struct Path {
    const Line* enqueued = nullptr;
    double waited = -1, tx = -1, prop = -1;
    const Line* delivered = nullptr;
  };
  std::map<uint64_t, Path> link;
  std::map<uint64_t, std::pair<const Line*, const Line*>> direct;  // sent, arrived
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (i > 0) {
      EXPECT_GE(l.event, lines[i - 1].event) << l.text;
      EXPECT_GE(l.time, lines[i - 1].time) << l.text;
    }
    ASSERT_NE(l.pk, 0u) << "a packet line without its packet: " << l.text;
    if (has(l.text, "enqueued on link ab [a -> b] from output stream 0")) {
      EXPECT_EQ(l.who, "src");
      EXPECT_EQ(link[l.pk].enqueued, nullptr) << "enqueued twice: pk " << l.pk;
      link[l.pk].enqueued = &l;
    } else if (has(l.text, "transmission starts")) {
      EXPECT_EQ(l.who, "link ab [a -> b]");
      link[l.pk].tx = number_after(l.text, "500 bits, ");
      link[l.pk].waited = number_after(l.text, "waited ");
    } else if (has(l.text, "transmission ends")) {
      link[l.pk].prop = number_after(l.text, "propagation ");
    } else if (has(l.text, "delivered to input stream 0 of sink")) {
      link[l.pk].delivered = &l;
    } else if (has(l.text, "sent on output stream 0 to input stream 1 of sink (direct stream)")) {
      EXPECT_EQ(l.who, "direct");
      direct[l.pk].first = &l;
    } else if (has(l.text, "arrives on input stream 1 (direct stream)")) {
      EXPECT_EQ(l.who, "sink");
      direct[l.pk].second = &l;
    } else {
      ADD_FAILURE() << "unexpected line: " << l.who << ": " << l.text;
    }
  }

  // Packets at 1, 1.4, 1.8, ...: each waits for the one before, and all
  // delivered by 3 s are those that started by 2.25 s.
  int delivered = 0;
  double most_waited = 0;
  for (const auto& [pk, p] : link) {
    ASSERT_NE(p.enqueued, nullptr) << "pk " << pk << " was never enqueued";
    if (p.delivered == nullptr) continue;
    ++delivered;
    most_waited = std::max(most_waited, p.waited);
    EXPECT_DOUBLE_EQ(p.tx, kTx);
    EXPECT_DOUBLE_EQ(p.prop, kProp);
    EXPECT_GT(p.delivered->event, p.enqueued->event);
    EXPECT_NEAR(p.delivered->time, p.enqueued->time + p.waited + p.tx + p.prop, 1e-6)
        << "pk " << pk;
  }
  EXPECT_EQ(delivered, 3);
  EXPECT_NEAR(most_waited, 0.2, 1e-6);  // the third: enqueued at 1.8, sent at 2

  // The direct stream's packets arrive at the time they are sent, a later
  // event; the sources' packets are told apart by their ids.
  ASSERT_EQ(direct.size(), 3u);  // at 0.5, 1.5 and 2.5
  for (const auto& [pk, d] : direct) {
    ASSERT_NE(d.first, nullptr);
    ASSERT_NE(d.second, nullptr) << "pk " << pk;
    EXPECT_EQ(d.second->time, d.first->time);
    EXPECT_GT(d.second->event, d.first->event);
    EXPECT_EQ(link.count(pk), 0u);
  }

  // The link's statistics say which are states in the result file.
  ksrun::ResultReader rr((s / "t.db").string());
  std::vector<ksrun::StatRow> rows = rr.statistics();
  struct Kind {
    const char* measure;
    const char* kind;
  } kinds[] = {{"utilisation", "state"},
               {"queue length (packets)", "state"},
               {"queueing delay (sec)", "event"},
               {"throughput (bits/sec)", "event"}};
  for (const Kind& k : kinds) {
    const ksrun::StatRow* row = find_row(rows, std::string("ab [a -> b] ") + k.measure);
    ASSERT_NE(row, nullptr) << k.measure;
    EXPECT_EQ(row->kind, k.kind) << k.measure;
    EXPECT_TRUE(has(row->description, "Link ab [a -> b]: ")) << row->description;
  }
  const ksrun::StatRow* model = find_row(rows, "Sink.Traffic Received (bits)");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->kind, "");  // a model's statistics say no kind
}

// With the modules' own trace, their lines carry the event and the packet
// that event brought; without packet tracing the lines are as they were.
TEST(Trace, ModuleLinesCarryTheEventAndItsPacket) {
  Scratch s;
  write_file(s / "tiny.toml", tiny_scenario());
  Exec r = run_kestrom(
      {"run", (s / "tiny.toml").string(), "--out", (s / "t.db").string(), "--trace-module", "sink",
       "--trace-packets", "--trace-file", (s / "trace.txt").string()},
      s.dir());
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<Line> lines = parse_trace(read_file(s / "trace.txt"));
  std::map<uint64_t, uint64_t> delivered_at;  // event -> pk
  for (const Line& l : lines) {
    if (has(l.text, "delivered to input stream 0 of sink")) delivered_at[l.event] = l.pk;
  }
  ASSERT_FALSE(delivered_at.empty());
  int sink_lines = 0;
  for (const Line& l : lines) {
    auto it = delivered_at.find(l.event);
    if (l.who != "sink" || it == delivered_at.end()) continue;
    ++sink_lines;
    EXPECT_EQ(l.pk, it->second) << l.text;
  }
  EXPECT_GT(sink_lines, 0);

  Exec plain = run_kestrom(
      {"run", (s / "tiny.toml").string(), "--out", (s / "p.db").string(), "--trace-module", "sink"},
      s.dir());
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_TRUE(has(plain.out, "  sink: ")) << plain.out;
  EXPECT_FALSE(has(plain.out, "  #")) << plain.out;
  EXPECT_FALSE(has(plain.out, "enqueued")) << plain.out;
}

// A trace file that cannot be written is bad input naming it: before the
// run starts when it cannot be opened.
TEST(Trace, AnUnwritableTraceFileIsBadInput) {
  Scratch s;
  write_file(s / "tiny.toml", tiny_scenario());
  fs::create_directories(s / "a_dir");
  for (const fs::path& p : {s / "no_such_dir" / "t.txt", s / "a_dir", s / "tiny.toml"}) {
    Exec r = run_kestrom({"run", (s / "tiny.toml").string(), "--out", (s / "t.db").string(),
                          "--trace-packets", "--trace-file", p.string()},
                         s.dir());
    EXPECT_EQ(r.code, 2) << p;
    EXPECT_TRUE(has(r.err, "--trace-file " + p.string() + ": cannot be written") ||
                has(r.err, "--trace-file " + p.string() + ": is the scenario itself"))
        << r.err;
    EXPECT_FALSE(has(r.out, "enqueued")) << r.out;
  }
  EXPECT_EQ(read_file(s / "tiny.toml"), tiny_scenario());
  // One that fills up on the way: the run goes to its end, its results
  // kept, and ends with a write error.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Exec full = run_kestrom({"run", (s / "tiny.toml").string(), "--out", (s / "f.db").string(),
                           "--trace-packets", "--trace-file", "/dev/full"},
                          s.dir());
  EXPECT_EQ(full.code, 6);
  EXPECT_TRUE(has(full.err, "write error: --trace-file /dev/full: the trace could not be written"))
      << full.err;
  EXPECT_EQ(run_field(s / "f.db", "simTime"), "3.0");
  EXPECT_EQ(run_field(s / "f.db", "exitCode"), "6");
}

}  // namespace
