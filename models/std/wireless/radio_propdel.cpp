// Propagation-delay stage of radio channels: the straight-line distance
// between the transmitter and the receiver, at the moment the transmission
// starts, over the speed of light.
#include <cmath>

#include "ks_frame.hpp"
#include "ks_links.h"

namespace {
constexpr double kSpeedOfLight = 299792458.0;  // metres per second, in vacuum
}  // namespace

extern "C" KS_API void KS_STAGE_NAME(radio_propdel)(Packet* pkptr) {
  KS_FUNCTION("radio_propdel (pkptr)");
  double dx =
      prim_td_get_dbl(pkptr, KSC_TDA_RA_RX_GEO_X) - prim_td_get_dbl(pkptr, KSC_TDA_RA_TX_GEO_X);
  double dy =
      prim_td_get_dbl(pkptr, KSC_TDA_RA_RX_GEO_Y) - prim_td_get_dbl(pkptr, KSC_TDA_RA_TX_GEO_Y);
  double dz =
      prim_td_get_dbl(pkptr, KSC_TDA_RA_RX_GEO_Z) - prim_td_get_dbl(pkptr, KSC_TDA_RA_TX_GEO_Z);
  prim_td_set_dbl(pkptr, KSC_TDA_RA_PROP_DELAY,
                  std::sqrt(dx * dx + dy * dy + dz * dz) / kSpeedOfLight);
}

namespace {
const ks::Description description{
    "Propagation delay of a radio channel: the distance between the transmitter and the "
    "receiver as the transmission starts, over the speed of light (299792458 m/s)"};
}  // namespace
KS_DECLARE_STAGE(KS_DECL_RADIO_PROPDEL_STAGE, KS_STAGE_NAME(radio_propdel), description)
