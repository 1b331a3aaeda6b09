// Which kernel generation a test program is built for. A suite built once
// per generation (with KS_LEGACY for the older one) says where the two
// differ with `per_generation` or `kLegacy`.
#ifndef KS_TESTS_GENERATION_HPP
#define KS_TESTS_GENERATION_HPP

#include <string>

#include "kestrom/simulation.hpp"

namespace kstest {

#if defined(KS_LEGACY) && KS_LEGACY
inline constexpr bool kLegacy = true;
#else
inline constexpr bool kLegacy = false;
#endif

// What this generation's case expects, of a pair written current first.
template <class T>
T per_generation(T current, T legacy) {
  return kLegacy ? legacy : current;
}

// A test library of this generation: the older one's carries a suffix.
inline std::string generation_lib(const std::string& name) {
  return std::string(KS_TEST_LIB_DIR) + "/lib" + name + (kLegacy ? "_legacy" : "") + ".so";
}

// The current block of a module's process, from the frame's fields at the
// head of its state record: the second field in the current frame, the
// only one in the older.
inline int current_block(const kestrom::Simulation& sim, kestrom::ObjectId module) {
  return static_cast<const int*>(sim.state_record(module))[kLegacy ? 0 : 1];
}

}  // namespace kstest

#endif
