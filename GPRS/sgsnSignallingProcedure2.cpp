// The SGSN: terminates the stations' attach, detach and PDP context
// procedures, looks every attaching subscriber up in the internal HLR,
// creates and deletes PDP contexts at the GGSN, and relays uplink user data
// from SNDCP into GTP T-PDUs. One MM context per subscriber, indexed by the
// subscriber's identity; fifteen message counters, each written to its
// statistic as it rises.
#include <cstdio>
#include <cstring>

#include "gprs_messages.hpp"
#include "ks_frame.hpp"

// Runs the control side of an SGSN as an event-driven state machine. Each arriving packet takes
// the process out of idle into a forced state that fetches it, dispatches it on its message type
// or result, updates the subscriber's context and returns to idle. Attach and activation each span
// several arrivals: a request goes out to the HLR or GGSN, and the station is answered only when
// that peer's reply comes in. Nothing about a pending request is queued; the reply carries the
// subscriber's identity, which leads back to the context. Contexts, counters and statistic handles
// live in one state record, which init must fill before the first packet is handled.
struct PDPContext {
  // 1 from an accepted create response until a delete response, a rejected create response or a
  // detach. enter_init does not set it, so it relies on the fresh record being zeroed.
  int isActive;
  // Copied from the HLR answer and sent to the GGSN with each create request.
  QoS qosSubscribed;
  QoS qosRequested;
  // Taken from the GGSN's accepting response, which is refused as malformed when it has no qos.
  QoS qosNegotiated;
  PDPAddress msPDPAddress;
  PDPAddress ggsnPDPAddress;
  APN apnSubscribed;
  // Stored when the create request is built, because the delete request takes its NSAPI from here
  // and not from the station's message.
  int nsapi;
};

// The subscription and the attach state are filled at different times: the HLR answer stores imsi,
// tlli and the subscribed values, while mmState becomes attached only at Attach Complete.
struct MMContext {
  int imsi;  // -1 until an HLR record has been stored
  // Given the same value as imsi, which is why a TLLI in a message can index the context table
  // directly.
  int tlli;
  int msISDNNumber;
  int mmState;  // 0 detached, 1 attached, -1 no HLR record at the last attach
  PDPContext pdpContext;
};

// Each Stathandle belongs with the int counter of the same message, and count() takes the two
// together. The svars table lists these fields by name, so a field added here needs its own entry
// there.
struct sgsnSignallingProcedure2_state {
  KS_STATE_HEADER(sgsnSignallingProcedure2)
  char debugStr[1000];
  Stathandle numOfAttachReqRcvd;
  Stathandle numOfAttachAcceptSent;
  Stathandle numOfAttachCompleteRcvd;
  Stathandle numOfAttachRejectSent;
  Stathandle numOfDetachReqRcvd;
  Stathandle numOfDetachAcceptSent;
  Stathandle numOfActivatePDPContextReqRcvd;
  Stathandle numOfActivatePDPContextAcceptSent;
  Stathandle numOfActivatePDPContextRejectSent;
  Stathandle numOfDeactivatePDPContextReqRcvd;
  Stathandle numOfDeactivatePDPContextAcceptSent;
  int attachRequestCounter;
  int attachAcceptCounter;
  int attachCompleteCounter;
  int detachRequestCounter;
  int detachAcceptCounter;
  int activatePDPContextRequestCounter;
  int activatePDPContextAcceptCounter;
  int attachRejectCounter;
  int activatePDPContextRejectCounter;
  int deactivatePDPContextRequestCounter;
  int deactivatePDPContextAcceptCounter;
  Stathandle numOfCreatePDPContextResponseRcvd;
  Stathandle numOfCreatePDPContextRequestSent;
  int createPDPContextRequestCounter;
  int createPDPContextResponseCounter;
  Stathandle numOfDeletePDPContextRequestSent;
  Stathandle numOfDeletePDPContextResponseRcvd;
  int deletePDPContextRequestCounter;
  int deletePDPContextResponseCounter;
  // Message handlers index this only after known_subscriber has accepted the identity, whether it
  // came as an IMSI, a TLLI or inside a TID.
  MMContext mmContext[gprs::sgsn::kTableSize];
};

namespace {

using S = sgsnSignallingProcedure2_state;
using namespace gprs;

// The order must match the state list in fsm: that list carries no enumerators, so position is the
// only link between a value here and its entry there.
enum {
  st_init,
  st_idle,
  st_gmmMsgRcv,
  st_smMsgRcv,
  st_ggsnMsgRcvd,
  st_internalHLRMsgRcvd,
  st_sndcpMsgRcvd
};

// Kept in a plain int and printed as a number by exit_idle. The handlers compare only with
// kMmAttached, so -1 is treated like detached when a station asks for a context.
enum MmState { kMmNoHlrRecord = -1, kMmDetached = 0, kMmAttached = 1 };

// Must not exceed sgsn::kTableSize, since exit_idle indexes the table up to this count without a
// range check.
constexpr int kDumpedContexts = 13;  // the end-of-run dump shows IMSIs 0 to 12

// End user address of every requested context: an IPv4 address to be
// assigned by the GGSN.
constexpr int kEuaType = 128;
constexpr int kEuaLength = 6;
constexpr int kEuaPdpOrganization = 17;
constexpr int kEuaPdpTypeIpv4 = 33;

constexpr const char* kModel = "sgsnSignallingProcedure2";

// These reporters have static storage, outside the state record, so SGSN processes in the same
// program share them. There is one per kind of input, so a report tells which interface the bad
// message came from.
DropReport gmm_drops("GMM message");
DropReport hlr_drops("HLR answer");
DropReport sm_drops("SM message");
DropReport ggsn_drops("GTP message");
DropReport sndcp_drops("SNDCP packet");

// The interrupt type is tested first because a stream index has meaning only for a stream
// interrupt; an end-of-simulation interrupt must not match any of the conditions built on this.
#define STREAM_ARRIVAL(strm) (prim_intrpt_type() == KSC_INTRPT_STRM && prim_intrpt_strm() == (strm))
#define GMM_FROM_MS STREAM_ARRIVAL(sgsn::kInGmm)
#define SM_FROM_MS STREAM_ARRIVAL(sgsn::kInSm)
#define RECEIVE_FROM_INTERNAL_HLR STREAM_ARRIVAL(sgsn::kInHlr)
#define RECEIVE_FROM_GGSN STREAM_ARRIVAL(sgsn::kInGgsn)
#define SNDCP_FROM_MS STREAM_ARRIVAL(sgsn::kInSndcp)

// Raises the counter before writing it, so the first message writes 1 and the statistic shows the
// running total. Handlers call it after the identity check, which keeps messages with an identity
// outside the table out of the totals.
void count(int& counter, Stathandle stat) {
  ++counter;
  prim_stat_write(stat, counter);
}

// Both tests are needed. If a station detaches while a create request is pending, the accepting
// response still sets isActive to 1; mmState is 0 by then, so uplink data stays blocked.
bool activated(const MMContext& c) {
  return c.mmState == kMmAttached && c.pdpContext.isActive == 1;
}

// An identity indexes the context table only when it lies inside it.
bool known_subscriber(DropReport& drops, const char* field, int id) {
  // The false return comes with a report already made, so callers just give up on the message
  // without reporting it again.
  if (in_table(id, sgsn::kTableSize)) return true;
  drops.identity_out_of_range(kModel, field, id, sgsn::kTableSize);
  return false;
}

// Serves the accepts whose only field set here is the TLLI. The rejects also need a cause and
// build their packets themselves.
void send_with_tlli(const char* format, int tlli, int out_strm) {
  Packet* pk = prim_pk_create_fmt(format);
  prim_pk_nfd_set(pk, "TLLI", tlli);
  prim_pk_send(pk, out_strm);
}

// Allocates a new block on each call, so no two packets share a TID. The caller passes it on to a
// packet with set_block.
TID* new_tid(int imsi, int nsapi) {
  TID* tid = new_block<TID>();
  tid->imsi = imsi;
  tid->nsapi = nsapi;
  return tid;
}

// Runs once, as no transition leads back to init. The handles must be registered before any
// handler calls count().
void enter_init(S& s) {
  s.numOfAttachReqRcvd = prim_stat_reg("Num of Attach Request Received", -1, KSC_STAT_GLOBAL);
  s.numOfAttachAcceptSent = prim_stat_reg("Num of Attach Accept Sent", -1, KSC_STAT_GLOBAL);
  s.numOfAttachCompleteRcvd = prim_stat_reg("Num of Attach Complete Received", -1, KSC_STAT_GLOBAL);
  s.numOfAttachRejectSent = prim_stat_reg("Num of Attach Reject Sent", -1, KSC_STAT_GLOBAL);
  s.numOfDetachReqRcvd = prim_stat_reg("Num of Detach Request Received", -1, KSC_STAT_GLOBAL);
  s.numOfDetachAcceptSent = prim_stat_reg("Num of Detach Accept Sent", -1, KSC_STAT_GLOBAL);
  s.numOfActivatePDPContextReqRcvd =
      prim_stat_reg("Num of Activate PDP Context Request Received", -1, KSC_STAT_GLOBAL);
  s.numOfActivatePDPContextAcceptSent =
      prim_stat_reg("Num of Activate PDP Context Accept Sent", -1, KSC_STAT_GLOBAL);
  s.numOfActivatePDPContextRejectSent =
      prim_stat_reg("Num of Activate PDP Context Reject Sent", -1, KSC_STAT_GLOBAL);
  s.numOfDeactivatePDPContextReqRcvd =
      prim_stat_reg("Num of Deactivate PDP Context Request Received", -1, KSC_STAT_GLOBAL);
  s.numOfDeactivatePDPContextAcceptSent =
      prim_stat_reg("Num of DeactivatePDP Context Accept Sent", -1, KSC_STAT_GLOBAL);
  s.numOfCreatePDPContextRequestSent =
      prim_stat_reg("Num of Create PDP Context Request Sent", -1, KSC_STAT_GLOBAL);
  s.numOfCreatePDPContextResponseRcvd =
      prim_stat_reg("Num of Create PDP Context Response Received", -1, KSC_STAT_GLOBAL);
  s.numOfDeletePDPContextRequestSent =
      prim_stat_reg("Num of Delete PDP Context Request Sent", -1, KSC_STAT_GLOBAL);
  s.numOfDeletePDPContextResponseRcvd =
      prim_stat_reg("Num of Delete PDP Context Response Received", -1, KSC_STAT_GLOBAL);

  s.attachRequestCounter = 0;
  s.attachAcceptCounter = 0;
  s.attachCompleteCounter = 0;
  s.detachRequestCounter = 0;
  s.detachAcceptCounter = 0;
  s.activatePDPContextRequestCounter = 0;
  s.activatePDPContextAcceptCounter = 0;
  s.attachRejectCounter = 0;
  s.activatePDPContextRejectCounter = 0;
  s.deactivatePDPContextRequestCounter = 0;
  s.deactivatePDPContextAcceptCounter = 0;
  s.createPDPContextRequestCounter = 0;
  s.createPDPContextResponseCounter = 0;
  s.deletePDPContextRequestCounter = 0;
  s.deletePDPContextResponseCounter = 0;

  // Every entry starts without a subscriber, so that no identity inherits
  // the zeros of the fresh record as somebody's IMSI.
  for (MMContext& c : s.mmContext) {
    // -1 lies outside the table's index range, so an entry without a stored record cannot be
    // mistaken for subscriber 0.
    c.imsi = -1;
    c.tlli = -1;
    c.mmState = kMmDetached;
  }
}

// End-of-simulation dump.
void exit_idle(S& s) {
  // This is the exit code of idle, which runs whenever an interrupt takes the process out of that
  // state, so ordinary arrivals must return here without printing.
  if (prim_intrpt_type() != KSC_INTRPT_ENDSIM) return;
  std::printf("SGSN MM and PDP Context after simulation\n");
  std::printf("MM State 0 = detached, 1 = Attached\n");
  std::printf("Attached + Is Active = Activated\n");
  std::printf("==========\n");
  for (int i = 0; i < kDumpedContexts; ++i) {
    // The row prints the stored IMSI, not the index. If subscriber 5 was only ever refused by the
    // HLR, row 5 shows IMSI -1, MM State -1 and Is Active 0.
    const MMContext& c = s.mmContext[i];
    std::printf("IMSI:   %d\tMM State: %d\tIs Active: %d\n", c.imsi, c.mmState,
                c.pdpContext.isActive);
  }
}

// ---------------------------------------------------------------- GMM

void attach_requested(S& s, Packet* pk) {
  int imsi = read_int(pk, "imsi");
  if (!known_subscriber(gmm_drops, "IMSI", imsi)) return;
  count(s.attachRequestCounter, s.numOfAttachReqRcvd);
  // The attach pauses here: the station hears nothing until the HLR answers in a later interrupt.
  // The IMSI travels with the look-up, and the MM state is left as it was.
  Packet* req = prim_pk_create_fmt(kGetInternalHLRInfoRequest);
  prim_pk_nfd_set(req, "imsi", imsi);
  prim_pk_send(req, sgsn::kOutHlr);
}

void attach_completed(S& s, Packet* pk) {
  int tlli = read_int(pk, "TLLI");
  if (!known_subscriber(gmm_drops, "TLLI", tlli)) return;
  // The only place that sets the attached state. An activation request that arrives between Attach
  // Accept and Attach Complete on a first attach is therefore refused.
  s.mmContext[tlli].mmState = kMmAttached;
  count(s.attachCompleteCounter, s.numOfAttachCompleteRcvd);
}

// Accepted in every state; an active PDP context goes without a word to
// the GGSN.
void detach_requested(S& s, Packet* pk) {
  int tlli = read_int(pk, "TLLI");
  if (!known_subscriber(gmm_drops, "TLLI", tlli)) return;
  count(s.detachRequestCounter, s.numOfDetachReqRcvd);
  send_with_tlli(kDetachAccept, tlli, sgsn::kOutGmm);
  s.mmContext[tlli].mmState = kMmDetached;
  // Without this, a station that attached again would still count as having an active context, and
  // its next activation request would be refused.
  s.mmContext[tlli].pdpContext.isActive = 0;
  count(s.detachAcceptCounter, s.numOfDetachAcceptSent);
}

void enter_gmmMsgRcv(S& s) {
  dispatch<S>(s, sgsn::kInGmm,
              {{kMsgAttachRequest, attach_requested},
               {kMsgAttachComplete, attach_completed},
               {kMsgDetachRequest, detach_requested}});
}

// ---------------------------------------------------------------- HLR

// Stores the subscription and allocates a P-TMSI equal to the IMSI.
void record_found(S& s, Packet* pk, int imsi) {
  // The three blocks are read only during this call. Their contents are copied into the context,
  // which outlives the HLR packet destroyed by the caller.
  const APN* apn = block_of<APN>(pk, "apn");
  const QoS* qos = block_of<QoS>(pk, "qos");
  const PDPAddress* pdp = block_of<PDPAddress>(pk, "pdpAddress");
  // Checked before anything is written, so an incomplete record leaves the context unchanged. The
  // station then gets neither an accept nor a reject.
  if (apn == nullptr || qos == nullptr || pdp == nullptr) {
    hlr_drops.malformed(kModel, "a found record without apn, qos or pdpAddress");
    return;
  }
  std::snprintf(s.debugStr, sizeof s.debugStr, "Retrieve IMSI: %d, Record Found", imsi);
  // mmState is not touched here; attach_completed sets it once the station confirms.
  MMContext& c = s.mmContext[imsi];
  c.imsi = imsi;
  c.tlli = imsi;
  c.pdpContext.qosSubscribed = *qos;
  c.pdpContext.msPDPAddress.pdpType = pdp->pdpType;
  copy_text(c.pdpContext.msPDPAddress.pdpAddressValue, pdp->pdpAddressValue);
  copy_text(c.pdpContext.apnSubscribed.apnNetworkID, apn->apnNetworkID);
  Packet* accept = prim_pk_create_fmt(kAttachAccept);
  // The station's later messages are looked up by TLLI in the same table. With IMSI 7, entry 7 is
  // filled and P-TMSI 7 allocated, so TLLI 7 finds entry 7 with no separate mapping.
  prim_pk_nfd_set(accept, "allocatedPTMSI", imsi);
  prim_pk_send(accept, sgsn::kOutGmm);
  count(s.attachAcceptCounter, s.numOfAttachAcceptSent);
}

// Changes only the MM state, even for a subscriber that was attached before. A previously stored
// IMSI, subscription and PDP context remain in the entry.
void no_record_found(S& s, int imsi) {
  std::snprintf(s.debugStr, sizeof s.debugStr, "Retrieve IMSI: %d, No Record Found", imsi);
  s.mmContext[imsi].mmState = kMmNoHlrRecord;
  Packet* reject = prim_pk_create_fmt(kAttachReject);
  // No P-TMSI is allocated on this path, so the IMSI itself identifies the station.
  prim_pk_nfd_set(reject, "TLLI", imsi);
  prim_pk_nfd_set(reject, "gmmCause", kGmmCauseImsiUnknownInHlr);
  prim_pk_send(reject, sgsn::kOutGmm);
  count(s.attachRejectCounter, s.numOfAttachRejectSent);
}

void enter_internalHLRMsgRcvd(S& s) {
  Packet* pk = prim_pk_get(sgsn::kInHlr);
  if (pk == nullptr) return;
  int imsi = read_int(pk, "imsi");
  int result = read_int(pk, "result");
  if (known_subscriber(hlr_drops, "IMSI", imsi)) {
    // Any result other than kHlrRecordFound ends in an attach reject.
    if (result == kHlrRecordFound) {
      record_found(s, pk, imsi);
    } else {
      no_record_found(s, imsi);
    }
  }
  prim_pk_destroy(pk);
}

// ----------------------------------------------------------------- SM

void request_pdp_context(S& s, MMContext& c, int nsapi) {
  // Builds the GTP request from the stored subscription; of the station's own request, only the
  // NSAPI is used.
  Packet* req = prim_pk_create_fmt(kCreatePDPContextRequest);
  c.pdpContext.nsapi = nsapi;
  // The IMSI in the TID is what subscriber_of later uses to find this context when the GGSN
  // answers.
  set_block(req, "TID", new_tid(c.imsi, nsapi));
  GTPEndUserAddress* eua = new_block<GTPEndUserAddress>();
  eua->type = kEuaType;
  eua->length = kEuaLength;
  eua->pdpOrganization = kEuaPdpOrganization;
  eua->pdpType = kEuaPdpTypeIpv4;
  set_block(req, "endUserAddress", eua);
  // The APN and QoS go into blocks of their own, so the packet does not depend on the context,
  // which a later HLR answer may overwrite.
  APN* apn = new_block<APN>();
  copy_text(apn->apnNetworkID, c.pdpContext.apnSubscribed.apnNetworkID);
  set_block(req, "apn", apn);
  QoS* qos = new_block<QoS>();
  *qos = c.pdpContext.qosSubscribed;
  set_block(req, "qos", qos);
  prim_pk_send(req, sgsn::kOutGgsn);
  count(s.createPDPContextRequestCounter, s.numOfCreatePDPContextRequestSent);
}

void activation_requested(S& s, Packet* pk) {
  int tlli = read_int(pk, "TLLI");
  int nsapi = read_int(pk, "requestedNSAPI");
  if (!known_subscriber(sm_drops, "TLLI", tlli)) return;
  count(s.activatePDPContextRequestCounter, s.numOfActivatePDPContextReqRcvd);
  MMContext& c = s.mmContext[tlli];
  // A station gets one context at a time: a second activation request while isActive is 1 goes to
  // the reject below.
  if (c.mmState == kMmAttached && c.pdpContext.isActive == 0) {
    // The station is not answered yet. pdp_context_created sends the accept or reject and sets
    // isActive when the GGSN replies.
    request_pdp_context(s, c, nsapi);
    return;
  }
  // Not attached, or a context is already active: refused here.
  Packet* reject = prim_pk_create_fmt(kActivatePDPContextReject);
  // A different cause constant from the one used when the GGSN refuses, so the station can tell
  // the two refusals apart.
  prim_pk_nfd_set(reject, "smCause", kSmCauseRefusedBySgsn);
  prim_pk_nfd_set(reject, "TLLI", tlli);
  prim_pk_send(reject, sgsn::kOutSm);
}

void deactivation_requested(S& s, Packet* pk) {
  int tlli = read_int(pk, "TLLI");
  if (!known_subscriber(sm_drops, "TLLI", tlli)) return;
  MMContext& c = s.mmContext[tlli];
  // There is no usable context to delete, so the station is answered at once and the GGSN is not
  // involved.
  if (!activated(c)) {
    send_with_tlli(kDeactivatePDPContextAccept, tlli, sgsn::kOutSm);
    return;
  }
  count(s.deactivatePDPContextRequestCounter, s.numOfDeactivatePDPContextReqRcvd);
  Packet* req = prim_pk_create_fmt(kDeletePDPContextRequest);
  // isActive stays 1 until the delete response arrives, so uplink packets are still relayed in the
  // meantime.
  set_block(req, "TID", new_tid(c.imsi, c.pdpContext.nsapi));
  prim_pk_send(req, sgsn::kOutGgsn);
  count(s.deletePDPContextRequestCounter, s.numOfDeletePDPContextRequestSent);
}

void enter_smMsgRcv(S& s) {
  dispatch<S>(s, sgsn::kInSm,
              {{kMsgActivatePDPContextRequest, activation_requested},
               {kMsgDeactivatePDPContextRequest, deactivation_requested}});
}

// --------------------------------------------------------------- GGSN

// The subscriber of a GTP answer, from its TID; -1 when there is none.
int subscriber_of(Packet* pk) {
  // A missing TID and an IMSI outside the table both end as -1, which no table index can equal.
  // Each has been reported by then, so the callers simply return.
  const TID* tid = block_of<TID>(pk, "TID");
  if (tid == nullptr) {
    ggsn_drops.malformed(kModel, "no TID");
    return -1;
  }
  return known_subscriber(ggsn_drops, "TID IMSI", tid->imsi) ? tid->imsi : -1;
}

// Responses are not matched against a request: they update the context in
// whatever state it is.
void pdp_context_created(S& s, Packet* pk) {
  int t = subscriber_of(pk);
  if (t < 0) return;
  int cause = read_int(pk, "cause");
  const QoS* negotiated = block_of<QoS>(pk, "qos");
  // The QoS is needed only for an acceptance; a refusal without it is still processed. The test
  // comes before the count, so a malformed acceptance changes neither the totals nor the context.
  if (cause == kGtpCauseAccepted && negotiated == nullptr) {
    ggsn_drops.malformed(kModel, "an accepted context without qos");
    return;
  }
  count(s.createPDPContextResponseCounter, s.numOfCreatePDPContextResponseRcvd);
  PDPContext& ctx = s.mmContext[t].pdpContext;
  if (cause == kGtpCauseAccepted) {
    // Copied by value because the response packet is destroyed when the state ends.
    ctx.qosNegotiated = *negotiated;
    send_with_tlli(kActivatePDPContextAccept, t, sgsn::kOutSm);
    ctx.isActive = 1;
    count(s.activatePDPContextAcceptCounter, s.numOfActivatePDPContextAcceptSent);
  } else {
    // Every cause other than kGtpCauseAccepted lands here and is passed on to the station as one
    // fixed SM cause, without the GGSN's own value.
    Packet* reject = prim_pk_create_fmt(kActivatePDPContextReject);
    prim_pk_nfd_set(reject, "TLLI", t);
    prim_pk_nfd_set(reject, "smCause", kSmCauseRejectedByGgsn);
    prim_pk_send(reject, sgsn::kOutSm);
    ctx.isActive = 0;
    count(s.activatePDPContextRejectCounter, s.numOfActivatePDPContextRejectSent);
  }
}

// Reads no cause: any delete response with a usable TID ends the context and completes the
// deactivation towards the station.
void pdp_context_deleted(S& s, Packet* pk) {
  int t = subscriber_of(pk);
  if (t < 0) return;
  count(s.deletePDPContextResponseCounter, s.numOfDeletePDPContextResponseRcvd);
  send_with_tlli(kDeactivatePDPContextAccept, t, sgsn::kOutSm);
  s.mmContext[t].pdpContext.isActive = 0;
  count(s.deactivatePDPContextAcceptCounter, s.numOfDeactivatePDPContextAcceptSent);
}

void enter_ggsnMsgRcvd(S& s) {
  dispatch<S>(s, sgsn::kInGgsn,
              {{kMsgCreatePDPContextResponse, pdp_context_created},
               {kMsgDeletePDPContextResponse, pdp_context_deleted}});
}

// -------------------------------------------------------------- SNDCP

void enter_sndcpMsgRcvd(S& s) {
  Packet* pk = prim_pk_get(sgsn::kInSndcp);
  if (pk == nullptr) return;
  int tlli = read_int(pk, "TLLI");
  int nsapi = read_int(pk, "nsapi");
  Packet* user = nullptr;
  // Takes the user packet out of its SNDCP wrapper. From here on this function must either pass it
  // on or destroy it, separately from the wrapper.
  prim_pk_nfd_get(pk, "data", &user);
  if (user == nullptr) {
    sndcp_drops.malformed(kModel, "it carries no user packet");
  } else if (known_subscriber(sndcp_drops, "TLLI", tlli) && activated(s.mmContext[tlli])) {
    // The T-PDU carries the NSAPI of the SNDCP packet, not the stored one.
    Packet* tpdu = prim_pk_create_fmt(kGtpTpdu);
    set_block(tpdu, "TID", new_tid(s.mmContext[tlli].imsi, nsapi));
    // Hands the user packet to the T-PDU, so it must not be destroyed on this path.
    prim_pk_nfd_set(tpdu, "data", user);
    prim_pk_send(tpdu, sgsn::kOutGgsn);
  } else {
    // Reached for a TLLI outside the table or a subscriber without an active context. Only the
    // first case is reported; the second drops the data silently.
    prim_pk_destroy(user);
  }
  // Only the wrapper is left at this point, on all three paths.
  prim_pk_destroy(pk);
}

// The state list follows the order of the st_ enumerators. Idle is the one unforced state, where
// the process waits; the others run their entry code and go straight back to it. The default
// transition from idle to itself takes interrupts that match no input stream, including the end of
// simulation.
const ks::Fsm<S> fsm{
    "sgsnSignallingProcedure2",
    st_init,
    0,
    {
        {"init", KS_FORCED, enter_init},
        {"idle", KS_UNFORCED, nullptr, exit_idle},
        {"gmmMsgRcv", KS_FORCED, enter_gmmMsgRcv},
        {"smMsgRcv", KS_FORCED, enter_smMsgRcv},
        {"ggsnMsgRcvd", KS_FORCED, enter_ggsnMsgRcvd},
        {"internalHLRMsgRcvd", KS_FORCED, enter_internalHLRMsgRcvd},
        {"sndcpMsgRcvd", KS_FORCED, enter_sndcpMsgRcvd},
    },
    {
        {st_init, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_17"},
        {st_idle, st_gmmMsgRcv, KS_WHEN(GMM_FROM_MS), KS_NO_EXEC, "tr_0"},
        {st_idle, st_smMsgRcv, KS_WHEN(SM_FROM_MS), KS_NO_EXEC, "tr_4"},
        {st_idle, st_internalHLRMsgRcvd, KS_WHEN(RECEIVE_FROM_INTERNAL_HLR), KS_NO_EXEC, "tr_28"},
        {st_idle, st_ggsnMsgRcvd, KS_WHEN(RECEIVE_FROM_GGSN), KS_NO_EXEC, "tr_39"},
        {st_idle, st_sndcpMsgRcvd, KS_WHEN(SNDCP_FROM_MS), KS_NO_EXEC, "tr_41"},
        {st_idle, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_21"},
        {st_gmmMsgRcv, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_1"},
        {st_smMsgRcv, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_5"},
        {st_ggsnMsgRcvd, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_26"},
        {st_internalHLRMsgRcvd, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_27"},
        {st_sndcpMsgRcvd, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_43"},
    }};

// The members of an MM context that svar reaches ("mmContext[5].mmState").
const ks::SvarMember mm_context_members[] = {
    KS_SVAR_MEMBER(MMContext, imsi),
    KS_SVAR_MEMBER(MMContext, tlli),
    KS_SVAR_MEMBER(MMContext, msISDNNumber),
    KS_SVAR_MEMBER(MMContext, mmState),
    KS_SVAR_MEMBER(MMContext, pdpContext),
    KS_SVAR_MEMBER(MMContext, pdpContext.isActive),
    KS_SVAR_MEMBER(MMContext, pdpContext.qosSubscribed),
    KS_SVAR_MEMBER(MMContext, pdpContext.qosRequested),
    KS_SVAR_MEMBER(MMContext, pdpContext.qosNegotiated),
    KS_SVAR_MEMBER(MMContext, pdpContext.msPDPAddress),
    KS_SVAR_MEMBER(MMContext, pdpContext.ggsnPDPAddress),
    KS_SVAR_MEMBER(MMContext, pdpContext.apnSubscribed),
    KS_SVAR_MEMBER(MMContext, pdpContext.nsapi),
};

const ks::SvarTable svars = {
    KS_SVAR(S, debugStr),
    KS_SVAR(S, numOfAttachReqRcvd),
    KS_SVAR(S, numOfAttachAcceptSent),
    KS_SVAR(S, numOfAttachCompleteRcvd),
    KS_SVAR(S, numOfAttachRejectSent),
    KS_SVAR(S, numOfDetachReqRcvd),
    KS_SVAR(S, numOfDetachAcceptSent),
    KS_SVAR(S, numOfActivatePDPContextReqRcvd),
    KS_SVAR(S, numOfActivatePDPContextAcceptSent),
    KS_SVAR(S, numOfActivatePDPContextRejectSent),
    KS_SVAR(S, numOfDeactivatePDPContextReqRcvd),
    KS_SVAR(S, numOfDeactivatePDPContextAcceptSent),
    KS_SVAR(S, attachRequestCounter),
    KS_SVAR(S, attachAcceptCounter),
    KS_SVAR(S, attachCompleteCounter),
    KS_SVAR(S, detachRequestCounter),
    KS_SVAR(S, detachAcceptCounter),
    KS_SVAR(S, activatePDPContextRequestCounter),
    KS_SVAR(S, activatePDPContextAcceptCounter),
    KS_SVAR(S, attachRejectCounter),
    KS_SVAR(S, activatePDPContextRejectCounter),
    KS_SVAR(S, deactivatePDPContextRequestCounter),
    KS_SVAR(S, deactivatePDPContextAcceptCounter),
    KS_SVAR(S, numOfCreatePDPContextResponseRcvd),
    KS_SVAR(S, numOfCreatePDPContextRequestSent),
    KS_SVAR(S, createPDPContextRequestCounter),
    KS_SVAR(S, createPDPContextResponseCounter),
    KS_SVAR(S, numOfDeletePDPContextRequestSent),
    KS_SVAR(S, numOfDeletePDPContextResponseRcvd),
    KS_SVAR(S, deletePDPContextRequestCounter),
    KS_SVAR(S, deletePDPContextResponseCounter),
    KS_SVAR_RECORDS(S, mmContext, mm_context_members),
};

// What a scenario connects (`kestrom models sgsnSignallingProcedure2`): it
// reads no attributes. Output 3 is not used.
const ks::Stream streams[] = {
    ks::in(sgsn::kInGmm,
           "GMM from the mobile stations: attach requests, attach completes, detach requests"),
    ks::in(sgsn::kInHlr, "answers of the internal HLR (\"GetInternalHLRInfoResponse\")"),
    ks::in(sgsn::kInSm,
           "SM from the mobile stations: PDP context activation and deactivation requests"),
    ks::in(sgsn::kInSndcp, "SNDCP user data from the mobile stations (\"sndcpPacket\")"),
    ks::in(sgsn::kInGgsn,
           "GTP from the GGSN (\"CreatePDPContextResponse\", \"DeletePDPContextResponse\")"),
    ks::out(sgsn::kOutGmm,
            "GMM to the mobile stations (\"attachAccept\", \"attachReject\", \"detachAccept\")"),
    ks::out(sgsn::kOutHlr, "look-ups to the internal HLR (\"GetInternalHLRInfoRequest\")"),
    ks::out(sgsn::kOutSm,
            "SM to the mobile stations (\"activatePDPContextAccept\", "
            "\"activatePDPContextReject\", \"deactivatePDPContextAccept\")"),
    ks::out(sgsn::kOutGgsn,
            "GTP to the GGSN (\"CreatePDPContextRequest\", \"DeletePDPContextRequest\", "
            "\"GTP_TPDU\")"),
};
const ks::Description description{
    "The SGSN: answers the stations' attach, detach and PDP context requests, looks every "
    "attaching subscriber up in the internal HLR, creates and deletes PDP contexts at the GGSN "
    "and relays uplink user data into GTP T-PDUs; with \"endsim interrupt\" on, prints its MM "
    "and PDP contexts at the end",
    streams};

// Debug notes that a debugger session can call while an SGSN runs.
void debug_note(const char* text) {
  auto* s = static_cast<S*>(ks::current_record());
  if (s == nullptr) return;  // not inside an SGSN process
  copy_text(s->debugStr, text);
  prim_prg_odb_print_major("Debug message for SGSN", s->debugStr, nullptr);
}

}  // namespace

// Function-block functions: the debug-tracing hook wraps each call.
extern "C" KS_API void ggsnRcvd(void) {
  KS_FUNCTION_BLOCK("ggsnRcvd ()");
  debug_note("GGSN messages received");
}

// Has C linkage and takes no arguments, so it can be called by its plain name from a debugger; it
// only records a note and does not end or dump anything.
extern "C" KS_API void endSimRcvd(void) {
  KS_FUNCTION_BLOCK("endSimRcvd ()");
  debug_note("EndSim received");
}

// Ties the state machine, field table and description to the model name. The same name appears in
// KS_STATE_HEADER, in kModel and as text in fsm, so keep them equal when renaming.
KS_PROCESS_MODEL(sgsnSignallingProcedure2, fsm, svars, description)
