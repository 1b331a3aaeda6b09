/*
 * Turns the texts of a run's faults into pointers at scenario lines. All the messages are searched
 * as one text, first for an unconnected output stream, then for a named module whose attributes
 * are mentioned, and last for the word "file". The three searches are independent, so one fault
 * can give several hints, and no match gives an empty list.
 */
#include "hints.hpp"

#include <fmt/format.h>

#include <regex>
#include <variant>

namespace ksrun {

std::vector<std::string> hints_for(const std::vector<std::string>& messages, const Scenario& sc,
                                   const Built& built, bool* bad_input) {
  std::vector<std::string> out;
  static const std::regex unconnected(
      R"re(output stream (\d+) of module "([^"]*)" is not connected)re");
  static const std::regex module_at(R"re(module "([^"]*)")re");
  std::string all;
  for (const std::string& m : messages) all += m + "\n";
  std::smatch mt;
  // Just the first match is followed up: group 1 is the stream number, group 2 the module name.
  if (std::regex_search(all, mt, unconnected)) {
    const ModuleDef* m = sc.find_module(mt[2]);
    if (m != nullptr) {
      *bad_input = true;
      out.push_back(fmt::format(
          "{}: module \"{}\" sends on its output stream {}, which no [[stream]] or [[link]] "
          "connects (expected one with from = \"{}.{}\")",
          m->at.str(), m->name, mt[1].str(), m->name, mt[1].str()));
    }
  }
  if (std::regex_search(all, mt, module_at)) {
    if (const ModuleDef* m = sc.find_module(mt[1])) {
      for (const Setting& s : m->attrs) {
        std::string v = value_text(s.value);
        // An attribute counts as mentioned by its name or, for a text, by its value. One-character
        // values are passed over, since they would turn up in almost any message.
        bool named = all.find(s.name) != std::string::npos ||
                     (std::holds_alternative<std::string>(s.value) && v.size() > 1 &&
                      all.find(v) != std::string::npos);
        if (named) {
          out.push_back(fmt::format("{}: module \"{}\", attribute \"{}\" = \"{}\"", s.at.str(),
                                    m->name, s.name, v));
        }
      }
    }
  }
  if (all.find("file") != std::string::npos) {
    std::string dirs;
    for (const std::string& d : built.mod_dirs) dirs += "\n    " + d;
    out.push_back(sc.mod_dirs_at.str() + ": data files are looked up in the model directories" +
                  (dirs.empty() ? std::string(" (none given)") : dirs));
  }
  return out;
}

}  // namespace ksrun
