// simple_source through the real kernel, in both generations' libraries:
// its timeline, packet sizes and formats, warnings and disabling, and the
// cancelled packet at the stop. The older source draws one interval ahead
// in init, records it with the first packet, and each later packet records
// the interval before it.
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kit.hpp"

using kestrom::ObjectId;
using kestrom::Outcome;
using kstest::per_generation;

namespace {

// Drives simple_source in a real simulation and judges it by what it leaves behind: statistics,
// queued packets, console text, state variables and the run's outcome. A test fills in the
// attributes, builds a two-module net from them, then starts, advances and finishes the run,
// looking at the net between steps. Send times are recovered from a statistic, while formats and
// sizes are read from packets kept waiting at a held sink. The defaults describe an enabled source
// that sends one 1024-bit unformatted packet per second from time 0 and has no stop time.
struct SourceAttrs {
  std::string interarrival = "constant (1.0)";
  std::string size = "constant (1024)";
  std::string format = "NONE";
  double start = 0;
  double stop = -1;
};

struct Sent {
  double time;
  std::string format;  // "" when unformatted
  int64_t bits;
  // Times are compared exactly, so expected values should be sums that doubles represent without
  // rounding, such as whole seconds.
  bool operator==(const Sent&) const = default;
};

// Lets a failed comparison print the packets in readable form.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "{" << s.time << ", \"" << s.format << "\", " << s.bits << "}";
}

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

// A source feeding a tst_fsm module. While the sink is held, arriving
// packets wait in its input queue, where the test reads them.
struct SourceNet {
  // Declared before the simulation, which holds a pointer to it, so it is destroyed after the
  // simulation.
  std::ostringstream console;
  std::unique_ptr<kestrom::Simulation> sim;
  kstest::Uniforms uniforms;
  ObjectId src = -1;
  ObjectId sink = -1;

  explicit SourceNet(const SourceAttrs& a, bool with_attrs = true) {
    kstest::kit();
    sim = std::make_unique<kestrom::Simulation>();
    sim->set_console(&console);
    sim->add_model_dir(kstest::std_data_dir());
    sim->load_library(kstest::models_lib());
    sim->load_library(kstest::fsm_lib());
    sim->add_format(kestrom::FormatSpec{
        "req", {kestrom::FieldSpec{"hops", kestrom::FieldKind::kInteger, 8, 0, false}}, ""});
    src = sim->add_module("src", "simple_source");
    sink = sim->add_module("sink", "tst_fsm");
    sim->connect(src, 0, sink, 0);
    if (!with_attrs) return;
    sim->set_attr(src, "Packet Interarrival Time", a.interarrival);
    sim->set_attr(src, "Packet Size", a.size);
    sim->set_attr(src, "Packet Format", a.format);
    sim->set_attr(src, "Start Time", a.start);
    sim->set_attr(src, "Stop Time", a.stop);
  }

  void count_uniforms() {
    // The function captures this net, so the net must stay in place while the simulation can still
    // draw.
    sim->set_uniform_source([this] { return uniforms.next(); });
  }

  void hold_sink(bool hold) { sim->set_held(sink, hold); }

  // Lists the packets waiting at the sink's input 0 without taking them out. The times are
  // creation times, which tell when the source made each packet.
  std::vector<Sent> held() {
    std::vector<Sent> out;
    for (Packet* pk : sim->waiting(sink, 0)) {
      out.push_back(
          {prim_pk_creation_time_get(pk), prim_pk_format_get(pk), prim_pk_total_size_get(pk)});
    }
    return out;
  }

  std::vector<kestrom::Sample> samples(const std::string& stat) {
    const kestrom::StatView* v = sim->find_stat(stat, "src");
    // A statistic that is not found gives an empty list, so a check for "no samples" cannot tell
    // it from one that was never written.
    return v ? *v->samples : std::vector<kestrom::Sample>{};
  }

  // Times of the packets sent, from the packets/sec statistic (1 per packet).
  std::vector<double> send_times() {
    std::vector<double> out;
    for (const auto& s : samples("Generator.Traffic Sent (packets/sec)")) {
      if (s.value == 1) out.push_back(s.time);
    }
    return out;
  }
  std::vector<double> times(const std::string& stat) {
    std::vector<double> out;
    for (const auto& s : samples(stat)) out.push_back(s.time);
    return out;
  }

  // In stop, after its enter executives (waiting at stop's exit block); the
  // current frame also names the state's label.
  bool in_stop() {
    if (kstest::current_block(*sim, src) != 5) return false;
#if !(defined(KS_LEGACY) && KS_LEGACY)
    struct Header {
      int gui_state_tracing;
      int current_block;
      const char* current_state;
    };
    auto* h = static_cast<const Header*>(sim->state_record(src));
    return std::string(h->current_state) == "simple_source [stop enter execs]";
#else
    return true;
#endif
  }

  template <class T>
  T& var(const char* name) {
    // The variable is found by name alone and nothing checks T, so the caller must give its exact
    // type.
    return *static_cast<T*>(sim->state_var(src, name));
  }
};

const char* const kInterarrivals = "Generator.Packet Interarrival Time (secs)";

std::vector<double> values(const std::vector<kestrom::Sample>& samples) {
  std::vector<double> out;
  for (const auto& s : samples) out.push_back(s.value);
  return out;
}

TEST(SimpleSource, TimelineFromStartToStopCancelsThePendingPacket) {
  SourceAttrs a;
  a.interarrival = "scripted (intervals)";  // 1, 2, 3, 1, 2, ...
  a.size = "constant (99.2)";
  a.start = 2;
  a.stop = 9.5;
  SourceNet net(a);
  net.sim->start(20);
  net.sim->advance(1);
  // Only the start and the stop are pending; the older source has drawn its
  // first interval already, the current one draws none before the start.
  EXPECT_EQ(net.var<double>("next_intarr_time"), per_generation(0.0, 1.0));
  EXPECT_EQ(net.sim->pending_events(), 2u);
  EXPECT_TRUE(net.samples(kInterarrivals).empty());
  net.sim->advance(9);
  EXPECT_EQ(prim_ev_valid(net.var<Evhandle>("next_pk_evh")), KSC_TRUE);  // the packet at 11 or 10
  net.sim->advance(9.5);
  EXPECT_TRUE(net.in_stop());
  EXPECT_EQ(prim_ev_valid(net.var<Evhandle>("next_pk_evh")), KSC_FALSE);
  EXPECT_EQ(net.sim->pending_events(), 0u);
  auto r = net.sim->finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);

  // The first packet at exactly the start. The current source draws an
  // interval with each packet, the older one recorded its init draw first.
  const std::vector<double> sends =
      per_generation(std::vector<double>{2, 3, 5, 8, 9}, std::vector<double>{2, 4, 7, 8});
  EXPECT_EQ(net.send_times(), sends);
  EXPECT_EQ(values(net.samples(kInterarrivals)),
            per_generation(std::vector<double>{1, 2, 3, 1, 2}, std::vector<double>{1, 2, 3, 1}));
  EXPECT_EQ(net.times(kInterarrivals), sends);
  EXPECT_EQ(values(net.samples("Generator.Packet Size (bits)")),
            (std::vector<double>(sends.size(), 100)));
  auto bits = net.samples("Generator.Traffic Sent (bits/sec)");
  ASSERT_EQ(bits.size(), 2 * sends.size());
  EXPECT_EQ(bits[0].time, 2);
  EXPECT_EQ(bits[0].value, 100);
  EXPECT_EQ(bits[1].value, 0);
  std::vector<double> rate;
  for (size_t i = 0; i < sends.size(); ++i) rate.insert(rate.end(), {1, 0});
  EXPECT_EQ(values(net.samples("Generator.Traffic Sent (packets/sec)")), rate);

  std::vector<std::string> local;
  for (const auto& v : net.sim->stats()) {
    if (v.module == "src") local.push_back(v.name);
  }
  EXPECT_EQ(local, (std::vector<std::string>{"Generator.Traffic Sent (bits/sec)",
                                             "Generator.Traffic Sent (packets/sec)",
                                             "Generator.Packet Size (bits)", kInterarrivals}));
  EXPECT_EQ(net.console.str(), "");
}

// A start at 0: the older source's first packet records the interval drawn
// in init; the current source's first value is the interval to the second
// packet.
TEST(SimpleSource, FirstIntervalRecordedAtAStartOfZero) {
  SourceAttrs a;
  a.interarrival = "scripted (intervals)";  // 1, 2, 3, 1, ...
  SourceNet net(a);
  net.sim->start(5.5);
  EXPECT_EQ(net.sim->finish().outcome, Outcome::kSuccess);
  const std::vector<double> sends =
      per_generation(std::vector<double>{0, 1, 3}, std::vector<double>{0, 2, 5});
  EXPECT_EQ(net.send_times(), sends);
  EXPECT_EQ(values(net.samples(kInterarrivals)), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(net.times(kInterarrivals), sends);
  EXPECT_EQ(values(net.samples("Generator.Packet Size (bits)")),
            (std::vector<double>(sends.size(), 1024)));
}

TEST(SimpleSource, NegativeIntervalsAreClampedToZero) {
  SourceAttrs a;
  a.interarrival = "scripted (signs)";  // -1, 0, 2
  a.stop = 3;
  SourceNet net(a);
  auto r = net.sim->run(10);
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_EQ(net.send_times(), per_generation(std::vector<double>{0, 0, 0, 2, 2, 2},
                                             std::vector<double>{0, 0, 2, 2, 2}));
  EXPECT_EQ(
      values(net.samples(kInterarrivals)),
      per_generation(std::vector<double>{0, 0, 2, 0, 0, 2}, std::vector<double>{0, 0, 2, 0, 0}));
}

// Two sources whose intervals come from one shared fast_normal handle. Each
// draws on its own stream, so one's intervals do not depend on whether, or
// when, the other draws: the second value of a Box-Muller pair waits for
// the stream it was drawn on.
TEST(SimpleSource, ASharedFastNormalHandleLeavesEachSourceItsOwnDraws) {
  auto intervals = [](double other_start) {
    SourceAttrs a;
    a.interarrival = "fast_normal (1, 0.01)";
    SourceNet net(a);
    ObjectId other = net.sim->add_module("other", "simple_source");
    ObjectId other_sink = net.sim->add_module("other_sink", "tst_fsm");
    net.sim->connect(other, 0, other_sink, 0);
    net.sim->set_attr(other, "Packet Interarrival Time", a.interarrival);
    net.sim->set_attr(other, "Packet Size", a.size);
    net.sim->set_attr(other, "Packet Format", a.format);
    net.sim->set_attr(other, "Start Time", other_start);
    net.sim->set_attr(other, "Stop Time", -1.0);
    EXPECT_EQ(net.sim->run(10).outcome, Outcome::kSuccess);
    return values(net.samples("Generator.Packet Interarrival Time (secs)"));
  };
  std::vector<double> alone = intervals(-1);
  ASSERT_GE(alone.size(), 8u);
  for (double start : {0.0, 0.25, 0.5}) EXPECT_EQ(intervals(start), alone) << start;
}

struct FormatCase {
  const char* format;
  const char* made;  // format of the packets sent
  bool warned;
};

TEST(SimpleSource, PacketFormatNamedNoneOrUnknown) {
  const FormatCase cases[] = {
      {"NONE", "", false},
      {"req", "req", false},
      {"nosuch", "", true},
  };
  for (const FormatCase& c : cases) {
    SourceAttrs a;
    a.format = c.format;
    a.size = "constant (99.2)";
    a.start = 1;
    SourceNet net(a);
    net.sim->start(2.5);
    // Time 0 is played out before the sink is held. The first packet leaves at 1, so none is
    // missed.
    net.sim->advance(0);
    net.hold_sink(true);
    net.sim->advance(2.5);
    EXPECT_EQ(net.held(), (std::vector<Sent>{{1, c.made, 100}, {2, c.made, 100}})) << c.format;
    // Checked both ways: an unknown format must warn, and the other formats must not.
    EXPECT_EQ(kstest::console_has(net.console, kFormatWarning), c.warned) << c.format;
    if (!c.warned) {
      EXPECT_EQ(net.console.str(), "") << c.format;
    }
    // Released before the end so that the sink can take the waiting packets.
    net.hold_sink(false);
    EXPECT_EQ(net.sim->finish().outcome, Outcome::kSuccess) << c.format;
  }
}

struct StartStopCase {
  double start, stop;
  bool warned;
  std::vector<double> sends;
};

TEST(SimpleSource, StartAndStopTimesEnableOrDisable) {
  const StartStopCase cases[] = {
      {-1, 5, false, {}},
      {-1, -1, false, {}},
      {10, 10, true, {}},
      {5, 2, true, {}},
      {0, -1, false, {0, 1, 2, 3, 4, 5}},  // no stop: until the end of the run
      {1.5, 3, false, {1.5, 2.5}},
  };
  for (const StartStopCase& c : cases) {
    std::string label = std::to_string(c.start) + " to " + std::to_string(c.stop);
    SourceAttrs a;
    // Every interval costs one uniform draw, so a disabled source must draw none.
    a.interarrival = "uniform (1, 1.000001)";
    a.start = c.start;
    a.stop = c.stop;
    SourceNet net(a);
    net.count_uniforms();
    net.uniforms.fill = 0;  // intervals of exactly 1
    net.sim->start(5);
    net.sim->advance(0);
    if (c.sends.empty()) {
      // Disabled: in stop from time 0, with nothing pending.
      EXPECT_TRUE(net.in_stop()) << label;
      EXPECT_EQ(net.sim->pending_events(), 0u) << label;
    }
    auto r = net.sim->finish();
    EXPECT_EQ(r.outcome, Outcome::kSuccess) << label;
    EXPECT_EQ(net.send_times(), c.sends) << label;
    // The older source, when enabled, draws once more, in init.
    size_t ahead = kstest::kLegacy && !c.sends.empty() ? 1 : 0;
    EXPECT_EQ(net.uniforms.calls, c.sends.size() + ahead) << label;
    EXPECT_EQ(net.times(kInterarrivals), c.sends) << label;
    EXPECT_EQ(kstest::console_has(net.console, kStopWarning), c.warned) << label;
    if (!c.warned) {
      EXPECT_EQ(net.console.str(), "") << label;
    }
  }
}

// The kernel refuses the run before it starts (its check of the model's
// description); without that check the model still ends the run itself.
TEST(SimpleSource, MissingAttributeEndsTheRun) {
  SourceNet net(SourceAttrs{}, false);
  // With one of the five attributes set, Packet Size is the first one missing and three more
  // follow, as the message says.
  net.sim->set_attr(net.src, "Packet Interarrival Time", std::string("constant (1)"));
  try {
    net.sim->start(5);
    // Reached only if the start is accepted, which would otherwise pass unnoticed.
    ADD_FAILURE() << "started without \"Packet Size\"";
  } catch (const kestrom::ConfigError& e) {
    EXPECT_EQ(std::string(e.what()),
              "module \"src\": process model \"simple_source\" needs the attribute \"Packet "
              "Size\" (a distribution), which is not set (and 3 more)");
  }
  EXPECT_EQ(net.sim->events(), 0u);
  // The same simulation is run again after the refusal, now without the kernel's check, so the
  // model's own error path is reached.
  net.sim->set_attribute_check(false);
  auto r = net.sim->run(5);
  EXPECT_EQ(r.outcome, Outcome::kEndedByModel);
  EXPECT_EQ(kstest::end_lines(r),
            (std::vector<std::string>{
                "Error in simple packet generator model (simple_source):",
                "The module attribute below is missing or cannot be read:", "Packet Size"}));
  EXPECT_TRUE(net.send_times().empty());
}

// Only the state machine moves a function's line on: a fault found while
// one of the model's own functions runs is placed at the line it was
// entered at, and said to be that.
TEST(SimpleSource, AFaultInItsFunctionNamesTheLineItWasEnteredAt) {
  SourceAttrs a;
  a.format = "req";
  a.size = "constant (-5)";
  SourceNet net(a);
  auto r = net.sim->run(5);
  EXPECT_EQ(r.outcome, Outcome::kModelError);
  unsigned entered = kstest::source_line("models/std/traf_gen/simple_source.cpp",
                                         "KS_FUNCTION_BLOCK(\"ss_packet_generate ()\")");
  ASSERT_NE(entered, 0u);
  EXPECT_NE(net.console.str().find("module \"src\", in ss_packet_generate (), entered at line " +
                                   std::to_string(entered) +
                                   ": prim_pk_total_size_set: negative size -5"),
            std::string::npos)
      << net.console.str();
}

TEST(SimpleSource, BadDistributionTextEndsTheRunBeforeAnyPacket) {
  SourceAttrs a;
  // The text has the right shape, but its arguments are words where numbers are needed. The
  // interarrival text stays valid, so the error can only come from the size.
  a.size = "normal (mean, variance)";
  SourceNet net(a);
  auto r = net.sim->run(5);
  EXPECT_EQ(r.outcome, Outcome::kEndedByModel);
  EXPECT_EQ(kstest::end_lines(r),
            (std::vector<std::string>{"Error loading distribution \"normal (mean, variance)\"",
                                      "Please check the input string ....."}));
  EXPECT_TRUE(net.send_times().empty());
}

// Both deliverables carry the same descriptions: the source reads exactly
// the attributes it declares, each as its declared type reads; the stages
// have their generation's names.
TEST(SimpleSource, ReadsWhatItDeclares) {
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
  const char* ours = per_generation("dpt_txdel_mt", "dpt_txdel");
  const char* other = per_generation("dpt_txdel", "dpt_txdel_mt");
  EXPECT_TRUE(net.sim->declaration(kestrom::Declared::kTxdelStage, ours));
  EXPECT_FALSE(net.sim->declaration(kestrom::Declared::kTxdelStage, other));
}

}  // namespace
