// The mobile stations: fifteen stations, numbered 0 to 14, whose number is
// at once their IMSI, TLLI and P-TMSI. Requests arrive ready made from the
// packet sources; each is given a randomly drawn station and forwarded to
// the SGSN when that station's state allows it, else dropped. Answers from
// the SGSN move the stations between detached, attached and activated and
// give the procedure times.
#include <cstdio>

#include "gprs_messages.hpp"
#include "ks_frame.hpp"

namespace {

// Only answers from the SGSN change a status: an attach accept gives kAttached, an activation
// accept kActivated, a deactivation accept kAttached again and a detach accept kDetached. Sending
// a request leaves the status alone, so until the answer arrives the same station can be drawn
// again and send a second request of the same kind. The numeric values are printed by exit_idle,
// whose legend must stay in step with them.
enum StationStatus { kDetached = 0, kAttached = 1, kActivated = 2 };

constexpr int kStations = 15;        // stations drawn: 0 to 14
constexpr int kDumpedStations = 13;  // the end-of-run report shows 0 to 12

}  // namespace

// One station's state and the simulation time at which it last sent each kind of request. A time
// is overwritten by the next request of that kind, so a process time runs from the latest one
// sent.
struct MSStatus {
  int status;
  double attachReqSentTime;
  double detachReqSentTime;
  double activationReqSentTime;
  double deactivationReqSentTime;
};

struct msProcedure_state {
  KS_STATE_HEADER(msProcedure)
  Distribution* imsi_distribution;
  Stathandle detachProcessTime_gsh;
  char debugStr[1000];
  Stathandle attachProcessTime_gsh;
  Stathandle activationProcessTime_gsh;
  Stathandle deactivationProcessTime_gsh;
  // Indexed by station number. Draws reach only the first kStations entries, while an answer may
  // name any index that known_station admits.
  MSStatus msStatus[gprs::ms::kTableSize];
  Stathandle tlliInAttachReject_gsh;
  Stathandle tlliInActivateReject_gsh;
  Stathandle rejectCauseInActivation_gsh;
};

namespace {

using S = msProcedure_state;
using namespace gprs;

// The order must match the state list of fsm below, because the transitions refer to states by
// these positions.
enum {
  st_init,
  st_idle,
  st_attachXmt,
  st_gmmMsgRcv,
  st_activationXmt,
  st_smMsgRcv,
  st_deactivationXmt,
  st_detachXmt,
  st_userDataXmt
};

// One reporter for each kind of answer, since a DropReport speaks only once per run: a bad GMM
// answer must not silence the note about a bad SM answer.
DropReport gmm_answer_drops("GMM answer");
DropReport sm_answer_drops("SM answer");

// The interrupt type is tested first, so the stream number is consulted only for a stream
// interrupt.
#define STREAM_ARRIVAL(strm) (prim_intrpt_type() == KSC_INTRPT_STRM && prim_intrpt_strm() == (strm))
#define ATTACH_SRC_ARRIVAL STREAM_ARRIVAL(ms::kInAttachSrc)
#define GMM_RCV_ARRIVAL STREAM_ARRIVAL(ms::kInGmm)
#define ACTIVATION_SRC_ARRIVAL STREAM_ARRIVAL(ms::kInActivationSrc)
#define SM_RCV_ARRIVAL STREAM_ARRIVAL(ms::kInSm)
#define DEACTIVATION_SRC_ARRIVAL STREAM_ARRIVAL(ms::kInDeactivationSrc)
#define DETACH_SRC_ARRIVAL STREAM_ARRIVAL(ms::kInDetachSrc)
#define USER_DATA_SRC_ARRIVAL STREAM_ARRIVAL(ms::kInUserDataSrc)

// Each call takes a fresh outcome, so a caller must keep the number it got; a second call may name
// a different station.
int draw_station(S& s) {
  return static_cast<int>(prim_dist_outcome(s.imsi_distribution));
}

double since(double sent) {
  return prim_sim_time() - sent;
}

// Answers name a station by its TLLI or P-TMSI; only a number inside the
// station table may touch it.
bool known_station(DropReport& drops, const char* field, int station) {
  // The check is against the table size, not the number of stations drawn: 99 passes, 100 and -1
  // are refused.
  if (in_table(station, ms::kTableSize)) return true;
  drops.identity_out_of_range("msProcedure", field, station, ms::kTableSize);
  return false;
}

void enter_init(S& s) {
  // Both bounds belong to the range, hence the - 1: the outcomes are 0 to 14.
  s.imsi_distribution = prim_dist_load("uniform_int", 0, kStations - 1);
  s.attachProcessTime_gsh = prim_stat_reg("Attach Process Time", -1, KSC_STAT_GLOBAL);
  s.deactivationProcessTime_gsh = prim_stat_reg("Deactivation Process Time", -1, KSC_STAT_GLOBAL);
  s.activationProcessTime_gsh = prim_stat_reg("Activation Process Time", -1, KSC_STAT_GLOBAL);
  s.detachProcessTime_gsh = prim_stat_reg("Detach Process Time", -1, KSC_STAT_GLOBAL);
  s.tlliInAttachReject_gsh = prim_stat_reg("TLLI in Attach Reject", -1, KSC_STAT_GLOBAL);
  s.tlliInActivateReject_gsh = prim_stat_reg("TLLI in Activate Reject", -1, KSC_STAT_GLOBAL);
  s.rejectCauseInActivation_gsh =
      prim_stat_reg("Reject Cause in Activate Reject", -1, KSC_STAT_GLOBAL);
  for (int i = 0; i < kStations; ++i) s.msStatus[i].status = kDetached;
}

// End-of-simulation report.
void exit_idle(S& s) {
  if (prim_intrpt_type() != KSC_INTRPT_ENDSIM) return;
  std::printf(
      "State information of MS after simulation, 0 = Detached, 1 = Attached, 2 = Activated\n");
  for (int i = 0; i < kDumpedStations; ++i) {
    std::printf("IMSI:   %d\tMM State: %d\n", i, s.msStatus[i].status);
  }
}

// A request from a source: stamp it with a drawn station and forward it
// when the station's state allows, noting the send time; else drop it.
template <class Allowed>
void forward_request(S& s, int in_strm, const char* identity_field, int out_strm,
                     double MSStatus::*sent_time, Allowed allowed) {
  Packet* pk = prim_pk_get(in_strm);
  if (pk == nullptr) return;
  // The station is drawn before its state is known, and there is no second draw when the state
  // forbids the request. The share of requests dropped thus depends on how many stations are in a
  // suitable state.
  int station = draw_station(s);
  prim_pk_nfd_set(pk, identity_field, station);
  MSStatus& st = s.msStatus[station];
  if (allowed(st.status)) {
    // From here on the packet belongs to the receiver and must not be touched; the other branch
    // has to destroy it instead. No simulation time passes between the send and the next line, so
    // the time noted is the send time.
    prim_pk_send(pk, out_strm);
    st.*sent_time = prim_sim_time();
  } else {
    prim_pk_destroy(pk);
  }
}

void enter_attachXmt(S& s) {
  forward_request(s, ms::kInAttachSrc, "imsi", ms::kOutGmm, &MSStatus::attachReqSentTime,
                  [](int status) { return status == kDetached; });
}

void enter_detachXmt(S& s) {
  // Detaching is allowed from the activated state too, with no deactivation first.
  forward_request(s, ms::kInDetachSrc, "TLLI", ms::kOutGmm, &MSStatus::detachReqSentTime,
                  [](int status) { return status == kAttached || status == kActivated; });
}

void enter_activationXmt(S& s) {
  forward_request(s, ms::kInActivationSrc, "TLLI", ms::kOutSm, &MSStatus::activationReqSentTime,
                  [](int status) { return status == kAttached; });
}

void enter_deactivationXmt(S& s) {
  forward_request(s, ms::kInDeactivationSrc, "TLLI", ms::kOutSm, &MSStatus::deactivationReqSentTime,
                  [](int status) { return status == kActivated; });
}

void enter_userDataXmt(S& s) {
  Packet* user = prim_pk_get(ms::kInUserDataSrc);
  if (user == nullptr) return;
  // The payload goes in before the state check, so destroying the user packet below disposes of
  // both. On the way out the nesting is payload in user packet, user packet in SNDCP packet, each
  // in a field named "data".
  prim_pk_nfd_set(user, "data", prim_pk_create(kUserPayloadBits));
  int station = draw_station(s);
  if (s.msStatus[station].status == kActivated) {
    Packet* sndcp = prim_pk_create_fmt(kSndcpPacket);
    prim_pk_nfd_set(sndcp, "TLLI", station);
    prim_pk_nfd_set(sndcp, "nsapi", kUserDataNsapi);
    prim_pk_nfd_set(sndcp, "data", user);
    prim_pk_send(sndcp, ms::kOutSndcp);
  } else {
    prim_pk_destroy(user);
  }
}

void attach_accepted(S& s, Packet* pk) {
  // The allocated P-TMSI is used directly as the table index and sent back as the TLLI of the
  // attach complete, which works because a station has one number for all its identities.
  int station = read_int(pk, "allocatedPTMSI");
  if (!known_station(gmm_answer_drops, "allocated P-TMSI", station)) return;
  Packet* complete = prim_pk_create_fmt(kAttachComplete);
  prim_pk_nfd_set(complete, "TLLI", station);
  prim_pk_send(complete, ms::kOutGmm);
  s.msStatus[station].status = kAttached;
  // For example, a request sent at 10.0 and accepted at 10.4 records 0.4 seconds.
  prim_stat_write(s.attachProcessTime_gsh, since(s.msStatus[station].attachReqSentTime));
}

void attach_rejected(S& s, Packet* pk) {
  int tlli = read_int(pk, "TLLI");
  if (!known_station(gmm_answer_drops, "TLLI", tlli)) return;
  // The value written is the station number itself, not a count. The status is not touched, so a
  // detached station stays detached and can try again when next drawn.
  prim_stat_write(s.tlliInAttachReject_gsh, tlli);
}

void detach_accepted(S& s, Packet* pk) {
  int station = read_int(pk, "TLLI");
  if (!known_station(gmm_answer_drops, "TLLI", station)) return;
  // An activated station loses its activation here as well: its user data is dropped until it has
  // attached and activated again.
  s.msStatus[station].status = kDetached;
  prim_stat_write(s.detachProcessTime_gsh, since(s.msStatus[station].detachReqSentTime));
}

void enter_gmmMsgRcv(S& s) {
  // dispatch destroys the message after the handler returns, so the handlers must neither destroy
  // it nor keep it.
  dispatch<S>(s, ms::kInGmm,
              {{kMsgAttachAccept, attach_accepted},
               {kMsgAttachReject, attach_rejected},
               {kMsgDetachAccept, detach_accepted}});
}

void activation_accepted(S& s, int station) {
  // Each accept overwrites the text, so it shows the time of the latest one only.
  std::snprintf(s.debugStr, sizeof s.debugStr,
                "Activation Accept Recv. Activation Accept Recv time %f", prim_sim_time());
  s.msStatus[station].status = kActivated;
  prim_stat_write(s.activationProcessTime_gsh, since(s.msStatus[station].activationReqSentTime));
}

void activation_rejected(S& s, Packet* pk, int tlli) {
  int cause = read_int(pk, "smCause");
  prim_stat_write(s.rejectCauseInActivation_gsh, cause);
  // The cause is recorded for every rejection, the station only when the GGSN refused: cause 30
  // writes both statistics, cause 31 just the first. The status stays as it is, so an attached
  // station may ask again.
  if (cause == kSmCauseRejectedByGgsn) prim_stat_write(s.tlliInActivateReject_gsh, tlli);
}

void deactivation_accepted(S& s, int station) {
  // Back to attached, not detached: the station can activate again without a new attach.
  s.msStatus[station].status = kAttached;
  prim_stat_write(s.deactivationProcessTime_gsh,
                  since(s.msStatus[station].deactivationReqSentTime));
}

// Takes the message itself instead of using dispatch, because the station check is shared by all
// three answers and two of the handlers need only the station number.
void enter_smMsgRcv(S& s) {
  Packet* pk = prim_pk_get(ms::kInSm);
  if (pk == nullptr) return;
  int type = read_int(pk, "messageType");
  int tlli = read_int(pk, "TLLI");
  bool handled = type == kMsgActivatePDPContextAccept || type == kMsgActivatePDPContextReject ||
                 type == kMsgDeactivatePDPContextAccept;
  // The type is tested first, so a message of another type is dropped without a report even if its
  // TLLI lies outside the table.
  if (handled && known_station(sm_answer_drops, "TLLI", tlli)) {
    switch (type) {
      case kMsgActivatePDPContextAccept:
        activation_accepted(s, tlli);
        break;
      case kMsgActivatePDPContextReject:
        activation_rejected(s, pk, tlli);
        break;
      case kMsgDeactivatePDPContextAccept:
        deactivation_accepted(s, tlli);
        break;
      default:
        break;
    }
  }
  // Reached for handled, refused and unknown messages alike, so no path leaves the packet behind.
  prim_pk_destroy(pk);
}

// Idle is the only unforced state: each arrival leads to one forced state, which does its work on
// entry and returns to idle by its default transition. The default from idle to itself takes the
// interrupts that match no input stream, so they are no transition error.
const ks::Fsm<S> fsm{
    "msProcedure",
    st_init,
    0,
    {
        {"init", KS_FORCED, enter_init},
        {"idle", KS_UNFORCED, nullptr, exit_idle},
        {"attachXmt", KS_FORCED, enter_attachXmt},
        {"gmmMsgRcv", KS_FORCED, enter_gmmMsgRcv},
        {"activationXmt", KS_FORCED, enter_activationXmt},
        {"smMsgRcv", KS_FORCED, enter_smMsgRcv},
        {"deactivationXmt", KS_FORCED, enter_deactivationXmt},
        {"detachXmt", KS_FORCED, enter_detachXmt},
        {"userDataXmt", KS_FORCED, enter_userDataXmt},
    },
    {
        {st_init, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_0"},
        {st_idle, st_attachXmt, KS_WHEN(ATTACH_SRC_ARRIVAL), KS_NO_EXEC, "tr_1"},
        {st_idle, st_gmmMsgRcv, KS_WHEN(GMM_RCV_ARRIVAL), KS_NO_EXEC, "tr_3"},
        {st_idle, st_activationXmt, KS_WHEN(ACTIVATION_SRC_ARRIVAL), KS_NO_EXEC, "tr_7"},
        {st_idle, st_smMsgRcv, KS_WHEN(SM_RCV_ARRIVAL), KS_NO_EXEC, "smMsgRcv"},
        {st_idle, st_deactivationXmt, KS_WHEN(DEACTIVATION_SRC_ARRIVAL), KS_NO_EXEC, "tr_11"},
        {st_idle, st_detachXmt, KS_WHEN(DETACH_SRC_ARRIVAL), KS_NO_EXEC, "tr_14"},
        {st_idle, st_userDataXmt, KS_WHEN(USER_DATA_SRC_ARRIVAL), KS_NO_EXEC, "tr_47"},
        {st_idle, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_6"},
        {st_attachXmt, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_2"},
        {st_gmmMsgRcv, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_4"},
        {st_activationXmt, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_5"},
        {st_smMsgRcv, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_8"},
        {st_deactivationXmt, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_10"},
        {st_detachXmt, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_26"},
        {st_userDataXmt, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_48"},
    }};

// The members of a station's status that svar reaches ("msStatus[4].status").
const ks::SvarMember ms_status_members[] = {
    KS_SVAR_MEMBER(MSStatus, status),
    KS_SVAR_MEMBER(MSStatus, attachReqSentTime),
    KS_SVAR_MEMBER(MSStatus, detachReqSentTime),
    KS_SVAR_MEMBER(MSStatus, activationReqSentTime),
    KS_SVAR_MEMBER(MSStatus, deactivationReqSentTime),
};

const ks::SvarTable svars = {
    KS_SVAR(S, imsi_distribution),
    KS_SVAR(S, detachProcessTime_gsh),
    KS_SVAR(S, debugStr),
    KS_SVAR(S, attachProcessTime_gsh),
    KS_SVAR(S, activationProcessTime_gsh),
    KS_SVAR(S, deactivationProcessTime_gsh),
    KS_SVAR_RECORDS(S, msStatus, ms_status_members),
    KS_SVAR(S, tlliInAttachReject_gsh),
    KS_SVAR(S, tlliInActivateReject_gsh),
    KS_SVAR(S, rejectCauseInActivation_gsh),
};

// What a scenario connects (`kestrom models msProcedure`): it reads no
// attributes. The request formats are those its sources' "Packet Format"
// names.
const ks::Stream streams[] = {
    ks::in(ms::kInGmm, "GMM answers from the SGSN: attach accept, attach reject, detach accept"),
    ks::in(ms::kInAttachSrc, "attach requests (format attachRequest) from the attach source"),
    ks::in(ms::kInDetachSrc, "detach requests (format detachRequest) from the detach source"),
    ks::in(ms::kInActivationSrc,
           "PDP context activation requests (format activatePDPContextRequest) from the "
           "activation source"),
    ks::in(ms::kInDeactivationSrc,
           "PDP context deactivation requests (format deactivatePDPContextRequest) from the "
           "deactivation source"),
    ks::in(ms::kInUserDataSrc, "user data (format userData) from the user-data source"),
    ks::in(ms::kInSm,
           "SM answers from the SGSN: activate accept, activate reject, deactivate accept"),
    ks::out(ms::kOutGmm, "GMM to the SGSN: attach request, attach complete, detach request"),
    ks::out(ms::kOutSndcp, "SNDCP user data to the SGSN (\"sndcpPacket\")"),
    ks::out(ms::kOutSm, "SM to the SGSN: activate and deactivate PDP context requests"),
};
const ks::Description description{
    "The mobile stations: fifteen stations (IMSIs 0 to 14) that take the requests of the packet "
    "sources, each for a station drawn at random, send them to the SGSN when the station's state "
    "allows, and follow the SGSN's answers; with \"endsim interrupt\" on, prints the stations' "
    "states at the end",
    streams};

}  // namespace

KS_PROCESS_MODEL(msProcedure, fsm, svars, description)
