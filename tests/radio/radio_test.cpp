// Radio channels in scenarios: node positions on the earth, the closure,
// propagation delay and reception stages for each receiver, and what the
// statistics count, in networks whose answers can be worked out by hand.
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>

#include "build/network.hpp"
#include "fixture.hpp"
#include "kestrom/radio.hpp"
#include "scenario/overrides.hpp"
#include "scenario/scenario.hpp"
#include "scenario/scenario_parse.hpp"

namespace {

using kestrom::GeoPosition;

constexpr double kPi = 3.14159265358979323846;
constexpr double kEarth = 6378137.0;  // the spheres' radius and the equatorial one
constexpr double kC = 299792458.0;

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string place(const GeoPosition& p) {
  return "latitude = " + num(p.latitude) + "\nlongitude = " + num(p.longitude) +
         "\naltitude = " + num(p.altitude) + "\n";
}

// A point given in geocentric coordinates on a sphere, as a position.
GeoPosition on_sphere(double x, double y, double z) {
  double r = std::sqrt(x * x + y * y + z * z);
  return GeoPosition{std::asin(z / r) * 180 / kPi, std::atan2(y, x) * 180 / kPi, r - kEarth};
}

// One transmitter in node "a" sending a packet of `bits` every second from
// time 0 (until `stop`), one receiver in node "b"; the nodes placed by the
// TOML lines given.
struct Net {
  std::string reference = "right sphere";
  std::string polar_radius;  // empty: the default
  std::string a, b;          // each node's position or trajectory lines
  double stop = 0.5;         // one packet
  int bits = 8000;
  std::string closure;  // empty: the standard one; "-": none

  std::string toml() const {
    std::string s = "[simulation.attributes]\n\"Geocentric Reference\" = \"" + reference + "\"\n";
    if (!polar_radius.empty()) s += "\"Earth Polar Radius\" = " + polar_radius + "\n";
    s += "[[node]]\nname = \"a\"\n" + a + "[[node]]\nname = \"b\"\n" + b;
    s += R"toml(
[[module]]
name = "src"
node = "a"
model = "simple_source"
[module.attributes]
"Packet Interarrival Time" = "constant (1.0)"
"Packet Format" = "NONE"
"Start Time" = 0.0
)toml";
    s += "\"Packet Size\" = \"constant (" + std::to_string(bits) + ")\"\n";
    s += "\"Stop Time\" = " + num(stop) + "\n";
    s += R"toml(
[[module]]
name = "sink"
node = "b"
model = "abcGateWaySink"

[[radio]]
name = "r"
"data rate" = 1.0e6
transmitters = ["src.0"]
receivers = ["sink.0"]
)toml";
    if (closure == "-") s += "stages = { closure = \"\" }\n";
    return s;
  }
};

// A scenario built and run as `kestrom run` builds it, with the standard
// model library.
struct RadioRun {
  std::unique_ptr<kestrom::Simulation> sim;
  std::ostringstream console;
  kestrom::RunReport report;

  std::ostringstream trace;

  // `trace_packets`: every packet's path into `trace`.
  RadioRun(const std::string& toml, double duration, bool trace_packets = false) {
    sim = std::make_unique<kestrom::Simulation>();
    sim->set_console(&console);
    sim->set_trace_output(&trace);
    sim->set_trace_packets(trace_packets);
    ksrun::Scenario sc = ksrun::parse_scenario(toml, "radio.toml");
    ksrun::BuildOptions bo;
    bo.library = kstest::lib_path("gprs_models");
    ksrun::build_network(*sim, sc, bo);
    report = sim->run(duration);
    EXPECT_EQ(report.outcome, kestrom::Outcome::kSuccess) << console.str();
    // Every copy of a transmission is delivered and destroyed, or dropped.
    EXPECT_TRUE(report.leaks.packets.empty()) << report.leaks.text();
  }

  const kestrom::StatView& stat(const std::string& name) {
    const kestrom::StatView* v = sim->find_stat(name);
    if (v == nullptr) ADD_FAILURE() << "no statistic " << name;
    static const kestrom::StatView none;
    return v ? *v : none;
  }
  double last(const std::string& name) { return stat(name).summary.last; }
};

// The line (from 1) of the first line of `text` that holds `needle`; past
// the end when none does.
int line_of(const std::string& text, const std::string& needle) {
  std::istringstream in(text);
  std::string line;
  int n = 1;
  while (std::getline(in, line) && line.find(needle) == std::string::npos) ++n;
  return n;
}

struct LosCase {
  const char* what;
  const char* reference;
  GeoPosition tx, rx;
  bool blocked;
};

}  // namespace

// The closure's edge cases, with the ends as node positions: the kernel
// converts them and fills the values the closure reads, and reception
// follows its verdict.
TEST(RadioClosure, EdgeCasesAsNodePositions) {
  const double high = 7e6 - kEarth;  // 7e6 m from the centre over the equator
  const LosCase cases[] = {
      {"passes 4.95e6 m from the centre", "right sphere", on_sphere(7e6, 0, 0),
       on_sphere(0, 7e6, 0), true},
      {"passes 4.95e6 m from the centre", "left sphere", on_sphere(7e6, 0, 0), on_sphere(0, 7e6, 0),
       true},
      {"nearest point is the transmitter", "right sphere", on_sphere(7e6, 0, 0),
       on_sphere(7e6, 1e5, 0), false},
      {"receiver below ground", "right sphere", on_sphere(7e6, 0, 0), {0, 0.8, -1}, true},
      {"transmitter below ground", "right sphere", {0, 0.8, -1}, on_sphere(7e6, 0, 0), true},
      {"coincident end points", "right sphere", {10, 20, 300}, {10, 20, 300}, false},
      {"through the centre", "ellipsoid", {0, 0, high}, {0, 180, high}, true},
      // Both ends higher above the equatorial plane than the pole.
      {"well above the pole", "ellipsoid", {90, 0, 7e6 - 6356752.314245}, {60, 0, 5e6}, false},
      {"receiver below ground", "ellipsoid", {90, 0, 1e6}, {60, 0, -1}, true},
      {"coincident end points", "ellipsoid", {45, 45, 0}, {45, 45, 0}, false},
      // A station on the ground under a satellite sees it on either earth.
      {"ground station under a satellite", "ellipsoid", {0, 0, 5e5}, {0, 0, 0}, false},
      {"ground station under a satellite", "right sphere", {0, 0, 5e5}, {0, 0, 0}, false},
      {"ground station under a satellite", "ellipsoid", {52, 13, 8e5}, {52, 13, 0}, false},
      {"two stations a quarter round", "ellipsoid", {0, 0, 0}, {0, 90, 0}, true},
  };
  for (const LosCase& c : cases) {
    SCOPED_TRACE(std::string(c.reference) + ": " + c.what);
    Net n;
    n.reference = c.reference;
    n.a = place(c.tx);
    n.b = place(c.rx);
    RadioRun r(n.toml(), 10);
    EXPECT_EQ(r.last("r [a] transmissions"), 1);
    EXPECT_EQ(r.last("r [-> b] receptions"), c.blocked ? 0 : 1);
    EXPECT_EQ(r.last("r [-> b] blocked by the earth"), c.blocked ? 1 : 0);
    EXPECT_EQ(r.last("r [-> b] packets dropped"), c.blocked ? 1 : 0);
    EXPECT_EQ(r.stat("Sink.Fast Receiver Packet End-to-End Delay (seconds)").summary.count,
              c.blocked ? 0u : 1u);
  }
}

TEST(RadioClosure, WithoutAClosureEveryReceiverIsReached) {
  Net n;
  n.a = place({0, 0, 0});
  n.b = place({0, 180, 0});  // the far side of the earth
  n.closure = "-";
  RadioRun r(n.toml(), 10);
  EXPECT_EQ(r.last("r [-> b] receptions"), 1);
  EXPECT_EQ(r.last("r [-> b] blocked by the earth"), 0);
}

// A satellite 1000 km up flies east over the equator at 0.1 degrees a
// second from above a ground station; the station sends once a second. It
// sees the satellite while the angle between them at the centre is below
// acos(R / (R + h)): the last packet through is the one sent just before.
TEST(RadioMotion, ReceiverMovingOutOfSightStopsReceivingOnTime) {
  const double h = 1e6;
  const double set_time = std::acos(kEarth / (kEarth + h)) * 180 / kPi / 0.1;  // 301.67 s
  for (const char* reference : {"right sphere", "ellipsoid"}) {
    SCOPED_TRACE(reference);
    Net n;
    n.reference = reference;
    n.a = place({0, 0, 0});
    n.b =
        "trajectory = [{ time = 0, latitude = 0, longitude = 0, altitude = 1e6 },"
        " { time = 600, latitude = 0, longitude = 60, altitude = 1e6 }]\n";
    n.stop = 599.5;
    RadioRun r(n.toml(), 600);
    const double sent = 600;  // at 0, 1, ..., 599
    EXPECT_EQ(r.last("r [a] transmissions"), sent);
    const double received = r.last("r [-> b] receptions");
    EXPECT_NEAR(received, std::floor(set_time) + 1, 1);
    EXPECT_EQ(r.last("r [-> b] blocked by the earth"), sent - received);
    // The last delivery: the last packet sent in sight, a few ms on.
    const auto* samples = r.stat("r [-> b] receptions").samples;
    ASSERT_TRUE(samples != nullptr && !samples->empty());
    EXPECT_NEAR(samples->back().time, set_time, 1.0);
  }
}

// A moving transmitter too: the satellite sends, the station receives.
TEST(RadioMotion, PositionsAreThoseAtEachTransmission) {
  Net n;
  n.a =
      "trajectory = [{ time = 0, latitude = 0, longitude = -50, altitude = 1e6 },"
      " { time = 1000, latitude = 0, longitude = 50, altitude = 1e6 }]\n";
  n.b = place({0, 0, 0});
  n.stop = 999.5;
  RadioRun r(n.toml(), 1000);
  // In sight while within 30.17 degrees of longitude 0: from 198.3 s to
  // 801.7 s, the packets of 199 to 801.
  EXPECT_NEAR(r.last("r [-> b] receptions"), 603, 1);
  const auto& delays = r.stat("r [-> b] propagation delay (sec)");
  // Right overhead at 500 s: 1000 km away.
  EXPECT_NEAR(delays.summary.min, 1e6 / kC, 1e-12);
}

// The delay is the straight distance over the speed of light, and the sink
// sees it after the transmission time (8000 bits at 1 Mbit/s).
TEST(RadioDelay, PropagationDelayIsDistanceOverTheSpeedOfLight) {
  struct Case {
    const char* what;
    const char* reference;
    GeoPosition tx, rx;
    double distance;
  };
  const Case cases[] = {
      {"straight up", "right sphere", {0, 0, 0}, {0, 0, kC / 1000}, kC / 1000},
      {"straight up", "ellipsoid", {0, 0, 0}, {0, 0, kC / 1000}, kC / 1000},
      // An equilateral triangle with the centre: the chord is the radius.
      {"60 degrees apart at 1000 km", "right sphere", {0, 0, 1e6}, {0, 60, 1e6}, kEarth + 1e6},
      {"pole to pole over a round earth",
       "right sphere",
       {90, 0, 1e7},
       {-90, 0, 1e7},
       2 * (kEarth + 1e7)},
      {"the same place", "ellipsoid", {30, 30, 10}, {30, 30, 10}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reference) + ": " + c.what);
    Net n;
    n.reference = c.reference;
    n.a = place(c.tx);
    n.b = place(c.rx);
    n.closure = "-";  // the delay alone, wherever the ends are
    RadioRun r(n.toml(), 10);
    const double d = c.distance / kC;
    const auto& prop = r.stat("r [-> b] propagation delay (sec)");
    EXPECT_EQ(prop.summary.count, 1u);
    EXPECT_NEAR(prop.summary.last, d, 1e-9 * d + 1e-15);
    EXPECT_NEAR(r.last("Sink.Fast Receiver Packet End-to-End Delay (seconds)"), 0.008 + d,
                1e-9 * d + 1e-12);
  }
}

// A transmitter sends one packet at a time: a second one waits for the
// first's transmission to end.
TEST(RadioDelay, TransmitterQueues) {
  Net n;
  n.a = place({0, 0, 0});
  n.b = place({0, 0, kC / 1000});  // 1 ms away
  n.bits = 1500000;                // 1.5 s at 1 Mbit/s: each packet waits for the one before
  n.stop = 2.5;                    // packets at 0, 1, 2
  RadioRun r(n.toml(), 10);
  const auto& delay = r.stat("Sink.Fast Receiver Packet End-to-End Delay (seconds)");
  ASSERT_EQ(delay.summary.count, 3u);
  // Sent at 0, 1, 2; transmitted 0-1.5, 1.5-3, 3-4.5; each arrives 1 ms on.
  EXPECT_NEAR(delay.summary.min, 1.501, 1e-9);
  EXPECT_NEAR(delay.summary.max, 2.501, 1e-9);
  EXPECT_NEAR(delay.summary.mean, 2.001, 1e-9);
}

// A station above the pole and a receiver 2a from the centre over the
// equator: the segment x / 2a + z / Z = 1 clears the ellipsoid of polar
// radius b when 1/4 + (b / Z)² < 1, i.e. b / (b + h) < sqrt(3) / 2, with h
// the station's altitude. At 900 km it is blocked over the standard earth
// (6356752 / 7256752 = 0.876) and clear over a flatter one of polar radius
// 5000 km (5 / 5.9 = 0.847). Each run takes its own radius.
TEST(RadioEarth, ChangedPolarRadiusTakesEffectInANewRun) {
  for (const char* radius : {"", "5.0e6", "", "5.0e6"}) {
    SCOPED_TRACE(std::string("polar radius ") + (*radius ? radius : "default"));
    Net n;
    n.reference = "ellipsoid";
    n.polar_radius = radius;
    n.a = place({90, 0, 9e5});
    n.b = place({0, 0, kEarth});
    RadioRun r(n.toml(), 10);
    EXPECT_EQ(r.last("r [-> b] receptions"), *radius ? 1 : 0);
    EXPECT_EQ(r.last("r [-> b] blocked by the earth"), *radius ? 0 : 1);
  }
}

// Every receiver of a channel but the sender's own node gets a copy, each
// through its own pipeline; statistics are per transmitter and receiver.
TEST(RadioChannel, EachReceiverHasItsOwnPipeline) {
  const std::string toml = R"toml(
[simulation.attributes]
"Geocentric Reference" = "right sphere"
[[node]]
name = "west"
latitude = 0
longitude = 0
[[node]]
name = "east"
latitude = 0
longitude = 90
[[node]]
name = "over_west"
latitude = 0
longitude = 1
altitude = 500000
[[module]]
name = "src"
node = "west"
model = "simple_source"
attributes = { "Packet Interarrival Time" = "constant (1.0)", "Packet Size" = "constant (1000)", "Packet Format" = "NONE", "Start Time" = 0.0, "Stop Time" = 4.5 }
[[module]]
name = "west_sink"
node = "west"
model = "abcGateWaySink"
[[module]]
name = "east_sink"
node = "east"
model = "abcGateWaySink"
[[module]]
name = "sat_sink"
node = "over_west"
model = "abcGateWaySink"
[[radio]]
name = "r"
transmitters = ["src.0"]
receivers = ["west_sink.0", "east_sink.0", "sat_sink.0"]
)toml";
  RadioRun r(toml, 10);
  EXPECT_EQ(r.last("r [west] transmissions"), 5);
  EXPECT_EQ(r.last("r [-> over_west] receptions"), 5);
  EXPECT_EQ(r.last("r [-> east] blocked by the earth"), 5);
  EXPECT_EQ(r.last("r [-> east] receptions"), 0);
  // The sender's own node hears nothing of its own transmissions.
  EXPECT_EQ(r.last("r [-> west] receptions"), 0);
  EXPECT_EQ(r.last("r [-> west] packets dropped"), 0);
  EXPECT_EQ(r.stat("Sink.Fast Receiver Packet End-to-End Delay (seconds)").summary.count, 5u);
}

// What a scenario may not say about radio channels and positions, each
// refused at its line with what was expected.
TEST(RadioScenario, RefusesWhatItCannotUse) {
  const std::string ends = R"toml(
[[module]]
name = "src"
node = "a"
model = "simple_source"
attributes = { "Packet Interarrival Time" = "constant (1.0)", "Packet Size" = "constant (1000)", "Packet Format" = "NONE", "Start Time" = 0.0, "Stop Time" = 4.5 }
[[module]]
name = "sink"
node = "b"
model = "abcGateWaySink"
)toml";
  const std::string placed =
      "[[node]]\nname = \"a\"\nlatitude = 0\nlongitude = 0\n"
      "[[node]]\nname = \"b\"\nlatitude = 1\nlongitude = 1\n";
  const std::string radio =
      "[[radio]]\nname = \"r\"\ntransmitters = [\"src.0\"]\n"
      "receivers = [\"sink.0\"]\n";
  const std::string unplaced =
      "[[node]]\nname = \"a\"\n[[node]]\nname = \"b\"\nlatitude = 1\nlongitude = 1\n" + ends +
      radio;
  struct Case {
    std::string text;
    std::string says;
  };
  const Case cases[] = {
      {unplaced, "radio.toml:" + std::to_string(line_of(unplaced, "transmitters")) +
                     ": radio \"r\": node \"a\" of module \"src\" has no position"},
      {"[[node]]\nname = \"a\"\nlatitude = 91\nlongitude = 0\n", "from -90 to 90"},
      {"[[node]]\nname = \"a\"\nlatitude = 10\n", "needs both \"latitude\" and \"longitude\""},
      {"[[node]]\nname = \"a\"\nlatitude = 0\nlongitude = 0\ntrajectory = [{ time = 0, "
       "latitude = 0, longitude = 0 }]\n",
       "a position or a trajectory, not both"},
      {"[[node]]\nname = \"a\"\ntrajectory = [{ time = 5, latitude = 0, longitude = 0 }, "
       "{ time = 5, latitude = 1, longitude = 0 }]\n",
       "waypoint 2: times must rise"},
      {"[[node]]\nname = \"a\"\ntrajectory = [{ latitude = 0, longitude = 0 }]\n",
       "waypoint 1: missing \"time\""},
      {placed + ends + radio + "stages = { closure = \"generic_earth_LOS_closur\" }\n",
       "unknown closure stage \"generic_earth_LOS_closur\" (the closure stages the model "
       "library declares: generic_earth_LOS_closure); did you mean "
       "\"generic_earth_LOS_closure\"?"},
      {placed + ends + radio + "stages = { propdel = \"dpt_propdel_mt\" }\n",
       "unknown radio propagation-delay stage \"dpt_propdel_mt\""},
      {placed + ends + "[[stream]]\nfrom = \"src.0\"\nto = \"sink.0\"\n" + radio,
       "output stream src.0 is already connected at radio.toml:"},
      {placed + ends + "[[radio]]\nname = \"r\"\ntransmitters = [\"src.0\"]\nreceivers = []\n",
       "\"receivers\" must be a list of \"MODULE.STREAM\" texts"},
      {placed + ends +
           "[[radio]]\nname = \"r\"\ntransmitters = [\"sorc.0\"]\n"
           "receivers = [\"sink.0\"]\n",
       "unknown module \"sorc\""},
      {placed + ends + radio + "\"data rate\" = 0\n", "\"data rate\" must be > 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ksrun::Scenario sc = ksrun::parse_scenario(c.text, "radio.toml");
      kestrom::Simulation sim;
      std::ostringstream console;
      sim.set_console(&console);
      ksrun::BuildOptions bo;
      bo.library = kstest::lib_path("gprs_models");
      ksrun::build_network(sim, sc, bo);
      ADD_FAILURE() << "accepted";
    } catch (const kestrom::ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// A packet's path over a channel, in the packet trace: into the
// transmitter's queue, its transmission, and each receiver's verdict.
TEST(RadioTrace, FollowsEachCopyToItsReceiver) {
  struct Case {
    const char* what;
    GeoPosition rx;
    std::initializer_list<const char*> lines;
  };
  const Case cases[] = {
      {"in sight",
       {0, 0, kC / 1000},
       {"src: enqueued on radio r [a] from output stream 0: transmitter idle",
        "radio r [a]: transmission starts: 8000 bits, 0.008 s, ends at 0.008",
        "radio r [-> b]: delivered to input stream 0 of sink: propagation 0.001 s"}},
      {"behind the earth", {0, 180, 0}, {"radio r [-> b]: dropped: blocked by the earth"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Net n;
    n.a = place({0, 0, 0});
    n.b = place(c.rx);
    RadioRun r(n.toml(), 10, true);
    for (const char* line : c.lines) {
      EXPECT_NE(r.trace.str().find(line), std::string::npos) << line << "\n" << r.trace.str();
    }
  }
}

// Where a trajectory puts a node: at its first waypoint before it, at its
// last after it, and linearly in between, longitudes as written.
TEST(RadioPositions, TrajectoriesAreInterpolatedBetweenWaypoints) {
  kestrom::Simulation sim;
  kestrom::ObjectId n = sim.add_node("n");
  kestrom::set_trajectory(sim, n,
                          {{10, {0, 170, 0}}, {20, {10, 190, 1000}}, {40, {-10, -170, 3000}}});
  struct Case {
    double t;
    GeoPosition at;
  };
  const Case cases[] = {
      {0, {0, 170, 0}},        {10, {0, 170, 0}},        {15, {5, 180, 500}},
      {20, {10, 190, 1000}},   {30, {0, 10, 2000}},  // 190 to -170: westward, the long way
      {40, {-10, -170, 3000}}, {1e9, {-10, -170, 3000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    GeoPosition p = kestrom::node_position(sim, n, c.t);
    EXPECT_DOUBLE_EQ(p.latitude, c.at.latitude);
    EXPECT_DOUBLE_EQ(p.longitude, c.at.longitude);
    EXPECT_DOUBLE_EQ(p.altitude, c.at.altitude);
  }
  EXPECT_THROW(kestrom::set_trajectory(sim, n, {{5, {0, 0, 0}}, {5, {1, 0, 0}}}),
               kestrom::ConfigError);
  EXPECT_THROW(kestrom::set_position(sim, n, {90.5, 0, 0}), kestrom::ConfigError);
  EXPECT_THROW(kestrom::set_position(sim, n, {0, NAN, 0}), kestrom::ConfigError);
}

// Positions as geocentric coordinates, on each reference.
TEST(RadioPositions, GeocentricCoordinatesFollowTheReference) {
  const double b = 6356752.314245;  // the default polar radius
  struct Case {
    const char* reference;
    GeoPosition at;
    kestrom::Cartesian xyz;
  };
  const Case cases[] = {
      {"right sphere", {0, 90, 100}, {0, kEarth + 100, 0}},
      {"left sphere", {0, 90, 100}, {0, -(kEarth + 100), 0}},
      {"right sphere", {-90, 0, 0}, {0, 0, -kEarth}},
      {"ellipsoid", {0, 180, 10}, {-(kEarth + 10), 0, 0}},
      {"ellipsoid", {90, 0, 10}, {0, 0, b + 10}},
      // On the ellipsoid the normal (x / a², z / b²) of the surface point at
      // 45 degrees is at 45 degrees: z = b² x / a², so x = a² / sqrt(a² + b²).
      {"ellipsoid",
       {45, 0, 0},
       {kEarth * kEarth / std::sqrt(kEarth * kEarth + b * b), 0,
        b * b / std::sqrt(kEarth * kEarth + b * b)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reference) + " " + num(c.at.latitude) + " " + num(c.at.longitude));
    kestrom::Simulation sim;
    sim.set_sim_attr(kestrom::kGeocentricReferenceAttr, std::string(c.reference));
    kestrom::Cartesian p = kestrom::geocentric(sim, c.at);
    EXPECT_NEAR(p.x, c.xyz.x, 1e-6);
    EXPECT_NEAR(p.y, c.xyz.y, 1e-6);
    EXPECT_NEAR(p.z, c.xyz.z, 1e-6);
  }
}

// A radio channel's settings from the command line, as a study's axes set
// them: checked as the file's would be.
TEST(RadioScenario, SetReachesARadioChannel) {
  Net n;
  n.a = place({0, 0, 0});
  n.b = place({0, 180, 0});  // behind the earth
  ksrun::Scenario sc = ksrun::parse_scenario(n.toml(), "radio.toml");
  ksrun::apply_override(sc, "r.data rate=2e6");
  ksrun::apply_override(sc, "r.stages.closure=\"\"");
  EXPECT_EQ(sc.radios.at(0).data_rate, 2e6);
  EXPECT_EQ(sc.radios.at(0).stages[1], "");
  ksrun::apply_override(sc, "r*.stages.reception=radio_reception_mt");  // no module matches
  struct Bad {
    const char* set;
    const char* says;
  };
  const Bad bad[] = {
      {"r.data rate=0", "--set r.data rate=0: radio \"r\": \"data rate\" must be > 0"},
      {"r.delay=1", "unknown key \"delay\" (expected one of \"data rate\", \"stages\")"},
      {"q.data rate=1", "radio channels: r"},
      {"q*.data rate=1", "the pattern \"q*\" matches no module, no link and no radio channel"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.set);
    try {
      ksrun::apply_override(sc, b.set);
      ADD_FAILURE() << "accepted";
    } catch (const kestrom::ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
    }
  }
  // Through the earth without a closure, in 4 ms at 2 Mbit/s.
  kestrom::Simulation sim;
  std::ostringstream console;
  sim.set_console(&console);
  ksrun::BuildOptions bo;
  bo.library = kstest::lib_path("gprs_models");
  ksrun::build_network(sim, sc, bo);
  sim.run(10);
  EXPECT_NEAR(sim.find_stat("Sink.Fast Receiver Packet End-to-End Delay (seconds)")->summary.last,
              0.004 + 2 * kEarth / kC, 1e-12);
}
