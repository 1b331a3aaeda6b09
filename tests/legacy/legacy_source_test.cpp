// simple_source of the legacy model library in the older kernel: the
// interval drawn in init and recorded with the first packet, each later
// packet recording the interval before it, and its packet formats found
// through the older kernel's list.
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "legacy_kit.hpp"

using kestrom::ObjectId;
using kestrom::Outcome;

namespace {

struct SourceAttrs {
  std::string interarrival = "constant (1.0)";
  std::string size = "constant (1024)";
  std::string format = "NONE";
  double start = 0;
  double stop = -1;
};

const std::vector<std::string> kFormatWarning = {
    "Warning from simple packet generator model (simple_source):",
    "The specified packet format",
    "nosuch",
    "is not found. Generating unformatted packets instead.",
};

const std::vector<std::string> kStopWarning = {
    "Warning from simple packet generator model (simple_source):",
    "Although the generator is not disabled (start time is set to a finite value),",
    "a stop time that is not later than the start time is specified.",
    "Disabling the generator.",
};

// A source feeding a legacy tst_fsm module. While the sink is held,
// arriving packets wait in its input queue, where the test reads them.
struct SourceNet {
  std::ostringstream console;
  std::unique_ptr<kestrom::Simulation> sim;
  kslegacy::Uniforms uniforms;
  ObjectId src = -1;
  ObjectId sink = -1;

  explicit SourceNet(const SourceAttrs& a) {
    kslegacy::kit();
    sim = std::make_unique<kestrom::Simulation>();
    sim->set_console(&console);
    sim->add_model_dir(kslegacy::data_dir());
    sim->load_library(kslegacy::models_lib());
    sim->load_library(kstest::lib_path("ks_test_legacy"));
    sim->add_format(kestrom::FormatSpec{
        "req", {kestrom::FieldSpec{"hops", kestrom::FieldKind::kInteger, 8, 0, false}}, ""});
    src = sim->add_module("src", "simple_source");
    sink = sim->add_module("sink", "tst_fsm");
    sim->connect(src, 0, sink, 0);
    sim->set_attr(src, "Packet Interarrival Time", a.interarrival);
    sim->set_attr(src, "Packet Size", a.size);
    sim->set_attr(src, "Packet Format", a.format);
    sim->set_attr(src, "Start Time", a.start);
    sim->set_attr(src, "Stop Time", a.stop);
  }

  void count_uniforms() {
    sim->set_uniform_source([this] { return uniforms.next(); });
  }

  void hold_sink(bool hold) { sim->set_held(sink, hold); }

  // Formats ("" when unformatted) and sizes of the held packets.
  std::vector<std::pair<std::string, int64_t>> held() {
    std::vector<std::pair<std::string, int64_t>> out;
    for (Packet* pk : sim->waiting(sink, 0)) {
      out.emplace_back(prim_pk_format_get(pk), prim_pk_total_size_get(pk));
    }
    return out;
  }

  std::vector<kestrom::Sample> samples(const std::string& stat) {
    const kestrom::StatView* v = sim->find_stat(stat, "src");
    return v ? *v->samples : std::vector<kestrom::Sample>{};
  }
  std::vector<double> values(const std::string& stat) {
    std::vector<double> out;
    for (const auto& s : samples(stat)) out.push_back(s.value);
    return out;
  }
  std::vector<double> times(const std::string& stat) {
    std::vector<double> out;
    for (const auto& s : samples(stat)) out.push_back(s.time);
    return out;
  }
  std::vector<double> send_times() {
    std::vector<double> out;
    for (const auto& s : samples("Generator.Traffic Sent (packets/sec)")) {
      if (s.value == 1) out.push_back(s.time);
    }
    return out;
  }

  int current_block() { return *static_cast<const int*>(sim->state_record(src)); }
  template <class T>
  T& var(const char* name) {
    return *static_cast<T*>(sim->state_var(src, name));
  }
};

const char* const kInterarrivals = "Generator.Packet Interarrival Time (secs)";

TEST(LegacySource, StartTimeZeroRecordsTheIntervalDrawnInInit) {
  SourceAttrs a;
  a.interarrival = "scripted (intervals)";  // 1, 2, 3, 1, ...
  SourceNet net(a);
  net.sim->start(5.5);
  auto r = net.sim->finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  // init drew 1 and the packet at 0 records it; the next interval drawn is
  // 2, so the second packet comes at 2 and records 2.
  EXPECT_EQ(net.send_times(), (std::vector<double>{0, 2, 5}));
  EXPECT_EQ(net.values(kInterarrivals), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(net.times(kInterarrivals), (std::vector<double>{0, 2, 5}));
  EXPECT_EQ(net.values("Generator.Packet Size (bits)"), (std::vector<double>(3, 1024)));
}

TEST(LegacySource, InitDrawsAheadOfTheFirstPacketButSchedulesNothingMore) {
  SourceAttrs a;
  a.interarrival = "scripted (intervals)";
  a.start = 2;
  a.stop = 9.5;
  SourceNet net(a);
  net.sim->start(20);
  net.sim->advance(1);
  EXPECT_EQ(net.var<double>("next_intarr_time"), 1.0);
  EXPECT_EQ(net.sim->pending_events(), 2u);  // the start and the stop only
  EXPECT_TRUE(net.samples(kInterarrivals).empty());
  net.sim->advance(9);
  EXPECT_EQ(prim_ev_valid(net.var<Evhandle>("next_pk_evh")), KSC_TRUE);  // the packet at 10
  net.sim->advance(9.5);
  EXPECT_EQ(net.current_block(), 5);  // in stop, after its enter executives
  EXPECT_EQ(prim_ev_valid(net.var<Evhandle>("next_pk_evh")), KSC_FALSE);
  EXPECT_EQ(net.sim->pending_events(), 0u);
  EXPECT_EQ(net.sim->finish().outcome, Outcome::kSuccess);
  EXPECT_EQ(net.send_times(), (std::vector<double>{2, 4, 7, 8}));
  EXPECT_EQ(net.values(kInterarrivals), (std::vector<double>{1, 2, 3, 1}));
  EXPECT_EQ(net.console.str(), "");
}

TEST(LegacySource, DisabledSourcesDrawNothing) {
  struct Case {
    double start, stop;
    bool warned;
    std::vector<double> sends;
  };
  const Case cases[] = {
      {-1, 5, false, {}},
      {10, 10, true, {}},
      {5, 2, true, {}},
      {1.5, 3, false, {1.5, 2.5}},
      {0, -1, false, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    std::string label = std::to_string(c.start) + " to " + std::to_string(c.stop);
    SourceAttrs a;
    // One uniform per interval, each exactly 1.
    a.interarrival = "uniform (1, 1.000001)";
    a.start = c.start;
    a.stop = c.stop;
    SourceNet net(a);
    net.count_uniforms();
    net.uniforms.fill = 0;
    auto r = net.sim->run(5);
    EXPECT_EQ(r.outcome, Outcome::kSuccess) << label;
    EXPECT_EQ(net.send_times(), c.sends) << label;
    // An enabled source draws once in init and once per packet.
    EXPECT_EQ(net.uniforms.calls, c.sends.empty() ? 0 : c.sends.size() + 1) << label;
    EXPECT_EQ(net.times(kInterarrivals), c.sends) << label;
    EXPECT_EQ(kslegacy::console_has(net.console, kStopWarning), c.warned) << label;
  }
}

TEST(LegacySource, PacketFormatsComeFromTheOlderKernelsList) {
  struct Case {
    const char* format;
    const char* made;
    bool warned;
  };
  const Case cases[] = {
      {"NONE", "", false},
      {"req", "req", false},
      {"nosuch", "", true},
  };
  for (const Case& c : cases) {
    SourceAttrs a;
    a.format = c.format;
    a.size = "constant (99.2)";
    a.start = 1;
    SourceNet net(a);
    net.sim->start(2.5);
    net.sim->advance(0);
    net.hold_sink(true);
    net.sim->advance(2.5);
    using Held = std::vector<std::pair<std::string, int64_t>>;
    EXPECT_EQ(net.held(), (Held{{c.made, 100}, {c.made, 100}})) << c.format;
    EXPECT_EQ(kslegacy::console_has(net.console, kFormatWarning), c.warned) << c.format;
    net.hold_sink(false);
    EXPECT_EQ(net.sim->finish().outcome, Outcome::kSuccess) << c.format;
  }
}

}  // namespace

// The older deliverable carries the same descriptions: the source reads
// exactly the attributes it declares, each as its declared type reads; the
// stages have the older names.
TEST(LegacySource, ReadsWhatItDeclares) {
  SourceNet net(SourceAttrs{});
  EXPECT_TRUE(net.sim->attribute_problems().empty());
  net.sim->run(5);
  std::optional<kestrom::DeclarationInfo> d =
      net.sim->declaration(kestrom::Declared::kProcessModel, "simple_source");
  ASSERT_TRUE(d && d->described);
  std::map<std::string, std::string> declared, read;
  for (const kestrom::AttributeInfo& a : d->attributes) declared[a.name] = a.reads_as;
  for (const kestrom::AttrRead& r : net.sim->attr_reads(net.src)) read[r.name] = r.as;
  EXPECT_EQ(read, declared);
  EXPECT_TRUE(net.sim->declaration(kestrom::Declared::kTxdelStage, "dpt_txdel"));
  EXPECT_FALSE(net.sim->declaration(kestrom::Declared::kTxdelStage, "dpt_txdel_mt"));
}
