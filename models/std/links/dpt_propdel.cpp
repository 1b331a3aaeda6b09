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

namespace {
const ks::Attribute settings[] = {
    {"delay", ks::kNumber, ks::kNeeded, "seconds",
     "of the link; 1e15 (delay = \"distance\") marks a distance-based delay, which link_delay "
     "computes from the settings below; a failed read ends the run"},
    {"Propagation Speed", ks::kNumber, ks::kNeeded, "metres/sec",
     "of the link, for a distance-based delay only"},
    {"geo_x", ks::kNumber, "0", "metres", "of the two end nodes, for a distance-based delay only"},
    {"geo_y", ks::kNumber, "0", "metres", "of the two end nodes, for a distance-based delay only"},
    {"geo_z", ks::kNumber, "0", "metres", "of the two end nodes, for a distance-based delay only"},
};
const ks::Description description{
    "Propagation delay of a point-to-point link: the link's \"delay\", or for a distance-based "
    "link the delay its end nodes' positions give",
    settings};
}  // namespace
KS_DECLARE_STAGE(KS_DECL_PROPDEL_STAGE, KS_STAGE_NAME(dpt_propdel), description)
