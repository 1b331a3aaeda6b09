// Attributes of objects and of the simulation, and their C entry points.
#include "attributes/attributes.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

#include "base/read_only.hpp"

namespace kestrom {

// Converts attribute values between integer, number and text, compares a module's settings with
// what its process model declares, and looks values up while models run. check_declared leans on
// value_fits, which uses the same two converters, so a setting is reported as the wrong type when
// its conversion fails. Problems are returned as records, which text() words for the user. At run
// time, find leaves a guess per object for guessed() to try first, and note_read keeps a record by
// module beside a list for the current invocation.
bool value_to_int(const AttrValue& v, int64_t* out) {
  if (auto* i = std::get_if<int64_t>(&v)) {
    *out = *i;
    return true;
  }
  if (auto* d = std::get_if<double>(&v)) {
    // The bounds lie just inside the int64_t range, because casting a double beyond it is
    // undefined. A fraction is cut toward zero: the number 2.7 gives 2, though the text "2.7" is
    // refused further down.
    if (!std::isfinite(*d) || *d < -9.2e18 || *d > 9.2e18) return false;
    *out = static_cast<int64_t>(*d);
    return true;
  }
  const std::string& s = std::get<std::string>(v);
  // strtoll would consume nothing here and stop at the terminator, which the test below would take
  // for a valid 0.
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll reports overflow through errno and leaves it alone on success, so an old error must be
  // cleared first.
  errno = 0;
  long long x = std::strtoll(s.c_str(), &end, 10);
  if (errno == 0 && *end == '\0') {
    *out = x;
    return true;
  }
  double d = 0;
  // Takes whole numbers written another way: strtoll stops at the "e" of "1e3", but the double
  // 1000 equals its floor and is accepted.
  if (value_to_double(v, &d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
    *out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

bool value_to_double(const AttrValue& v, double* out) {
  if (auto* i = std::get_if<int64_t>(&v)) {
    *out = static_cast<double>(*i);
    return true;
  }
  if (auto* d = std::get_if<double>(&v)) {
    *out = *d;
    return true;
  }
  const std::string& s = std::get<std::string>(v);
  if (s.empty()) return false;
  // Attribute texts use the POSIX decimal point whatever the user's locale.
  std::istringstream is(s);
  is.imbue(std::locale::classic());
  double d = 0;
  is >> d;
  if (is.fail()) return false;
  is >> std::ws;
  // Only blanks may follow the number: "5 " reads as 5, "5 s" is refused.
  if (!is.eof()) return false;
  *out = d;
  return true;
}

std::string value_to_string(const AttrValue& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    // Seventeen significant digits bring back the same double when read again, at the price of 0.1
    // showing as 0.10000000000000001.
    os.precision(17);
    os << *d;
    return os.str();
  }
  return std::get<std::string>(v);
}

bool value_fits(const AttrValue& v, const std::string& type) {
  int64_t i = 0;
  double x = 0;
  if (type == "integer") return value_to_int(v, &i);
  if (type == "toggle") return value_to_int(v, &i) && (i == 0 || i == 1);
  if (type == "number") return value_to_double(v, &x);
  // A distribution is named by a text: a number would be read as the text
  // of its digits, which names none.
  if (type == "distribution") return std::holds_alternative<std::string>(v);
  return true;  // any value reads as text
}

// Goes through the declared attributes first, then the names left unknown. A likely misspelling is
// thus reported once, as a hint on the missing attribute, and not again as unknown.
std::vector<AttrProblem> check_declared(const DeclarationInfo& model, const std::string& module,
                                        const AttrMap& attrs) {
  std::vector<AttrProblem> out;
  if (!model.described) return out;
  std::vector<std::string> declared;
  for (const AttributeInfo& a : model.attributes) declared.push_back(a.name);
  std::vector<std::string> unknown;
  for (const auto& [name, value] : attrs) {
    if (std::find(declared.begin(), declared.end(), name) == declared.end())
      unknown.push_back(name);
  }
  auto problem = [&](AttrProblem::Kind kind, const AttributeInfo* a, const std::string& name) {
    AttrProblem p;
    p.kind = kind;
    p.module = module;
    p.model = model.name;
    p.attribute = name;
    if (a != nullptr) p.type = a->type;
    p.declared = declared;
    return p;
  };
  std::vector<std::string> explained;
  for (const AttributeInfo& a : model.attributes) {
    auto it = attrs.find(a.name);
    if (it != attrs.end()) {
      if (!value_fits(it->second, a.type))
        out.push_back(problem(AttrProblem::kWrongType, &a, a.name));
      continue;
    }
    // An attribute with a default is never missing, so a misspelling of it comes out in the second
    // pass, with the declared name as the hint.
    if (a.default_value) continue;
    AttrProblem p = problem(AttrProblem::kMissing, &a, a.name);
    for (const std::string& u : unknown) {
      if (close_name(u, a.name)) {
        p.near.push_back(u);
        explained.push_back(u);
      }
    }
    out.push_back(std::move(p));
  }
  for (const std::string& u : unknown) {
    if (std::find(explained.begin(), explained.end(), u) != explained.end()) continue;
    AttrProblem p = problem(AttrProblem::kUnknown, nullptr, u);
    for (const std::string& d : declared) {
      if (close_name(u, d)) p.near.push_back(d);
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::string AttrProblem::text() const {
  auto article = [](const std::string& w) {
    // The empty test matters: strchr also matches the terminating NUL, so an empty word would
    // count as starting with a vowel.
    return (!w.empty() && std::strchr("aeiou", w[0]) != nullptr ? "an " : "a ") + w;
  };
  auto quoted = [](const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "\"" : ", \"") + n + "\"";
    return s;
  };
  const std::string head = "module \"" + module + "\": process model \"" + model + "\" ";
  switch (kind) {
    case kMissing:
      return head + "needs the attribute \"" + attribute + "\" (" + article(type) +
             "), which is not set" +
             (near.empty() ? std::string() : "; did you mean " + quoted(near) + "?");
    case kWrongType:
      return head + "reads its attribute \"" + attribute + "\" as " + article(type) +
             ", and cannot read the value set so";
    case kUnknown:
      break;
  }
  return head + "has no attribute \"" + attribute + "\" (" +
         (declared.empty() ? std::string("it reads no attributes")
                           : "it reads " + quoted(declared)) +
         ")" + (near.empty() ? std::string() : "; did you mean " + quoted(near) + "?");
}

const AttrValue* Attributes::find(const AttrMap& attrs, bool module, size_t objects,
                                  uint64_t generation, ObjectId obj, const char* name) {
  const auto index = static_cast<size_t>(obj);
  // Grows to the whole topology at once, so obj must be below objects for the indexing that
  // follows.
  if (index >= guesses_.size()) guesses_.resize(objects);
  auto it = attrs.find(name);
  if (it == attrs.end()) return nullptr;
  // The guess points into the map's node, which stays put when other attributes are added. A name
  // that is not found leaves no guess.
  guesses_[index].remember(name, Guess{&*it, generation, module});
  return &it->second;
}

const AttrValue* Attributes::sim(const char* name) const {
  if (name == nullptr) return nullptr;
  auto it = sim_.find(name);
  return it == sim_.end() ? nullptr : &it->second;
}

void Attributes::note_read(ObjectId module, const std::string& name, const char* as, bool ok) {
  // A later read of the same name replaces the earlier one, while the invocation's list keeps each
  // name once, in order of first reading.
  reads_[module][name] = AttrRead{name, as, ok};
  if (std::find(invocation_reads_.begin(), invocation_reads_.end(), name) ==
      invocation_reads_.end()) {
    invocation_reads_.push_back(name);
  }
}

const std::map<std::string, AttrRead>* Attributes::reads_of(ObjectId module) const {
  auto it = reads_.find(module);
  return it == reads_.end() ? nullptr : &it->second;
}

}  // namespace kestrom
