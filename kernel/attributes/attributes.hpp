// Attributes: typed values of objects and of the simulation, read and set
// by models, and a record of which module attributes each process read.
#ifndef KESTROM_ATTRIBUTES_HPP
#define KESTROM_ATTRIBUTES_HPP

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/name_guesses.hpp"
#include "kestrom/declarations.hpp"
#include "kestrom/report.hpp"

namespace kestrom {

// Looked up by the model's C text without building a string.
using AttrMap = std::map<std::string, AttrValue, std::less<>>;

bool value_to_int(const AttrValue& v, int64_t* out);
bool value_to_double(const AttrValue& v, double* out);
std::string value_to_string(const AttrValue& v);

// The attributes that a module sets, checked against the description of its
// process model: what the scenario gets wrong, before anything runs.
std::vector<AttrProblem> check_declared(const DeclarationInfo& model, const std::string& module,
                                        const AttrMap& attrs);
// Whether a value can be read as an attribute of that type ("number", ...).
bool value_fits(const AttrValue& v, const std::string& type);

class Attributes {
 public:
  // The attribute of that name of an object, or null. Models name
  // attributes with the same literal on every packet: a guess kept per
  // object by the name's address, confirmed with one strcmp, skips the
  // map. Per object, so that a network of thousands of links, whose
  // stages read their channel's and their link's attribute per packet,
  // keeps its guesses. A hit reads neither the object's record nor its
  // map: `module` tells whether the object is a module, whose reads are
  // noted (set whenever the object exists, found or not).
  // `generation` is the topology's: a record that moved (objects were
  // added since) keeps stale guesses. Null when no guess holds.
  const AttrValue* guessed(ObjectId obj, uint64_t generation, const char* name,
                           bool* module) const {
    const auto index = static_cast<size_t>(obj);
    if (__builtin_expect(index < guesses_.size(), 1)) {
      const Guess* g = guesses_[index].find(
          name, [generation](const Guess& g) { return g.generation == generation; },
          [](const Guess& g) { return g.entry->first.c_str(); });
      if (g != nullptr) {
        *module = g->module;
        return &g->entry->second;
      }
    }
    return nullptr;
  }
  // The attribute looked up in the object's own map (`objects` in the
  // topology), guessed from now on; null when it has none of that name.
  const AttrValue* find(const AttrMap& attrs, bool module, size_t objects, uint64_t generation,
                        ObjectId obj, const char* name);

  // The simulation attribute of that name, or null.
  const AttrValue* sim(const char* name) const;
  void set_sim(const std::string& name, AttrValue v) { sim_[name] = std::move(v); }

  // A module's process asked for one of its attributes, as "integer",
  // "number" or "text", and could (ok) or could not read it so.
  void note_read(ObjectId module, const std::string& name, const char* as, bool ok);
  const std::map<std::string, AttrRead>* reads_of(ObjectId module) const;

  // The attributes read in the invocation under way, for its fault records.
  void begin_invocation() { invocation_reads_.clear(); }
  const std::vector<std::string>& invocation_reads() const { return invocation_reads_; }

 private:
  struct Guess {
    const std::pair<const std::string, AttrValue>* entry = nullptr;
    uint64_t generation = 0;
    bool module = false;  // the object is a module
  };
  std::vector<NameGuesses<Guess, 1, 2>> guesses_;  // by object
  AttrMap sim_;
  std::map<ObjectId, std::map<std::string, AttrRead>> reads_;
  std::vector<std::string> invocation_reads_;
};

}  // namespace kestrom

#endif  // KESTROM_ATTRIBUTES_HPP
