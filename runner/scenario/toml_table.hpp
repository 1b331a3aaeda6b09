// The reader of one TOML table of a scenario, and the small readers of
// values that every section shares. Only the scenario's own readers use it.
#ifndef KESTROM_RUNNER_TOML_TABLE_HPP
#define KESTROM_RUNNER_TOML_TABLE_HPP

#include <toml++/toml.h>

#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/scenario.hpp"
#include "scenario/units.hpp"
#include "text/suggest.hpp"

namespace ksrun::toml_read {

inline Origin at_node(const std::string& file, const toml::node& n) {
  return Origin{file, static_cast<int>(n.source().begin.line), ""};
}

// A reader over one table that knows its file and refuses unknown keys. A
// table made from a command-line setting names that setting instead of
// lines (`fixed`).
class Table {
 public:
  Table(const std::string& file, const toml::table& t, std::string what,
        const Origin* fixed = nullptr)
      : file_(file), t_(t), what_(std::move(what)), fixed_(fixed) {}

  Origin at() const { return fixed_ ? *fixed_ : at_node(file_, t_); }
  Origin at(const toml::node& n) const { return fixed_ ? *fixed_ : at_node(file_, n); }
  const Origin* fixed() const { return fixed_; }
  const toml::node* get(std::string_view key) const { return t_.get(key); }
  const toml::table& raw() const { return t_; }

  void allow(std::initializer_list<const char*> keys) const {
    for (auto&& [k, v] : t_) {
      bool ok = false;
      for (const char* a : keys) ok = ok || k.str() == a;
      if (ok) continue;
      std::string list;
      std::vector<std::string> names;
      for (const char* a : keys) {
        list += std::string(list.empty() ? "" : ", ") + "\"" + a + "\"";
        names.emplace_back(a);
      }
      std::string key(k.str());
      throw ScenarioError(at(v), what_ + ": unknown key \"" + key + "\" (expected one of " + list +
                                     ")" + did_you_mean(key, names));
    }
  }

  std::string text(std::string_view key, bool required, const std::string& fallback = "") const {
    const toml::node* n = get(key);
    if (n == nullptr) {
      if (required) {
        throw ScenarioError(at(), what_ + ": missing \"" + std::string(key) + "\" (a text)");
      }
      return fallback;
    }
    if (!n->is_string()) {
      throw ScenarioError(at(*n), what_ + ": \"" + std::string(key) + "\" must be a text");
    }
    return n->as_string()->get();
  }

  std::optional<double> number(std::string_view key) const {
    const toml::node* n = get(key);
    if (n == nullptr) return std::nullopt;
    if (std::optional<double> v = as_number(*n)) return v;
    throw ScenarioError(at(*n), what_ + ": \"" + std::string(key) + "\" must be a number");
  }

  std::optional<bool> boolean(std::string_view key) const {
    const toml::node* n = get(key);
    if (n == nullptr) return std::nullopt;
    if (!n->is_boolean()) {
      throw ScenarioError(at(*n), what_ + ": \"" + std::string(key) + "\" must be true or false");
    }
    return n->as_boolean()->get();
  }

  // A quantity of kind `q`: a number in its base unit, or a text with a
  // unit ("2.5 min", "64 kbps"); it may be infinite or not a number.
  std::optional<double> quantity(std::string_view key, Quantity q) const {
    const toml::node* n = get(key);
    if (n == nullptr) return std::nullopt;
    if (std::optional<double> v = as_number(*n)) return v;
    if (n->is_string()) {
      const std::string& text = n->as_string()->get();
      QuantityText r = read_quantity(text, q);
      if (r.status == QuantityText::kOk || r.status == QuantityText::kNotFinite) return r.value;
      if (r.status == QuantityText::kBadUnit) {
        throw ScenarioError(
            at(*n), what_ + ": \"" + std::string(key) + "\" = \"" + text + "\": " + r.error);
      }
    }
    throw ScenarioError(at(*n),
                        what_ + ": \"" + std::string(key) + "\" must be " + quantity_expected(q));
  }

  std::optional<double> any_seconds(std::string_view key) const {
    return quantity(key, Quantity::kTime);
  }

  // The same, finite: no clock reaches an infinite time.
  std::optional<double> seconds(std::string_view key) const {
    std::optional<double> v = any_seconds(key);
    if (v && !std::isfinite(*v)) {
      throw ScenarioError(
          at(*get(key)), what_ + ": \"" + std::string(key) + "\" must be a finite time in seconds");
    }
    return v;
  }

 private:
  static std::optional<double> as_number(const toml::node& n) {
    if (n.is_integer()) return static_cast<double>(n.as_integer()->get());
    if (n.is_floating_point()) return n.as_floating_point()->get();
    return std::nullopt;
  }

  const std::string& file_;
  const toml::table& t_;
  std::string what_;
  const Origin* fixed_;
};

// An attribute value: integer, number, text, or true/false as 1/0.
kestrom::AttrValue attr_value(const Origin& at, const toml::node& n, const std::string& what);

std::vector<Setting> attr_table(const std::string& file, const toml::node* n,
                                const std::string& what);

// Tables of an array of tables ([[module]] or module = [{...}, ...]).
std::vector<const toml::table*> table_list(const std::string& file, const toml::table& doc,
                                           const char* key);

}  // namespace ksrun::toml_read

#endif
