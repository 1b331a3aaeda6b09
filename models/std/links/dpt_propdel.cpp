// Propagation-delay stage of point-to-point links: the link's "delay", or,
// for a distance-based link, the delay its end nodes' positions give.
#include "ks_frame.hpp"
#include "ks_links.h"

extern "C" KS_API void KS_STAGE_NAME(dpt_propdel)(Packet* pkptr) {
  KS_FUNCTION("dpt_propdel (pkptr)");
  Objid link_objid = prim_td_get_int(pkptr, KSC_TDA_PTP_LINK_OBJID);
  double prop_delay = 0;
  if (prim_ima_obj_attr_get(link_objid, "delay", &prop_delay) == KSC_COMPCODE_FAILURE) {
    prim_sim_end("Error in point-to-point propagation delay pipeline stage (dpt_propdel):",
                 "Unable to get propagation delay from link attribute.");
    return;
  }
  // link_delay stores what it computes in "delay", so only the link's first
  // packet pays for the topology lookup.
  if (prop_delay == KSC_LINK_DELAY_DISTANCE_BASED) prop_delay = link_delay(link_objid);
  prim_td_set_dbl(pkptr, KSC_TDA_PTP_PROP_DELAY, prop_delay);
}
KS_DECLARE_STAGE(KS_DECL_PROPDEL_STAGE, KS_STAGE_NAME(dpt_propdel))
