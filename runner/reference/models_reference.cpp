#include "reference/models_reference.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "build/generation.hpp"
#include "build/library.hpp"
#include "kestrom/simulation.hpp"
#include "scenario/embedded.hpp"
#include "scenario/scenario_parse.hpp"
#include "scenario/units.hpp"
#include "text/suggest.hpp"

namespace fs = std::filesystem;
using kestrom::AttributeInfo;
using kestrom::DeclarationInfo;
using kestrom::Declared;
using kestrom::StreamInfo;

namespace ksrun {

namespace {

constexpr int kBadInput = static_cast<int>(kestrom::Outcome::kBadInput);

// A library as the user named it, and where it is.
struct NamedLibrary {
  std::string name;
  std::string path;
};

// The sections of the reference, in order: each kind of declaration once.
struct Section {
  const char* title;  // "Process models"
  const char* intro;  // how a scenario names them, in Markdown
  bool (*holds)(Declared);
};

const Section kSections[] = {
    {"Process models",
     "A module names its process model with `model = \"NAME\"` and sets its attributes under "
     "`[module.attributes]`; its streams are the `STREAM` of `\"MODULE.STREAM\"` in a "
     "`[[stream]]` or a `[[link]]`.",
     [](Declared k) { return k == Declared::kProcessModel; }},
    {"Link stages",
     "A link names its stages with `stages = { txdel = ..., propdel = ..., error = ..., ecc = ... "
     "}` (by default the standard ones); their settings are the link's keys (`\"data rate\"`, "
     "`delay`, `\"Propagation Speed\"`) and its end nodes' positions.",
     [](Declared k) {
       return k == Declared::kTxdelStage || k == Declared::kPropdelStage ||
              k == Declared::kErrorStage || k == Declared::kEccStage;
     }},
    {"Radio stages",
     "A `[[radio]]` channel names its stages with `stages = { txdel = ..., closure = ..., "
     "propdel = ..., reception = ... }` (by default the standard ones; its transmission delay is "
     "a link stage's); they run for each receiver on the channel and read the positions of its "
     "two ends, which the kernel sets.",
     [](Declared k) {
       return k == Declared::kClosureStage || k == Declared::kRadioPropdelStage ||
              k == Declared::kReceptionStage;
     }},
    {"Delay procedures",
     "A link names one with `\"delay procedure\" = \"NAME\"`; the kernel calls it once for the "
     "link when the run starts.",
     [](Declared k) {
       return k == Declared::kDelayProcedure || k == Declared::kDelayLengthProcedure;
     }},
};

const char* kind_words(Declared kind) {
  switch (kind) {
    case Declared::kProcessModel:
      return "process model";
    case Declared::kTxdelStage:
      return "transmission-delay stage";
    case Declared::kPropdelStage:
      return "propagation-delay stage";
    case Declared::kErrorStage:
      return "error stage";
    case Declared::kEccStage:
      return "error-correction stage";
    case Declared::kClosureStage:
      return "closure stage";
    case Declared::kRadioPropdelStage:
      return "radio propagation-delay stage";
    case Declared::kReceptionStage:
      return "reception stage";
    case Declared::kDelayProcedure:
      return "delay procedure";
    case Declared::kDelayLengthProcedure:
      return "delay procedure that reports the link's length";
  }
  return "declaration";
}

// The libraries of the default network, as `kestrom run` loads them.
std::vector<NamedLibrary> default_libraries() {
  EmbeddedTree tree;
  Scenario sc = load_scenario(tree.scenario_path());
  std::vector<NamedLibrary> out{{sc.library, resolve_library(sc.library, sc.dir)}};
  for (const auto& [name, at] : sc.more_libraries) {
    out.push_back({name, resolve_library(name, sc.dir)});
  }
  return out;
}

std::string default_text(const AttributeInfo& a) {
  return a.default_value ? (a.default_value->empty() ? "\"\"" : *a.default_value)
                         : std::string("must be set");
}

std::string stream_index(const StreamInfo& s) {
  return s.index < 0 ? std::string("any") : std::to_string(s.index);
}

const char* attributes_heading(const DeclarationInfo& d) {
  return d.kind == Declared::kProcessModel ? "attributes" : "link settings it reads";
}

// ------------------------------------------------------------ text

// Rows padded into columns; the last column is not padded.
void print_columns(std::ostream& out, const std::string& indent,
                   const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> width;
  for (const auto& row : rows) {
    if (width.size() < row.size()) width.resize(row.size(), 0);
    for (size_t i = 0; i + 1 < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line = indent;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  }
}

void print_streams(std::ostream& out, const char* heading, const std::vector<StreamInfo>& streams) {
  if (streams.empty()) {
    out << "  " << heading << ": none\n";
    return;
  }
  out << "  " << heading << ":\n";
  std::vector<std::vector<std::string>> rows;
  for (const StreamInfo& s : streams) rows.push_back({stream_index(s), s.help});
  print_columns(out, "    ", rows);
}

void print_text(std::ostream& out, const DeclarationInfo& d, const std::string& library) {
  if (d.kind == Declared::kDelayLengthProcedure) {
    out << "delay procedure " << d.name << ", which also reports the link's length";
  } else {
    out << kind_words(d.kind) << " " << d.name;
  }
  out << "  (" << library << ")\n";
  if (!d.described) {
    out << "  (its library describes it no further: built before descriptions existed, or "
           "without one)\n";
    return;
  }
  if (!d.help.empty()) out << "  " << d.help << "\n";
  if (d.attributes.empty()) {
    out << "  " << attributes_heading(d) << ": none\n";
  } else {
    out << "  " << attributes_heading(d) << ":\n";
    std::vector<std::vector<std::string>> rows{{"name", "type", "default", "unit", "help"}};
    for (const AttributeInfo& a : d.attributes) {
      rows.push_back(
          {"\"" + a.name + "\"", a.type, default_text(a), a.unit.empty() ? "-" : a.unit, a.help});
    }
    print_columns(out, "    ", rows);
  }
  if (d.kind == Declared::kProcessModel) {
    print_streams(out, "input streams", d.inputs);
    print_streams(out, "output streams", d.outputs);
  }
}

// -------------------------------------------------------- Markdown

std::string cell(std::string text) {
  for (size_t p = 0; (p = text.find('|', p)) != std::string::npos; p += 2)
    text.replace(p, 1, "\\|");
  return text;
}

// GitHub's anchor of a heading that is one name.
std::string anchor(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

void markdown_streams(std::ostream& out, const char* heading, const std::vector<StreamInfo>& s) {
  if (s.empty()) {
    out << "No " << heading << " streams.\n\n";
    return;
  }
  out << "| " << (heading[0] == 'i' ? "Input" : "Output") << " | Carries |\n|---|---|\n";
  for (const StreamInfo& x : s) out << "| " << stream_index(x) << " | " << cell(x.help) << " |\n";
  out << "\n";
}

// The declared unit, and the units of its kind a scenario may write
// instead: "seconds; or a time with a unit: "90 s", ...".
std::string unit_cell(const AttributeInfo& a) {
  std::optional<Quantity> q = quantity_of_unit(a.unit);
  if (!q || a.type == "text" || a.type == "toggle") return a.unit;
  return fmt::format("{}; or a {} with a unit: {}", a.unit, quantity_name(*q), unit_examples(*q));
}

void print_markdown(std::ostream& out, const DeclarationInfo& d) {
  out << "### " << d.name << "\n\n";
  if (d.kind != Declared::kProcessModel) out << "*" << kind_words(d.kind) << "*\n\n";
  if (!d.described) {
    out << "Its library describes it no further.\n\n";
    return;
  }
  if (!d.help.empty()) out << cell(d.help) << ".\n\n";
  if (d.attributes.empty()) {
    out << (d.kind == Declared::kProcessModel ? "It reads no attributes.\n\n"
                                              : "It reads no link settings.\n\n");
  } else {
    out << "| " << (d.kind == Declared::kProcessModel ? "Attribute" : "Link setting")
        << " | Type | Default | Unit | Meaning |\n|---|---|---|---|---|\n";
    for (const AttributeInfo& a : d.attributes) {
      std::string type = a.type == "distribution" ? "[distribution](distributions.md)" : a.type;
      out << "| \"" << cell(a.name) << "\" | " << type << " | "
          << (a.default_value ? "`" + default_text(a) + "`" : std::string("must be set")) << " | "
          << cell(unit_cell(a)) << " | " << cell(a.help) << " |\n";
    }
    out << "\n";
  }
  if (d.kind == Declared::kProcessModel) {
    markdown_streams(out, "input", d.inputs);
    markdown_streams(out, "output", d.outputs);
  }
}

void markdown_head(std::ostream& out, const std::vector<NamedLibrary>& libs,
                   const std::vector<DeclarationInfo>& all) {
  std::string names;
  for (const NamedLibrary& l : libs) names += (names.empty() ? "`" : ", `") + l.name + "`";
  out << "# Model reference\n\n"
      << "What the model " << (libs.size() == 1 ? "library " : "libraries ") << names << " declare"
      << (libs.size() == 1 ? "s" : "")
      << ": each process model with the module attributes it reads and its input and output "
         "streams, each link stage and delay procedure with the link settings it reads. A "
         "scenario's module attributes are checked against these before the run starts: an "
         "unknown name, a missing attribute that has no default, or a value of the wrong type "
         "is bad input.\n\n"
      << "This file is made from the libraries' own declarations (the descriptions beside "
         "each model's state table, `ks::Description`): do not edit it, regenerate it with "
         "`make docs`, which runs\n\n"
      << "```sh\nbuild/bin/kestrom models --markdown > docs/models.md\n```\n\n"
      << "A quantity (a number, or a distribution's arguments) may be written in the unit "
         "the table gives, as a number alone, or as a text with a unit of its kind, which the "
         "runner converts before the model reads it: `\"Start Time\" = \"500 ms\"`, "
         "`\"exponential (500 ms)\"`, `\"data rate\" = \"64 kbps\"`. A unit of another kind "
         "is bad input at its line. The units of each kind:\n\n";
  for (Quantity q :
       {Quantity::kTime, Quantity::kSize, Quantity::kRate, Quantity::kLength, Quantity::kSpeed}) {
    out << "- " << quantity_name(q) << ": " << unit_names(q) << "\n";
  }
  out << "\n"
      << "`kestrom models NAME` prints one of them, `kestrom models --library L` those of "
         "another library (`gprs_models_legacy` has the stages without `_mt`).\n\n";
  for (const Section& sec : kSections) {
    std::string list;
    for (const DeclarationInfo& d : all) {
      if (!sec.holds(d.kind)) continue;
      list += (list.empty() ? "" : ", ") + fmt::format("[{}](#{})", d.name, anchor(d.name));
    }
    if (!list.empty()) out << "- " << sec.title << ": " << list << "\n";
  }
  out << "\n";
}

}  // namespace

int models_command(const ModelsOptions& opt, std::ostream& out, std::ostream& err) {
  std::vector<NamedLibrary> libs;
  try {
    if (opt.libraries.empty()) {
      libs = default_libraries();
    } else {
      for (const std::string& l : opt.libraries) libs.push_back({l, resolve_library(l, ".")});
    }
  } catch (const std::exception& e) {
    err << "kestrom models: the default network's libraries: " << e.what() << "\n";
    return kBadInput;
  }
  // Libraries of the other kernel generation are read by its runner.
  hand_over_if_other_generation(libs.front().path, opt.argv);

  std::map<std::string, std::string> shown;  // path -> the name given
  std::unique_ptr<kestrom::Simulation> sim;
  try {
    sim = std::make_unique<kestrom::Simulation>();
    for (const NamedLibrary& l : libs) {
      try {
        std::error_code ec;
        if (!fs::exists(l.path, ec)) {
          throw kestrom::ConfigError(library_not_found(l.name, l.path));
        }
        sim->load_library(l.path);
      } catch (const kestrom::ConfigError& e) {
        throw kestrom::ConfigError(opt.libraries.empty() ? e.what()
                                                         : "--library " + l.name + ": " + e.what());
      }
      shown[l.path] = l.name;
    }
  } catch (const std::exception& e) {
    err << "kestrom models: " << e.what() << "\n";
    return kBadInput;
  }

  // Process models first, then stages, then delay procedures; by name in each.
  std::vector<DeclarationInfo> all = sim->declarations();
  std::stable_sort(all.begin(), all.end(), [](const DeclarationInfo& a, const DeclarationInfo& b) {
    auto section = [](Declared k) {
      for (size_t i = 0; i < std::size(kSections); ++i) {
        if (kSections[i].holds(k)) return i;
      }
      return std::size(kSections);
    };
    if (section(a.kind) != section(b.kind)) return section(a.kind) < section(b.kind);
    return a.name < b.name;
  });

  std::vector<const DeclarationInfo*> picked;
  for (const DeclarationInfo& d : all) {
    if (opt.model.empty() || d.name == opt.model) picked.push_back(&d);
  }
  if (picked.empty()) {
    std::string names;
    for (const NamedLibrary& l : libs) names += (names.empty() ? "" : ", ") + l.name;
    std::vector<std::string> declared;
    for (const DeclarationInfo& d : all) declared.push_back(d.name);
    std::string near = did_you_mean(opt.model, declared);
    // A name that goes on past a declared one: "ggsnProcess" for "ggsnProc".
    for (const std::string& d : declared) {
      if (near.empty() && d.size() >= 4 && opt.model.compare(0, d.size(), d) == 0) {
        near = "; did you mean \"" + d + "\"?";
      }
    }
    err << "kestrom models: " << names << " declare" << (libs.size() == 1 ? "s" : "")
        << " no process model, stage or delay procedure \"" << opt.model << "\"" << near << "\n";
    for (const Section& sec : kSections) {
      std::string list;
      for (const DeclarationInfo& d : all) {
        if (sec.holds(d.kind)) list += (list.empty() ? "" : ", ") + d.name;
      }
      err << "  " << sec.title << ": " << (list.empty() ? "none" : list) << "\n";
    }
    return kBadInput;
  }

  if (opt.markdown) {
    if (opt.model.empty()) markdown_head(out, libs, all);
    const Section* current = nullptr;
    for (const DeclarationInfo* d : picked) {
      for (const Section& sec : kSections) {
        if (!sec.holds(d->kind) || current == &sec) continue;
        current = &sec;
        out << "## " << sec.title << "\n\n";
        if (opt.model.empty()) out << sec.intro << "\n\n";
      }
      print_markdown(out, *d);
    }
  } else {
    bool first = true;
    for (const DeclarationInfo* d : picked) {
      if (!first) out << "\n";
      first = false;
      auto it = shown.find(d->library);
      print_text(out, *d, it != shown.end() ? it->second : d->library);
    }
  }
  out.flush();
  return 0;
}

}  // namespace ksrun
