/*
 * Builds the network's JSON in three passes. The recorded settings come first: their dotted keys
 * create the nodes, modules, links and radios and fill them in. The recorded scenario text then
 * gives the waypoints, and the statistics' ids are hung on the objects they belong to. Maps from
 * name to array index tie the passes together; the later two only add to what the first has made
 * and skip names it did not meet. The layout is chosen last, from what the nodes then hold.
 */
#include "view/topology.hpp"

#include <cstdlib>
#include <map>
#include <string>

#include "scenario/scenario_parse.hpp"

namespace ksrun {

namespace {

using nlohmann::json;

// "ms.0" as {"module": "ms", "stream": 0}.
json port(const std::string& text) {
  // The last dot counts, so a module name may hold dots itself: "a.b.1" is stream 1 of "a.b".
  // Without a dot the stream is 0.
  size_t dot = text.rfind('.');
  if (dot == std::string::npos) return {{"module", text}, {"stream", 0}};
  return {{"module", text.substr(0, dot)}, {"stream", std::atoi(text.c_str() + dot + 1)}};
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t p; (p = s.find(sep, at)) != std::string::npos; at = p + sep.size()) {
    out.push_back(trim(s.substr(at, p - at)));
  }
  // The last piece is added even when empty, so the result has at least one element and callers
  // may use front(), back() and [0] unchecked.
  out.push_back(trim(s.substr(at)));
  return out;
}

// "a.0 -> b.1" as a pair of ports.
std::pair<json, json> connection(const std::string& text) {
  // Text without "->" gives one piece, which then serves as both ends.
  std::vector<std::string> ends = split(text, "->");
  return {port(ends.front()), port(ends.back())};
}

// The member of `list` named `name`, added when missing.
json& named(json& list, std::map<std::string, size_t>& index, const std::string& name) {
  // The reference returned points into the array and holds only until the next element is added to
  // it; topology_json fetches it anew for each setting.
  auto it = index.find(name);
  if (it != index.end()) return list[it->second];
  index[name] = list.size();
  list.push_back({{"name", name}, {"stats", json::array()}});
  return list.back();
}

bool as_number(const std::string& text, double* v) {
  char* end = nullptr;
  *v = std::strtod(text.c_str(), &end);
  // The whole text must be a number: "12.5" passes, while "12 m" and "" do not.
  return !text.empty() && end == text.c_str() + text.size();
}

}  // namespace

json topology_json(const ResultReader& reader) {
  json nodes = json::array(), modules = json::array(), links = json::array(),
       radios = json::array(), streams = json::array();
  std::map<std::string, size_t> node_at, module_at, link_at, radio_at;
  for (const auto& [key, value] : reader.config()) {
    // Handled before the search for a dot, as this key has none and would be skipped below. It may
    // come many times, one connection each.
    if (key == "stream") {
      auto [from, to] = connection(value);
      streams.push_back({{"from", from}, {"to", to}});
      continue;
    }
    size_t dot = key.find('.');
    if (dot == std::string::npos) continue;
    // "module.ms.attribute.rate" splits into kind "module", name "ms" and field "attribute.rate";
    // "link.l1" has an empty field.
    std::string kind = key.substr(0, dot), rest = key.substr(dot + 1);
    size_t dot2 = rest.find('.');
    std::string name = rest.substr(0, dot2);
    std::string field = dot2 == std::string::npos ? "" : rest.substr(dot2 + 1);
    if (kind == "node") {
      json& n = named(nodes, node_at, name);
      if (field == "position") {
        std::vector<std::string> p = split(value, ",");
        // A position without exactly three parts is left out, and then does not make the layout
        // "geo".
        if (p.size() == 3) {
          n["position"] = {{"latitude", std::atof(p[0].c_str())},
                           {"longitude", std::atof(p[1].c_str())},
                           {"altitude", std::atof(p[2].c_str())}};
        }
      } else if (field == "trajectory") {
        // An empty placeholder, filled from the scenario text below. Its mere presence makes the
        // layout "geo", even when that text cannot be read.
        n["trajectory"] = json::array();
      } else if (!field.empty()) {
        double v = 0;
        // Numbers are stored as numbers, because the layout test at the end only counts numeric
        // geo_x and geo_y.
        if (as_number(value, &v)) {
          n["attributes"][field] = v;
        } else {
          n["attributes"][field] = value;
        }
      }
    } else if (kind == "module") {
      json& m = named(modules, module_at, name);
      // 10 is the length of "attribute.", so "attribute.rate" is stored under "rate".
      if (field.rfind("attribute.", 0) == 0) {
        m["attributes"][field.substr(10)] = value;
      } else if (field == "model" || field == "node") {
        m[field] = value;
      }
    } else if (kind == "link" || kind == "radio") {
      json& l = kind == "link" ? named(links, link_at, name) : named(radios, radio_at, name);
      if (field.empty() && kind == "link") {
        // "a.0 -> b.1, b.0 -> a.1" is a link with both directions: the first part gives from and
        // to, the second the reverse. With one part there is no "reverse".
        std::vector<std::string> dirs = split(value, ",");
        auto [from, to] = connection(dirs[0]);
        l["from"] = from;
        l["to"] = to;
        if (dirs.size() > 1) {
          auto [rfrom, rto] = connection(dirs[1]);
          l["reverse"] = {{"from", rfrom}, {"to", rto}};
        }
      } else if (field.empty()) {
        // The arrow is split before the commas: "a.0, b.0 -> c.0" gives transmitters a and b and
        // receiver c.
        std::vector<std::string> sides = split(value, "->");
        l["transmitters"] = json::array();
        l["receivers"] = json::array();
        for (const std::string& p : split(sides.front(), ",")) l["transmitters"].push_back(port(p));
        for (const std::string& p : split(sides.back(), ",")) l["receivers"].push_back(port(p));
      } else {
        l["settings"][field] = value;
      }
    }
  }
  // The waypoints, from the scenario as the run read it.
  std::string text, scenario;
  for (const auto& [k, v] : reader.run_attrs()) {
    if (k == "scenarioText") text = v;
  }
  for (const ResultReader::Field& f : reader.run_fields()) {
    if (f.name == "scenario") scenario = f.text;
  }
  if (!text.empty()) {
    try {
      Scenario sc = parse_scenario(text, scenario);
      for (const NodeDef& d : sc.nodes) {
        auto it = node_at.find(d.name);
        // Nodes the settings did not name are passed over, as are those without waypoints, so a
        // fixed node gets no track.
        if (it == node_at.end() || d.trajectory.empty()) continue;
        json& track = nodes[it->second]["trajectory"];
        track = json::array();
        for (const kestrom::Waypoint& w : d.trajectory) {
          track.push_back({{"time", w.time},
                           {"latitude", w.at.latitude},
                           {"longitude", w.at.longitude},
                           {"altitude", w.at.altitude}});
        }
      }
    } catch (const std::exception&) {
      // A text this build no longer reads: the nodes keep no track.
    }
  }
  // Each object's statistics: a module's by its name, a link's or radio
  // channel's by the name its statistics start with ("gn [a -> b] ...").
  for (const StatRow& s : reader.statistics()) {
    if (!s.module.empty()) {
      auto it = module_at.find(s.module);
      if (it != module_at.end()) modules[it->second]["stats"].push_back(s.id);
      continue;
    }
    // "gn [a -> b] ..." belongs to "gn". A statistic with neither module nor bracket has no object
    // here and is left out.
    size_t bracket = s.name.find(" [");
    if (bracket == std::string::npos) continue;
    std::string owner = s.name.substr(0, bracket);
    // Links are looked up first, so a link takes the statistic when a radio channel has the same
    // name.
    if (auto it = link_at.find(owner); it != link_at.end()) {
      links[it->second]["stats"].push_back(s.id);
    } else if (auto r = radio_at.find(owner); r != radio_at.end()) {
      radios[r->second]["stats"].push_back(s.id);
    }
  }
  bool geo = false, xy = false;
  for (const json& n : nodes) {
    geo = geo || n.contains("position") || n.contains("trajectory");
    if (n.contains("attributes")) {
      for (const char* k : {"geo_x", "geo_y"}) {
        // is_number() must come before get<double>(), which throws on an attribute kept as text.
        if (n["attributes"].contains(k) && n["attributes"][k].is_number() &&
            n["attributes"][k].get<double>() != 0) {
          xy = true;
        }
      }
    }
  }
  // A place on the earth outranks x/y: one such node makes the whole layout "geo".
  return {{"layout", geo  ? "geo"
                     : xy ? "xy"
                          : "auto"},
          {"nodes", nodes},
          {"modules", modules},
          {"streams", streams},
          {"links", links},
          {"radios", radios}};
}

}  // namespace ksrun
