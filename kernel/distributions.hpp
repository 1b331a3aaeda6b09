// Distributions: the kernel's built-in distributions and the generator
// that every draw comes from, seeded per run.
#ifndef KESTROM_DISTRIBUTIONS_HPP
#define KESTROM_DISTRIBUTIONS_HPP

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kestrom.h"

namespace kestrom {

class Distributions {
 public:
  Distributions();
  Distributions(const Distributions&) = delete;
  Distributions& operator=(const Distributions&) = delete;
  ~Distributions();

  void set_seed(uint64_t seed) { seed_ = seed; }
  uint64_t seed() const { return seed_; }
  // Tests: replaces the generator's draws in [0, 1).
  void set_uniform_source(std::function<double()> source) { uniform_source_ = std::move(source); }
  void begin_run() { rng_.seed(seed_); }
  double uniform01();  // the next uniform draw in [0, 1)

  const std::vector<std::string>& names() const { return names_; }
  // Loaded and not yet unloaded.
  void add(Distribution* d) { loaded_.push_back(d); }
  bool remove(Distribution* d);
  size_t loaded() const { return loaded_.size(); }

 private:
  std::vector<std::string> names_;
  std::vector<Distribution*> loaded_;
  uint64_t seed_ = 1;
  std::mt19937_64 rng_;
  std::function<double()> uniform_source_;
};

}  // namespace kestrom

#endif  // KESTROM_DISTRIBUTIONS_HPP
