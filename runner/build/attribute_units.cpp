#include "build/attribute_units.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "scenario/units.hpp"
#include "text/number_text.hpp"

namespace ksrun {

namespace {

bool separator(char c) {
  return c == '(' || c == ',' || c == ')';
}

bool blank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A piece of the text as the kit cuts it: a run between "(", "," and ")",
// without its leading and trailing white space.
struct Piece {
  size_t begin, end;
};

std::vector<Piece> pieces_of(const std::string& text) {
  std::vector<Piece> out;
  for (size_t i = 0; i < text.size();) {
    if (separator(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !separator(text[end])) ++end;
    size_t b = i, e = end;
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    out.push_back({b, e});
    i = end;
  }
  return out;
}

// "NAME (ARGUMENTS)", as a distribution is written.
bool looks_like_distribution(const std::string& text) {
  size_t open = text.find('(');
  size_t last = text.find_last_not_of(" \t");
  if (open == std::string::npos || last == std::string::npos || text[last] != ')') return false;
  bool named = false;
  for (size_t i = 0; i < open; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c) || c == '_') {
      named = true;
    } else if (!blank(text[i])) {
      return false;
    }
  }
  return named;
}

std::string name_of(const std::string& text, const Piece& p) {
  std::string name;
  for (size_t i = p.begin; i < p.end; ++i) {
    if (!blank(text[i])) name += text[i];
  }
  return name;
}

// The arguments of a distribution that are no value of what it draws: a
// count, a chance, a shape or a variance takes no unit (a variance's would
// be the square of one). Every other argument, and those of a name not
// listed, is in the unit of the attribute (docs/distributions.md).
struct UnitlessArguments {
  const char* name;
  const char* first;   // what the first argument is, or nullptr
  const char* second;  // the same for the second
};
constexpr UnitlessArguments kUnitless[] = {
    {"normal", nullptr, "a variance"},
    {"fast_normal", nullptr, "a variance"},
    {"lognormal", nullptr, "a variance"},
    {"chi_square", "a count of degrees of freedom", nullptr},
    {"geometric", "a chance", nullptr},
    {"bernoulli", "a chance", nullptr},
    {"binomial", "a count of trials", "a chance"},
    {"erlang", "a count of stages", nullptr},
    {"weibull", "a shape", nullptr},
    {"ksm_pareto", nullptr, "a shape"},
};

const char* unitless_argument(const std::string& name, size_t k) {
  for (const UnitlessArguments& u : kUnitless) {
    if (name == u.name) return k == 1 ? u.first : u.second;
  }
  return nullptr;
}

// Why a unit after `n` cannot be converted for an attribute of no kind
// that takes one.
std::string unconvertible(const NumberAndUnit& n, const ModuleDef& m,
                          const kestrom::AttributeInfo& info) {
  const std::string reads =
      info.unit.empty() ? "without a unit" : "in " + info.unit + ", which takes no unit";
  return fmt::format(
      "the unit \"{}\" after {} cannot be converted: process model \"{}\" reads this attribute "
      "{} (give the number {})",
      n.unit, n.number_text, m.model, reads, info.unit.empty() ? "alone" : "in " + info.unit);
}

// A number or an integer attribute written with a unit.
kestrom::AttrValue number_value(const ModuleDef& m, const Setting& s, const std::string& text,
                                const kestrom::AttributeInfo& info, const std::string& what) {
  std::optional<NumberAndUnit> n = split_number(text);
  // Not a number (the declared check says so), or a number alone: read as
  // the model reads it.
  if (!n || n->unit.empty()) return s.value;
  std::optional<Quantity> q = quantity_of_unit(info.unit);
  if (!q) throw ScenarioError(s.at, what + unconvertible(*n, m, info));
  QuantityText r = read_quantity(text, *q);
  if (r.status != QuantityText::kOk) throw ScenarioError(s.at, what + r.error);
  if (info.type != "integer") return r.value;
  if (r.value != std::floor(r.value) || std::fabs(r.value) > 9.2e18) {
    throw ScenarioError(
        s.at, what + fmt::format("{} {} is {} {}, and process model \"{}\" reads "
                                 "this attribute as a whole number",
                                 r.number, r.unit, exact_text(r.value), info.unit, m.model));
  }
  return static_cast<int64_t>(r.value);
}

}  // namespace

std::string constant_suggestion(const kestrom::AttrValue& v) {
  const std::string* text = std::get_if<std::string>(&v);
  if (text != nullptr && (!split_number(*text) || text->find('(') != std::string::npos)) return "";
  std::string n = value_text(v);
  n.erase(0, n.find_first_not_of(" \t"));
  n.erase(n.find_last_not_of(" \t") + 1);
  return "; did you mean \"constant (" + n + ")\"?";
}

kestrom::AttrValue attribute_value(const kestrom::Simulation& sim, const ModuleDef& m,
                                   const Setting& s) {
  const std::string* text = std::get_if<std::string>(&s.value);
  if (text == nullptr) return s.value;  // a number keeps its meaning
  const std::string what =
      fmt::format("module \"{}\", attribute \"{}\" = \"{}\": ", m.name, s.name, *text);
  // What the model says of the attribute: its type, in what unit.
  std::optional<kestrom::DeclarationInfo> d =
      sim.declaration(kestrom::Declared::kProcessModel, m.model);
  const bool described = d && d->described;
  const kestrom::AttributeInfo* info = nullptr;
  if (described) {
    for (const kestrom::AttributeInfo& a : d->attributes) {
      if (a.name == s.name) info = &a;
    }
    if (info == nullptr) return s.value;
    if (info->type == "number" || info->type == "integer") {
      return number_value(m, s, *text, *info, what);
    }
    if (info->type != "distribution") return s.value;
    // A number where a distribution is read: the kit would take it for a
    // distribution's name.
    if (!constant_suggestion(s.value).empty()) {
      throw ScenarioError(s.at, what + fmt::format("a number, where process model \"{}\" reads a "
                                                   "distribution{}",
                                                   m.model, constant_suggestion(s.value)));
    }
  } else if (!looks_like_distribution(*text)) {
    return s.value;
  }
  std::vector<Piece> pieces = pieces_of(*text);
  if (pieces.size() < 2) return s.value;
  const std::string name = name_of(*text, pieces[0]);
  if (name == "scripted") return s.value;
  std::optional<Quantity> q = info != nullptr ? quantity_of_unit(info->unit) : std::nullopt;

  std::string out = *text;
  // The two arguments the kit reads, the last first, so that the places
  // of those before it hold.
  for (size_t k = std::min<size_t>(pieces.size() - 1, 2); k >= 1; --k) {
    const Piece& p = pieces[k];
    const std::string arg = text->substr(p.begin, p.end - p.begin);
    std::optional<NumberAndUnit> n = split_number(arg);
    if (!n || n->unit.empty()) continue;  // no number, or a number alone
    if (!described) {
      throw ScenarioError(
          s.at,
          what + fmt::format("the unit \"{}\" after {} cannot be converted: process model "
                             "\"{}\" does not describe its attributes (give the number alone)",
                             n->unit, n->number_text, m.model));
    }
    if (const char* is = unitless_argument(name, k)) {
      const bool variance = std::string(is) == "a variance";
      throw ScenarioError(
          s.at, what + fmt::format("the unit \"{}\" after {} cannot be converted: the {} argument "
                                   "of {} is {}, which takes no unit (give the number {})",
                                   n->unit, n->number_text, k == 1 ? "first" : "second", name, is,
                                   variance && !info->unit.empty() ? "in " + info->unit + " squared"
                                                                   : std::string("alone")));
    }
    if (!q) throw ScenarioError(s.at, what + unconvertible(*n, m, *info));
    QuantityText r = read_quantity(arg, *q);
    if (r.status != QuantityText::kOk) throw ScenarioError(s.at, what + r.error);
    out.replace(p.begin, p.end - p.begin, exact_text(r.value));
  }
  return out;
}

}  // namespace ksrun
