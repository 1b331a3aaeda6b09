/*
 * Pipeline stages of point-to-point and radio links, and the link delay
 * procedures. The kernel binds them by name; other model code may call them
 * directly.
 */
#ifndef KS_LINKS_H
#define KS_LINKS_H

#include "kestrom.h"
#include "ks_generation.h"

#ifdef __cplusplus
extern "C" {
#endif

KS_API void KS_STAGE_NAME(dpt_txdel)(Packet* pkptr);
KS_API void KS_STAGE_NAME(dpt_propdel)(Packet* pkptr);
KS_API void KS_STAGE_NAME(error_zero_err)(Packet* pkptr);
KS_API void KS_STAGE_NAME(ecc_zero_err)(Packet* pkptr);

KS_API double link_delay(Objid link_objid);
KS_API double xdsl_link_delay(Objid link_objid, double* link_length_ptr);

KS_API void generic_earth_LOS_closure(Packet* pkptr);
KS_API Boolean generic_earth_LOS_closure_compute(double tx_x, double tx_y, double tx_z,
                                                 double tx_alt, double rx_x, double rx_y,
                                                 double rx_z, double rx_alt);
KS_API void KS_STAGE_NAME(radio_propdel)(Packet* pkptr);
KS_API void KS_STAGE_NAME(radio_reception)(Packet* pkptr);

#ifdef __cplusplus
}
#endif

#endif /* KS_LINKS_H */
