// A model library loaded once and kept for the whole test program, so that
// process-wide state in it (the support kit's) sees one simulation after
// another, as in a real process; and its functions bound by name, as the
// kernel binds models.
#ifndef KS_TESTS_KEPT_LIBRARY_HPP
#define KS_TESTS_KEPT_LIBRARY_HPP

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace kstest {

inline void* kept_library(const std::string& path) {
  static std::map<std::string, void*> loaded;
  void*& h = loaded[path];
  if (h == nullptr) {
    h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
      std::abort();
    }
  }
  return h;
}

template <class Fn>
Fn bound_in(const std::string& path, const char* name) {
  void* p = dlsym(kept_library(path), name);
  if (p == nullptr) {
    std::fprintf(stderr, "%s does not export %s\n", path.c_str(), name);
    std::abort();
  }
  return reinterpret_cast<Fn>(p);
}

}  // namespace kstest

#endif
