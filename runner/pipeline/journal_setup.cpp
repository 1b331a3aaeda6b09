// The packet journal of a run: the scenario's [journal] table and the
// command line's --journal options made into the kernel's filter, their
// names checked against the network built, and the journal's names handed
// to the result file once the run has started.
#include "pipeline/journal_setup.hpp"

#include <algorithm>

#include "results/journal_store.hpp"
#include "scenario/units.hpp"
#include "text/suggest.hpp"

namespace ksrun::stage {

namespace {

double time_of(const std::string& option, const std::string& text) {
  std::optional<double> t = parse_seconds(text);
  if (!t || !(*t >= 0)) {
    throw kestrom::ConfigError(option + " \"" + text +
                               "\": not a time in seconds >= 0 (a number, or a text such as "
                               "\"90 s\", \"5 min\", \"1 h\")");
  }
  return *t;
}

// A name from the scenario says its line; one from the command line its
// option.
std::string where(const Origin& at, const char* option) {
  return at.line > 0 ? at.str() + ": " : std::string(option) + ": ";
}

}  // namespace

std::optional<kestrom::JournalFilter> journal_filter(const JournalOptions& opt,
                                                     const JournalDef& def,
                                                     const kestrom::Simulation& sim,
                                                     const std::vector<std::string>& modules) {
  bool asked = opt.on || !opt.modules.empty() || !opt.formats.empty() || opt.from || opt.to;
  if (!asked && !def.on) return std::nullopt;
  std::vector<std::pair<std::string, Origin>> mods = def.modules, fmts = def.formats;
  if (!opt.modules.empty()) {
    mods.clear();
    for (const std::string& m : opt.modules) mods.emplace_back(m, Origin{});
  }
  if (!opt.formats.empty()) {
    fmts.clear();
    for (const std::string& f : opt.formats) fmts.emplace_back(f, Origin{});
  }
  kestrom::JournalFilter f;
  f.from = opt.from ? time_of("--journal-from", *opt.from) : def.from;
  f.to = opt.to ? time_of("--journal-to", *opt.to) : def.to;
  if (f.to < f.from) {
    throw kestrom::ConfigError("journal: the window ends (" + std::to_string(f.to) +
                               " s) before it starts (" + std::to_string(f.from) + " s)");
  }
  const std::vector<std::string> formats = sim.format_names();
  for (const auto& [name, at] : mods) {
    if (std::find(modules.begin(), modules.end(), name) == modules.end()) {
      throw kestrom::ConfigError(where(at, "--journal-module") + "journal: no module \"" + name +
                                 "\" in the network" + did_you_mean(name, modules));
    }
    f.modules.push_back(name);
  }
  // The formats are known once the run starts, which checks them again
  // (with the same words) when none are known here.
  for (const auto& [name, at] : fmts) {
    if (!formats.empty() && std::find(formats.begin(), formats.end(), name) == formats.end()) {
      throw kestrom::ConfigError(where(at, "--journal-format") + "journal: no packet format \"" +
                                 name + "\"" + did_you_mean(name, formats));
    }
    f.formats.push_back(name);
  }
  return f;
}

void record_journal_names(const kestrom::Simulation& sim, const std::vector<std::string>& modules,
                          ResultWriter& file) {
  JournalNames n;
  n.modules = modules;
  n.places = sim.journal_places();
  n.formats = sim.journal_formats();
  file.journal_names(n);
}

}  // namespace ksrun::stage
