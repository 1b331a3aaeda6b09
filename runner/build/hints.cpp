#include "build/hints.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "text/suggest.hpp"

using kestrom::Fault;

namespace ksrun {

namespace {

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The fault that ended the run, or nullptr: the first one.
const Fault* ending_fault(const std::vector<Fault>& faults) {
  return faults.empty() ? nullptr : &faults.front();
}

// What the distribution kit prints when it draws a constant instead:
// `Unable to load specified distribution "NAME (A, B)".` and
// `Loading a "constant (A)" distribution instead.`
constexpr const char* kFallbackHead = "Unable to load specified distribution \"";
constexpr const char* kFallbackInstead = "Loading a \"";

// The text between the first quote after `head` and the next.
std::string quoted_after(const std::string& line, const std::string& head) {
  if (line.rfind(head, 0) != 0) return "";
  size_t end = line.find('"', head.size());
  return end == std::string::npos ? "" : line.substr(head.size(), end - head.size());
}

// A distribution's name as the kit reads it: the text before "(", blanks
// removed.
std::string distribution_name(const std::string& text) {
  std::string out;
  for (char c : text.substr(0, text.find('('))) {
    if (c != ' ' && c != '\t') out += c;
  }
  return out;
}

}  // namespace

std::vector<std::string> distribution_fallbacks(const std::vector<kestrom::ModelMessage>& messages,
                                                const Scenario& sc,
                                                const std::vector<std::string>& known,
                                                size_t from) {
  std::vector<std::string> out;
  for (size_t i = from; i < messages.size(); ++i) {
    const kestrom::ModelMessage& msg = messages[i];
    if (msg.lines.empty()) continue;
    std::string shown = quoted_after(msg.lines[0], kFallbackHead);
    if (shown.empty()) continue;
    std::string instead = msg.lines.size() > 1 ? quoted_after(msg.lines[1], kFallbackInstead) : "";
    std::string what = "the distribution does not load (read as \"" + shown + "\")" +
                       (instead.empty() ? "" : ", and \"" + instead + "\" is drawn instead") +
                       did_you_mean(distribution_name(shown), known);
    const ModuleDef* m = sc.find_module(msg.module);
    if (m == nullptr) {
      out.push_back(fmt::format("module \"{}\": {}", msg.module, what));
      continue;
    }
    // The text attribute read on the way whose distribution has that name.
    const Setting* set = nullptr;
    for (const Setting& s : m->attrs) {
      const std::string* text = std::get_if<std::string>(&s.value);
      if (text != nullptr && has(msg.attributes, s.name) &&
          distribution_name(*text) == distribution_name(shown)) {
        set = &s;
        break;
      }
    }
    if (set == nullptr) {
      out.push_back(fmt::format("{}: module \"{}\": {}", m->at.str(), m->name, what));
    } else {
      out.push_back(fmt::format("{}: module \"{}\", attribute \"{}\" = \"{}\": {}", set->at.str(),
                                m->name, set->name, value_text(set->value), what));
    }
  }
  return out;
}

std::vector<std::string> hints_for(const std::vector<Fault>& faults, const Scenario& sc,
                                   const Built& built, bool* bad_input) {
  std::vector<std::string> out;
  auto unconnected = std::find_if(faults.begin(), faults.end(), [](const Fault& f) {
    return f.kind == Fault::kUnconnectedOutput;
  });
  if (unconnected != faults.end()) {
    if (const ModuleDef* m = sc.find_module(unconnected->module)) {
      *bad_input = true;
      out.push_back(fmt::format(
          "{}: module \"{}\" sends on its output stream {}, which no [[stream]] or [[link]] "
          "connects (expected one with from = \"{}.{}\")",
          m->at.str(), m->name, unconnected->stream, m->name, unconnected->stream));
    }
  }
  // The attributes that the process read on its way to the fault and that
  // the message names, by name or by value.
  const Fault* f = ending_fault(faults);
  if (const ModuleDef* m = f != nullptr ? sc.find_module(f->module) : nullptr) {
    for (const Setting& s : m->attrs) {
      if (!has(f->attributes, s.name)) continue;
      std::string v = value_text(s.value);
      // A text is named by its value, or quoted (an empty one only so).
      const bool text = std::holds_alternative<std::string>(s.value);
      bool named = f->text.find(s.name) != std::string::npos ||
                   (text && v.size() > 1 && f->text.find(v) != std::string::npos) ||
                   (text && f->text.find("\"" + v + "\"") != std::string::npos);
      if (named) {
        out.push_back(fmt::format("{}: module \"{}\", attribute \"{}\" = \"{}\"", s.at.str(),
                                  m->name, s.name, v));
      }
    }
  }
  // A data file that the faulty invocation asked for and was not found.
  bool data_file =
      std::any_of(faults.begin(), faults.end(), [](const Fault& x) { return !x.file.empty(); });
  if (data_file) {
    std::string dirs;
    for (const std::string& d : built.mod_dirs) dirs += "\n    " + d;
    out.push_back(sc.mod_dirs_at.str() + ": data files are looked up in the model directories" +
                  (dirs.empty() ? std::string(" (none given)") : dirs));
  }
  return out;
}

}  // namespace ksrun
