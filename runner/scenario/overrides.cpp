#include "scenario/overrides.hpp"

#include <fnmatch.h>
#include <toml++/toml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "scenario/sections.hpp"
#include "text/suggest.hpp"

using kestrom::AttrValue;

namespace ksrun {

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

// A link's or a radio channel's key: "stages.NAME" nested, the others as
// they are.
toml::table channel_setting(const std::string& key, const std::string& value) {
  return key.rfind("stages.", 0) == 0 ? nested_setting(key, value) : one_setting(key, value);
}

void set_link_key(Scenario& sc, LinkDef& link, const std::string& key, const std::string& value,
                  const Origin& at) {
  const std::string what = "link \"" + link.name + "\"";
  toml::table t = channel_setting(key, value);
  toml_read::Table lt(sc.path, t, what, &at);
  lt.allow({"data rate", "delay", "Propagation Speed", "stages", "delay procedure",
            "delay procedure reports length"});
  toml_read::link_settings(sc, lt, lt, link, what, false);
}

void set_radio_key(Scenario& sc, RadioDef& radio, const std::string& key, const std::string& value,
                   const Origin& at) {
  const std::string what = "radio \"" + radio.name + "\"";
  toml::table t = channel_setting(key, value);
  toml_read::Table rt(sc.path, t, what, &at);
  rt.allow({"data rate", "stages"});
  toml_read::radio_settings(sc, rt, rt, radio, what);
}

void set_simulation_key(Scenario& sc, const std::string& key, const std::string& value,
                        const Origin& at) {
  const std::string attrs = "attributes.";
  if (key.rfind(attrs, 0) == 0 && key.size() > attrs.size()) {
    // An attribute name may hold dots: all after "attributes." is the name.
    Setting a{key.substr(attrs.size()), AttrValue{}, at};
    toml::table t = one_setting("v", value);
    a.value = toml_read::attr_value(at, *t.get("v"), "[simulation], attribute \"" + a.name + "\"");
    toml_read::check_sim_attr(a);
    for (Setting& old : sc.sim_attrs) {
      if (old.name == a.name) {
        old = a;
        return;
      }
    }
    sc.sim_attrs.push_back(a);
    return;
  }
  // A fingerprint is text even when its hex digits are all decimal ones.
  toml::table t;
  if (key == "fingerprint") {
    t.insert(key, value);
  } else {
    t = one_setting(key, value);
  }
  toml_read::Table st(sc.path, t, "[simulation]", &at);
  st.allow({"duration", "seed", "warmup", "fingerprint", "stall_limit", "memory_limit",
            "attributes.NAME"});
  toml_read::simulation_settings(sc, st);
}

constexpr const char* kForm =
    "expected MODULE.ATTRIBUTE=VALUE, LINK.SETTING=VALUE or simulation.SETTING=VALUE";

// The [simulation] keys that may stand alone: "--set duration=600".
bool simulation_key(const std::string& key) {
  return key == "duration" || key == "warmup" || key == "seed" || key == "fingerprint" ||
         key == "stall_limit" || key == "memory_limit";
}

void set_module_attr(ModuleDef& mod, const std::string& attr, const std::string& value,
                     const Origin& at) {
  auto read_int = [&](int64_t* out) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0) return false;
    *out = v;
    return true;
  };
  auto read_num = [&](double* out) {
    char* end = nullptr;
    double v = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
  };
  for (Setting& s : mod.attrs) {
    if (s.name != attr) continue;
    int64_t i = 0;
    double d = 0;
    if (std::holds_alternative<int64_t>(s.value)) {
      if (!read_int(&i)) {
        throw ScenarioError(at, "attribute \"" + attr + "\" of module \"" + mod.name +
                                    "\" is an integer (" + s.at.str() + "), not \"" + value + "\"");
      }
      s.value = i;
    } else if (std::holds_alternative<double>(s.value)) {
      if (!read_num(&d)) {
        throw ScenarioError(at, "attribute \"" + attr + "\" of module \"" + mod.name +
                                    "\" is a number (" + s.at.str() + "), not \"" + value + "\"");
      }
      s.value = d;
    } else {
      s.value = value;
    }
    s.at = at;
    return;
  }
  int64_t i = 0;
  double d = 0;
  AttrValue v = read_int(&i) ? AttrValue{i} : read_num(&d) ? AttrValue{d} : AttrValue{value};
  mod.attrs.push_back(Setting{attr, v, at});
}

// The longest name of `names` that `target` starts with, followed by a
// dot and more: names may hold dots.
template <class Def>
Def* longest_prefix(std::vector<Def>& defs, const std::string& target) {
  Def* best = nullptr;
  for (Def& d : defs) {
    const std::string& n = d.name;
    if (target.size() > n.size() + 1 && target.compare(0, n.size(), n) == 0 &&
        target[n.size()] == '.' && (best == nullptr || n.size() > best->name.size())) {
      best = &d;
    }
  }
  return best;
}

std::string name_list(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "none" : out;
}

// "; radio channels: ..." when there are any: most scenarios have none.
std::string radio_list(const Scenario& sc) {
  if (sc.radios.empty()) return "";
  std::vector<std::string> names;
  for (const RadioDef& r : sc.radios) names.push_back(r.name);
  return "; radio channels: " + name_list(names);
}

template <class Def>
std::vector<std::string> names_of(const std::vector<Def>& defs) {
  std::vector<std::string> out;
  for (const Def& d : defs) out.push_back(d.name);
  return out;
}

// Sets what `set` sets on every one of `list` whose name the glob `pattern`
// matches; whether there was one.
template <class Def, class Set>
bool set_matching(std::vector<Def>& list, const std::string& pattern, Set set) {
  bool any = false;
  for (Def& d : list) {
    if (fnmatch(pattern.c_str(), d.name.c_str(), 0) != 0) continue;
    set(d);
    any = true;
  }
  return any;
}

// "*_src.Start Time": the pattern ends at the first dot after its last
// wildcard, and names every module (or else every link) it matches.
bool apply_pattern(Scenario& sc, const std::string& target, const std::string& value,
                   const Origin& at) {
  size_t wild = target.find_last_of("*?[");
  if (wild == std::string::npos) return false;
  size_t dot = target.find('.', wild);
  if (dot == std::string::npos || dot + 1 == target.size()) {
    throw ScenarioError(at, "the pattern \"" + target +
                                "\" names no setting (expected PATTERN.ATTRIBUTE=VALUE or "
                                "PATTERN.SETTING=VALUE, e.g. \"*_src.Start Time=5\")");
  }
  std::string pattern = target.substr(0, dot);
  std::string key = target.substr(dot + 1);
  if (set_matching(sc.modules, pattern, [&](ModuleDef& m) { set_module_attr(m, key, value, at); }))
    return true;
  if (set_matching(sc.links, pattern, [&](LinkDef& l) { set_link_key(sc, l, key, value, at); }))
    return true;
  if (set_matching(sc.radios, pattern, [&](RadioDef& r) { set_radio_key(sc, r, key, value, at); }))
    return true;
  const char* nothing =
      sc.radios.empty() ? "no module and no link" : "no module, no link and no radio channel";
  throw ScenarioError(at, "the pattern \"" + pattern + "\" matches " + nothing +
                              " (modules: " + name_list(names_of(sc.modules)) +
                              "; links: " + name_list(names_of(sc.links)) + radio_list(sc) + ")");
}

}  // namespace

void apply_override(Scenario& sc, const std::string& assignment) {
  Origin at{"--set", 0, assignment};
  size_t eq = assignment.find('=');
  if (eq == std::string::npos) throw ScenarioError(at, kForm);
  std::string target = assignment.substr(0, eq);
  std::string value = assignment.substr(eq + 1);
  if (!target.empty() && target.back() == '.') {
    throw ScenarioError(at, std::string("the attribute name is empty (") + kForm + ")");
  }
  if (simulation_key(target)) {
    set_simulation_key(sc, target, value, at);
    return;
  }
  ModuleDef* mod = longest_prefix(sc.modules, target);
  LinkDef* link = longest_prefix(sc.links, target);
  RadioDef* radio = longest_prefix(sc.radios, target);
  // Links and radio channels share their names: at most one is named.
  if (radio != nullptr && (link == nullptr || radio->name.size() > link->name.size()) &&
      (mod == nullptr || radio->name.size() > mod->name.size())) {
    set_radio_key(sc, *radio, target.substr(radio->name.size() + 1), value, at);
    return;
  }
  // A name that holds a wildcard character is still a name.
  if (mod == nullptr && link == nullptr && apply_pattern(sc, target, value, at)) return;
  // A module and a link may share a name: the longer match says which.
  if (mod != nullptr && (link == nullptr || mod->name.size() >= link->name.size())) {
    if (link != nullptr && link->name == mod->name) {
      throw ScenarioError(at, "\"" + mod->name +
                                  "\" is both a module and a link; set the link's in the "
                                  "scenario file");
    }
    set_module_attr(*mod, target.substr(mod->name.size() + 1), value, at);
    return;
  }
  if (link != nullptr) {
    set_link_key(sc, *link, target.substr(link->name.size() + 1), value, at);
    return;
  }
  const std::string sim = "simulation.";
  if (target.rfind(sim, 0) == 0) {
    set_simulation_key(sc, target.substr(sim.size()), value, at);
    return;
  }
  std::string head = target.substr(0, target.find('.'));
  std::vector<std::string> names = names_of(sc.modules);
  for (const LinkDef& l : sc.links) names.push_back(l.name);
  for (const RadioDef& r : sc.radios) names.push_back(r.name);
  names.push_back("simulation");
  throw ScenarioError(at, "no module \"" + head + "\" in the scenario (" + kForm +
                              "; modules: " + name_list(names_of(sc.modules)) +
                              "; links: " + name_list(names_of(sc.links)) + radio_list(sc) + ")" +
                              did_you_mean(head, names));
}

}  // namespace ksrun
