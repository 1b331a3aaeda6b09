// A sink of your own: takes every packet on any input stream, writes its
// size to the global statistic "my_sink.bits" and its delay since creation
// to "my_sink.delay (seconds)", and destroys it.
#include "ks_frame.hpp"

struct my_sink_state {
  KS_STATE_HEADER(my_sink)
  Stathandle bits_hndl;
  Stathandle delay_hndl;
};

namespace {

enum { st_init, st_idle, st_take };

void init_enter(my_sink_state& s) {
  s.bits_hndl = prim_stat_reg("my_sink.bits", -1, KSC_STAT_GLOBAL);
  s.delay_hndl = prim_stat_reg("my_sink.delay (seconds)", -1, KSC_STAT_GLOBAL);
}

void take_enter(my_sink_state& s) {
  Packet* pk = prim_pk_get(prim_intrpt_strm());
  prim_stat_write(s.bits_hndl, static_cast<double>(prim_pk_total_size_get(pk)));
  prim_stat_write(s.delay_hndl, prim_sim_time() - prim_pk_creation_time_get(pk));
  prim_pk_destroy(pk);
}

#define ARRIVAL (prim_intrpt_type() == KSC_INTRPT_STRM)

using S = my_sink_state;
const ks::Fsm<S> fsm{"my_sink",
                     st_init,
                     0,
                     {
                         {"init", KS_FORCED, init_enter},
                         {"idle", KS_UNFORCED},
                         {"take", KS_FORCED, take_enter},
                     },
                     {
                         {st_init, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_0"},
                         {st_idle, st_take, KS_WHEN(ARRIVAL), KS_NO_EXEC, "tr_1"},
                         {st_idle, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_2"},
                         {st_take, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_3"},
                     }};

const ks::SvarTable svars = {};

}  // namespace

KS_PROCESS_MODEL(my_sink, fsm, svars)
