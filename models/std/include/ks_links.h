/*
 * Pipeline stages of point-to-point and radio links, and the link delay
 * procedures. The kernel binds them by name; other model code may call them
 * directly.
 */
#ifndef KS_LINKS_H
#define KS_LINKS_H

#include "kestrom.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Transmission-data indices of point-to-point pipelines; the older kernel
 * generation numbers them differently. */
#if defined(KS_LEGACY) && KS_LEGACY
#define KSC_TDA_PTP_TX_DELAY 5
#define KSC_TDA_PTP_PROP_DELAY 6
#define KSC_TDA_PTP_NUM_ERRORS 7
#define KSC_TDA_PTP_PK_ACCEPT 8
#define KSC_TDA_PTP_PK_REJECT 9
#define KSC_TDA_PTP_LINK_OBJID 2
#define KSC_TDA_PTP_TX_CH_OBJID 3
#else
#define KSC_TDA_PTP_TX_DELAY 0
#define KSC_TDA_PTP_PROP_DELAY 1
#define KSC_TDA_PTP_NUM_ERRORS 2
#define KSC_TDA_PTP_PK_ACCEPT 3
#define KSC_TDA_PTP_PK_REJECT 10
#define KSC_TDA_PTP_LINK_OBJID 15
#define KSC_TDA_PTP_TX_CH_OBJID 16
#endif

/* The stages' exported names: "_mt" in the current generation. */
#if defined(KS_LEGACY) && KS_LEGACY
#define KS_STAGE_NAME(base) base
#else
#define KS_STAGE_NAME(base) base##_mt
#endif
#define KS_STAGE_NAME_TEXT2(x) #x
#define KS_STAGE_NAME_TEXT(base) KS_STAGE_NAME_TEXT2(KS_STAGE_NAME(base))

/* Transmission-data indices of radio pipelines used by the closure stage. */
#define KSC_TDA_RA_CLOSURE 2
#define KSC_TDA_RA_RX_ALT 7
#define KSC_TDA_RA_RX_GEO_X 10
#define KSC_TDA_RA_RX_GEO_Y 11
#define KSC_TDA_RA_RX_GEO_Z 12
#define KSC_TDA_RA_TX_ALT 39
#define KSC_TDA_RA_TX_GEO_X 40
#define KSC_TDA_RA_TX_GEO_Y 41
#define KSC_TDA_RA_TX_GEO_Z 42

/* The "delay" value of a link whose delay depends on its end nodes. */
#define KSC_LINK_DELAY_DISTANCE_BASED 1e15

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

#ifdef __cplusplus
}
#endif

#endif /* KS_LINKS_H */
