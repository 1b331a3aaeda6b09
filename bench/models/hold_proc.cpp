// The hold model through the frame: N self interrupts pending, each one
// scheduling the next at now + Exp(1), written as models are: an unforced
// idle state, a condition on the interrupt, a forced state that does the
// work. The workload (generator, increments, warm-up, timed phase) is the
// anchors', from holdbench_common.h.
#include <new>

#include "hold_common.hpp"
#include "ks_frame.hpp"

struct hold_proc_state {
  KS_STATE_HEADER(hold_proc)
  long n;
  long m;
  long warmup;
  double min_time;
  hb::Rng rng;          // constructed by init_enter
  hb::HoldControl ctl;  // constructed by init_enter
};

namespace {

enum { st_init, st_idle, st_hold };

using S = hold_proc_state;

void init_enter(S& s) {
  const hb::Options o = hold::read_options();
  s.n = o.n;
  s.m = o.m;
  s.warmup = o.warmup;
  s.min_time = o.minTime;
  new (&s.rng) hb::Rng(o.seed);
  new (&s.ctl) hb::HoldControl();
  s.ctl.Init(o, &hold::now_units);
  for (long i = 0; i < o.n; ++i) {
    prim_intrpt_schedule_self(hold::at_ticks(hb::ExpTicks(s.rng)), 0);
  }
}

void hold_enter(S& s) {
  prim_intrpt_schedule_self(hold::at_ticks(hold::now_ticks() + hb::ExpTicks(s.rng)), 0);
  if (s.ctl.AfterEvent()) {
    hb::Options o;
    o.n = s.n;
    hold::report_and_end(s.ctl, o, "kestrom:frame");
  }
}

#define SELF_INTRPT (prim_intrpt_type() == KSC_INTRPT_SELF)

const ks::Fsm<S> fsm{"hold_proc",
                     st_init,
                     0,
                     {
                         {"init", KS_FORCED, init_enter},
                         {"idle", KS_UNFORCED},
                         {"hold", KS_FORCED, hold_enter},
                     },
                     {
                         {st_init, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_0"},
                         {st_idle, st_hold, KS_WHEN(SELF_INTRPT), KS_NO_EXEC, "tr_1"},
                         {st_idle, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_2"},
                         {st_hold, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_3"},
                     }};

const ks::SvarTable svars = {KS_SVAR(S, n), KS_SVAR(S, m), KS_SVAR(S, warmup),
                             KS_SVAR(S, min_time)};

}  // namespace

KS_PROCESS_MODEL(hold_proc, fsm, svars)
