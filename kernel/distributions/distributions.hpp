// Distributions: the kernel's built-in distributions and the generators
// their draws come from: one stream per module, derived from the run's
// seed, its replication and the module's name, so that adding a module or
// reordering the network leaves every other module's draws as they were.
#ifndef KESTROM_DISTRIBUTIONS_HPP
#define KESTROM_DISTRIBUTIONS_HPP

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrom.h"

namespace kestrom {

// A module's random stream: xoshiro256** (Blackman and Vigna). Its 32 bytes
// of state, against a Mersenne Twister's 2.5 KB, keep the streams of a
// network of ten thousand modules in the cache.
struct Xoshiro256 {
  uint64_t s[4];
  uint64_t next() {
    const uint64_t out = std::rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return out;
  }
};

class Distributions;

// The stream a draw comes from: one module's generator (or the one for
// draws outside any module), as the caller names it.
struct Draws {
  Distributions& dists;
  size_t index;
  uint64_t key;
  double operator()();
};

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
  void begin_run() {
    streams_.clear();
    spare_normals_.clear();
  }
  // The next uniform draw in [0, 1) of stream `index` (a module's index + 1;
  // 0 for draws outside any module), whose name hashes to `key`.
  double uniform01(size_t index, uint64_t key);
  // fast_normal draws a Box-Muller pair once: the second value waits for
  // the next fast_normal draw on the stream it came from, whichever handle
  // that draw is of, so that a handle shared by modules hands no module
  // another's draw.
  bool take_spare_normal(size_t index, double* z);
  void keep_spare_normal(size_t index, double z);

  // A new built-in distribution by name, or null for an unknown name or
  // arguments outside its domain; add() it to the run's.
  static Distribution* make(const char* name, double a, double b);
  // The next outcome of a loaded distribution, drawn from `draws`.
  static double outcome(Distribution* d, Draws& draws);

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
  // Seeded at a stream's first draw (most modules never draw); all zero
  // until then, which is no state of the generator.
  void seed_stream(Xoshiro256& g, uint64_t key) const;
  std::vector<Xoshiro256> streams_;
  // Beside the streams, not in them: their 32 bytes stay as they are, and
  // only fast_normal draws grow this. NaN: no value waiting (a pair's values
  // are finite).
  std::vector<double> spare_normals_;
  std::function<double()> uniform_source_;
};

inline double Draws::operator()() {
  return dists.uniform01(index, key);
}

}  // namespace kestrom

#endif  // KESTROM_DISTRIBUTIONS_HPP
