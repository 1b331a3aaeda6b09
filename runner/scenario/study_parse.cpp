/*
 * Turns the [study] table of a scenario into a StudyDef and hangs it on the scenario. parse_study
 * reads the table's own keys first, then hands one [[study.axis]] after another to parse_axis,
 * which judges an axis by itself; what concerns several axes is left to parse_study and
 * expand_study. Faults are thrown as ScenarioError at the node or table they concern. Nothing is
 * written to the scenario before the whole definition has passed.
 */
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "scenario/sections.hpp"
#include "scenario/study.hpp"
#include "text/number_text.hpp"

namespace fs = std::filesystem;

namespace ksrun::toml_read {

namespace {

// A name that expressions and patterns can use.
bool is_identifier(const std::string& s) {
  // The empty text is refused first, so s[0] is a real character. The casts matter: isalpha and
  // isalnum are undefined for a negative char, which a byte of UTF-8 text can be.
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

StudyAxis parse_axis(const std::string& file, const toml::table& t) {
  Table ax(file, t, "[[study.axis]]");
  ax.allow({"name", "set", "values", "from", "to", "step", "count", "value"});
  StudyAxis a;
  a.at = ax.at();
  a.name = ax.text("name", true);
  // Patterns and filters already give the two reserved names a meaning, so an axis of that name
  // would clash. An absent name has thrown in text() above, so get("name") is not null here.
  if (!is_identifier(a.name) || a.name == "repetition" || a.name == "index") {
    throw ScenarioError(ax.at(*ax.get("name")),
                        "[[study.axis]]: name \"" + a.name +
                            "\" must be letters, digits and _, not starting with a digit, and "
                            "not \"repetition\" or \"index\"");
  }
  const std::string what = "[[study.axis]] \"" + a.name + "\"";
  a.target = ax.text("set", true);
  a.value_pattern = ax.text("value", false);
  const toml::node* values = ax.get("values");
  const bool range = ax.get("from") != nullptr || ax.get("to") != nullptr;
  // Equal flags mean both forms or neither: "values" with "from" is true == true, an axis without
  // either is false == false, and both throw.
  if ((values != nullptr) == range) {
    throw ScenarioError(a.at, what +
                                  ": give \"values\", or a range (\"from\", \"to\" and "
                                  "\"step\" or \"count\"), one of them");
  }
  if (values != nullptr) {
    const toml::array* list = values->as_array();
    if (list == nullptr || list->empty()) {
      throw ScenarioError(ax.at(*values),
                          what + ": \"values\" must be a list of one value or more");
    }
    for (const toml::node& v : *list) {
      if (v.is_integer()) {
        a.values.push_back(std::to_string(v.as_integer()->get()));
      } else if (v.is_floating_point()) {
        a.values.push_back(exact_text(v.as_floating_point()->get()));
      } else if (v.is_string()) {
        a.values.push_back(v.as_string()->get());
        char* end = nullptr;
        const std::string& text = a.values.back();
        std::strtod(text.c_str(), &end);
        // A quoted number keeps the axis numeric if strtod uses up the whole text: "20" does,
        // "20ms" stops at the m. One text that fails settles it for the axis, whatever values
        // follow.
        a.numeric = a.numeric && !text.empty() && end == text.c_str() + text.size();
      } else if (v.is_boolean()) {
        a.values.push_back(v.as_boolean()->get() ? "true" : "false");
        a.numeric = false;
      } else {
        throw ScenarioError(ax.at(v), what + ": each value must be a number, a text or true/false");
      }
    }
  } else {
    std::optional<double> from = ax.number("from"), to = ax.number("to"), step = ax.number("step");
    if (!from || !to) throw ScenarioError(a.at, what + ": a range needs \"from\" and \"to\"");
    std::optional<int64_t> count;
    // Read by hand, since number() would let 2.5 through as a count.
    if (const toml::node* c = ax.get("count")) {
      if (!c->is_integer()) throw ScenarioError(ax.at(*c), what + ": \"count\" must be an integer");
      count = c->as_integer()->get();
    }
    // `numeric` keeps its default of true here, as a range is made of numbers.
    a.values = range_values(*from, *to, step, count, a.at);
  }
  return a;
}

}  // namespace

void parse_study(Scenario& sc, const toml::node* n) {
  // Without a [study] table, sc.study stays as it was.
  if (n == nullptr) return;
  const toml::table* t = n->as_table();
  if (t == nullptr) throw ScenarioError(at_node(sc.path, *n), "[study] must be a table");
  Table st(sc.path, *t, "[study]");
  st.allow({"axis", "combine", "repetitions", "name", "constraints", "common_random_numbers"});
  auto def = std::make_shared<StudyDef>();
  def->at = st.at();
  std::string combine = st.text("combine", false, "cross");
  if (combine == "zip") {
    def->combine = StudyDef::Combine::kZip;
  } else if (combine != "cross") {
    // An absent key reads as "cross" and does not get here, so the node exists.
    throw ScenarioError(st.at(*st.get("combine")),
                        "[study]: combine must be \"cross\" (every combination) or \"zip\" "
                        "(the n-th values together)");
  }
  if (const toml::node* r = st.get("repetitions")) {
    // Tested as a 64-bit integer, before the cast to int could cut off high bits.
    if (!r->is_integer() || r->as_integer()->get() < 1 || r->as_integer()->get() > 100000) {
      throw ScenarioError(st.at(*r), "[study]: repetitions must be an integer from 1 to 100000");
    }
    def->repetitions = static_cast<int>(r->as_integer()->get());
  }
  def->name_pattern = st.text("name", false);
  def->common_random_numbers = st.boolean("common_random_numbers").value_or(true);
  if (const toml::node* c = st.get("constraints")) {
    // Shared by both forms below: a lone text counts as a list of one. Each constraint keeps its
    // own place, so that an error can point at its line.
    auto add = [&](const toml::node& e) {
      if (!e.is_string()) throw ScenarioError(st.at(e), "[study]: each constraint must be a text");
      def->constraints.emplace_back(e.as_string()->get(), st.at(e));
    };
    if (const toml::array* list = c->as_array()) {
      for (const toml::node& e : *list) add(e);
    } else {
      add(*c);
    }
  }
  for (const toml::table* a : table_list(sc.path, *t, "axis")) {
    StudyAxis axis = parse_axis(sc.path, *a);
    // Names must be unique because constraints, patterns and filters refer to an axis by name
    // alone.
    for (const StudyAxis& b : def->axes) {
      if (b.name == axis.name) {
        throw ScenarioError(axis.at, "[[study.axis]]: \"" + axis.name +
                                         "\" is named twice (first at " + b.at.str() + ")");
      }
    }
    def->axes.push_back(std::move(axis));
  }
  // What the table says is checked whole now: the axes' combination, the
  // constraints and the names of the runs.
  expand_study(*def, fs::path(sc.path).stem().string());
  // The runs expanded above are dropped: that call is made for its errors and must come before
  // this move, which empties def.
  sc.study = std::move(def);
}

}  // namespace ksrun::toml_read
