// Transmission-delay stage of point-to-point links: the time to put a
// packet on the wire at the sending channel's data rate.
#include "ks_frame.hpp"
#include "ks_links.h"

extern "C" KS_API void KS_STAGE_NAME(dpt_txdel)(Packet* pkptr) {
  KS_FUNCTION("dpt_txdel (pkptr)");
  Objid tx_ch_objid = prim_td_get_int(pkptr, KSC_TDA_PTP_TX_CH_OBJID);
  double tx_drate = 0;
  if (prim_ima_obj_attr_get(tx_ch_objid, "data rate", &tx_drate) == KSC_COMPCODE_FAILURE) {
    prim_sim_end("Error in point-to-point transmission delay pipeline stage (dpt_txdel):",
                 "Unable to get transmission rate from channel attribute.");
    return;
  }
  int64_t pklen = prim_pk_total_size_get(pkptr);
  // The rate is not checked: a rate of 0 gives an infinite delay.
  double tx_delay = static_cast<double>(pklen) / tx_drate;
  prim_td_set_dbl(pkptr, KSC_TDA_PTP_TX_DELAY, tx_delay);
}

namespace {
const ks::Attribute settings[] = {
    {"data rate", ks::kNumber, ks::kNeeded, "bits/sec",
     "of the sending channel: the link's \"data rate\"; a failed read ends the run"},
};
const ks::Description description{
    "Transmission delay of a point-to-point link: the packet's total size over the sending "
    "channel's data rate",
    settings};
}  // namespace
KS_DECLARE_STAGE(KS_DECL_TXDEL_STAGE, KS_STAGE_NAME(dpt_txdel), description)
