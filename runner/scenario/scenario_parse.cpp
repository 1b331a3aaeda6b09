#include "scenario/scenario_parse.hpp"

#include <toml++/toml.h>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unordered_set>

#include "scenario/study.hpp"
#include "text/number_text.hpp"
#include "text/suggest.hpp"

namespace fs = std::filesystem;
using kestrom::AttrValue;
using kestrom::ConfigError;

namespace ksrun {

std::optional<double> parse_seconds(std::string_view text) {
  std::string s(text);
  const char* begin = s.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(begin, &end);
  if (end == begin || errno != 0 || !std::isfinite(v)) return std::nullopt;
  std::string unit(end);
  unit.erase(0, unit.find_first_not_of(" \t"));
  unit.erase(unit.find_last_not_of(" \t") + 1);
  static const std::map<std::string, double> kUnits = {
      {"", 1}, {"s", 1}, {"sec", 1}, {"ms", 1e-3}, {"us", 1e-6}, {"min", 60}, {"h", 3600}};
  auto it = kUnits.find(unit);
  if (it == kUnits.end()) return std::nullopt;
  return v * it->second;
}

std::optional<uint64_t> parse_seed(std::string_view text) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != text.npos) {
    return std::nullopt;
  }
  uint64_t v = 0;
  for (char c : text) v = v * 10 + static_cast<uint64_t>(c - '0');
  if (v > kMaxSeed) return std::nullopt;
  return v;
}

namespace {

Origin at_node(const std::string& file, const toml::node& n) {
  return Origin{file, static_cast<int>(n.source().begin.line), ""};
}

// A reader over one table that knows its file and refuses unknown keys. A
// table made from a command-line setting names that setting instead of
// lines (`fixed`).
class Table {
 public:
  Table(const std::string& file, const toml::table& t, std::string what,
        const Origin* fixed = nullptr)
      : file_(file), t_(t), what_(std::move(what)), fixed_(fixed) {}

  Origin at() const { return fixed_ ? *fixed_ : at_node(file_, t_); }
  Origin at(const toml::node& n) const { return fixed_ ? *fixed_ : at_node(file_, n); }
  const Origin* fixed() const { return fixed_; }
  const toml::node* get(std::string_view key) const { return t_.get(key); }
  const toml::table& raw() const { return t_; }

  void allow(std::initializer_list<const char*> keys) const {
    for (auto&& [k, v] : t_) {
      bool ok = false;
      for (const char* a : keys) ok = ok || k.str() == a;
      if (ok) continue;
      std::string list;
      std::vector<std::string> names;
      for (const char* a : keys) {
        list += std::string(list.empty() ? "" : ", ") + "\"" + a + "\"";
        names.emplace_back(a);
      }
      std::string key(k.str());
      throw ScenarioError(at(v), what_ + ": unknown key \"" + key + "\" (expected one of " + list +
                                     ")" + did_you_mean(key, names));
    }
  }

  std::string text(std::string_view key, bool required, const std::string& fallback = "") const {
    const toml::node* n = get(key);
    if (n == nullptr) {
      if (required) {
        throw ScenarioError(at(), what_ + ": missing \"" + std::string(key) + "\" (a text)");
      }
      return fallback;
    }
    if (!n->is_string()) {
      throw ScenarioError(at(*n), what_ + ": \"" + std::string(key) + "\" must be a text");
    }
    return n->as_string()->get();
  }

  std::optional<double> number(std::string_view key) const {
    const toml::node* n = get(key);
    if (n == nullptr) return std::nullopt;
    if (std::optional<double> v = as_number(*n)) return v;
    throw ScenarioError(at(*n), what_ + ": \"" + std::string(key) + "\" must be a number");
  }

  std::optional<bool> boolean(std::string_view key) const {
    const toml::node* n = get(key);
    if (n == nullptr) return std::nullopt;
    if (!n->is_boolean()) {
      throw ScenarioError(at(*n), what_ + ": \"" + std::string(key) + "\" must be true or false");
    }
    return n->as_boolean()->get();
  }

  // A time in seconds: a number, or a text with a unit ("2.5 min"); it may
  // be infinite or not a number.
  std::optional<double> any_seconds(std::string_view key) const {
    const toml::node* n = get(key);
    if (n == nullptr) return std::nullopt;
    std::optional<double> v = n->is_string() ? parse_seconds(n->as_string()->get()) : as_number(*n);
    if (!v) {
      throw ScenarioError(at(*n), what_ + ": \"" + std::string(key) +
                                      "\" must be a time in seconds (a number, or a text such as "
                                      "\"90 s\", \"5 min\", \"1 h\")");
    }
    return v;
  }

  // The same, finite: no clock reaches an infinite time.
  std::optional<double> seconds(std::string_view key) const {
    std::optional<double> v = any_seconds(key);
    if (v && !std::isfinite(*v)) {
      throw ScenarioError(
          at(*get(key)), what_ + ": \"" + std::string(key) + "\" must be a finite time in seconds");
    }
    return v;
  }

 private:
  static std::optional<double> as_number(const toml::node& n) {
    if (n.is_integer()) return static_cast<double>(n.as_integer()->get());
    if (n.is_floating_point()) return n.as_floating_point()->get();
    return std::nullopt;
  }

  const std::string& file_;
  const toml::table& t_;
  std::string what_;
  const Origin* fixed_;
};

// An attribute value: integer, number, text, or true/false as 1/0.
AttrValue attr_value(const Origin& at, const toml::node& n, const std::string& what) {
  if (n.is_integer()) return AttrValue{n.as_integer()->get()};
  if (n.is_floating_point()) return AttrValue{n.as_floating_point()->get()};
  if (n.is_string()) return AttrValue{n.as_string()->get()};
  if (n.is_boolean()) return AttrValue{int64_t{n.as_boolean()->get() ? 1 : 0}};
  throw ScenarioError(at, what + " must be an integer, a number, a text or true/false");
}

std::vector<Setting> attr_table(const std::string& file, const toml::node* n,
                                const std::string& what) {
  std::vector<Setting> out;
  if (n == nullptr) return out;
  const toml::table* t = n->as_table();
  if (t == nullptr)
    throw ScenarioError(at_node(file, *n), what + ": \"attributes\" must be a table");
  for (auto&& [k, v] : *t) {
    std::string name(k.str());
    out.push_back(Setting{name,
                          attr_value(at_node(file, v), v, what + ", attribute \"" + name + "\""),
                          at_node(file, v)});
  }
  return out;
}

// Tables of an array of tables ([[module]] or module = [{...}, ...]).
std::vector<const toml::table*> table_list(const std::string& file, const toml::table& doc,
                                           const char* key) {
  std::vector<const toml::table*> out;
  const toml::node* n = doc.get(key);
  if (n == nullptr) return out;
  const toml::array* a = n->as_array();
  if (a == nullptr) {
    throw ScenarioError(at_node(file, *n),
                        std::string("\"") + key + "\" must be a list of tables ([[" + key + "]])");
  }
  for (const toml::node& e : *a) {
    if (!e.is_table()) {
      throw ScenarioError(at_node(file, e), std::string("each \"") + key + "\" must be a table");
    }
    out.push_back(e.as_table());
  }
  return out;
}

Port parse_port(const Table& t, const char* key, const std::string& what) {
  const toml::node* n = t.get(key);
  if (n == nullptr) {
    throw ScenarioError(t.at(),
                        what + ": missing \"" + key + "\" (\"MODULE.STREAM\", e.g. \"ms.0\")");
  }
  if (!n->is_string()) {
    throw ScenarioError(t.at(*n), what + ": \"" + key + "\" must be a text \"MODULE.STREAM\"");
  }
  const std::string& s = n->as_string()->get();
  size_t dot = s.rfind('.');
  std::string idx = dot == std::string::npos ? "" : s.substr(dot + 1);
  bool digits = !idx.empty() && idx.find_first_not_of("0123456789") == std::string::npos;
  if (dot == 0 || !digits || idx.size() > 6) {
    throw ScenarioError(t.at(*n), what + ": \"" + key + "\" = \"" + s +
                                      "\" is not \"MODULE.STREAM\" (a module name, a dot and a "
                                      "stream number, e.g. \"ms.0\")");
  }
  return Port{s.substr(0, dot), std::stoi(idx)};
}

kestrom::Recording parse_recording(const std::string& file, const toml::node& n,
                                   const std::string& what) {
  if (n.is_string()) {
    const std::string& s = n.as_string()->get();
    if (s == "all") return kestrom::Recording{kestrom::Recording::kAll, 0};
    if (s == "none") return kestrom::Recording{kestrom::Recording::kNone, 0};
  } else if (const toml::table* t = n.as_table()) {
    Table tt(file, *t, what);
    tt.allow({"buckets"});
    auto w = tt.seconds("buckets");
    if (w && *w > 0) return kestrom::Recording{kestrom::Recording::kBuckets, *w};
    if (w) throw ScenarioError(tt.at(*tt.get("buckets")), what + ": bucket width must be above 0");
  }
  throw ScenarioError(at_node(file, n),
                      what + ": expected \"all\", \"none\" or { buckets = SECONDS }");
}

void check_name(const Origin& at, const std::string& what, const std::string& name) {
  if (name.empty()) throw ScenarioError(at, what + " needs a name");
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20)
      throw ScenarioError(at, what + " name holds a control character");
  }
}

// The run's settings of [simulation], from the file or a command-line setting.
void simulation_settings(Scenario& sc, const Table& st) {
  if (auto d = st.seconds("duration")) {
    if (!(*d >= 0))
      throw ScenarioError(st.at(*st.get("duration")), "[simulation]: duration must be >= 0");
    sc.duration = *d;
    sc.duration_at = st.at(*st.get("duration"));
  }
  if (const toml::node* s = st.get("seed")) {
    if (!s->is_integer() || s->as_integer()->get() < 0) {
      throw ScenarioError(
          st.at(*s), "[simulation]: seed must be an integer from 0 to " + std::to_string(kMaxSeed));
    }
    sc.seed = static_cast<uint64_t>(s->as_integer()->get());
  }
  if (const toml::node* s = st.get("stall_limit")) {
    if (!s->is_integer() || s->as_integer()->get() < 1) {
      throw ScenarioError(st.at(*s),
                          "[simulation]: stall_limit must be an integer >= 1 (events in "
                          "a row at one simulated time)");
    }
    sc.stall_limit = static_cast<uint64_t>(s->as_integer()->get());
  }
}

// The simulation attributes the kernel reads have their ranges.
void check_sim_attr(const Setting& a) {
  if (a.name == "Distribution Outcome Loop Limit") {
    auto* i = std::get_if<int64_t>(&a.value);
    if (i == nullptr || *i < 1) {
      throw ScenarioError(a.at, "\"Distribution Outcome Loop Limit\" must be an integer >= 1");
    }
  } else if (a.name == kestrom::kGeocentricReferenceAttr) {
    bool ok = false;
    if (auto* i = std::get_if<int64_t>(&a.value)) ok = *i >= 0 && *i <= 2;
    if (auto* s = std::get_if<std::string>(&a.value)) {
      ok = *s == "right sphere" || *s == "left sphere" || *s == "ellipsoid";
    }
    if (!ok) {
      throw ScenarioError(a.at,
                          "\"Geocentric Reference\" must be \"right sphere\", \"left "
                          "sphere\", \"ellipsoid\" or 0, 1, 2");
    }
  } else if (a.name == kestrom::kEarthPolarRadiusAttr) {
    double r = 0;
    if (auto* i = std::get_if<int64_t>(&a.value)) r = static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&a.value)) r = *d;
    if (!(r > 0))
      throw ScenarioError(a.at, "\"Earth Polar Radius\" must be a number of metres > 0");
  }
}

void parse_simulation(Scenario& sc, const toml::node* n) {
  if (n == nullptr) return;
  const toml::table* t = n->as_table();
  if (t == nullptr) throw ScenarioError(at_node(sc.path, *n), "\"simulation\" must be a table");
  Table st(sc.path, *t, "[simulation]");
  st.allow({"duration", "seed", "stall_limit", "attributes"});
  simulation_settings(sc, st);
  sc.sim_attrs = attr_table(sc.path, st.get("attributes"), "[simulation]");
  for (const Setting& a : sc.sim_attrs) check_sim_attr(a);
}

void parse_statistics(Scenario& sc, const toml::node* n) {
  if (n == nullptr) return;
  const toml::table* t = n->as_table();
  if (t == nullptr) throw ScenarioError(at_node(sc.path, *n), "\"statistics\" must be a table");
  for (auto&& [k, v] : *t) {
    std::string name(k.str());
    std::string what = "[statistics] \"" + name + "\"";
    sc.stat_rules.push_back(StatRule{name, parse_recording(sc.path, v, what), at_node(sc.path, v)});
  }
}

void parse_report(Scenario& sc, const toml::node* n) {
  if (n == nullptr) return;
  const toml::table* t = n->as_table();
  if (t == nullptr) throw ScenarioError(at_node(sc.path, *n), "\"report\" must be a table");
  Table rt(sc.path, *t, "[report]");
  rt.allow({"statistics"});
  if (const toml::node* s = rt.get("statistics")) {
    const toml::array* a = s->as_array();
    if (a == nullptr)
      throw ScenarioError(rt.at(*s), "[report]: \"statistics\" must be a list of names");
    for (const toml::node& e : *a) {
      if (!e.is_string()) throw ScenarioError(rt.at(e), "[report]: each statistic must be a text");
      sc.report_stats.push_back(e.as_string()->get());
    }
  }
}

// A position on the earth in `t`: latitude and longitude (both needed) and
// altitude (0 when not given).
std::optional<kestrom::GeoPosition> geo_position(const Table& t, const std::string& what) {
  std::optional<double> lat = t.number("latitude");
  std::optional<double> lon = t.number("longitude");
  std::optional<double> alt = t.number("altitude");
  if (!lat && !lon && !alt) return std::nullopt;
  if (!lat || !lon) {
    throw ScenarioError(t.at(), what +
                                    ": a position needs both \"latitude\" and \"longitude\" "
                                    "(degrees), and may give \"altitude\" (metres)");
  }
  if (!std::isfinite(*lat) || *lat < -90 || *lat > 90) {
    throw ScenarioError(t.at(*t.get("latitude")),
                        what + ": \"latitude\" must be a number of degrees from -90 to 90");
  }
  if (!std::isfinite(*lon)) {
    throw ScenarioError(t.at(*t.get("longitude")),
                        what + ": \"longitude\" must be a finite number of degrees");
  }
  if (alt && !std::isfinite(*alt)) {
    throw ScenarioError(t.at(*t.get("altitude")),
                        what + ": \"altitude\" must be a finite number of metres");
  }
  return kestrom::GeoPosition{*lat, *lon, alt.value_or(0)};
}

// A node's place on the earth: a position, or a trajectory of waypoints.
void parse_place(Scenario& sc, const Table& nt, NodeDef& d, const std::string& what) {
  d.position = geo_position(nt, what);
  if (d.position) d.position_at = nt.at(*nt.get("latitude"));
  const toml::node* tn = nt.get("trajectory");
  if (tn == nullptr) return;
  d.position_at = nt.at(*tn);
  if (d.position) {
    throw ScenarioError(nt.at(*tn), what + ": a node has a position or a trajectory, not both");
  }
  const toml::array* list = tn->as_array();
  const std::string shape =
      "a list of waypoints { time = ..., latitude = ..., longitude = ..., altitude = ... }";
  if (list == nullptr || list->empty()) {
    throw ScenarioError(nt.at(*tn), what + ": \"trajectory\" must be " + shape);
  }
  for (const toml::node& e : *list) {
    const toml::table* wt = e.as_table();
    if (wt == nullptr) throw ScenarioError(nt.at(e), what + ": \"trajectory\" must be " + shape);
    const std::string wwhat = what + ", waypoint " + std::to_string(d.trajectory.size() + 1);
    Table w(sc.path, *wt, wwhat, nt.fixed());
    w.allow({"time", "latitude", "longitude", "altitude"});
    std::optional<double> time = w.seconds("time");
    if (!time) throw ScenarioError(w.at(), wwhat + ": missing \"time\" (seconds)");
    std::optional<kestrom::GeoPosition> p = geo_position(w, wwhat);
    if (!p) throw ScenarioError(w.at(), wwhat + ": missing \"latitude\" and \"longitude\"");
    if (!d.trajectory.empty() && !(*time > d.trajectory.back().time)) {
      throw ScenarioError(w.at(*w.get("time")),
                          wwhat + ": times must rise from one waypoint to the next");
    }
    d.trajectory.push_back(kestrom::Waypoint{*time, *p});
  }
}

void parse_nodes(Scenario& sc, const toml::table& doc) {
  std::set<std::string> seen;
  for (const toml::table* t : table_list(sc.path, doc, "node")) {
    Table nt(sc.path, *t, "[[node]]");
    nt.allow({"name", "geo_x", "geo_y", "geo_z", "latitude", "longitude", "altitude", "trajectory",
              "attributes"});
    NodeDef d;
    d.at = nt.at();
    d.name = nt.text("name", true);
    check_name(d.at, "a node", d.name);
    if (!seen.insert(d.name).second)
      throw ScenarioError(d.at, "node \"" + d.name + "\" defined twice");
    std::string what = "node \"" + d.name + "\"";
    for (const char* g : {"geo_x", "geo_y", "geo_z"}) {
      if (auto v = nt.number(g)) d.attrs.push_back(Setting{g, AttrValue{*v}, nt.at(*nt.get(g))});
    }
    for (Setting& s : attr_table(sc.path, nt.get("attributes"), what)) d.attrs.push_back(s);
    // A position that is not a finite number gives no distance, so no delay.
    for (const Setting& s : d.attrs) {
      if (s.name != "geo_x" && s.name != "geo_y" && s.name != "geo_z") continue;
      const double* v = std::get_if<double>(&s.value);
      if (v != nullptr && !std::isfinite(*v)) {
        throw ScenarioError(s.at, what + ": \"" + s.name + "\" must be a finite number of metres");
      }
    }
    parse_place(sc, nt, d, what);
    sc.nodes.push_back(std::move(d));
  }
}

void parse_modules(Scenario& sc, const toml::table& doc) {
  std::unordered_set<std::string> node_names;
  std::vector<std::string> node_list;
  for (const NodeDef& n : sc.nodes) {
    node_names.insert(n.name);
    node_list.push_back(n.name);
  }
  for (const toml::table* t : table_list(sc.path, doc, "module")) {
    Table mt(sc.path, *t, "[[module]]");
    mt.allow({"name", "model", "node", "endsim interrupt", "attributes"});
    ModuleDef d;
    d.at = mt.at();
    d.name = mt.text("name", true);
    check_name(d.at, "a module", d.name);
    if (sc.find_module(d.name))
      throw ScenarioError(d.at, "module \"" + d.name + "\" defined twice");
    std::string what = "module \"" + d.name + "\"";
    Table named(sc.path, *t, what);
    d.model = named.text("model", true);
    d.model_at = mt.at(*mt.get("model"));
    d.node = named.text("node", false);
    if (!d.node.empty()) {
      if (!node_names.count(d.node)) {
        throw ScenarioError(mt.at(*mt.get("node")), what + ": unknown node \"" + d.node +
                                                        "\" (no [[node]] of that name)" +
                                                        did_you_mean(d.node, node_list));
      }
    }
    d.endsim_interrupt = named.boolean("endsim interrupt").value_or(false);
    d.attrs = attr_table(sc.path, mt.get("attributes"), what);
    sc.modules.push_back(std::move(d));
  }
}

std::vector<std::string> module_names(const Scenario& sc) {
  std::vector<std::string> out;
  for (const ModuleDef& m : sc.modules) out.push_back(m.name);
  return out;
}

void check_port(const Scenario& sc, const Origin& at, const std::string& what, const Port& p) {
  if (sc.find_module(p.module) == nullptr) {
    throw ScenarioError(at, what + ": unknown module \"" + p.module + "\" in \"" + p.str() + "\"" +
                                did_you_mean(p.module, module_names(sc)));
  }
}

void parse_streams(Scenario& sc, const toml::table& doc) {
  for (const toml::table* t : table_list(sc.path, doc, "stream")) {
    Table st(sc.path, *t, "[[stream]]");
    st.allow({"from", "to"});
    StreamDef d;
    d.at = st.at();
    d.from = parse_port(st, "from", "stream");
    d.to = parse_port(st, "to", "stream");
    std::string what = "stream " + d.from.str() + " -> " + d.to.str();
    check_port(sc, d.at, what, d.from);
    check_port(sc, d.at, what, d.to);
    if (auto other = sc.connection_from(d.from.module, d.from.stream)) {
      throw ScenarioError(st.at(*st.get("from")), what + ": output stream " + d.from.str() +
                                                      " is already connected at " + other->str());
    }
    sc.streams.push_back(d);
  }
}

// The settings of a [[link]] besides its name and ends, from the file
// (`whole`: the link's table) or a command-line setting (one key). `lt`
// names lines, `named` says which link.
void link_settings(Scenario& sc, const Table& lt, const Table& named, LinkDef& d,
                   const std::string& what, bool whole) {
  static const char* const kStageKeys[4] = {"txdel", "propdel", "error", "ecc"};
  if (auto r = named.number("data rate")) {
    if (!(*r > 0) || !std::isfinite(*r))
      throw ScenarioError(lt.at(*lt.get("data rate")),
                          what + ": \"data rate\" must be > 0 bits/sec, a finite number");
    d.data_rate = *r;
  }
  if (const toml::node* n = named.get("delay")) {
    if (n->is_string() && n->as_string()->get() == "distance") {
      d.delay = kestrom::kDistanceBasedDelay;
    } else {
      auto v = named.any_seconds("delay");
      if (!(*v >= 0) || !std::isfinite(*v))
        throw ScenarioError(lt.at(*n), what +
                                           ": \"delay\" must be a finite time >= 0 seconds "
                                           "or \"distance\"");
      d.delay = *v;
      // The marker as a number is read as the marker, which is seldom meant.
      if (d.delay == kestrom::kDistanceBasedDelay) {
        sc.warnings.push_back(lt.at(*n).str() + ": " + what +
                              ": \"delay\" = 1e15 s is the value that marks a distance-based "
                              "delay; write delay = \"distance\" for that, or a time in seconds");
      }
    }
  }
  if (auto s = named.number("Propagation Speed")) {
    if (!(*s > 0) || !std::isfinite(*s))
      throw ScenarioError(lt.at(*lt.get("Propagation Speed")),
                          what + ": \"Propagation Speed\" must be > 0, a finite number");
    d.propagation_speed = *s;
  }
  if (const toml::node* n = named.get("stages")) {
    const toml::table* st = n->as_table();
    if (st == nullptr) {
      throw ScenarioError(lt.at(*n),
                          what + ": \"stages\" must be a table { txdel, propdel, error, ecc }");
    }
    Table stt(sc.path, *st, what + ", stages", lt.fixed());
    stt.allow({"txdel", "propdel", "error", "ecc"});
    for (int i = 0; i < 4; ++i) {
      if (const toml::node* sn = stt.get(kStageKeys[i])) {
        d.stages[i] = stt.text(kStageKeys[i], true);
        d.stage_at[i] = stt.at(*sn);
      } else if (whole) {
        d.stage_at[i] = stt.at();
      }
    }
  } else if (whole) {
    for (Origin& o : d.stage_at) o = d.at;
  }
  if (const toml::node* n = named.get("delay procedure")) {
    d.delay_procedure = named.text("delay procedure", true);
    d.delay_procedure_at = lt.at(*n);
  }
  if (auto r = named.boolean("delay procedure reports length")) {
    d.delay_procedure_reports_length = *r;
  }
}

void parse_links(Scenario& sc, const toml::table& doc) {
  std::unordered_set<std::string> link_names;
  for (const toml::table* t : table_list(sc.path, doc, "link")) {
    Table lt(sc.path, *t, "[[link]]");
    lt.allow({"name", "from", "to", "duplex", "reverse_from", "reverse_to", "data rate", "delay",
              "Propagation Speed", "stages", "delay procedure", "delay procedure reports length"});
    LinkDef d;
    d.at = lt.at();
    d.name = lt.text("name", true);
    check_name(d.at, "a link", d.name);
    if (!link_names.insert(d.name).second)
      throw ScenarioError(d.at, "link \"" + d.name + "\" defined twice");
    std::string what = "link \"" + d.name + "\"";
    Table named(sc.path, *t, what);
    d.from = parse_port(named, "from", what);
    d.to = parse_port(named, "to", what);
    check_port(sc, d.at, what, d.from);
    check_port(sc, d.at, what, d.to);
    d.duplex = named.boolean("duplex").value_or(false);
    if (d.duplex) {
      d.reverse_from = parse_port(named, "reverse_from", what + " (duplex)");
      d.reverse_to = parse_port(named, "reverse_to", what + " (duplex)");
      if (d.reverse_from.module != d.to.module || d.reverse_to.module != d.from.module) {
        throw ScenarioError(d.at, what + ": a duplex link runs back from \"" + d.to.module +
                                      "\" to \"" + d.from.module + "\" (reverse_from = \"" +
                                      d.to.module + ".N\", reverse_to = \"" + d.from.module +
                                      ".N\")");
      }
    } else if (named.get("reverse_from") || named.get("reverse_to")) {
      throw ScenarioError(d.at, what + ": reverse_from and reverse_to need duplex = true");
    }
    for (const Port* p : {&d.from, &d.reverse_from}) {
      if (p == &d.reverse_from && !d.duplex) continue;
      if (auto other = sc.connection_from(p->module, p->stream)) {
        const char* key = p == &d.from ? "from" : "reverse_from";
        throw ScenarioError(lt.at(*lt.get(key)), what + ": output stream " + p->str() +
                                                     " is already connected at " + other->str());
      }
    }
    link_settings(sc, lt, named, d, what, true);
    sc.links.push_back(std::move(d));
  }
}

// The "MODULE.STREAM" texts of a radio's `key`, each checked.
void radio_ports(Scenario& sc, const Table& rt, const char* key, const std::string& what,
                 std::vector<Port>& ports, std::vector<Origin>& at) {
  const toml::node* n = rt.get(key);
  const toml::array* list = n ? n->as_array() : nullptr;
  if (list == nullptr || list->empty()) {
    throw ScenarioError(n ? rt.at(*n) : rt.at(), what + ": \"" + key +
                                                     "\" must be a list of \"MODULE.STREAM\" "
                                                     "texts, e.g. [\"gs.0\"]");
  }
  for (const toml::node& e : *list) {
    toml::table one;
    one.insert(key, e);
    Origin here = rt.at(e);
    Table t(sc.path, one, what, &here);
    Port p = parse_port(t, key, what);
    check_port(sc, here, what, p);
    ports.push_back(p);
    at.push_back(here);
  }
}

// The settings of a [[radio]] besides its name and ends, from the file or
// a command-line setting; `rt` names lines, `named` says which channel.
void radio_settings(Scenario& sc, const Table& rt, const Table& named, RadioDef& d,
                    const std::string& what) {
  static const char* const kStageKeys[4] = {"txdel", "closure", "propdel", "reception"};
  if (auto r = named.number("data rate")) {
    if (!(*r > 0) || !std::isfinite(*r))
      throw ScenarioError(rt.at(*rt.get("data rate")),
                          what + ": \"data rate\" must be > 0 bits/sec, a finite number");
    d.data_rate = *r;
  }
  if (const toml::node* n = named.get("stages")) {
    const toml::table* st = n->as_table();
    if (st == nullptr) {
      throw ScenarioError(rt.at(*n), what +
                                         ": \"stages\" must be a table { txdel, closure, "
                                         "propdel, reception }");
    }
    Table stt(sc.path, *st, what + ", stages", rt.fixed());
    stt.allow({"txdel", "closure", "propdel", "reception"});
    for (int i = 0; i < 4; ++i) {
      if (const toml::node* sn = stt.get(kStageKeys[i])) {
        d.stages[i] = stt.text(kStageKeys[i], true);
        d.stage_at[i] = stt.at(*sn);
      }
    }
  }
}

void parse_radios(Scenario& sc, const toml::table& doc) {
  std::unordered_set<std::string> names;
  for (const LinkDef& l : sc.links) names.insert(l.name);
  for (const toml::table* t : table_list(sc.path, doc, "radio")) {
    Table rt(sc.path, *t, "[[radio]]");
    rt.allow({"name", "data rate", "transmitters", "receivers", "stages"});
    RadioDef d;
    d.at = rt.at();
    d.name = rt.text("name", true);
    check_name(d.at, "a radio channel", d.name);
    if (!names.insert(d.name).second) {
      throw ScenarioError(d.at, "radio \"" + d.name +
                                    "\": a link or radio of that name is defined "
                                    "already");
    }
    const std::string what = "radio \"" + d.name + "\"";
    Table named(sc.path, *t, what);
    for (Origin& o : d.stage_at) o = d.at;
    radio_settings(sc, rt, named, d, what);
    radio_ports(sc, named, "transmitters", what, d.transmitters, d.transmitters_at);
    radio_ports(sc, named, "receivers", what, d.receivers, d.receivers_at);
    for (size_t i = 0; i < d.transmitters.size(); ++i) {
      const Port& p = d.transmitters[i];
      if (auto other = sc.connection_from(p.module, p.stream)) {
        throw ScenarioError(d.transmitters_at[i], what + ": output stream " + p.str() +
                                                      " is already connected at " + other->str());
      }
      for (size_t j = 0; j < i; ++j) {
        if (d.transmitters[j].module == p.module && d.transmitters[j].stream == p.stream) {
          throw ScenarioError(d.transmitters_at[i],
                              what + ": output stream " + p.str() + " is listed twice");
        }
      }
    }
    sc.radios.push_back(std::move(d));
  }
}

// A name that expressions and patterns can use.
bool is_identifier(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

StudyAxis parse_axis(const std::string& file, const toml::table& t) {
  Table ax(file, t, "[[study.axis]]");
  ax.allow({"name", "set", "values", "from", "to", "step", "count", "value"});
  StudyAxis a;
  a.at = ax.at();
  a.name = ax.text("name", true);
  if (!is_identifier(a.name) || a.name == "repetition" || a.name == "index") {
    throw ScenarioError(ax.at(*ax.get("name")),
                        "[[study.axis]]: name \"" + a.name +
                            "\" must be letters, digits and _, not starting with a digit, and "
                            "not \"repetition\" or \"index\"");
  }
  const std::string what = "[[study.axis]] \"" + a.name + "\"";
  a.target = ax.text("set", true);
  a.value_pattern = ax.text("value", false);
  const toml::node* values = ax.get("values");
  const bool range = ax.get("from") != nullptr || ax.get("to") != nullptr;
  if ((values != nullptr) == range) {
    throw ScenarioError(a.at, what +
                                  ": give \"values\", or a range (\"from\", \"to\" and "
                                  "\"step\" or \"count\"), one of them");
  }
  if (values != nullptr) {
    const toml::array* list = values->as_array();
    if (list == nullptr || list->empty()) {
      throw ScenarioError(ax.at(*values),
                          what + ": \"values\" must be a list of one value or more");
    }
    for (const toml::node& v : *list) {
      if (v.is_integer()) {
        a.values.push_back(std::to_string(v.as_integer()->get()));
      } else if (v.is_floating_point()) {
        a.values.push_back(number_text(v.as_floating_point()->get()));
      } else if (v.is_string()) {
        a.values.push_back(v.as_string()->get());
        char* end = nullptr;
        const std::string& text = a.values.back();
        std::strtod(text.c_str(), &end);
        a.numeric = a.numeric && !text.empty() && end == text.c_str() + text.size();
      } else if (v.is_boolean()) {
        a.values.push_back(v.as_boolean()->get() ? "true" : "false");
        a.numeric = false;
      } else {
        throw ScenarioError(ax.at(v), what + ": each value must be a number, a text or true/false");
      }
    }
  } else {
    std::optional<double> from = ax.number("from"), to = ax.number("to"), step = ax.number("step");
    if (!from || !to) throw ScenarioError(a.at, what + ": a range needs \"from\" and \"to\"");
    std::optional<int64_t> count;
    if (const toml::node* c = ax.get("count")) {
      if (!c->is_integer()) throw ScenarioError(ax.at(*c), what + ": \"count\" must be an integer");
      count = c->as_integer()->get();
    }
    a.values = range_values(*from, *to, step, count, a.at);
  }
  return a;
}

void parse_study(Scenario& sc, const toml::node* n) {
  if (n == nullptr) return;
  const toml::table* t = n->as_table();
  if (t == nullptr) throw ScenarioError(at_node(sc.path, *n), "[study] must be a table");
  Table st(sc.path, *t, "[study]");
  st.allow({"axis", "combine", "repetitions", "name", "constraints", "common_random_numbers"});
  auto def = std::make_shared<StudyDef>();
  def->at = st.at();
  std::string combine = st.text("combine", false, "cross");
  if (combine == "zip") {
    def->combine = StudyDef::Combine::kZip;
  } else if (combine != "cross") {
    throw ScenarioError(st.at(*st.get("combine")),
                        "[study]: combine must be \"cross\" (every combination) or \"zip\" "
                        "(the n-th values together)");
  }
  if (const toml::node* r = st.get("repetitions")) {
    if (!r->is_integer() || r->as_integer()->get() < 1 || r->as_integer()->get() > 100000) {
      throw ScenarioError(st.at(*r), "[study]: repetitions must be an integer from 1 to 100000");
    }
    def->repetitions = static_cast<int>(r->as_integer()->get());
  }
  def->name_pattern = st.text("name", false);
  def->common_random_numbers = st.boolean("common_random_numbers").value_or(true);
  if (const toml::node* c = st.get("constraints")) {
    auto add = [&](const toml::node& e) {
      if (!e.is_string()) throw ScenarioError(st.at(e), "[study]: each constraint must be a text");
      def->constraints.emplace_back(e.as_string()->get(), st.at(e));
    };
    if (const toml::array* list = c->as_array()) {
      for (const toml::node& e : *list) add(e);
    } else {
      add(*c);
    }
  }
  for (const toml::table* a : table_list(sc.path, *t, "axis")) {
    StudyAxis axis = parse_axis(sc.path, *a);
    for (const StudyAxis& b : def->axes) {
      if (b.name == axis.name) {
        throw ScenarioError(axis.at, "[[study.axis]]: \"" + axis.name +
                                         "\" is named twice (first at " + b.at.str() + ")");
      }
    }
    def->axes.push_back(std::move(axis));
  }
  // What the table says is checked whole now: the axes' combination, the
  // constraints and the names of the runs.
  expand_study(*def, fs::path(sc.path).stem().string());
  sc.study = std::move(def);
}

}  // namespace

Scenario parse_scenario(std::string_view text, const std::string& path) {
  Scenario sc;
  sc.path = path;
  sc.text = std::string(text);
  fs::path p(path);
  sc.dir = p.has_parent_path() ? p.parent_path().string() : ".";
  toml::table doc;
  try {
    doc = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    throw ScenarioError(Origin{path, static_cast<int>(e.source().begin.line), ""},
                        "not valid TOML: " + std::string(e.description()));
  }
  Table top(sc.path, doc, "scenario");
  top.allow({"description", "library", "mod_dirs", "simulation", "statistics", "report", "node",
             "module", "stream", "link", "radio", "study"});
  sc.description = top.text("description", false);
  sc.library_at = Origin{path, 0, ""};
  if (const toml::node* n = top.get("library")) {
    sc.library_at = top.at(*n);
    if (const toml::array* list = n->as_array()) {
      if (list->empty()) throw ScenarioError(top.at(*n), "\"library\" lists no library");
      for (const toml::node& e : *list) {
        if (!e.is_string()) {
          throw ScenarioError(top.at(e), "\"library\": each entry must be a text");
        }
        if (&e == &list->front()) {
          sc.library = e.as_string()->get();
        } else {
          sc.more_libraries.emplace_back(e.as_string()->get(), top.at(e));
        }
      }
    } else {
      if (!n->is_string()) {
        throw ScenarioError(top.at(*n),
                            "\"library\" must be a text or a list of texts (names or paths)");
      }
      sc.library = n->as_string()->get();
    }
  }
  sc.mod_dirs_at = Origin{path, 0, ""};
  if (const toml::node* n = top.get("mod_dirs")) {
    sc.mod_dirs_at = top.at(*n);
    const toml::array* a = n->as_array();
    if (a == nullptr) throw ScenarioError(top.at(*n), "\"mod_dirs\" must be a list of directories");
    for (const toml::node& e : *a) {
      if (!e.is_string()) throw ScenarioError(top.at(e), "\"mod_dirs\": each entry must be a text");
      sc.mod_dirs.push_back(e.as_string()->get());
    }
  }
  parse_simulation(sc, top.get("simulation"));
  parse_statistics(sc, top.get("statistics"));
  parse_report(sc, top.get("report"));
  parse_nodes(sc, doc);
  parse_modules(sc, doc);
  parse_streams(sc, doc);
  parse_links(sc, doc);
  parse_radios(sc, doc);
  parse_study(sc, top.get("study"));
  return sc;
}

namespace {

// A command-line value read as the same value in the file would be: TOML,
// or, when it does not read as TOML, a text as it stands ("10 min").
toml::table one_setting(const std::string& key, const std::string& value) {
  toml::table t;
  if (value.find_first_of("\r\n") == std::string::npos) {
    try {
      toml::table v = toml::parse("v = " + value);
      if (toml::node* n = v.get("v")) {
        t.insert(key, *n);
        return t;
      }
    } catch (const toml::parse_error&) {
      // a text, below
    }
  }
  t.insert(key, value);
  return t;
}

// "stages.error" = V as { stages = { error = V } }, other keys as they are.
toml::table nested_setting(const std::string& key, const std::string& value) {
  size_t dot = key.find('.');
  if (dot == std::string::npos) return one_setting(key, value);
  toml::table t;
  t.insert(key.substr(0, dot), nested_setting(key.substr(dot + 1), value));
  return t;
}

}  // namespace

void set_link_key(Scenario& sc, LinkDef& link, const std::string& key, const std::string& value,
                  const Origin& at) {
  const std::string what = "link \"" + link.name + "\"";
  toml::table t =
      key.rfind("stages.", 0) == 0 ? nested_setting(key, value) : one_setting(key, value);
  Table lt(sc.path, t, what, &at);
  lt.allow({"data rate", "delay", "Propagation Speed", "stages", "delay procedure",
            "delay procedure reports length"});
  link_settings(sc, lt, lt, link, what, false);
}

void set_radio_key(Scenario& sc, RadioDef& radio, const std::string& key, const std::string& value,
                   const Origin& at) {
  const std::string what = "radio \"" + radio.name + "\"";
  toml::table t =
      key.rfind("stages.", 0) == 0 ? nested_setting(key, value) : one_setting(key, value);
  Table rt(sc.path, t, what, &at);
  rt.allow({"data rate", "stages"});
  radio_settings(sc, rt, rt, radio, what);
}

void set_simulation_key(Scenario& sc, const std::string& key, const std::string& value,
                        const Origin& at) {
  const std::string attrs = "attributes.";
  if (key.rfind(attrs, 0) == 0 && key.size() > attrs.size()) {
    // An attribute name may hold dots: all after "attributes." is the name.
    Setting a{key.substr(attrs.size()), AttrValue{}, at};
    toml::table t = one_setting("v", value);
    a.value = attr_value(at, *t.get("v"), "[simulation], attribute \"" + a.name + "\"");
    check_sim_attr(a);
    for (Setting& old : sc.sim_attrs) {
      if (old.name == a.name) {
        old = a;
        return;
      }
    }
    sc.sim_attrs.push_back(a);
    return;
  }
  toml::table t = one_setting(key, value);
  Table st(sc.path, t, "[simulation]", &at);
  st.allow({"duration", "seed", "stall_limit", "attributes.NAME"});
  simulation_settings(sc, st);
}

Scenario load_scenario(const std::string& path) {
  // A directory opens as a file on Linux, and reads as an empty scenario.
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw ConfigError(path + ": is a directory, not a scenario file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError(path + ": cannot open the scenario file");
  std::ostringstream os;
  os << in.rdbuf();
  return parse_scenario(os.str(), path);
}

}  // namespace ksrun
