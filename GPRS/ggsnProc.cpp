// The GGSN: answers the SGSN's requests to create and delete PDP contexts
// and forwards the user packets of GTP T-PDUs to the packet data network.
// The link of a subscriber is chosen once, when the context is created,
// from the requested mean bit rate: exactly 8 goes to the fast link, less
// to the slow link, more is refused.
#include "gprs_messages.hpp"
#include "ks_frame.hpp"

struct ggsnProc_state {
  KS_STATE_HEADER(ggsnProc)
  char debugStr[100];
  APN apn[gprs::ggsn::kTableSize];
  // -1 no active context; otherwise the output stream of the subscriber's
  // user data: 1 fast link, 2 slow link.
  int connectionStatus[gprs::ggsn::kTableSize];
  Stathandle imsiGoingThroughFastLink_gsh;
  Stathandle imsiGoingThroughSlowLink_gsh;
};

namespace {

using S = ggsnProc_state;
using namespace gprs;

enum { st_init, st_idle, st_gtpMsgRcv };

constexpr int kNoContext = -1;
constexpr int kFastLinkMeanBitRate = 8;  // also the highest rate admitted

DropReport gtp_drops("GTP message");

#define GTP_FROM_SGSN (prim_intrpt_type() == KSC_INTRPT_STRM && prim_intrpt_strm() == ggsn::kInSgsn)

TID* copy_of(const TID& tid) {
  TID* copy = new_block<TID>();
  *copy = tid;
  return copy;
}

void enter_init(S& s) {
  for (int& status : s.connectionStatus) status = kNoContext;
  s.imsiGoingThroughFastLink_gsh =
      prim_stat_reg("IMSI Going Through Fast Link", -1, KSC_STAT_GLOBAL);
  s.imsiGoingThroughSlowLink_gsh =
      prim_stat_reg("IMSI Going Through Slow Link", -1, KSC_STAT_GLOBAL);
}

void delete_context(S& s, const TID& tid) {
  s.connectionStatus[tid.imsi] = kNoContext;
  Packet* answer = prim_pk_create_fmt(kDeletePDPContextResponse);
  set_block(answer, "TID", copy_of(tid));
  prim_pk_send(answer, ggsn::kOutSgsn);
}

void forward_user_data(S& s, Packet* tpdu, const TID& tid) {
  int link = s.connectionStatus[tid.imsi];
  if (link == kNoContext) return;  // the user packet goes with the T-PDU
  Packet* user = nullptr;
  prim_pk_nfd_get(tpdu, "data", &user);
  if (user == nullptr) return;
  prim_pk_send(user, link);
  if (link == ggsn::kOutFastLink) prim_stat_write(s.imsiGoingThroughFastLink_gsh, tid.imsi);
  if (link == ggsn::kOutSlowLink) prim_stat_write(s.imsiGoingThroughSlowLink_gsh, tid.imsi);
}

// Grants the requested QoS unchanged, or refuses a rate above the fast
// link's; a refusal leaves the subscriber's routing as it was.
void create_context(S& s, Packet* req, const TID& tid) {
  const QoS* requested = block_of<QoS>(req, "qos");
  if (requested == nullptr) {
    gtp_drops.malformed("ggsnProc", "a create request without qos");
    return;
  }
  Packet* answer = prim_pk_create_fmt(kCreatePDPContextResponse);
  set_block(answer, "TID", copy_of(tid));
  int cause = kGtpCauseRejected;
  if (requested->meanBitRate <= kFastLinkMeanBitRate) {
    s.connectionStatus[tid.imsi] =
        requested->meanBitRate == kFastLinkMeanBitRate ? ggsn::kOutFastLink : ggsn::kOutSlowLink;
    QoS* granted = new_block<QoS>();
    *granted = *requested;
    set_block(answer, "qos", granted);
    cause = kGtpCauseAccepted;
  }
  prim_pk_nfd_set(answer, "cause", cause);
  prim_pk_send(answer, ggsn::kOutSgsn);
}

void enter_gtpMsgRcv(S& s) {
  Packet* pk = prim_pk_get(ggsn::kInSgsn);
  if (pk == nullptr) return;
  int type = read_int(pk, "messageType");
  if (type == kMsgDeletePDPContextRequest || type == kMsgTpdu ||
      type == kMsgCreatePDPContextRequest) {
    const TID* tid = block_of<TID>(pk, "TID");
    if (tid == nullptr) {
      gtp_drops.malformed("ggsnProc", "no TID");
    } else if (!in_table(tid->imsi, ggsn::kTableSize)) {
      gtp_drops.identity_out_of_range("ggsnProc", "TID IMSI", tid->imsi, ggsn::kTableSize);
    } else if (type == kMsgDeletePDPContextRequest) {
      delete_context(s, *tid);
    } else if (type == kMsgTpdu) {
      forward_user_data(s, pk, *tid);
    } else {
      create_context(s, pk, *tid);
    }
  }
  prim_pk_destroy(pk);
}

const ks::Fsm<S> fsm{"ggsnProc",
                     st_init,
                     0,
                     {
                         {"init", KS_FORCED, enter_init},
                         {"idle", KS_UNFORCED},
                         {"gtpMsgRcv", KS_FORCED, enter_gtpMsgRcv},
                     },
                     {
                         {st_init, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_0"},
                         {st_idle, st_gtpMsgRcv, KS_WHEN(GTP_FROM_SGSN), KS_NO_EXEC, "tr_3"},
                         {st_idle, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_6"},
                         {st_gtpMsgRcv, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_4"},
                     }};

const ks::SvarTable svars = {
    KS_SVAR(S, debugStr),
    KS_SVAR(S, apn),
    KS_SVAR(S, connectionStatus),
    KS_SVAR(S, imsiGoingThroughFastLink_gsh),
    KS_SVAR(S, imsiGoingThroughSlowLink_gsh),
};

// What a scenario connects (`kestrom models ggsnProc`): it reads no
// attributes.
const ks::Stream streams[] = {
    ks::in(ggsn::kInSgsn,
           "GTP from the SGSN (\"CreatePDPContextRequest\", \"DeletePDPContextRequest\", "
           "\"GTP_TPDU\")"),
    ks::out(ggsn::kOutSgsn,
            "GTP to the SGSN (\"CreatePDPContextResponse\", \"DeletePDPContextResponse\")"),
    ks::out(ggsn::kOutFastLink, "user packets (userData) of mean bit rate 8, over the fast link"),
    ks::out(ggsn::kOutSlowLink,
            "user packets (userData) of mean bit rate below 8, over the slow link"),
};
const ks::Description description{
    "The GGSN: creates a PDP context whose requested mean bit rate is at most 8 (exactly 8: fast "
    "link, less: slow link) and refuses one above, deletes contexts, and forwards the user "
    "packets of T-PDUs on the subscriber's link",
    streams};

}  // namespace

KS_PROCESS_MODEL(ggsnProc, fsm, svars, description)
