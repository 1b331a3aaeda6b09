/*
 * Judges each module's attributes by the reads its process has made and words what is wrong as one
 * text per problem. A module goes through two stages: first the reads that failed, then the
 * settings that no read asked for. The second stage depends on the first, since a single failed
 * read, or a process that has not started, leaves the list of reads too short to prove a setting
 * unknown. The simulation supplies the reads, the scenario the values and their lines.
 */
#include "attribute_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "suggest.hpp"

namespace ksrun {

std::vector<std::string> attribute_problems(kestrom::Simulation& sim, const Scenario& sc,
                                            const Built& built, bool all_started) {
  std::vector<std::string> out;
  for (const ModuleDef& m : sc.modules) {
    // `built` must come from this same scenario, as each module is looked up in it by name.
    kestrom::ObjectId id = built.modules.at(m.name);
    std::vector<kestrom::AttrRead> reads = sim.attr_reads(id);
    bool failed = false;
    for (const kestrom::AttrRead& r : reads) {
      if (r.ok) continue;
      failed = true;
      if (const Setting* s = m.find_attr(r.name)) {
        out.push_back(fmt::format(
            "{}: module \"{}\", attribute \"{}\" = {}{}{} ({}): process model \"{}\" reads it as "
            "{} {}, and cannot read this value so",
            s->at.str(), m.name, r.name, std::holds_alternative<std::string>(s->value) ? "\"" : "",
            value_text(s->value), std::holds_alternative<std::string>(s->value) ? "\"" : "",
            value_kind(s->value), m.model, r.as == "integer" ? "an" : "a", r.as));
      } else {
        // A misspelt name shows as a similar attribute set but never read.
        std::string unread;
        // A setting that some read asked for is a name the model knows, so it is not offered as
        // the misspelling.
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
    // A process that stopped at a bad attribute has not read the rest.
    if (failed || !all_started) continue;
    // All reads succeeded by here, so their names stand for what the model knows, both in the list
    // shown and for the suggestion.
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
