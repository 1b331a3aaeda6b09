// A packet source of your own: every "interval" seconds (a module
// attribute, default 1) it sends an unformatted packet of "bits" bits
// (default 1000) on output stream 0, and counts them in the global
// statistic "my_source.sent".
#include "ks_frame.hpp"

struct my_source_state {
  KS_STATE_HEADER(my_source)
  double interval;
  int64_t bits;
  double sent;
  Stathandle sent_hndl;
};

namespace {

enum { st_init, st_wait, st_send };

void init_enter(my_source_state& s) {
  s.interval = 1.0;
  s.bits = 1000;
  prim_ima_obj_attr_get(prim_id_self(), "interval", &s.interval);
  prim_ima_obj_attr_get(prim_id_self(), "bits", &s.bits);
  s.sent_hndl = prim_stat_reg("my_source.sent", -1, KSC_STAT_GLOBAL);
  if (s.interval > 0) prim_intrpt_schedule_self(prim_sim_time() + s.interval, 0);
}

void send_enter(my_source_state& s) {
  prim_pk_send(prim_pk_create(s.bits), 0);
  prim_stat_write(s.sent_hndl, ++s.sent);
  prim_intrpt_schedule_self(prim_sim_time() + s.interval, 0);
}

#define TIMER (prim_intrpt_type() == KSC_INTRPT_SELF)

using S = my_source_state;
const ks::Fsm<S> fsm{"my_source",
                     st_init,
                     0,
                     {
                         {"init", KS_FORCED, init_enter},
                         {"wait", KS_UNFORCED},
                         {"send", KS_FORCED, send_enter},
                     },
                     {
                         {st_init, st_wait, KS_DEFAULT, KS_NO_EXEC, "tr_0"},
                         {st_wait, st_send, KS_WHEN(TIMER), KS_NO_EXEC, "tr_1"},
                         {st_wait, st_wait, KS_DEFAULT, KS_NO_EXEC, "tr_2"},
                         {st_send, st_wait, KS_DEFAULT, KS_NO_EXEC, "tr_3"},
                     }};

const ks::SvarTable svars = {KS_SVAR(S, interval), KS_SVAR(S, bits), KS_SVAR(S, sent)};

// What a scenario may set and must connect: the kernel checks a scenario's
// attributes against it before the run starts, and `kestrom models
// --library build/libmine.so` prints it. Optional: my_sink has none.
const ks::Attribute attributes[] = {
    {"interval", ks::kNumber, "1", "seconds", "time between two packets; 0 or less: none"},
    {"bits", ks::kInteger, "1000", "bits", "size of each packet"},
};
const ks::Stream streams[] = {ks::out(0, "the packets it sends")};
const ks::Description description{"A packet source of your own: one packet every \"interval\"",
                                  attributes, streams};

}  // namespace

KS_PROCESS_MODEL(my_source, fsm, svars, description)
