/*
 * Converts times written with a unit inside a distribution text to plain seconds, and refuses
 * units it cannot convert. The text is cut into pieces, of which the first is the name and the
 * rest are arguments. Each argument is split into a leading number and what follows it: a number
 * alone stays as written, while a number with a unit is either replaced or ends in a
 * ScenarioError. Places are always taken from the original text and changes go into a copy, so
 * spacing and separators around an argument survive.
 */
#include "build/distribution_check.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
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

// The cast is needed because isspace is undefined for negative values, which a plain char may
// hold.
bool blank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A piece of the text as the kit cuts it: a run between "(", "," and ")",
// without its leading and trailing white space.
struct Piece {
  // Offsets into the text, `end` being one past the last character; a run of nothing but white
  // space gives begin == end.
  size_t begin, end;
};

// "normal (5 s, 2)" gives [0,6), [8,11) and [13,14). Adjacent separators leave no piece between
// them, so a piece's index counts the runs found, not the commas.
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
  // What stands before the first "(" must hold a letter, digit or underscore and otherwise only
  // white space: "exponential (2)" passes, "(2)" and "a+b (2)" do not.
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

// Inner white space is dropped as well, so the name compares equal however it is spaced.
std::string name_of(const std::string& text, const Piece& p) {
  std::string name;
  for (size_t i = p.begin; i < p.end; ++i) {
    if (!blank(text[i])) name += text[i];
  }
  return name;
}

}  // namespace

kestrom::AttrValue distribution_value(const kestrom::Simulation& sim, const ModuleDef& m,
                                      const Setting& s) {
  const std::string* text = std::get_if<std::string>(&s.value);
  if (text == nullptr) return s.value;
  // What the model says of the attribute: a distribution, in what unit.
  std::optional<kestrom::DeclarationInfo> d =
      sim.declaration(kestrom::Declared::kProcessModel, m.model);
  const bool described = d && d->described;
  const kestrom::AttributeInfo* info = nullptr;
  if (described) {
    for (const kestrom::AttributeInfo& a : d->attributes) {
      if (a.name == s.name) info = &a;
    }
    // Past this test `info` is set whenever `described` is true, which the unit check in the loop
    // relies on.
    if (info == nullptr || info->type != "distribution") return s.value;
  } else if (!looks_like_distribution(*text)) {
    return s.value;
  }
  std::vector<Piece> pieces = pieces_of(*text);
  // A name without arguments has nothing to convert, and a "scripted" text is passed on whole,
  // whatever its arguments.
  if (pieces.size() < 2 || name_of(*text, pieces[0]) == "scripted") return s.value;

  std::string out = *text;
  // From the last piece back, so that the places of those before it hold.
  for (size_t k = pieces.size() - 1; k >= 1; --k) {
    const Piece& p = pieces[k];
    const std::string arg = text->substr(p.begin, p.end - p.begin);
    char* end = nullptr;
    // For "500 ms" strtod stops after 500, so the unit becomes "ms"; where it reads no number,
    // `end` stays at the start and the argument is left as it is.
    std::strtod(arg.c_str(), &end);
    std::string unit = end;
    unit.erase(0, unit.find_first_not_of(" \t"));
    if (end == arg.c_str() || unit.empty()) continue;  // no number, or a number alone
    const std::string what =
        fmt::format("module \"{}\", attribute \"{}\" = \"{}\": ", m.name, s.name, *text);
    const std::string number = arg.substr(0, static_cast<size_t>(end - arg.c_str()));
    if (!described) {
      throw ScenarioError(
          s.at,
          what + fmt::format("the unit \"{}\" after {} cannot be converted: process model "
                             "\"{}\" does not describe its attributes (give the number alone)",
                             unit, number, m.model));
    }
    // A number alone never gets here, so an attribute in another unit still accepts plain numbers.
    if (info->unit != "seconds") {
      const std::string in = info->unit.empty() ? "without a unit" : "in " + info->unit;
      throw ScenarioError(
          s.at, what + fmt::format("the unit \"{}\" after {} cannot be converted: process model "
                                   "\"{}\" reads this attribute {}, and only a time takes a unit "
                                   "here (give the number {})",
                                   unit, number, m.model, in,
                                   info->unit.empty() ? "alone" : "in " + info->unit));
    }
    std::optional<double> seconds = parse_seconds(arg);
    if (!seconds || !std::isfinite(*seconds)) {
      // Trying the unit with the number 1 tells the two failures apart: if that parses, the unit
      // is known and the number is at fault, otherwise the unit is.
      const bool a_unit = parse_seconds("1 " + unit).has_value();
      throw ScenarioError(
          s.at, what + (a_unit ? fmt::format("{} is not a finite time", arg)
                               : fmt::format("\"{}\" after {} is not a unit of time ({})", unit,
                                             number, time_unit_names())));
    }
    // In "exponential (500 ms)" the range [13,19) is replaced, giving "exponential (0.5)".
    out.replace(p.begin, p.end - p.begin, exact_text(*seconds));
  }
  return out;
}

}  // namespace ksrun
