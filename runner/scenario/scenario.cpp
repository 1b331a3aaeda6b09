/*
 * Looks up modules and connections by name, and words origins and attribute values for messages.
 * Lookups share one index that catch_up extends before each search, so adding definitions costs
 * nothing until the next lookup. Even const lookups write that index, so threads sharing a
 * Scenario must not search it at the same time without a lock.
 */
#include "scenario/scenario.hpp"

#include "text/number_text.hpp"

using kestrom::AttrValue;
using kestrom::ConfigError;

namespace ksrun {

std::string Origin::str() const {
  // The argument stands in for file and line here, as in "--set seed=7".
  if (file == "--set") return "--set " + text;
  if (line > 0) return file + ":" + std::to_string(line);
  return file;
}

ScenarioError::ScenarioError(const Origin& at, const std::string& text)
    : ConfigError(at.str() + ": " + text) {}

const Setting* ModuleDef::find_attr(const std::string& attr) const {
  for (const Setting& s : attrs) {
    if (s.name == attr) return &s;
  }
  return nullptr;
}

void Scenario::catch_up() const {
  Index& ix = index_;
  if (ix.modules > modules.size() || ix.streams > streams.size() || ix.links > links.size()) {
    ix = Index{};  // definitions were taken away: start again
  }
  // The counters are cursors, so a definition is indexed once. emplace keeps the entry already
  // there, so the first of two equal names wins.
  for (; ix.modules < modules.size(); ++ix.modules) {
    ix.module_at.emplace(modules[ix.modules].name, ix.modules);
  }
  for (; ix.streams < streams.size(); ++ix.streams) {
    const Port& p = streams[ix.streams].from;
    ix.stream_from.emplace(std::make_pair(p.module, p.stream), ix.streams);
  }
  for (; ix.links < links.size(); ++ix.links) {
    const LinkDef& l = links[ix.links];
    ix.link_from.emplace(std::make_pair(l.from.module, l.from.stream), ix.links);
    // A duplex link also sends from its far end, so both output ports lead to the same link.
    if (l.duplex) {
      ix.link_from.emplace(std::make_pair(l.reverse_from.module, l.reverse_from.stream), ix.links);
    }
  }
}

ModuleDef* Scenario::find_module(const std::string& name) {
  catch_up();
  auto it = index_.module_at.find(name);
  if (it == index_.module_at.end()) return nullptr;
  ModuleDef& m = modules[it->second];
  // The returned pointer goes into the modules vector, so appending a module can invalidate it.
  if (m.name == name) return &m;
  // Renamed in place since it was indexed: index everything anew.
  index_ = Index{};
  // This recursion ends: the rebuilt index holds the modules' present names, so a second hit
  // matches.
  return find_module(name);
}

const ModuleDef* Scenario::find_module(const std::string& name) const {
  // Casting const away is sound because the other overload changes nothing but the mutable index.
  return const_cast<Scenario*>(this)->find_module(name);
}

std::optional<Origin> Scenario::connection_from(const std::string& module, int stream) const {
  catch_up();
  const auto key = std::make_pair(module, stream);
  if (auto it = index_.stream_from.find(key); it != index_.stream_from.end()) {
    return streams[it->second].at;
  }
  if (auto it = index_.link_from.find(key); it != index_.link_from.end()) {
    return links[it->second].at;
  }
  // Few, and each with few transmitters: no index.
  for (const RadioDef& r : radios) {
    for (size_t i = 0; i < r.transmitters.size(); ++i) {
      if (r.transmitters[i].module == module && r.transmitters[i].stream == stream) {
        // transmitters_at runs parallel to transmitters, so both must grow together.
        return r.transmitters_at[i];
      }
    }
  }
  return std::nullopt;
}

std::string value_text(const AttrValue& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) return exact_text(*d);
  return std::get<std::string>(v);
}

const char* value_kind(const AttrValue& v) {
  if (std::holds_alternative<int64_t>(v)) return "integer";
  if (std::holds_alternative<double>(v)) return "number";
  return "text";
}

}  // namespace ksrun
