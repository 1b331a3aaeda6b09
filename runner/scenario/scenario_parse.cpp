/*
 * Turns scenario text into a Scenario, checking each value as it is read and throwing at the first
 * one that does not fit. load_scenario reads the file and hands its text to parse_scenario, which
 * parses the TOML, takes the top-level keys itself and then calls one reader per section. A
 * section that is absent leaves the defaults of the Scenario in place. The readers of [simulation]
 * keys are separate from the section's own parser, so that a single command-line setting can go
 * through the same checks.
 */
#include "scenario/scenario_parse.hpp"

#include <toml++/toml.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "scenario/sections.hpp"
#include "text/number_text.hpp"

namespace fs = std::filesystem;
using kestrom::ConfigError;

namespace ksrun {

namespace toml_read {

namespace {

kestrom::Recording parse_recording(const std::string& file, const toml::node& n,
                                   const std::string& what) {
  // Three forms are accepted: "all", "none" and a table with "buckets". Any other text, a table
  // without "buckets" and every other kind of value fall through to the last throw.
  if (n.is_string()) {
    const std::string& s = n.as_string()->get();
    if (s == "all") return kestrom::Recording{kestrom::Recording::kAll, 0};
    if (s == "none") return kestrom::Recording{kestrom::Recording::kNone, 0};
  } else if (const toml::table* t = n.as_table()) {
    Table tt(file, *t, what);
    tt.allow({"buckets"});
    auto w = tt.seconds("buckets");
    if (w && *w > 0) return kestrom::Recording{kestrom::Recording::kBuckets, *w};
    // Reached only when a width was given but is not above 0, so this error can point at the value
    // itself.
    if (w) throw ScenarioError(tt.at(*tt.get("buckets")), what + ": bucket width must be above 0");
  }
  throw ScenarioError(at_node(file, n),
                      what + ": expected \"all\", \"none\" or { buckets = SECONDS }");
}

}  // namespace

// The expected fingerprint: one for the run, or a table of them by the
// names of a study's runs.
void fingerprint_setting(Scenario& sc, const Table& st, const toml::node& f) {
  sc.fingerprint_at = st.at(f);
  // Both forms are cleared first, so the setting read last replaces an earlier one whole. Without
  // this, a single fingerprint given after a table would leave the table's entries in force beside
  // it.
  sc.fingerprint.reset();
  sc.fingerprints.clear();
  if (const toml::table* t = f.as_table()) {
    for (auto&& [run, v] : *t) {
      const Origin at = st.at(v);
      // fingerprint_form yields nothing for a text it does not accept. What is stored below is the
      // form it returns, not the text as written.
      if (!v.is_string() || !fingerprint_form(v.as_string()->get()))
        throw ScenarioError(at, "[simulation] fingerprint \"" + std::string(run.str()) +
                                    "\": expected 16 hex digits, as a run prints its fingerprint");
      sc.fingerprints[std::string(run.str())] = fingerprint_form(v.as_string()->get()).value();
    }
    return;
  }
  std::optional<std::string> fp;
  if (f.is_string()) fp = fingerprint_form(f.as_string()->get());
  if (!fp) {
    throw ScenarioError(sc.fingerprint_at,
                        "[simulation]: fingerprint must be 16 hex digits, as a run prints its "
                        "fingerprint, or a table of them by the names of a study's runs");
  }
  sc.fingerprint = fp;
}

// The run's settings of [simulation], from the file or a command-line setting.
void simulation_settings(Scenario& sc, const Table& st) {
  // Only keys that are present change the scenario, and the others keep the value they had. This
  // lets a table holding one key update a scenario that is already loaded.
  if (auto d = st.seconds("duration")) {
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused along with negative values. The warmup check below works the same way.
    if (!(*d >= 0))
      throw ScenarioError(st.at(*st.get("duration")), "[simulation]: duration must be >= 0");
    sc.duration = *d;
    sc.duration_at = st.at(*st.get("duration"));
  }
  if (auto w = st.seconds("warmup")) {
    if (!(*w >= 0))
      throw ScenarioError(st.at(*st.get("warmup")), "[simulation]: warmup must be >= 0");
    sc.warmup = *w;
    sc.warmup_at = st.at(*st.get("warmup"));
  }
  if (const toml::node* f = st.get("fingerprint")) fingerprint_setting(sc, st, *f);
  if (const toml::node* s = st.get("seed")) {
    // The sign has to be checked before the cast below: -1 would turn into 18446744073709551615.
    if (!s->is_integer() || s->as_integer()->get() < 0) {
      throw ScenarioError(
          st.at(*s), "[simulation]: seed must be an integer from 0 to " + std::to_string(kMaxSeed));
    }
    sc.seed = static_cast<uint64_t>(s->as_integer()->get());
  }
  if (const toml::node* s = st.get("stall_limit")) {
    if (!s->is_integer() || s->as_integer()->get() < 1) {
      throw ScenarioError(st.at(*s),
                          "[simulation]: stall_limit must be an integer >= 1 (events in "
                          "a row at one simulated time)");
    }
    sc.stall_limit = static_cast<uint64_t>(s->as_integer()->get());
  }
  if (const toml::node* s = st.get("memory_limit")) {
    // An integer counts bytes and must be above 0, and a text is left to parse_memory_limit.
    // Whatever fits neither leaves m empty, so one message covers every bad form.
    std::optional<MemoryLimit> m;
    if (s->is_integer() && s->as_integer()->get() > 0) {
      m = MemoryLimit{MemoryLimit::kBytes, static_cast<double>(s->as_integer()->get())};
    } else if (s->is_string()) {
      m = parse_memory_limit(s->as_string()->get());
    }
    if (!m) {
      throw ScenarioError(st.at(*s),
                          "[simulation]: memory_limit must be a size (\"2 GiB\", \"512 MB\", "
                          "bytes as an integer), a share of this machine's memory (\"25%\") or "
                          "\"none\"");
    }
    sc.memory_limit = m;
  }
}

// The simulation attributes the kernel reads have their ranges.
void check_sim_attr(Setting& a) {
  // Attributes with other names pass unchecked. The setting is taken by reference because a radius
  // written with its unit is rewritten in place as a number.
  if (a.name == "Distribution Outcome Loop Limit") {
    auto* i = std::get_if<int64_t>(&a.value);
    if (i == nullptr || *i < 1) {
      throw ScenarioError(a.at, "\"Distribution Outcome Loop Limit\" must be an integer >= 1");
    }
  } else if (a.name == kestrom::kGeocentricReferenceAttr) {
    bool ok = false;
    // Only an integer or a text can pass. A number such as 1.0 is held as a double, matches
    // neither branch and leaves ok false.
    if (auto* i = std::get_if<int64_t>(&a.value)) ok = *i >= 0 && *i <= 2;
    if (auto* s = std::get_if<std::string>(&a.value)) {
      ok = *s == "right sphere" || *s == "left sphere" || *s == "ellipsoid";
    }
    if (!ok) {
      throw ScenarioError(a.at,
                          "\"Geocentric Reference\" must be \"right sphere\", \"left "
                          "sphere\", \"ellipsoid\" or 0, 1, 2");
    }
  } else if (a.name == kestrom::kEarthPolarRadiusAttr) {
    // A length: metres, or a text with its unit.
    if (auto* s = std::get_if<std::string>(&a.value)) {
      QuantityText q = read_quantity(*s, Quantity::kLength);
      // A bad unit or a value that is not finite has its own explanation, so it is reported here.
      // A text that fails in another way stays a text and is refused by the last check.
      if (q.status == QuantityText::kBadUnit || q.status == QuantityText::kNotFinite) {
        throw ScenarioError(a.at, "\"Earth Polar Radius\" = \"" + *s + "\": " + q.error);
      }
      if (q.status == QuantityText::kOk) a.value = q.value;
    }
    // r starts at 0, so a value that is still a text ends up refused below, as do zero, negative
    // numbers and NaN.
    double r = 0;
    if (auto* i = std::get_if<int64_t>(&a.value)) r = static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&a.value)) r = *d;
    if (!(r > 0))
      throw ScenarioError(a.at, "\"Earth Polar Radius\" must be a number of metres > 0");
  }
}

namespace {

void parse_simulation(Scenario& sc, const toml::node* n) {
  // A null node means that the section is absent, which is no error. The other section readers in
  // this file follow the same convention.
  if (n == nullptr) return;
  const toml::table* t = n->as_table();
  if (t == nullptr) throw ScenarioError(at_node(sc.path, *n), "\"simulation\" must be a table");
  Table st(sc.path, *t, "[simulation]");
  st.allow(
      {"duration", "seed", "warmup", "fingerprint", "stall_limit", "memory_limit", "attributes"});
  simulation_settings(sc, st);
  sc.sim_attrs = attr_table(sc.path, st.get("attributes"), "[simulation]");
  // The loop goes by reference so that a converted radius is kept in sim_attrs.
  for (Setting& a : sc.sim_attrs) check_sim_attr(a);
}

void parse_statistics(Scenario& sc, const toml::node* n) {
  if (n == nullptr) return;
  const toml::table* t = n->as_table();
  if (t == nullptr) throw ScenarioError(at_node(sc.path, *n), "\"statistics\" must be a table");
  // A toml++ table iterates in key order, not in the order of the file. The rules therefore arrive
  // sorted, with "*" ahead of names that begin with a letter, and nothing may rely on the order in
  // which they were written.
  for (auto&& [k, v] : *t) {
    std::string name(k.str());
    std::string what = "[statistics] \"" + name + "\"";
    sc.stat_rules.push_back(StatRule{name, parse_recording(sc.path, v, what), at_node(sc.path, v)});
  }
}

void parse_report(Scenario& sc, const toml::node* n) {
  if (n == nullptr) return;
  const toml::table* t = n->as_table();
  if (t == nullptr) throw ScenarioError(at_node(sc.path, *n), "\"report\" must be a table");
  Table rt(sc.path, *t, "[report]");
  rt.allow({"statistics"});
  if (const toml::node* s = rt.get("statistics")) {
    const toml::array* a = s->as_array();
    if (a == nullptr)
      throw ScenarioError(rt.at(*s), "[report]: \"statistics\" must be a list of names");
    // Names are kept in the order of the list, repeats included, and are not compared with any
    // known statistics here.
    for (const toml::node& e : *a) {
      if (!e.is_string()) throw ScenarioError(rt.at(e), "[report]: each statistic must be a text");
      sc.report_stats.push_back(e.as_string()->get());
    }
  }
}

void parse_journal(Scenario& sc, const toml::node* n) {
  if (n == nullptr) return;
  const toml::table* t = n->as_table();
  if (t == nullptr) throw ScenarioError(at_node(sc.path, *n), "\"journal\" must be a table");
  Table jt(sc.path, *t, "[journal]");
  jt.allow({"on", "modules", "formats", "from", "to"});
  // Writing the table is enough to turn the journal on; "on = false" keeps its settings but leaves
  // it off.
  sc.journal.on = jt.boolean("on").value_or(true);
  sc.journal.at = jt.at();
  // Shared by both lists. A missing key leaves the list empty, which stands for no restriction,
  // and each name keeps its own origin so that a later check can point at its line.
  auto names = [&](const char* key, std::vector<std::pair<std::string, Origin>>& out) {
    const toml::node* l = jt.get(key);
    if (l == nullptr) return;
    const toml::array* a = l->as_array();
    if (a == nullptr) {
      throw ScenarioError(jt.at(*l),
                          std::string("[journal]: \"") + key + "\" must be a list of names");
    }
    for (const toml::node& e : *a) {
      if (!e.is_string()) {
        throw ScenarioError(jt.at(e),
                            std::string("[journal]: each of \"") + key + "\" must be a text");
      }
      out.emplace_back(e.as_string()->get(), jt.at(e));
    }
  };
  names("modules", sc.journal.modules);
  names("formats", sc.journal.formats);
  if (auto f = jt.seconds("from")) sc.journal.from = *f;
  if (auto to = jt.any_seconds("to")) sc.journal.to = *to;
  // Checked after both ends are read, so the defaults take part: "from = 5" alone gives a window
  // from 5 to infinity and passes, while "to = -1" alone fails against a from of 0. Equal ends are
  // allowed.
  if (sc.journal.from < 0 || !(sc.journal.to >= sc.journal.from)) {
    throw ScenarioError(jt.at(), "[journal]: the window needs 0 <= from <= to");
  }
}

}  // namespace

}  // namespace toml_read

Scenario parse_scenario(std::string_view text, const std::string& path) {
  using namespace toml_read;
  Scenario sc;
  // Set before anything is read, since the section readers take the file name for their errors
  // from here.
  sc.path = path;
  sc.text = std::string(text);
  fs::path p(path);
  // "runs/a.toml" gives "runs", and a bare "a.toml" gives ".", so dir is not left empty for a file
  // in the current directory.
  sc.dir = p.has_parent_path() ? p.parent_path().string() : ".";
  toml::table doc;
  try {
    doc = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    // The separate error type tells text that is not TOML from a scenario that parses but holds
    // bad settings.
    throw UnreadableScenario(Origin{path, static_cast<int>(e.source().begin.line), ""},
                             "not valid TOML: " + std::string(e.description()));
  }
  Table top(sc.path, doc, "scenario");
  top.allow({"description", "library", "mod_dirs", "simulation", "statistics", "report", "node",
             "module", "stream", "link", "radio", "study", "journal"});
  sc.description = top.text("description", false);
  sc.library_at = Origin{path, 0, ""};
  if (const toml::node* n = top.get("library")) {
    sc.library_at = top.at(*n);
    if (const toml::array* list = n->as_array()) {
      // Without this check an empty list would silently leave the default library in force.
      if (list->empty()) throw ScenarioError(top.at(*n), "\"library\" lists no library");
      for (const toml::node& e : *list) {
        if (!e.is_string()) {
          throw ScenarioError(top.at(e), "\"library\": each entry must be a text");
        }
        // The first entry is recognised by its address, not its text, so a later entry with the
        // same text still goes to more_libraries.
        if (&e == &list->front()) {
          sc.library = e.as_string()->get();
        } else {
          sc.more_libraries.emplace_back(e.as_string()->get(), top.at(e));
        }
      }
    } else {
      if (!n->is_string()) {
        throw ScenarioError(top.at(*n),
                            "\"library\" must be a text or a list of texts (names or paths)");
      }
      sc.library = n->as_string()->get();
    }
  }
  sc.mod_dirs_at = Origin{path, 0, ""};
  if (const toml::node* n = top.get("mod_dirs")) {
    sc.mod_dirs_at = top.at(*n);
    const toml::array* a = n->as_array();
    if (a == nullptr) throw ScenarioError(top.at(*n), "\"mod_dirs\" must be a list of directories");
    for (const toml::node& e : *a) {
      if (!e.is_string()) throw ScenarioError(top.at(e), "\"mod_dirs\": each entry must be a text");
      sc.mod_dirs.push_back(e.as_string()->get());
    }
  }
  // The order matters from the nodes on: modules name nodes, and connections name modules. The
  // study comes last, when the scenario it varies is complete.
  parse_simulation(sc, top.get("simulation"));
  parse_statistics(sc, top.get("statistics"));
  parse_report(sc, top.get("report"));
  parse_journal(sc, top.get("journal"));
  parse_nodes(sc, doc);
  parse_modules(sc, doc);
  parse_streams(sc, doc);
  parse_links(sc, doc);
  parse_radios(sc, doc);
  parse_study(sc, top.get("study"));
  return sc;
}

Scenario load_scenario(const std::string& path) {
  // A directory opens as a file on Linux, and reads as an empty scenario.
  std::error_code ec;
  // The overload with an error code does not throw. A path that does not exist gives false here
  // and is reported by the failed open below.
  if (fs::is_directory(path, ec)) {
    throw UnreadableScenario(Origin{path, 0, ""}, "is a directory, not a scenario file");
  }
  // Binary mode hands the bytes on unchanged, so sc.text holds the file exactly as it is stored.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UnreadableScenario(Origin{path, 0, ""}, "cannot open the scenario file");
  std::ostringstream os;
  os << in.rdbuf();
  return parse_scenario(os.str(), path);
}

}  // namespace ksrun
