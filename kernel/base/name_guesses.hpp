// Name guesses by address: models name fields, formats and attributes with
// the same literal every time, so the pointer itself, looked up in a small
// table, answers without hashing the text. A guess for a name in writable
// memory (a buffer the model may fill again) is confirmed with one strcmp;
// one for a literal (a loaded object's read-only text, base/read_only.hpp)
// is taken as it stands.
//
// kSets sets chosen by the address, kWays guesses in each, the newest
// first, so that two names of a set do not push each other out.
#ifndef KESTROM_BASE_NAME_GUESSES_HPP
#define KESTROM_BASE_NAME_GUESSES_HPP

#include <cstdint>
#include <cstring>

#include "base/read_only.hpp"

namespace kestrom {

template <class Value, unsigned kSets, unsigned kWays>
class NameGuesses {
  static_assert(kSets != 0 && (kSets & (kSets - 1)) == 0, "a power of two");
  static_assert(kWays >= 1);

 public:
  // What `name` was last found to mean, or null. `valid(value)` tells
  // whether a guess still holds at all (checked first: a stale value may
  // point at freed text); `text(value)` is the name the value was found by,
  // for the strcmp.
  template <class Valid, class Text>
  const Value* find(const char* name, Valid&& valid, Text&& text) const {
    const Guess* set = sets_[set_of(name)];
    for (unsigned w = 0; w < kWays; ++w) {
      const Guess& g = set[w];
      if (g.name == name && valid(g.value) && (g.fixed || std::strcmp(text(g.value), name) == 0)) {
        return &g.value;
      }
    }
    return nullptr;
  }
  template <class Text>
  const Value* find(const char* name, Text&& text) const {
    return find(
        name, [](const Value&) { return true; }, text);
  }

  // `name` means `value`: the newest guess of its set.
  void remember(const char* name, const Value& value) {
    remember(name, value, in_read_only_image(name));
  }
  // The same, where the caller knows whether the name is read-only text.
  void remember(const char* name, const Value& value, bool read_only) {
    Guess* set = sets_[set_of(name)];
    for (unsigned w = kWays - 1; w > 0; --w) set[w] = set[w - 1];
    set[0] = Guess{name, value, read_only};
  }

 private:
  struct Guess {
    const char* name = nullptr;
    Value value{};
    bool fixed = false;  // read-only text: no strcmp
  };
  // The address's bits above its alignment: a model's literals lie packed
  // in its read-only data, so the names it uses together fall in
  // neighbouring sets rather than at random into the same one (a
  // multiplicative hash of the address measured 3% more instructions per
  // event on the default network, in the strcmp and the loader's lock of
  // the misses).
  static unsigned set_of(const char* name) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(name) >> 3) & (kSets - 1);
  }
  Guess sets_[kSets][kWays];
};

}  // namespace kestrom

#endif  // KESTROM_BASE_NAME_GUESSES_HPP
