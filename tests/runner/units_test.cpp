// Quantities written with units: each kind's units read in its base unit,
// other texts refused with words that say why; and, end to end, units in
// module attributes, distribution texts, link settings and node positions
// reach the models as the numbers they stand for, or are bad input at
// their line.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "build/attribute_units.hpp"
#include "results/result_reader.hpp"
#include "runner_fixture.hpp"
#include "scenario/scenario_parse.hpp"
#include "scenario/units.hpp"

namespace {

using namespace kstest;
using ksrun::Quantity;
using ksrun::QuantityText;

std::string lib(const std::string& name) {
  return std::string(KS_TEST_LIB_DIR) + "/lib" + name + ".so";
}

const char* const kTimeUnits = "(s, sec, seconds, ms, us, ns, min, h)";
const char* const kSizeUnits =
    "(b, bit, bits, B, byte, bytes, each alone or after k, M, G, T, Ki, Mi, Gi or Ti)";
const char* const kRateUnits =
    "(bps, b/s, bit/s, Bps, B/s, byte/s (or /sec), each alone or after k, M, G, T, Ki, Mi, Gi "
    "or Ti)";

TEST(Units, EachKindTakesItsOwnUnitsAndSaysWhyItRefusesOthers) {
  const struct {
    const char* text;
    Quantity kind;
    std::optional<double> value;  // in the base unit; none: refused
    std::string error;            // when refused with a reason
  } cases[] = {
      // A number alone keeps its meaning.
      {"7", Quantity::kTime, 7, ""},
      {"12000", Quantity::kSize, 12000, ""},
      // Times, in seconds, worked in decimals.
      {"500 ms", Quantity::kTime, 0.5, ""},
      {"0.9 ms", Quantity::kTime, 9e-4, ""},
      {"250us", Quantity::kTime, 2.5e-4, ""},
      {"10 ns", Quantity::kTime, 1e-8, ""},
      {"2 min", Quantity::kTime, 120, ""},
      {"1.5 h", Quantity::kTime, 5400, ""},
      {"5 seconds", Quantity::kTime, 5, ""},
      // Sizes, in bits: SI and binary prefixes, bits and bytes.
      {"1500 B", Quantity::kSize, 12000, ""},
      {"64 kbit", Quantity::kSize, 64000, ""},
      {"1 kB", Quantity::kSize, 8000, ""},
      {"1 KiB", Quantity::kSize, 8192, ""},
      {"2 MiB", Quantity::kSize, 16777216, ""},
      {"1 Gb", Quantity::kSize, 1e9, ""},
      {"0.5 byte", Quantity::kSize, 4, ""},
      // Rates, in bits/sec.
      {"64 kbps", Quantity::kRate, 64000, ""},
      {"2 Mbit/s", Quantity::kRate, 2e6, ""},
      {"1 MB/s", Quantity::kRate, 8e6, ""},
      {"1 KiBps", Quantity::kRate, 8192, ""},
      {"10 Gbps", Quantity::kRate, 1e10, ""},
      {"9600 bits/sec", Quantity::kRate, 9600, ""},
      // Lengths in metres, speeds in metres/sec.
      {"3.5 km", Quantity::kLength, 3500, ""},
      {"250 m", Quantity::kLength, 250, ""},
      {"200000 km/s", Quantity::kSpeed, 2e8, ""},
      {"36 km/h", Quantity::kSpeed, 10, ""},
      // A unit of another kind, a misspelt one, a case slip.
      {"5 kbps", Quantity::kTime, std::nullopt,
       std::string("\"kbps\" after 5 is a unit of rate, not of time ") + kTimeUnits},
      {"5 mins", Quantity::kTime, std::nullopt,
       std::string("\"mins\" after 5 is not a unit of time ") + kTimeUnits +
           "; did you mean \"min\"?"},
      {"40 parsecs", Quantity::kTime, std::nullopt,
       std::string("\"parsecs\" after 40 is not a unit of time ") + kTimeUnits},
      {"2 s", Quantity::kSize, std::nullopt,
       std::string("\"s\" after 2 is a unit of time, not of size ") + kSizeUnits},
      {"1 KB", Quantity::kSize, std::nullopt,
       std::string("\"KB\" after 1 is not a unit of size ") + kSizeUnits +
           "; did you mean \"kb\" or \"kB\"?"},
      {"64 kbit", Quantity::kRate, std::nullopt,
       std::string("\"kbit\" after 64 is a unit of size, not of rate ") + kRateUnits},
      {"64 kpbs", Quantity::kRate, std::nullopt,
       std::string("\"kpbs\" after 64 is not a unit of rate ") + kRateUnits +
           "; did you mean \"kbps\" or \"kBps\"?"},
      {"3 ms", Quantity::kLength, std::nullopt,
       "\"ms\" after 3 is a unit of time, not of length (m, km, metres)"},
      {"3 km", Quantity::kSpeed, std::nullopt,
       "\"km\" after 3 is a unit of length, not of speed (m/s, km/s, km/h, metres/sec)"},
      // Past the largest double once its unit is applied.
      {"1e306 h", Quantity::kTime, std::nullopt, "1e306 h is not a finite time"},
      {"1e308 TiB", Quantity::kSize, std::nullopt, "1e308 TiB is not a finite size"},
      // No number to begin with: for the caller to word.
      {"fast", Quantity::kRate, std::nullopt, ""},
      {"inf s", Quantity::kTime, std::nullopt, ""},
      {"", Quantity::kTime, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " as a " + ksrun::quantity_name(c.kind));
    QuantityText r = ksrun::read_quantity(c.text, c.kind);
    if (c.value) {
      EXPECT_EQ(r.status, QuantityText::kOk) << r.error;
      EXPECT_EQ(r.value, *c.value);
      continue;
    }
    EXPECT_NE(r.status, QuantityText::kOk);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.status, c.error.empty()       ? QuantityText::kNoNumber
                        : std::isinf(r.value) ? QuantityText::kNotFinite
                                              : QuantityText::kBadUnit);
  }
}

// The kind of a model's attribute comes from its declared unit; the link
// settings, which the kernel holds for the stages, are read in the units
// the stages declare for them.
TEST(Units, DeclaredUnitsNameTheirKinds) {
  EXPECT_EQ(ksrun::quantity_of_unit("seconds"), Quantity::kTime);
  EXPECT_EQ(ksrun::quantity_of_unit("bits"), Quantity::kSize);
  EXPECT_EQ(ksrun::quantity_of_unit("bits/sec"), Quantity::kRate);
  EXPECT_EQ(ksrun::quantity_of_unit("metres"), Quantity::kLength);
  EXPECT_EQ(ksrun::quantity_of_unit("metres/sec"), Quantity::kSpeed);
  EXPECT_EQ(ksrun::quantity_of_unit("packets"), std::nullopt);

  const std::map<std::string, Quantity> read_as = {{"data rate", Quantity::kRate},
                                                   {"delay", Quantity::kTime},
                                                   {"Propagation Speed", Quantity::kSpeed},
                                                   {"geo_x", Quantity::kLength},
                                                   {"geo_y", Quantity::kLength},
                                                   {"geo_z", Quantity::kLength}};
  kestrom::Simulation sim;
  sim.load_library(lib("gprs_models"));
  size_t seen = 0;
  for (const kestrom::DeclarationInfo& d : sim.declarations()) {
    if (d.kind == kestrom::Declared::kProcessModel) continue;
    for (const kestrom::AttributeInfo& a : d.attributes) {
      SCOPED_TRACE(d.name + ": " + a.name);
      auto it = read_as.find(a.name);
      ASSERT_NE(it, read_as.end());
      EXPECT_EQ(ksrun::quantity_of_unit(a.unit), it->second);
      ++seen;
    }
  }
  EXPECT_GT(seen, 10u);
}

// A module attribute reaches the model in the unit its model declares: a
// number for a number, the arguments of a distribution converted where
// they are values of what is drawn.
TEST(Units, AttributesReachTheModelInItsUnit) {
  kestrom::Simulation sim;
  sim.load_library(lib("gprs_models"));
  sim.load_library(lib("ks_test_plain"));
  const struct {
    const char* model;
    const char* attribute;
    kestrom::AttrValue value;
    std::optional<kestrom::AttrValue> model_gets;  // none: refused
    std::string says;                              // after "module ..., attribute ... = ...: "
  } cases[] = {
      {"simple_source", "Start Time", std::string("5 s"), 5.0, ""},
      {"simple_source", "Stop Time", std::string("2 min"), 120.0, ""},
      {"simple_source", "Start Time", std::string("5"), std::string("5"), ""},  // as today
      {"simple_source", "Start Time", 5.0, 5.0, ""},
      {"simple_source", "Packet Size", std::string("uniform (1 kB, 2 kB)"),
       std::string("uniform (8000, 16000)"), ""},
      {"simple_source", "Packet Interarrival Time", std::string("erlang (3, 1.5 s)"),
       std::string("erlang (3, 1.5)"), ""},
      {"simple_source", "Packet Interarrival Time", std::string("erlang (3 s, 1.5)"), std::nullopt,
       "the unit \"s\" after 3 cannot be converted: the first argument of erlang is a count of "
       "stages, which takes no unit (give the number alone)"},
      {"simple_source", "Packet Interarrival Time", std::string("exponential (2 s, 3 ms, 1 x)"),
       std::string("exponential (2, 0.003, 1 x)"), ""},  // the kit reads two arguments
      {"tst_fsm", "throws", std::string("2 s"), std::nullopt,
       "the unit \"s\" after 2 cannot be converted: process model \"tst_fsm\" reads this "
       "attribute without a unit (give the number alone)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + " = " + ksrun::value_text(c.value));
    ksrun::ModuleDef m;
    m.name = "m";
    m.model = c.model;
    const ksrun::Setting s{c.attribute, c.value, ksrun::Origin{"net.toml", 7, ""}};
    try {
      kestrom::AttrValue got = ksrun::attribute_value(sim, m, s);
      ASSERT_TRUE(c.model_gets.has_value()) << "accepted as " << ksrun::value_text(got);
      EXPECT_EQ(got, *c.model_gets);
    } catch (const kestrom::ConfigError& e) {
      EXPECT_FALSE(c.model_gets.has_value());
      EXPECT_EQ(std::string(e.what()), "net.toml:7: module \"m\", attribute \"" +
                                           std::string(c.attribute) + "\" = \"" +
                                           ksrun::value_text(c.value) + "\": " + c.says);
    }
  }
}

// Written with units everywhere a quantity is read, the default network
// runs exactly as with the plain numbers: the same fingerprint.
TEST(Units, TheDefaultNetworkWithUnitsRunsAsWithNumbers) {
  Scratch s;
  std::string text = default_scenario();
  const std::pair<const char*, const char*> units[] = {
      {"\"Start Time\" = 1.0", "\"Start Time\" = \"1000 ms\""},    // a number
      {"\"exponential (2)\"", "\"exponential (2000 ms)\""},        // a time argument
      {"\"constant (256)\"", "\"constant (32 B)\""},               // a size argument
      {"\"data rate\" = 64000.0", "\"data rate\" = \"64 kbps\""},  // a link's rate
      {"delay = 0.01", "delay = \"10 ms\""},                       // its delay
      {"\"Propagation Speed\" = 2.0e8", "\"Propagation Speed\" = \"200000 km/s\""},
      {"geo_x = 2000.0", "geo_x = \"2 km\""},  // a node's position
  };
  for (const auto& [from, to] : units) text = replaced(text, from, to);
  write_file(s / "plain.toml", default_scenario());
  write_file(s / "units.toml", text);
  auto fingerprint = [&](const std::string& name, std::vector<std::string> more) {
    std::vector<std::string> args = {"run", (s / (name + ".toml")).string(), "--out",
                                     (s / (name + ".db")).string()};
    args.insert(args.end(), more.begin(), more.end());
    Exec r = run_kestrom(args, s.dir());
    EXPECT_EQ(r.code, 0) << r.err;
    size_t at = r.out.find("fingerprint ");
    return at == std::string::npos ? std::string("none") : r.out.substr(at, 40);
  };
  const std::string plain = fingerprint("plain", {"--set", "fast_link.data rate=1e6"});
  EXPECT_NE(plain, "none");
  EXPECT_EQ(fingerprint("units", {"--set", "fast_link.data rate=1 Mbps"}), plain);
}

// The settings the scenario reader holds take their units as it reads
// them: a radio node's altitude, a waypoint's time, the earth's polar
// radius, a statistic's buckets.
TEST(Units, TheScenarioReadsItsOwnSettingsWithUnits) {
  std::string text = read_file(source_path("scenarios/radio/satellite-backhaul.toml"));
  text = replaced(text, "altitude = 500000.0 }", "altitude = \"500 km\" }");
  text = replaced(text, "time = 0, latitude", "time = \"0 s\", latitude");
  text = replaced(text, "[simulation.attributes]",
                  "[simulation.attributes]\n\"Earth Polar Radius\" = \"6356.752314245 km\"");
  ksrun::Scenario sc = ksrun::parse_scenario(text, "sat.toml");
  const ksrun::NodeDef* sat = nullptr;
  for (const ksrun::NodeDef& n : sc.nodes) {
    if (!n.trajectory.empty()) sat = &n;
  }
  ASSERT_NE(sat, nullptr);
  EXPECT_EQ(sat->trajectory.front().time, 0);
  EXPECT_EQ(sat->trajectory.front().at.altitude, 500000);
  const ksrun::Setting* radius = nullptr;
  for (const ksrun::Setting& a : sc.sim_attrs) {
    if (a.name == "Earth Polar Radius") radius = &a;
  }
  ASSERT_NE(radius, nullptr);
  EXPECT_EQ(radius->value, kestrom::AttrValue{6356752.314245});

  const std::string bad = replaced(text, "\"6356.752314245 km\"", "\"6356 kbps\"");
  try {
    ksrun::parse_scenario(bad, "sat.toml");
    ADD_FAILURE() << "accepted";
  } catch (const kestrom::ConfigError& e) {
    EXPECT_EQ(std::string(e.what()),
              "sat.toml:" + std::to_string(line_of(bad, "\"Earth Polar Radius\"")) +
                  ": \"Earth Polar Radius\" = \"6356 kbps\": \"kbps\" after 6356 is a unit of "
                  "rate, not of length (m, km, metres)");
  }
}

// A unit the quantity cannot take is bad input at its line, for `kestrom
// check` as for a run; so is a number where a distribution is read, with
// the distribution it likely meant.
TEST(Units, AUnitThatDoesNotFitIsBadInputAtItsLine) {
  const std::string with_links = "library = [\"gprs_models\", \"" + lib("ks_test_links") + "\"]";
  const std::string rate_units = kRateUnits;
  const struct {
    const char* name;
    std::string from, to;  // in the default scenario
    std::string append;    // at its end
    std::string says;      // on stderr, at the line of `at`; empty: it runs
    std::string at;
  } cases[] = {
      {"milliseconds", "\"exponential (40)\"", "\"constant (250 ms)\"", "", "", ""},
      {"a unit of no time", "\"exponential (40)\"", "\"exponential (40 parsecs)\"", "",
       "module \"detach_src\", attribute \"Packet Interarrival Time\" = \"exponential (40 "
       "parsecs)\": \"parsecs\" after 40 is not a unit of time " +
           std::string(kTimeUnits),
       "40 parsecs"},
      {"a time past the largest number", "\"exponential (40)\"", "\"exponential (1e306 h)\"", "",
       "module \"detach_src\", attribute \"Packet Interarrival Time\" = \"exponential (1e306 "
       "h)\": 1e306 h is not a finite time",
       "1e306 h"},
      {"the second argument too", "\"exponential (40)\"", "\"uniform (1 s, 2 x)\"", "",
       "module \"detach_src\", attribute \"Packet Interarrival Time\" = \"uniform (1 s, 2 x)\": "
       "\"x\" after 2 is not a unit of time",
       "2 x"},
      {"a variance", "\"exponential (40)\"", "\"normal (40 s, 10 ms)\"", "",
       "module \"detach_src\", attribute \"Packet Interarrival Time\" = \"normal (40 s, 10 "
       "ms)\": the unit \"ms\" after 10 cannot be converted: the second argument of normal is a "
       "variance, which takes no unit (give the number in seconds squared)",
       "10 ms"},
      {"a time for a size", "\"constant (256)\"\n\"Start Time\" = 30.0",
       "\"constant (2 ms)\"\n\"Start Time\" = 30.0", "",
       "module \"detach_src\", attribute \"Packet Size\" = \"constant (2 ms)\": \"ms\" after 2 "
       "is a unit of time, not of size " +
           std::string(kSizeUnits),
       "2 ms"},
      {"a rate for a number in seconds", "\"Start Time\" = 30.0", "\"Start Time\" = \"30 kbps\"",
       "",
       "module \"detach_src\", attribute \"Start Time\" = \"30 kbps\": \"kbps\" after 30 is a "
       "unit of rate, not of time " +
           std::string(kTimeUnits),
       "30 kbps"},
      {"a size for a link's rate", "\"data rate\" = 64000.0", "\"data rate\" = \"64 kbit\"", "",
       "link \"gb_gmm\": \"data rate\" = \"64 kbit\": \"kbit\" after 64 is a unit of size, not "
       "of rate " +
           rate_units,
       "64 kbit"},
      {"a number for a distribution", "\"Packet Size\" = \"constant (256)\"\n\"Start Time\" = 30.0",
       "\"Packet Size\" = 256\n\"Start Time\" = 30", "",
       "module \"detach_src\", attribute \"Packet Size\" = 256 (integer): process model "
       "\"simple_source\" reads it as a distribution, and cannot read this value so; did you "
       "mean \"constant (256)\"?",
       "\"Packet Size\" = 256"},
      {"a size for a distribution", "\"Packet Size\" = \"constant (256)\"\n\"Start Time\" = 30.0",
       "\"Packet Size\" = \"32 B\"\n\"Start Time\" = 30", "",
       "module \"detach_src\", attribute \"Packet Size\" = \"32 B\": a number, where process "
       "model \"simple_source\" reads a distribution; did you mean \"constant (32 B)\"?",
       "\"Packet Size\" = \"32 B\""},
      {"a model without a description", "library = \"gprs_models\"", with_links,
       "\n[[module]]\nname = \"odd\"\nmodel = \"tst_link_end\"\nnode = \"sink_node\"\n"
       "[module.attributes]\nsend = \"exponential (5 ms)\"\n",
       "module \"odd\", attribute \"send\" = \"exponential (5 ms)\": the unit \"ms\" after 5 "
       "cannot be converted: process model \"tst_link_end\" does not describe its attributes "
       "(give the number alone)",
       "5 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    const std::string text = replaced(default_scenario(), c.from, c.to) + c.append;
    fs::path sc = s / "net.toml";
    fs::path db = s / "net.db";
    write_file(sc, text);
    Exec check = run_kestrom({"check", sc.string()}, s.dir());
    Exec r = run_kestrom({"run", sc.string(), "--out", db.string(), "--duration", "100"}, s.dir());
    if (c.says.empty()) {
      EXPECT_EQ(check.code, 0) << check.err;
      ASSERT_EQ(r.code, 0) << r.err;
      // Every interval drawn is the quarter second meant, not 250 s.
      ksrun::ResultReader rr(db.string());
      const std::vector<ksrun::StatRow> rows = rr.statistics();
      const ksrun::StatRow* drawn =
          find_row(rows, "Generator.Packet Interarrival Time (secs)", "detach_src");
      ASSERT_NE(drawn, nullptr);
      EXPECT_EQ(drawn->summary.min, 0.25);
      EXPECT_EQ(drawn->summary.max, 0.25);
      EXPECT_GT(drawn->summary.count, 200u);
      continue;
    }
    const std::string line = "kestrom: bad input: " + sc.string() + ":" +
                             std::to_string(line_of(text, c.at)) + ": " + c.says;
    for (const Exec* e : {&check, &r}) {
      EXPECT_EQ(e->code, 2) << e->err;
      EXPECT_NE(e->err.find(line), std::string::npos) << line << "\n" << e->err;
    }
  }
}

}  // namespace
