// Error stage of an error-free point-to-point link: no packet has bit
// errors.
#include "ks_frame.hpp"
#include "ks_links.h"

extern "C" KS_API void KS_STAGE_NAME(error_zero_err)(Packet* pkptr) {
  KS_FUNCTION("error_zero_err (pkptr)");
  prim_td_set_int(pkptr, KSC_TDA_PTP_NUM_ERRORS, 0);
}

namespace {
const ks::Description description{
    "Error stage of an error-free point-to-point link: no packet has bit errors"};
}  // namespace
KS_DECLARE_STAGE(KS_DECL_ERROR_STAGE, KS_STAGE_NAME(error_zero_err), description)
