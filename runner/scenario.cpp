/*
 * Lookups in a scenario and the text forms of its origins and values. Searches are linear and the
 * first match wins; finding nothing gives null or an empty optional, and the caller decides
 * whether that is an error.
 */
#include "scenario.hpp"

#include <sstream>

using kestrom::AttrValue;
using kestrom::ConfigError;

namespace ksrun {

// A setting from the command line has no line to point at, so its own text is shown; a file
// without a positive line number is named alone.
std::string Origin::str() const {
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

ModuleDef* Scenario::find_module(const std::string& name) {
  for (ModuleDef& m : modules) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

const ModuleDef* Scenario::find_module(const std::string& name) const {
  return const_cast<Scenario*>(this)->find_module(name);
}

// A duplex link also takes up the stream at its reverse end, so both ends are compared; for a
// one-way link the reverse end is ignored.
std::optional<Origin> Scenario::connection_from(const std::string& module, int stream) const {
  for (const StreamDef& s : streams) {
    if (s.from.module == module && s.from.stream == stream) return s.at;
  }
  for (const LinkDef& l : links) {
    if (l.from.module == module && l.from.stream == stream) return l.at;
    if (l.duplex && l.reverse_from.module == module && l.reverse_from.stream == stream) return l.at;
  }
  return std::nullopt;
}

// 17 significant digits bring a double back exactly, so 0.1 reads 0.10000000000000001; 2.0 reads
// 2, like an integer.
std::string value_text(const AttrValue& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) {
    std::ostringstream os;
    os.precision(17);
    os << *d;
    return os.str();
  }
  return std::get<std::string>(v);
}

const char* value_kind(const AttrValue& v) {
  if (std::holds_alternative<int64_t>(v)) return "integer";
  if (std::holds_alternative<double>(v)) return "number";
  return "text";
}

}  // namespace ksrun
