/*
 * Turns the [[node]], [[module]], [[stream]], [[link]] and [[radio]] tables of a parsed TOML
 * document into the definitions a Scenario holds, and throws a ScenarioError that names the place
 * at the first bad value. A definition is built as a local and joins the Scenario only once its
 * checks have passed, so later tables are checked against complete ones. The order of calls
 * matters: modules look up their nodes, ports look up their modules, and radio channels share
 * their names with the links read before them. The link and radio settings are read by functions
 * that also serve single command-line settings, so a key that is absent leaves its field as it
 * was.
 */
#include <cmath>
#include <unordered_set>

#include "scenario/sections.hpp"
#include "text/ipv4_text.hpp"

using kestrom::AttrValue;

namespace ksrun::toml_read {

namespace {

// Reads `key` of `t` as a port and keeps the place of its text. Only the form is checked here;
// whether the module exists is left to check_port.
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
  // The last dot splits the text, since a module name may hold dots itself: "a.b.3" is module
  // "a.b", stream 3. Without a dot `idx` stays empty, which fails the digits test below.
  size_t dot = s.rfind('.');
  std::string idx = dot == std::string::npos ? "" : s.substr(dot + 1);
  bool digits = !idx.empty() && idx.find_first_not_of("0123456789") == std::string::npos;
  // A dot at 0 means an empty module name. At most six digits are let through, so the largest
  // stream number is 999999 and std::stoi below can neither overflow nor meet a sign or a space.
  if (dot == 0 || !digits || idx.size() > 6) {
    throw ScenarioError(t.at(*n), what + ": \"" + key + "\" = \"" + s +
                                      "\" is not \"MODULE.STREAM\" (a module name, a dot and a "
                                      "stream number, e.g. \"ms.0\")");
  }
  return Port{s.substr(0, dot), std::stoi(idx), t.at(*n)};
}

// Refuses an empty name and one with a byte below 0x20, such as a tab or a line break, which would
// break up the messages that quote it.
void check_name(const Origin& at, const std::string& what, const std::string& name) {
  if (name.empty()) throw ScenarioError(at, what + " needs a name");
  for (char c : name) {
    // The cast matters where char is signed: the bytes of a UTF-8 letter outside ASCII would be
    // negative there and count as control characters.
    if (static_cast<unsigned char>(c) < 0x20)
      throw ScenarioError(at, what + " name holds a control character");
  }
}

// The "name" of a [[node]], [[module]] or [[link]]: given, without control
// characters, and not one of `seen` (which it joins).
std::string unique_name(const Table& t, const std::string& kind,
                        std::unordered_set<std::string>& seen) {
  const Origin at = t.at();
  std::string name = t.text("name", true);
  check_name(at, "a " + kind, name);
  // insert() both tests and records the name, so `seen` must live as long as the loop over one
  // kind of table. Each kind has its own set here, so a node and a module may share a name.
  if (!seen.insert(name).second) throw ScenarioError(at, kind + " \"" + name + "\" defined twice");
  return name;
}

// A position on the earth in `t`: latitude and longitude (both needed) and
// altitude (0 when not given).
std::optional<kestrom::GeoPosition> geo_position(const Table& t, const std::string& what) {
  std::optional<double> lat = t.number("latitude");
  std::optional<double> lon = t.number("longitude");
  std::optional<double> alt = t.quantity("altitude", Quantity::kLength);
  // None of the three keys means no position, which is no error here; the caller decides whether
  // one is needed. An altitude alone does not count as none and fails the next test.
  if (!lat && !lon && !alt) return std::nullopt;
  if (!lat || !lon) {
    throw ScenarioError(t.at(), what +
                                    ": a position needs both \"latitude\" and \"longitude\" "
                                    "(degrees), and may give \"altitude\" (metres)");
  }
  // NaN compares false with both bounds, so it needs the isfinite test. The poles themselves, -90
  // and 90, are accepted.
  if (!std::isfinite(*lat) || *lat < -90 || *lat > 90) {
    throw ScenarioError(t.at(*t.get("latitude")),
                        what + ": \"latitude\" must be a number of degrees from -90 to 90");
  }
  // Longitude has no range, only finiteness: 190 is taken and stored as 190, not wrapped to -170.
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
  // geo_position gives a value only when "latitude" is there, so the pointer from get() is not
  // null here. Later messages about the place can name this line, or that of "trajectory" when
  // that is given.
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
  // as_array() gives null for a value that is not a list, so one test covers the wrong type and
  // the empty list. A trajectory that gets past here has at least one waypoint.
  if (list == nullptr || list->empty()) {
    throw ScenarioError(nt.at(*tn), what + ": \"trajectory\" must be " + shape);
  }
  for (const toml::node& e : *list) {
    const toml::table* wt = e.as_table();
    if (wt == nullptr) throw ScenarioError(nt.at(e), what + ": \"trajectory\" must be " + shape);
    // Waypoints already stored plus one gives a number that counts from 1: with two stored, the
    // message speaks of waypoint 3.
    const std::string wwhat = what + ", waypoint " + std::to_string(d.trajectory.size() + 1);
    Table w(sc.path, *wt, wwhat, nt.fixed());
    w.allow({"time", "latitude", "longitude", "altitude"});
    std::optional<double> time = w.seconds("time");
    if (!time) throw ScenarioError(w.at(), wwhat + ": missing \"time\" (seconds)");
    std::optional<kestrom::GeoPosition> p = geo_position(w, wwhat);
    if (!p) throw ScenarioError(w.at(), wwhat + ": missing \"latitude\" and \"longitude\"");
    // Times must rise strictly, so an equal one is refused too: 0, 10, 10 fails at waypoint 3. The
    // first waypoint has none before it to compare with.
    if (!d.trajectory.empty() && !(*time > d.trajectory.back().time)) {
      throw ScenarioError(w.at(*w.get("time")),
                          wwhat + ": times must rise from one waypoint to the next");
    }
    d.trajectory.push_back(kestrom::Waypoint{*time, *p});
  }
}

// A node's "capture" table: its IPv4 address and UDP ports in captures.
void parse_capture(const Scenario& sc, const Table& nt, NodeDef& d, const std::string& what) {
  const toml::node* n = nt.get("capture");
  if (n == nullptr) return;
  if (!n->is_table()) {
    throw ScenarioError(nt.at(*n), what + ": \"capture\" must be a table of address and ports");
  }
  Table ct(sc.path, *n->as_table(), what + " capture");
  ct.allow({"address", "ns_port", "gtp_port", "user_port"});
  if (ct.get("address") != nullptr) {
    std::string a = ct.text("address", true);
    // `ip` only receives the result of the check; the text is what gets stored, as it was written.
    Ipv4 ip{};
    if (!parse_ipv4(a, ip)) {
      throw ScenarioError(ct.at(*ct.get("address")), what + ": capture address \"" + a +
                                                         "\" is not an IPv4 address (a.b.c.d)");
    }
    d.capture.emplace_back("address", a);
  }
  // The settings are stored in this fixed order after the address, whatever their order in the
  // file, and a port that is not given adds no entry.
  for (const char* port : {"ns_port", "gtp_port", "user_port"}) {
    const toml::node* p = ct.get(port);
    if (p == nullptr) continue;
    // is_integer() comes first because as_integer() gives null for any other type. A port written
    // as a text or as 5000.0 is therefore refused, as are 0 and 65536.
    if (!p->is_integer() || p->as_integer()->get() < 1 || p->as_integer()->get() > 65535) {
      throw ScenarioError(ct.at(*p),
                          what + ": capture \"" + port + "\" must be a UDP port, 1 to 65535");
    }
    d.capture.emplace_back(port, std::to_string(p->as_integer()->get()));
  }
}

}  // namespace

void parse_nodes(Scenario& sc, const toml::table& doc) {
  std::unordered_set<std::string> seen;
  for (const toml::table* t : table_list(sc.path, doc, "node")) {
    Table nt(sc.path, *t, "[[node]]");
    nt.allow({"name", "geo_x", "geo_y", "geo_z", "latitude", "longitude", "altitude", "trajectory",
              "attributes", "capture"});
    NodeDef d;
    d.at = nt.at();
    d.name = unique_name(nt, "node", seen);
    std::string what = "node \"" + d.name + "\"";
    for (const char* g : {"geo_x", "geo_y", "geo_z"}) {
      // The geo keys of the node itself are stored as ordinary attributes, ahead of those from its
      // "attributes" table, each with its own line for messages.
      if (auto v = nt.quantity(g, Quantity::kLength)) {
        d.attrs.push_back(Setting{g, AttrValue{*v}, nt.at(*nt.get(g))});
      }
    }
    for (Setting& s : attr_table(sc.path, nt.get("attributes"), what)) d.attrs.push_back(s);
    // A position that is not a finite number gives no distance, so no delay.
    for (const Setting& s : d.attrs) {
      if (s.name != "geo_x" && s.name != "geo_y" && s.name != "geo_z") continue;
      // The loop sees coordinates from the node's own keys and from "attributes" alike. get_if
      // gives null when the value is not a double; an integer, for one, is finite by nature and
      // needs no test.
      const double* v = std::get_if<double>(&s.value);
      if (v != nullptr && !std::isfinite(*v)) {
        throw ScenarioError(s.at, what + ": \"" + s.name + "\" must be a finite number of metres");
      }
    }
    parse_place(sc, nt, d, what);
    parse_capture(sc, nt, d, what);
    sc.nodes.push_back(std::move(d));
  }
}

void parse_modules(Scenario& sc, const toml::table& doc) {
  std::unordered_set<std::string> seen;
  // The set answers whether a node exists; the list holds the same names for the suggestion in the
  // error message. Both come from sc.nodes, so with parse_nodes not yet run every module that
  // names a node would be refused.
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
    d.name = unique_name(mt, "module", seen);
    std::string what = "module \"" + d.name + "\"";
    // A second view of the same table: `mt` carries the general label "[[module]]", `named` puts
    // the module's own name into messages, which is possible only once that name has been read.
    Table named(sc.path, *t, what);
    d.model = named.text("model", true);
    d.model_at = mt.at(*mt.get("model"));
    d.node = named.text("node", false);
    // A module without a node is accepted, and an empty text counts as none.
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

namespace {

// Collects the names for a suggestion; check_port calls it only when it is about to throw, so a
// valid port costs no copy of the list.
std::vector<std::string> module_names(const Scenario& sc) {
  std::vector<std::string> out;
  for (const ModuleDef& m : sc.modules) out.push_back(m.name);
  return out;
}

// Checks that the port's module is defined, so the modules must have been read before. The stream
// number is not checked against anything here.
void check_port(const Scenario& sc, const Origin& at, const std::string& what, const Port& p) {
  if (sc.find_module(p.module) == nullptr) {
    throw ScenarioError(at, what + ": unknown module \"" + p.module + "\" in \"" + p.str() + "\"" +
                                did_you_mean(p.module, module_names(sc)));
  }
}

}  // namespace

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
    // The lookup comes before the push below, as the stream would otherwise find itself and be
    // refused. Only the output end is looked up.
    if (auto other = sc.connection_from(d.from.module, d.from.stream)) {
      throw ScenarioError(st.at(*st.get("from")), what + ": output stream " + d.from.str() +
                                                      " is already connected at " + other->str());
    }
    sc.streams.push_back(d);
  }
}

namespace {

// A rate or a speed of a link or radio channel: above 0 and finite.
void positive_number(const Table& lt, const Table& named, const char* key, Quantity q,
                     const char* above, const std::string& what, double& into) {
  if (auto v = named.quantity(key, q)) {
    // Written as "not above 0" so that NaN, for which every comparison is false, is refused along
    // with 0 and negative values; isfinite then stops infinity. When the key is absent `into`
    // keeps its value, be it a default or what the file set before a command-line setting.
    if (!(*v > 0) || !std::isfinite(*v)) {
      throw ScenarioError(lt.at(*lt.get(key)),
                          what + ": \"" + key + "\" must be " + above + ", a finite number");
    }
    into = *v;
  }
}

// The four stages of a link or a radio channel, "stages = { KEY = NAME,
// ... }": each named one with its line. With `whole` (the table of a link
// in the file), the others at the line of "stages", or all at `whole`
// when there is none.
void stage_names(Scenario& sc, const Table& lt, const Table& named, const char* const (&keys)[4],
                 std::string (&stages)[4], Origin (&at)[4], const std::string& what,
                 const Origin* whole) {
  const toml::node* n = named.get("stages");
  if (n == nullptr) {
    // With no "stages" table the names stay as they are; from the file the places still need a
    // value, from the command line they keep the one they have.
    if (whole != nullptr) {
      for (Origin& o : at) o = *whole;
    }
    return;
  }
  const toml::table* st = n->as_table();
  if (st == nullptr) {
    throw ScenarioError(lt.at(*n), what + ": \"stages\" must be a table { " + keys[0] + ", " +
                                       keys[1] + ", " + keys[2] + ", " + keys[3] + " }");
  }
  Table stt(sc.path, *st, what + ", stages", lt.fixed());
  stt.allow({keys[0], keys[1], keys[2], keys[3]});
  // keys, stages and at run in step: index i is the same stage in all three. A command-line
  // setting such as "stages.error" reaches only its own index, and the other stages keep both name
  // and place.
  for (int i = 0; i < 4; ++i) {
    if (const toml::node* sn = stt.get(keys[i])) {
      stages[i] = stt.text(keys[i], true);
      at[i] = stt.at(*sn);
    } else if (whole != nullptr) {
      at[i] = stt.at();
    }
  }
}

}  // namespace

// The settings of a [[link]] besides its name and ends, from the file
// (`whole`: the link's table) or a command-line setting (one key). `lt`
// names lines, `named` says which link.
void link_settings(Scenario& sc, const Table& lt, const Table& named, LinkDef& d,
                   const std::string& what, bool whole) {
  static const char* const kStageKeys[4] = {"txdel", "propdel", "error", "ecc"};
  positive_number(lt, named, "data rate", Quantity::kRate, "> 0 bits/sec", what, d.data_rate);
  if (const toml::node* n = named.get("delay")) {
    // The word "distance" has to be caught before any_seconds, which reads the value as a time.
    // The marker stored for it is itself a number in the same field.
    if (n->is_string() && n->as_string()->get() == "distance") {
      d.delay = kestrom::kDistanceBasedDelay;
    } else {
      auto v = named.any_seconds("delay");
      // Zero is a valid delay, unlike a zero rate, so the test is "not >= 0", which also refuses
      // NaN. The optional is read without a test because `n` shows that the key is present.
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
  positive_number(lt, named, "Propagation Speed", Quantity::kSpeed, "> 0", what,
                  d.propagation_speed);
  // From the file, d.at stands in as the place of the stages not named, so the caller must have
  // set it before this call. From the command line null is passed and their places stay.
  stage_names(sc, lt, named, kStageKeys, d.stages, d.stage_at, what, whole ? &d.at : nullptr);
  if (const toml::node* n = named.get("delay procedure")) {
    d.delay_procedure = named.text("delay procedure", true);
    d.delay_procedure_at = lt.at(*n);
  }
  // Assigned only when given, so a command-line setting of another key does not reset it to false.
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
    d.name = unique_name(lt, "link", link_names);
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
      // The way back must join the same two modules, only the stream numbers are free: from "a.0"
      // to "b.1" needs reverse_from "b.N" and reverse_to "a.N". This also makes check_port
      // needless for the reverse ports, as both modules were checked above.
      if (d.reverse_from.module != d.to.module || d.reverse_to.module != d.from.module) {
        throw ScenarioError(d.at, what + ": a duplex link runs back from \"" + d.to.module +
                                      "\" to \"" + d.from.module + "\" (reverse_from = \"" +
                                      d.to.module + ".N\", reverse_to = \"" + d.from.module +
                                      ".N\")");
      }
    } else if (named.get("reverse_from") || named.get("reverse_to")) {
      throw ScenarioError(d.at, what + ": reverse_from and reverse_to need duplex = true");
    }
    // Only the output ends are looked up, as for streams. A link that is not duplex never had its
    // reverse_from read, so that port is skipped.
    for (const Port* p : {&d.from, &d.reverse_from}) {
      if (p == &d.reverse_from && !d.duplex) continue;
      if (auto other = sc.connection_from(p->module, p->stream)) {
        // The addresses tell which end is at fault, so the error names the line of the right key.
        const char* key = p == &d.from ? "from" : "reverse_from";
        throw ScenarioError(lt.at(*lt.get(key)), what + ": output stream " + p->str() +
                                                     " is already connected at " + other->str());
      }
    }
    link_settings(sc, lt, named, d, what, true);
    sc.links.push_back(std::move(d));
  }
}

namespace {

// The "MODULE.STREAM" texts of a radio's `key`, each checked.
void radio_ports(Scenario& sc, const Table& rt, const char* key, const std::string& what,
                 std::vector<Port>& ports, std::vector<Origin>& at) {
  const toml::node* n = rt.get(key);
  const toml::array* list = n ? n->as_array() : nullptr;
  // A missing key, a value that is not a list and an empty list all fail here, so a channel has at
  // least one transmitter and one receiver. Only a missing key has no line of its own, and the
  // table's is used.
  if (list == nullptr || list->empty()) {
    throw ScenarioError(n ? rt.at(*n) : rt.at(), what + ": \"" + key +
                                                     "\" must be a list of \"MODULE.STREAM\" "
                                                     "texts, e.g. [\"gs.0\"]");
  }
  for (const toml::node& e : *list) {
    // parse_port reads a key from a table, so each list element is put alone into a small table
    // under the same key. That table is not in the file, hence `here`, taken from the real
    // element, is handed over as the place for messages.
    toml::table one;
    one.insert(key, e);
    Origin here = rt.at(e);
    Table t(sc.path, one, what, &here);
    Port p = parse_port(t, key, what);
    check_port(sc, here, what, p);
    // The two lists grow together, so at[i] is the place of ports[i]; parse_radios relies on that
    // for its messages.
    ports.push_back(p);
    at.push_back(here);
  }
}

}  // namespace

// The settings of a [[radio]] besides its name and ends, from the file or
// a command-line setting; `rt` names lines, `named` says which channel.
void radio_settings(Scenario& sc, const Table& rt, const Table& named, RadioDef& d,
                    const std::string& what) {
  static const char* const kStageKeys[4] = {"txdel", "closure", "propdel", "reception"};
  positive_number(rt, named, "data rate", Quantity::kRate, "> 0 bits/sec", what, d.data_rate);
  // Null is passed from the file as well as from the command line, so places of stages not named
  // are left alone. parse_radios must therefore fill them in before it calls this.
  stage_names(sc, rt, named, kStageKeys, d.stages, d.stage_at, what, nullptr);
}

void parse_radios(Scenario& sc, const toml::table& doc) {
  std::unordered_set<std::string> names;
  // Starting from the link names makes one name space of links and radio channels, on which
  // apply_override relies when it works out which of them a setting means. Links must be read
  // first, or a clash would go unnoticed.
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
    // Gives every stage the channel's line first; radio_settings then replaces it for the stages
    // that are named.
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
      // The channel is not in `sc` yet, so the lookup above cannot see its own transmitters. Each
      // one is compared with those before it: for "a.0", "b.0", "a.0" the error points at the
      // third.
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

}  // namespace ksrun::toml_read
