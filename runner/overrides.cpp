/*
 * Applies one command-line assignment to a scenario already loaded. The text is split at its first
 * '=', the left side is matched against the scenario's modules, and the value is then read by the
 * type the attribute already holds, or by trial if it is new. Bad input throws ScenarioError
 * before the scenario is changed.
 */
#include "overrides.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

using kestrom::AttrValue;

namespace ksrun {

void apply_override(Scenario& sc, const std::string& assignment) {
  Origin at{"--set", 0, assignment};
  size_t eq = assignment.find('=');
  if (eq == std::string::npos) throw ScenarioError(at, "expected MODULE.ATTRIBUTE=VALUE");
  // Later '=' signs belong to the value: "m.a=x=y" sets a to "x=y".
  std::string target = assignment.substr(0, eq);
  std::string value = assignment.substr(eq + 1);
  if (!target.empty() && target.back() == '.') {
    throw ScenarioError(at, "the attribute name is empty (expected MODULE.ATTRIBUTE=VALUE)");
  }
  // The longest module name that the target starts with: names may hold dots.
  ModuleDef* mod = nullptr;
  for (ModuleDef& m : sc.modules) {
    // With modules "a" and "a.b", the target "a.b.c" matches both; the longer wins, leaving
    // attribute "c". The size test demands at least one character after the dot.
    if (target.size() > m.name.size() + 1 && target.compare(0, m.name.size(), m.name) == 0 &&
        target[m.name.size()] == '.' && (mod == nullptr || m.name.size() > mod->name.size())) {
      mod = &m;
    }
  }
  if (mod == nullptr) {
    std::string names;
    for (const ModuleDef& m : sc.modules) names += (names.empty() ? "" : ", ") + m.name;
    throw ScenarioError(
        at, "no module \"" + target.substr(0, target.find('.')) +
                "\" in the scenario (expected MODULE.ATTRIBUTE=VALUE; modules: " + names + ")");
  }
  std::string attr = target.substr(mod->name.size() + 1);
  auto read_int = [&](int64_t* out) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(value.c_str(), &end, 10);
    // The end pointer catches trailing text as in "12x", errno a value out of range.
    if (value.empty() || *end != '\0' || errno != 0) return false;
    *out = v;
    return true;
  };
  auto read_num = [&](double* out) {
    char* end = nullptr;
    double v = std::strtod(value.c_str(), &end);
    // Rejects "inf" and "nan", and also "1e999", which overflows to infinity.
    if (value.empty() || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
  };
  for (Setting& s : mod->attrs) {
    if (s.name != attr) continue;
    int64_t i = 0;
    double d = 0;
    if (std::holds_alternative<int64_t>(s.value)) {
      if (!read_int(&i)) {
        throw ScenarioError(at, "attribute \"" + attr + "\" of module \"" + mod->name +
                                    "\" is an integer (" + s.at.str() + "), not \"" + value + "\"");
      }
      s.value = i;
    } else if (std::holds_alternative<double>(s.value)) {
      if (!read_num(&d)) {
        throw ScenarioError(at, "attribute \"" + attr + "\" of module \"" + mod->name +
                                    "\" is a number (" + s.at.str() + "), not \"" + value + "\"");
      }
      s.value = d;
    } else {
      s.value = value;
    }
    // Later messages about this attribute then point at the command line.
    s.at = at;
    return;
  }
  int64_t i = 0;
  double d = 0;
  // "5" becomes an integer, "5.5" a number and "5x" a text; a whole number too large for an
  // integer is kept as a number. A later assignment to the same attribute must fit the type chosen
  // here.
  AttrValue v = read_int(&i) ? AttrValue{i} : read_num(&d) ? AttrValue{d} : AttrValue{value};
  mod->attrs.push_back(Setting{attr, v, at});
}

}  // namespace ksrun
