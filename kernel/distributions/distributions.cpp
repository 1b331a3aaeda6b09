// Built-in distributions. Every draw comes from the kernel's generator
// (Distributions::uniform01), seeded per run, so the same seed gives the same
// outcomes. Argument meanings follow the moments of each distribution:
//
//   constant (a)            the value a
//   uniform (a, b)          continuous on [a, b)
//   uniform_int (a, b)      integers a..b, each equally likely
//   exponential (a)         mean a
//   normal (a, b)           mean a, variance b
//   fast_normal (a, b)      as normal (draws the Box-Muller pair once)
//   lognormal (a, b)        outcome mean a, outcome variance b
//   chi_square (a)          a degrees of freedom
//   poisson (a)             mean a
//   triangular (a, b)       on [a, b], peak at the midpoint
//   geometric (a)           failures before the first success, success chance a
//   binomial (a, b)         a trials (a whole number), success chance b
//   rayleigh (a)            scale a (mean a * sqrt(pi / 2))
//   erlang (a, b)           a exponential stages (a whole number), total mean b
//   weibull (a, b)          shape a, scale b
//   bernoulli (a)           1 with chance a, else 0
//
// Arguments outside a distribution's domain make the load fail (null).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>

#include "distributions/distributions.hpp"

using namespace kestrom;

namespace {

enum class Kind {
  kConstant,
  kUniform,
  kUniformInt,
  kExponential,
  kNormal,
  kFastNormal,
  kLognormal,
  kChiSquare,
  kPoisson,
  kTriangular,
  kGeometric,
  kBinomial,
  kRayleigh,
  kErlang,
  kWeibull,
  kBernoulli,
};

struct Named {
  const char* name;
  Kind kind;
};

constexpr Named kNames[] = {
    {"chi_square", Kind::kChiSquare},    {"constant", Kind::kConstant},
    {"exponential", Kind::kExponential}, {"normal", Kind::kNormal},
    {"poisson", Kind::kPoisson},         {"uniform", Kind::kUniform},
    {"uniform_int", Kind::kUniformInt},  {"triangular", Kind::kTriangular},
    {"geometric", Kind::kGeometric},     {"binomial", Kind::kBinomial},
    {"rayleigh", Kind::kRayleigh},       {"fast_normal", Kind::kFastNormal},
    {"erlang", Kind::kErlang},           {"weibull", Kind::kWeibull},
    {"bernoulli", Kind::kBernoulli},     {"lognormal", Kind::kLognormal},
};

// -log(1 - U): an Exp(1) draw that stays finite for U = 0.
double exp1(Draws& U) {
  return -std::log1p(-U());
}

double std_normal_pair(Draws& U, double* second) {
  double u1 = U();
  double u2 = U();
  double r = std::sqrt(-2.0 * std::log1p(-u1));
  if (second) *second = r * std::sin(2.0 * std::numbers::pi * u2);
  return r * std::cos(2.0 * std::numbers::pi * u2);
}

// Marsaglia and Tsang's method; shape below 1 through the boost U^(1/shape).
double gamma_draw(Draws& U, double shape) {
  if (shape < 1.0) {
    double g = gamma_draw(U, shape + 1.0);
    return g * std::pow(1.0 - U(), 1.0 / shape);
  }
  double d = shape - 1.0 / 3.0;
  double c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    double x = std_normal_pair(U, nullptr);
    double v = 1.0 + c * x;
    if (v <= 0) continue;
    v = v * v * v;
    double u = U();
    if (u < 1.0 - 0.0331 * x * x * x * x) return d * v;
    if (std::log(u) < 0.5 * x * x + d * (1.0 - v + std::log(v))) return d * v;
  }
}

// Poisson: multiplication for small means, Hormann's PTRS otherwise.
double poisson_draw(Draws& U, double mean) {
  if (mean == 0) return 0;
  if (mean < 30) {
    double limit = std::exp(-mean);
    double p = 1.0;
    int n = -1;
    do {
      ++n;
      p *= U();
    } while (p > limit);
    return n;
  }
  double slam = std::sqrt(mean);
  double loglam = std::log(mean);
  double b = 0.931 + 2.53 * slam;
  double a = -0.059 + 0.02483 * b;
  double invalpha = 1.1239 + 1.1328 / (b - 3.4);
  double vr = 0.9277 - 3.6224 / (b - 2);
  for (;;) {
    double u = U() - 0.5;
    double v = U();
    double us = 0.5 - std::fabs(u);
    double k = std::floor((2 * a / us + b) * u + mean + 0.43);
    if (us >= 0.07 && v <= vr) return k;
    if (k < 0 || (us < 0.013 && v > us)) continue;
    if (std::log(v) + std::log(invalpha) - std::log(a / (us * us) + b) <=
        -mean + k * loglam - std::lgamma(k + 1)) {
      return k;
    }
  }
}

// Beta(a, b) as the share of the first of two gamma draws.
double beta_draw(Draws& U, double a, double b) {
  double x = gamma_draw(U, a);
  double y = gamma_draw(U, b);
  return x / (x + y);
}

// Binomial by geometric jumps between successes: exact, O(n * min(p, 1 - p)).
double binomial_by_jumps(Draws& U, double n, double p) {
  bool flip = p > 0.5;
  double q = flip ? 1.0 - p : p;
  double successes = 0;
  if (q > 0) {
    double lq = std::log1p(-q);
    double pos = 0;
    for (;;) {
      pos += std::floor(std::log1p(-U()) / lq) + 1;
      if (pos > n) break;
      ++successes;
    }
  }
  return flip ? n - successes : successes;
}

// Large counts are first split at the middle order statistic of the n
// uniforms behind the count (a beta draw), so a draw costs O(log n) gamma
// draws instead of O(n) jumps; the result is still exactly binomial.
double binomial_draw(Draws& U, double n, double p) {
  double fixed = 0;  // successes already settled by the splits
  while (n * std::min(p, 1.0 - p) > 64) {
    double a = std::floor(n / 2) + 1;
    double b = n + 1 - a;
    double x = beta_draw(U, a, b);
    if (x >= p) {
      n = a - 1;
      p = p / x;
    } else {
      fixed += a;
      n = b - 1;
      p = (p - x) / (1 - x);
    }
  }
  return fixed + binomial_by_jumps(U, n, p);
}

// Erlang: the sum of the stages' exponentials, or for many stages the
// equal gamma draw, which costs the same for any count.
double erlang_draw(Draws& U, double stages, double mean) {
  if (stages > 32) return gamma_draw(U, stages) * mean / stages;
  double sum = 0;
  for (int i = 0; i < static_cast<int>(stages); ++i) sum += exp1(U);
  return sum * mean / stages;
}

}  // namespace

struct KsDistribution {
  Kind kind;
  double a;
  double b;
  double lo = 0, hi = 0;  // derived parameters
};

namespace kestrom {

Distributions::Distributions() {
  for (const Named& n : kNames) names_.emplace_back(n.name);
}

Distributions::~Distributions() {
  for (Distribution* d : loaded_) delete d;
}

void Distributions::seed_stream(Xoshiro256& g, uint64_t key) const {
  // Every 32 bits of the seed, the replication and the name's hash go
  // through seed_seq's mixing: nearby seeds give unrelated streams.
  std::seed_seq seq{static_cast<uint32_t>(seed_),        static_cast<uint32_t>(seed_ >> 32),
                    static_cast<uint32_t>(replication_), static_cast<uint32_t>(replication_ >> 32),
                    static_cast<uint32_t>(key),          static_cast<uint32_t>(key >> 32)};
  uint32_t w[8];
  seq.generate(w, w + 8);
  for (int i = 0; i < 4; ++i) g.s[i] = (uint64_t{w[2 * i]} << 32) | w[2 * i + 1];
  if ((g.s[0] | g.s[1] | g.s[2] | g.s[3]) == 0) g.s[0] = 1;
}

double Distributions::uniform01(size_t index, uint64_t key) {
  if (uniform_source_) return uniform_source_();
  if (index >= streams_.size()) streams_.resize(index + 1, Xoshiro256{});
  Xoshiro256& g = streams_[index];
  if ((g.s[0] | g.s[1] | g.s[2] | g.s[3]) == 0) [[unlikely]]
    seed_stream(g, key);
  // 53 random bits: every double in [0, 1) on the 2^-53 grid.
  return static_cast<double>(g.next() >> 11) * 0x1.0p-53;
}

bool Distributions::take_spare_normal(size_t index, double* z) {
  if (index >= spare_normals_.size() || std::isnan(spare_normals_[index])) return false;
  *z = spare_normals_[index];
  spare_normals_[index] = NAN;
  return true;
}

void Distributions::keep_spare_normal(size_t index, double z) {
  if (index >= spare_normals_.size()) spare_normals_.resize(index + 1, NAN);
  spare_normals_[index] = z;
}

bool Distributions::remove(Distribution* d) {
  for (size_t i = 0; i < loaded_.size(); ++i) {
    if (loaded_[i] == d) {
      loaded_[i] = loaded_.back();
      loaded_.pop_back();
      delete d;
      return true;
    }
  }
  return false;
}

Distribution* Distributions::make(const char* name, double a, double b) {
  if (name == nullptr || !std::isfinite(a) || !std::isfinite(b)) return nullptr;
  const Named* found = nullptr;
  for (const Named& n : kNames) {
    if (std::strcmp(n.name, name) == 0) found = &n;
  }
  if (found == nullptr) return nullptr;
  KsDistribution d{found->kind, a, b};
  bool ok = true;
  switch (d.kind) {
    case Kind::kConstant:
      break;
    case Kind::kUniform:
    case Kind::kTriangular:
      ok = a <= b && std::isfinite(b - a);
      break;
    case Kind::kUniformInt:
      d.lo = std::ceil(a);
      d.hi = std::floor(b);
      ok = d.lo <= d.hi && std::isfinite(d.hi - d.lo + 1);
      break;
    case Kind::kExponential:
    case Kind::kChiSquare:
    case Kind::kRayleigh:
      ok = a > 0;
      break;
    case Kind::kNormal:
    case Kind::kFastNormal:
      ok = b >= 0;
      break;
    case Kind::kLognormal:
      ok = a > 0 && b >= 0;
      if (ok) {
        double s2 = std::log1p(b / (a * a));
        d.lo = std::log(a) - s2 / 2;  // mu
        d.hi = std::sqrt(s2);         // sigma
      }
      break;
    case Kind::kPoisson:
      ok = a >= 0;
      break;
    case Kind::kGeometric:
      ok = a > 0 && a <= 1;
      break;
    // Counts must be whole, or the moments of the arguments would not hold.
    case Kind::kBinomial:
      ok = a >= 0 && a == std::floor(a) && b >= 0 && b <= 1;
      break;
    case Kind::kErlang:
      ok = a >= 1 && a == std::floor(a) && b > 0;
      break;
    case Kind::kWeibull:
      ok = a > 0 && b > 0;
      break;
    case Kind::kBernoulli:
      ok = a >= 0 && a <= 1;
      break;
  }
  if (!ok) return nullptr;
  return new KsDistribution(d);
}

double Distributions::outcome(Distribution* d, Draws& U) {
  const double a = d->a, b = d->b;
  switch (d->kind) {
    case Kind::kConstant:
      return a;
    case Kind::kUniform:
      return a + (b - a) * U();
    case Kind::kUniformInt: {
      double n = d->hi - d->lo + 1;
      double k = std::floor(U() * n);
      return d->lo + (k < n ? k : n - 1);
    }
    case Kind::kExponential:
      return a * exp1(U);
    case Kind::kNormal:
      return a + std::sqrt(b) * std_normal_pair(U, nullptr);
    case Kind::kFastNormal: {
      double z;
      if (!U.dists.take_spare_normal(U.index, &z)) {
        double second;
        z = std_normal_pair(U, &second);
        U.dists.keep_spare_normal(U.index, second);
      }
      return a + std::sqrt(b) * z;
    }
    case Kind::kLognormal:
      return std::exp(d->lo + d->hi * std_normal_pair(U, nullptr));
    case Kind::kChiSquare:
      return 2.0 * gamma_draw(U, a / 2.0);
    case Kind::kPoisson:
      return poisson_draw(U, a);
    case Kind::kTriangular:
      return a + (b - a) * (U() + U()) / 2.0;
    case Kind::kGeometric:
      return a >= 1 ? 0 : std::floor(std::log1p(-U()) / std::log1p(-a));
    case Kind::kBinomial:
      return binomial_draw(U, a, b);
    case Kind::kRayleigh:
      return a * std::sqrt(2.0 * exp1(U));
    case Kind::kErlang:
      return erlang_draw(U, a, b);
    case Kind::kWeibull:
      return b * std::pow(exp1(U), 1.0 / a);
    case Kind::kBernoulli:
      return U() < a ? 1.0 : 0.0;
  }
  return 0;
}

}  // namespace kestrom
