// Reception stage of radio channels: a copy is accepted unless the closure
// found the earth in the way. A channel without a closure reaches every
// receiver.
#include "ks_frame.hpp"
#include "ks_links.h"

extern "C" KS_API void KS_STAGE_NAME(radio_reception)(Packet* pkptr) {
  KS_FUNCTION("radio_reception (pkptr)");
  bool blocked =
      prim_td_is_set(pkptr, KSC_TDA_RA_CLOSURE) && prim_td_get_int(pkptr, KSC_TDA_RA_CLOSURE) == 0;
  prim_td_set_int(pkptr, KSC_TDA_RA_PK_ACCEPT, blocked ? 0 : 1);
}

namespace {
const ks::Description description{
    "Reception of a radio channel: accepts a packet when the closure stage found the receiver "
    "in line of sight (or there is no closure stage), and refuses it when the earth blocks it"};
}  // namespace
KS_DECLARE_STAGE(KS_DECL_RECEPTION_STAGE, KS_STAGE_NAME(radio_reception), description)
