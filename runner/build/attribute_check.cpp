/*
 * Words attribute problems with the scenario line they belong to, from two sources. One function
 * takes the problems the kernel has found and adds the scenario's place and values; the other
 * works from the reads that processes made. `described` and `has_default` look up the model's
 * declaration for the second function, so that it neither reports an unset attribute that has a
 * default nor repeats the search for unknown names where a description exists. Both return an
 * empty list when nothing is wrong.
 */
#include "build/attribute_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <variant>

#include "build/attribute_units.hpp"
#include "text/suggest.hpp"

namespace ksrun {

namespace {

// The test for an empty word is needed because strchr also finds the terminating null, which would
// make an empty word count as a vowel. Only lower-case vowels are matched: "integer" gives "an",
// "distribution" gives "a".
const char* article(const std::string& word) {
  return !word.empty() && std::strchr("aeiou", word[0]) != nullptr ? "an" : "a";
}

// The separator depends on whether anything has been written yet, so two names a and b give "a",
// "b" and an empty list gives an empty string.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "\"" : ", \"") + n + "\"";
  return s;
}

// False both for a model without a declaration and for one whose declaration carries no
// description; either way its reads are the only evidence.
bool described(const kestrom::Simulation& sim, const std::string& model) {
  std::optional<kestrom::DeclarationInfo> d =
      sim.declaration(kestrom::Declared::kProcessModel, model);
  return d && d->described;
}

// Whether the model describes `attribute` with a default: left unset, the
// model uses that, and the read that finds nothing is no fault.
bool has_default(const kestrom::Simulation& sim, const std::string& model,
                 const std::string& attribute) {
  std::optional<kestrom::DeclarationInfo> d =
      sim.declaration(kestrom::Declared::kProcessModel, model);
  // Without a description no default can be known, so a failed read of an unset attribute counts
  // as a problem.
  if (!d || !d->described) return false;
  for (const kestrom::AttributeInfo& a : d->attributes) {
    if (a.name == attribute) return a.default_value.has_value();
  }
  // An attribute the description does not list has no default either, so its failed read is still
  // reported.
  return false;
}

}  // namespace

std::vector<std::string> declared_attribute_problems(const kestrom::Simulation& sim,
                                                     const Scenario& sc) {
  std::vector<std::string> out;
  for (const kestrom::AttrProblem& p : sim.attribute_problems()) {
    const ModuleDef* m = sc.find_module(p.module);
    if (m == nullptr) {  // not a module of the scenario: the kernel's words
      out.push_back(p.text());
      continue;
    }
    const Setting* s = m->find_attr(p.attribute);
    // Past this test `s` can be null only for kMissing, the one case below that does not use it.
    // The other kinds dereference `s` for its line or value, so a problem without a setting is
    // reported here at the module's line in the kernel's words.
    if (s == nullptr && p.kind != kestrom::AttrProblem::kMissing) {
      out.push_back(m->at.str() + ": " + p.text());
      continue;
    }
    switch (p.kind) {
      case kestrom::AttrProblem::kWrongType: {
        // Text is shown in quotes and a number bare, so that the reader can tell "5" from 5.
        const bool text = std::holds_alternative<std::string>(s->value);
        // The hint at the end is for distributions alone: a plain 12000 set where one is read adds
        // a suggestion to write "constant (12000)".
        out.push_back(fmt::format(
            "{}: module \"{}\", attribute \"{}\" = {}{}{} ({}): process model \"{}\" reads it as "
            "{} {}, and cannot read this value so{}",
            s->at.str(), m->name, p.attribute, text ? "\"" : "", value_text(s->value),
            text ? "\"" : "", value_kind(s->value), m->model, article(p.type), p.type,
            p.type == "distribution" ? constant_suggestion(s->value) : ""));
        break;
      }
      case kestrom::AttrProblem::kMissing: {
        // The names set instead, which the kernel found close to it.
        std::string near;
        for (const std::string& n : p.near) {
          // The name is looked up again for the line it was set at; one that the module does not
          // set adds no hint.
          if (const Setting* a = m->find_attr(n)) {
            near += fmt::format("; did you mean the \"{}\" set at {}?", a->name, a->at.str());
          }
        }
        // There is no setting to point at, so the text carries the module's own line.
        out.push_back(fmt::format(
            "{}: module \"{}\": process model \"{}\" needs the attribute \"{}\" ({} {}), which "
            "the scenario does not set{}",
            m->at.str(), m->name, m->model, p.attribute, article(p.type), p.type, near));
        break;
      }
      case kestrom::AttrProblem::kUnknown:
        out.push_back(fmt::format(
            "{}: module \"{}\": process model \"{}\" has no attribute \"{}\" ({}){}", s->at.str(),
            m->name, m->model, p.attribute,
            p.declared.empty() ? "it reads no attributes" : "it reads " + quoted_list(p.declared),
            did_you_mean(p.attribute, p.declared)));
        break;
    }
  }
  return out;
}

std::vector<std::string> attribute_problems(kestrom::Simulation& sim, const Scenario& sc,
                                            const Built& built, bool all_started) {
  std::vector<std::string> out;
  for (const ModuleDef& m : sc.modules) {
    kestrom::ObjectId id = built.modules.at(m.name);
    std::vector<kestrom::AttrRead> reads = sim.attr_reads(id);
    bool failed = false;
    for (const kestrom::AttrRead& r : reads) {
      if (r.ok) continue;
      const Setting* s = m.find_attr(r.name);
      // This skip needs both conditions: a value that is set but cannot be read is reported even
      // if the attribute has a default.
      if (s == nullptr && has_default(sim, m.model, r.name)) continue;
      failed = true;
      if (s != nullptr) {
        out.push_back(fmt::format(
            "{}: module \"{}\", attribute \"{}\" = {}{}{} ({}): process model \"{}\" reads it as "
            "{} {}, and cannot read this value so",
            s->at.str(), m.name, r.name, std::holds_alternative<std::string>(s->value) ? "\"" : "",
            value_text(s->value), std::holds_alternative<std::string>(s->value) ? "\"" : "",
            value_kind(s->value), m.model, r.as == "integer" ? "an" : "a", r.as));
      } else {
        // A misspelt name shows as a similar attribute set but never read.
        std::string unread;
        // Settings that were read are left out, as the model evidently knows those names; what
        // remains may be the misspelt one.
        for (const Setting& a : m.attrs) {
          bool read = false;
          for (const kestrom::AttrRead& o : reads) read = read || o.name == a.name;
          if (!read && close_to(r.name, a.name)) {
            unread += fmt::format("; did you mean the \"{}\" set at {}?", a.name, a.at.str());
          }
        }
        out.push_back(fmt::format(
            "{}: module \"{}\": process model \"{}\" needs the attribute \"{}\" ({} {}), which the "
            "scenario does not set{}",
            m.at.str(), m.name, m.model, r.name, r.as == "integer" ? "an" : "a", r.as, unread));
      }
    }
    // A process that stopped at a bad attribute has not read the rest; a
    // described model's attributes were checked before the run.
    if (failed || !all_started || described(sim, m.model)) continue;
    // Each entry of `reads` succeeded by here: the one failure let through above needs a described
    // model, and those have just been skipped. The names read can therefore serve as the list of
    // what the model knows.
    for (const Setting& s : m.attrs) {
      bool read = false;
      for (const kestrom::AttrRead& r : reads) read = read || r.name == s.name;
      if (read) continue;
      std::string known;
      std::vector<std::string> names;
      for (const kestrom::AttrRead& r : reads) {
        known += (known.empty() ? "\"" : ", \"") + r.name + "\"";
        names.push_back(r.name);
      }
      out.push_back(fmt::format(
          "{}: module \"{}\": process model \"{}\" has no attribute \"{}\" ({}){}", s.at.str(),
          m.name, m.model, s.name, known.empty() ? "it reads no attributes" : "it reads " + known,
          did_you_mean(s.name, names)));
    }
  }
  return out;
}

}  // namespace ksrun
