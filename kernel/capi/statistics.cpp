// The C entry points of statistics: thin shims that find the current run and
// call into it.
#include <algorithm>
#include <cmath>

#include "core/kernel.hpp"
#include "statistics/statistics.hpp"

using namespace kestrom;

namespace {

// Out of line, so that a write saves no registers for the message.
[[gnu::noinline, gnu::cold]] void unregistered_write(Kernel& k) {
  k.model_error("prim_stat_write: statistic handle was never registered");
}

}  // namespace

extern "C" {

Stathandle prim_stat_reg(const char* name, int index, int scope) {
  Kernel& k = K();
  if (name == nullptr || *name == '\0') {
    k.model_error("prim_stat_reg: a statistic needs a name");
    return nullptr;
  }
  std::string full = name;
  if (index >= 0) full += " [" + std::to_string(index) + "]";
  if (scope == KSC_STAT_GLOBAL) return &k.stats.find_or_add(full, true, -1);
  if (scope != KSC_STAT_LOCAL) {
    k.model_error("prim_stat_reg: scope " + std::to_string(scope) + " of \"" + full +
                  "\" is neither local (0) nor global (1)");
    return nullptr;
  }
  if (k.cur.module < 0) {
    k.model_error("prim_stat_reg: local statistic \"" + full + "\" registered outside a process");
    return nullptr;
  }
  return &k.stats.find_or_add(full, false, k.cur.module);
}

void prim_stat_write(Stathandle stat, double value) {
  Kernel& k = K();
  if (__builtin_expect(stat == nullptr, 0)) {
    unregistered_write(k);
    return;
  }
  k.stats.write(*stat, k.now, value);
}

}  // extern "C"
