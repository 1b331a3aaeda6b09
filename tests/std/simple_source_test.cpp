// simple_source through the real kernel: its timeline, packet sizes and
// formats, warnings and disabling, and the cancelled packet at the stop.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit.hpp"

using kestrom::ObjectId;
using kestrom::Outcome;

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
    // Binds the kit, and so keeps the model library loaded, before the simulation loads the same
    // library.
    kstest::kit();
    sim = std::make_unique<kestrom::Simulation>();
    sim->set_console(&console);
    sim->add_model_dir(kstest::std_data_dir());
    // Both libraries are loaded before the modules below name their process models.
    sim->load_library(kstest::models_lib());
    sim->load_library(kstest::lib_path("ks_test_plain"));
    sim->add_format(kestrom::FormatSpec{
        "req", {kestrom::FieldSpec{"hops", kestrom::FieldKind::kInteger, 8, 0, false}}, ""});
    src = sim->add_module("src", "simple_source");
    sink = sim->add_module("sink", "tst_fsm");
    sim->connect(src, 0, sink, 0);
    // Leaves every attribute unset, for the test of a missing attribute.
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
      // Each packet writes a 1 and then a 0; keeping the ones gives one time per packet, even for
      // several at the same instant.
      if (s.value == 1) out.push_back(s.time);
    }
    return out;
  }

  // The frame fields at the head of the state record.
  struct Header {
    int gui_state_tracing;
    int current_block;
    const char* current_state;
  };
  const char* current_state() {
    // Reads the record through a struct that mirrors its first fields, so Header must keep their
    // order and types.
    return static_cast<const Header*>(sim->state_record(src))->current_state;
  }

  template <class T>
  T& var(const char* name) {
    // The variable is found by name alone and nothing checks T, so the caller must give its exact
    // type.
    return *static_cast<T*>(sim->state_var(src, name));
  }
};

std::vector<double> values(const std::vector<kestrom::Sample>& samples) {
  std::vector<double> out;
  for (const auto& s : samples) out.push_back(s.value);
  return out;
}

TEST(SimpleSource, TimelineFromStartToStopCancelsThePendingPacket) {
  SourceAttrs a;
  // From the start at 2, the intervals 1, 2, 3, 1 lead to sends at 3, 5, 8 and 9; the next 2
  // points to 11, past the stop at 10.
  a.interarrival = "scripted (intervals)";  // 1, 2, 3, 1, 2, ...
  a.size = "constant (99.2)";
  a.start = 2;
  a.stop = 10;
  SourceNet net(a);
  net.sim->start(20);
  net.sim->advance(9.5);
  EXPECT_EQ(prim_ev_valid(net.var<Evhandle>("next_pk_evh")), KSC_TRUE);  // the packet at 11
  // Reaching the stop time moves the source to its stop state and cancels the packet due at 11.
  // Nothing is left pending, although the run could go on to 20.
  net.sim->advance(10);
  EXPECT_STREQ(net.current_state(), "simple_source [stop enter execs]");
  EXPECT_EQ(prim_ev_valid(net.var<Evhandle>("next_pk_evh")), KSC_FALSE);
  EXPECT_EQ(net.sim->pending_events(), 0u);
  auto r = net.sim->finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);

  // The first packet at exactly the start, before any interval is drawn.
  EXPECT_EQ(net.send_times(), (std::vector<double>{2, 3, 5, 8, 9}));
  // Five intervals for five packets: one is drawn after each send, so the last belongs to the
  // cancelled packet.
  EXPECT_EQ(values(net.samples("Generator.Packet Interarrival Time (secs)")),
            (std::vector<double>{1, 2, 3, 1, 2}));
  // A size of 99.2 bits is rounded up to 100.
  EXPECT_EQ(values(net.samples("Generator.Packet Size (bits)")), (std::vector<double>(5, 100)));
  auto bits = net.samples("Generator.Traffic Sent (bits/sec)");
  // Two samples per packet, the value and then a 0, make ten for five packets.
  ASSERT_EQ(bits.size(), 10u);
  EXPECT_EQ(bits[0].time, 2);
  EXPECT_EQ(bits[0].value, 100);
  EXPECT_EQ(bits[1].value, 0);
  EXPECT_EQ(values(net.samples("Generator.Traffic Sent (packets/sec)")),
            (std::vector<double>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0}));

  std::vector<std::string> local;
  for (const auto& v : net.sim->stats()) {
    if (v.module == "src") local.push_back(v.name);
  }
  // Comparing whole lists also fixes the order of the statistics and rules out extra ones.
  EXPECT_EQ(local,
            (std::vector<std::string>{
                "Generator.Traffic Sent (bits/sec)", "Generator.Traffic Sent (packets/sec)",
                "Generator.Packet Size (bits)", "Generator.Packet Interarrival Time (secs)"}));
  EXPECT_EQ(net.console.str(), "");
}

TEST(SimpleSource, NegativeIntervalsAreClampedToZero) {
  SourceAttrs a;
  a.interarrival = "scripted (signs)";  // -1, 0, 2
  a.stop = 3;
  SourceNet net(a);
  auto r = net.sim->run(10);
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  // The intervals -1 and 0 both give a further packet at the same time, so three leave at 0 and
  // three at 2; the next would be at 4, after the stop. The statistic records the clamped 0, not
  // the -1.
  EXPECT_EQ(net.send_times(), (std::vector<double>{0, 0, 0, 2, 2, 2}));
  EXPECT_EQ(values(net.samples("Generator.Packet Interarrival Time (secs)")),
            (std::vector<double>{0, 0, 2, 0, 0, 2}));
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
  // A negative start disables the source silently, whatever the stop. A negative stop means no
  // stop. The warning needs an enabled start and a stop at or before it, so 10 to 10 warns as
  // well. In the row from 0, the packet due exactly at the run's end, 5, is still sent.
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
    // A draw of 0 gives the lower bound of the range. A constant interval would also be 1 but
    // would use no uniform, leaving nothing to count.
    net.uniforms.fill = 0;  // intervals of exactly 1
    net.sim->start(5);
    net.sim->advance(0);
    if (c.sends.empty()) {
      // Disabled: in stop from time 0, with nothing pending.
      EXPECT_STREQ(net.current_state(), "simple_source [stop enter execs]") << label;
      EXPECT_EQ(net.sim->pending_events(), 0u) << label;
    }
    auto r = net.sim->finish();
    EXPECT_EQ(r.outcome, Outcome::kSuccess) << label;
    EXPECT_EQ(net.send_times(), c.sends) << label;
    // From 1.5 to 3 there are two sends and two draws; the second draw sets the packet for 3.5,
    // which the stop cancels.
    EXPECT_EQ(net.uniforms.calls, c.sends.size()) << label;
    EXPECT_EQ(net.samples("Generator.Packet Interarrival Time (secs)").size(), c.sends.size())
        << label;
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

}  // namespace
