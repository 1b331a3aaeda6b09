/*
 * What differs between the two kernel generations, said once for the
 * kernel, the frame and the models. KS_LEGACY=1 selects the older
 * generation (release 90A); otherwise the current one (release 12.0).
 *
 * Transmission-data indices, the pipeline stages' exported names, the
 * file-type codes of prg_tfile_name_list_get and the release marker each
 * library references all follow from that one switch.
 */
#ifndef KS_GENERATION_H
#define KS_GENERATION_H

#if defined(KS_LEGACY) && KS_LEGACY
#define KS_GEN_LEGACY 1
#else
#define KS_GEN_LEGACY 0
#endif

#if KS_GEN_LEGACY

#define KS_GEN_RELEASE_MARKER This_File_Was_Compiled_With_Kestrom_Release_90A
#define KS_GEN_RELEASE "90A"
#define KS_GEN_FRAME_RELEASE "90A"

/* Transmission data of point-to-point pipelines. */
#define KSC_TDA_PTP_LINK_OBJID 2
#define KSC_TDA_PTP_TX_CH_OBJID 3
#define KSC_TDA_PTP_TX_DELAY 5
#define KSC_TDA_PTP_PROP_DELAY 6
#define KSC_TDA_PTP_NUM_ERRORS 7
#define KSC_TDA_PTP_PK_ACCEPT 8
#define KSC_TDA_PTP_PK_REJECT 9

/* File-type codes (kestrom.h): packet formats and built-in distributions. */
#define KS_GEN_TFILE_PACKET_FORMAT KSC_TFILE_PACKET_FORMAT_90A
#define KS_GEN_TFILE_DISTRIBUTION KSC_TFILE_DISTRIBUTION_90A

/* The older generation's stages have no "_mt" ending. */
#define KS_STAGE_NAME(base) base

#else

#define KS_GEN_RELEASE_MARKER This_File_Was_Compiled_With_Kestrom_Release_12_0
#define KS_GEN_RELEASE "12_0"
#define KS_GEN_FRAME_RELEASE "12.0"

#define KSC_TDA_PTP_TX_DELAY 0
#define KSC_TDA_PTP_PROP_DELAY 1
#define KSC_TDA_PTP_NUM_ERRORS 2
#define KSC_TDA_PTP_PK_ACCEPT 3
#define KSC_TDA_PTP_PK_REJECT 10
#define KSC_TDA_PTP_LINK_OBJID 15
#define KSC_TDA_PTP_TX_CH_OBJID 16

#define KS_GEN_TFILE_PACKET_FORMAT KSC_TFILE_PACKET_FORMAT
#define KS_GEN_TFILE_DISTRIBUTION KSC_TFILE_DISTRIBUTION

#define KS_STAGE_NAME(base) base##_mt

#endif

#define KS_STAGE_NAME_TEXT3(x) #x
#define KS_STAGE_NAME_TEXT2(x) KS_STAGE_NAME_TEXT3(x)
#define KS_STAGE_NAME_TEXT(base) KS_STAGE_NAME_TEXT2(KS_STAGE_NAME(base))

/* Transmission data of radio pipelines. The kernel fills the end points'
 * positions, which the closure and the propagation-delay stage read; the
 * same in both generations (the older one has no closure). The transmitter
 * channel, the two delays and the acceptance flag sit where this
 * generation's point-to-point pipeline keeps them, so that one
 * transmission-delay stage serves both kinds of link. */
#define KSC_TDA_RA_TX_CH_OBJID KSC_TDA_PTP_TX_CH_OBJID
#define KSC_TDA_RA_TX_DELAY KSC_TDA_PTP_TX_DELAY
#define KSC_TDA_RA_PROP_DELAY KSC_TDA_PTP_PROP_DELAY
#define KSC_TDA_RA_PK_ACCEPT KSC_TDA_PTP_PK_ACCEPT
#define KSC_TDA_RA_RX_CH_OBJID 17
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

#endif /* KS_GENERATION_H */
