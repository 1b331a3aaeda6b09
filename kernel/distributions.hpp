// Distributions: the kernel's built-in distributions and the generators
// their draws come from: one stream per module, derived from the run's
// seed, its replication and the module's name, so that adding a module or
// reordering the network leaves every other module's draws as they were.
#ifndef KESTROM_DISTRIBUTIONS_HPP
#define KESTROM_DISTRIBUTIONS_HPP

#include <cstdint>
#include <functional>
#include <memory>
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
  void set_replication(uint64_t r) { replication_ = r; }
  uint64_t replication() const { return replication_; }
  // Tests: replaces the generators' draws in [0, 1).
  void set_uniform_source(std::function<double()> source) { uniform_source_ = std::move(source); }
  void begin_run() { streams_.clear(); }
  // The next uniform draw in [0, 1) of stream `index` (a module's index + 1;
  // 0 for draws outside any module), whose name hashes to `key`.
  double uniform01(size_t index, uint64_t key);

  const std::vector<std::string>& names() const { return names_; }
  // Loaded and not yet unloaded.
  void add(Distribution* d) { loaded_.push_back(d); }
  bool remove(Distribution* d);
  size_t loaded() const { return loaded_.size(); }

 private:
  std::vector<std::string> names_;
  std::vector<Distribution*> loaded_;
  uint64_t seed_ = 1;
  uint64_t replication_ = 0;
  // Made at a stream's first draw: most modules never draw.
  std::vector<std::unique_ptr<std::mt19937_64>> streams_;
  std::function<double()> uniform_source_;
};

}  // namespace kestrom

#endif  // KESTROM_DISTRIBUTIONS_HPP
