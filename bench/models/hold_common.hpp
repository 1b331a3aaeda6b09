// What the two hold models share: their settings, read from the module's
// attributes, and the arithmetic of the anchors' integer timestamps over the
// kernel's double clock.
//
// The anchors keep time as int64 ticks (1e9 per time unit). Here an event
// is scheduled at ticks / 1e9, so every implementation orders the same
// timestamps; the ticks of the running event are recovered from the clock.
// That is exact while the clock stays below 2^51 ticks (about 2.25e6 time
// units), which the end of each run checks.
#ifndef KS_BENCH_HOLD_COMMON_HPP
#define KS_BENCH_HOLD_COMMON_HPP

#include <cstdint>
#include <cstdio>

#include "holdbench_common.h"
#include "kestrom.hpp"

namespace hold {

struct Settings {
  int64_t n = 10000;
  int64_t m = 10000000;
  int64_t warmup = -1;
  double min_time = 1.0;
  int64_t seed = 42;
};

// The anchors' options, from the attributes the bench driver sets.
inline hb::Options read_options() {
  Settings s;
  const Objid self = prim_id_self();
  prim_ima_obj_attr_get(self, "n", &s.n);
  prim_ima_obj_attr_get(self, "m", &s.m);
  prim_ima_obj_attr_get(self, "warmup", &s.warmup);
  prim_ima_obj_attr_get(self, "min time", &s.min_time);
  prim_ima_obj_attr_get(self, "seed", &s.seed);
  hb::Options o;
  o.n = static_cast<long>(s.n);
  o.m = static_cast<long>(s.m);
  o.warmup = s.warmup < 0 ? (o.n > 100000 ? o.n : 100000) : static_cast<long>(s.warmup);
  o.minTime = s.min_time;
  o.seed = static_cast<uint64_t>(s.seed);
  return o;
}

// The clock is never negative and within a fraction of a tick of a whole
// tick: adding one half and truncating rounds it, without a call to libm.
inline int64_t now_ticks() {
  return static_cast<int64_t>(prim_sim_time() * hb::kTicksPerUnit + 0.5);
}

inline double at_ticks(int64_t ticks) {
  return static_cast<double>(ticks) / hb::kTicksPerUnit;
}

inline double now_units() {
  return prim_sim_time();
}

// The run's result line, and the end of the run. A clock past the exact
// range makes the line say so instead of giving a figure.
inline void report_and_end(const hb::HoldControl& ctl, const hb::Options& o, const char* impl) {
  const int64_t t = now_ticks();
  if (t >= (int64_t{1} << 51) || at_ticks(t) != prim_sim_time()) {
    std::printf("ERROR impl=%s: the clock left the range where ticks are exact\n", impl);
  } else {
    ctl.Report(impl, o);
  }
  prim_sim_end("hold model: timed phase over", nullptr, nullptr, nullptr);
}

}  // namespace hold

#endif
