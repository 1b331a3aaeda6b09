// Error-correction stage of an error-free point-to-point link: accepts every
// packet unless the rejection marker has been set on it. The error count is
// deliberately not looked at.
#include "ks_frame.hpp"
#include "ks_links.h"

extern "C" KS_API void KS_STAGE_NAME(ecc_zero_err)(Packet* pkptr) {
  KS_FUNCTION("ecc_zero_err (pkptr)");
  if (prim_td_is_set(pkptr, KSC_TDA_PTP_PK_REJECT)) {
    prim_td_set_int(pkptr, KSC_TDA_PTP_PK_ACCEPT, 0);
  } else {
    prim_td_set_int(pkptr, KSC_TDA_PTP_PK_ACCEPT, 1);
  }
}

namespace {
const ks::Description description{
    "Error correction of an error-free point-to-point link: accepts every packet that no error "
    "stage marked for refusal (transmission-data value 10), whatever its error count"};
}  // namespace
KS_DECLARE_STAGE(KS_DECL_ECC_STAGE, KS_STAGE_NAME(ecc_zero_err), description)
