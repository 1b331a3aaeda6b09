// A module at one end of a link in the link tests. It sends unformatted
// packets on output stream 0 at the times of its "send" attribute
// ("time:bits,..."), and for every packet that arrives writes the local
// statistics "arrival.size" (bits), "arrival.delay" (seconds since the
// packet's creation) and "arrival.stream". With "echo" 1 it sends each
// arriving packet back on output stream 0, otherwise it destroys it.
//
// The library also exports stages for faulty and refusing pipelines.
//
// Deliberately without descriptions (ks::Description): it stands for the
// libraries built before they existed, whose modules' attributes are
// checked by the reads the process makes, once it has started.
#include <cstdlib>
#include <cstring>

#include "ks_frame.hpp"
#include "ks_links.h"

struct tst_link_end_state {
  KS_STATE_HEADER(tst_link_end)
  int64_t sizes[64];
  int nsizes;
  Stathandle size_hndl;
  Stathandle delay_hndl;
  Stathandle stream_hndl;
};

namespace {

enum { st_init, st_idle, st_send, st_rcv };

void init_enter(tst_link_end_state& s) {
  s.size_hndl = prim_stat_reg("arrival.size", -1, KSC_STAT_LOCAL);
  s.delay_hndl = prim_stat_reg("arrival.delay", -1, KSC_STAT_LOCAL);
  s.stream_hndl = prim_stat_reg("arrival.stream", -1, KSC_STAT_LOCAL);
  char script[1024] = "";
  if (!prim_ima_obj_attr_get(prim_id_self(), "send", script)) return;
  for (char* tok = std::strtok(script, ","); tok && s.nsizes < 64;
       tok = std::strtok(nullptr, ",")) {
    double t = std::strtod(tok, &tok);
    if (*tok != ':') continue;
    s.sizes[s.nsizes] = std::atoll(tok + 1);
    prim_intrpt_schedule_self(t, s.nsizes++);
  }
}

void send_enter(tst_link_end_state& s) {
  prim_pk_send(prim_pk_create(s.sizes[prim_intrpt_code()]), 0);
}

void rcv_enter(tst_link_end_state& s) {
  int strm = prim_intrpt_strm();
  Packet* pk = prim_pk_get(strm);
  prim_stat_write(s.size_hndl, static_cast<double>(prim_pk_total_size_get(pk)));
  prim_stat_write(s.delay_hndl, prim_sim_time() - prim_pk_creation_time_get(pk));
  prim_stat_write(s.stream_hndl, strm);
  int echo = 0;
  prim_ima_obj_attr_get(prim_id_self(), "echo", &echo);
  if (echo) {
    prim_pk_send(pk, 0);
  } else {
    prim_pk_destroy(pk);
  }
}

#define SELF_INTRPT (prim_intrpt_type() == KSC_INTRPT_SELF)
#define PKT_ARRIVAL (prim_intrpt_type() == KSC_INTRPT_STRM)

using S = tst_link_end_state;
const ks::Fsm<S> fsm{"tst_link_end",
                     st_init,
                     0,
                     {
                         {"init", KS_FORCED, init_enter},
                         {"idle", KS_UNFORCED},
                         {"send", KS_FORCED, send_enter},
                         {"rcv", KS_FORCED, rcv_enter},
                     },
                     {
                         {st_init, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_0"},
                         {st_idle, st_send, KS_WHEN(SELF_INTRPT), KS_NO_EXEC, "tr_1"},
                         {st_idle, st_rcv, KS_WHEN(PKT_ARRIVAL), KS_NO_EXEC, "tr_2"},
                         {st_idle, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_3"},
                         {st_send, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_4"},
                         {st_rcv, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_5"},
                     }};

const ks::SvarTable svars = {KS_SVAR(S, nsizes)};

}  // namespace

KS_PROCESS_MODEL(tst_link_end, fsm, svars)

// Error stage that counts no errors but marks packets of an odd number of
// bits for refusal.
extern "C" KS_API void tst_reject_odd_err(Packet* pkptr) {
  KS_FUNCTION("tst_reject_odd_err (pkptr)");
  prim_td_set_int(pkptr, KSC_TDA_PTP_NUM_ERRORS, 0);
  if (prim_pk_total_size_get(pkptr) % 2 != 0) prim_td_set_int(pkptr, KSC_TDA_PTP_PK_REJECT, 1);
}
KS_DECLARE_STAGE(KS_DECL_ERROR_STAGE, tst_reject_odd_err)

// Transmission-delay stage that gives a time before the present.
extern "C" KS_API void tst_negative_txdel(Packet* pkptr) {
  KS_FUNCTION("tst_negative_txdel (pkptr)");
  prim_td_set_dbl(pkptr, KSC_TDA_PTP_TX_DELAY, -0.5);
}
KS_DECLARE_STAGE(KS_DECL_TXDEL_STAGE, tst_negative_txdel)

// Error-correction stage that accepts every packet, marked or not.
extern "C" KS_API void tst_accept_all(Packet* pkptr) {
  KS_FUNCTION("tst_accept_all (pkptr)");
  prim_td_set_int(pkptr, KSC_TDA_PTP_PK_ACCEPT, 1);
}
KS_DECLARE_STAGE(KS_DECL_ECC_STAGE, tst_accept_all)
