/*
 * Converts TOML nodes into the forms the section readers work with: single attribute values, lists
 * of settings, and lists of tables. An absent node or key gives an empty list, while one of the
 * wrong type throws a ScenarioError at its own place in the file.
 */
#include "scenario/toml_table.hpp"

using kestrom::AttrValue;

namespace ksrun::toml_read {

AttrValue attr_value(const Origin& at, const toml::node& n, const std::string& what) {
  if (n.is_integer()) return AttrValue{n.as_integer()->get()};
  if (n.is_floating_point()) return AttrValue{n.as_floating_point()->get()};
  if (n.is_string()) return AttrValue{n.as_string()->get()};
  if (n.is_boolean()) return AttrValue{int64_t{n.as_boolean()->get() ? 1 : 0}};
  throw ScenarioError(at, what + " must be an integer, a number, a text or true/false");
}

std::vector<Setting> attr_table(const std::string& file, const toml::node* n,
                                const std::string& what) {
  std::vector<Setting> out;
  if (n == nullptr) return out;
  const toml::table* t = n->as_table();
  if (t == nullptr)
    throw ScenarioError(at_node(file, *n), what + ": \"attributes\" must be a table");
  // toml++ keeps a table sorted by key, so the settings come out in that order and not in the
  // file's. Each carries its own origin for later errors.
  for (auto&& [k, v] : *t) {
    std::string name(k.str());
    out.push_back(Setting{name,
                          attr_value(at_node(file, v), v, what + ", attribute \"" + name + "\""),
                          at_node(file, v)});
  }
  return out;
}

// Tables of an array of tables ([[module]] or module = [{...}, ...]).
std::vector<const toml::table*> table_list(const std::string& file, const toml::table& doc,
                                           const char* key) {
  // The pointers lead into `doc`, which must outlive the list.
  std::vector<const toml::table*> out;
  const toml::node* n = doc.get(key);
  if (n == nullptr) return out;
  const toml::array* a = n->as_array();
  if (a == nullptr) {
    throw ScenarioError(at_node(file, *n),
                        std::string("\"") + key + "\" must be a list of tables ([[" + key + "]])");
  }
  // Checked one by one, since a TOML array may mix types.
  for (const toml::node& e : *a) {
    if (!e.is_table()) {
      throw ScenarioError(at_node(file, e), std::string("each \"") + key + "\" must be a table");
    }
    out.push_back(e.as_table());
  }
  return out;
}

}  // namespace ksrun::toml_read
