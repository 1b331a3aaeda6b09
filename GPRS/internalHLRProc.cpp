// The internal HLR: the subscription data of up to 100 subscribers,
// indexed by IMSI, loaded once from the data file "InternalHLR" (one
// subscriber a line, nine ","-separated fields), and one answer to every
// look-up of the SGSN.
//
// A line that does not fit the table is reported, with the file and its
// line number, and skipped as a whole; the subscriber it names stays as it
// was.
#include <cstdio>

#include "gprs_messages.hpp"
#include "hlr_line.hpp"
#include "ks_frame.hpp"

using gprs::hlr::MSRecord;

struct internalHLRProc_state {
  KS_STATE_HEADER(internalHLRProc)
  char debugStr[1000];
  MSRecord msRecordArray[gprs::hlr::kTableSize];
};

namespace {

using S = internalHLRProc_state;
using namespace gprs;

enum { st_init, st_idle, st_getRequestRcv };

constexpr const char* kModel = "internalHLRProc";
constexpr const char* kDataFile = "InternalHLR";

DropReport request_drops("look-up request");

#define GET_REQ_FROM_SGSN \
  (prim_intrpt_type() == KSC_INTRPT_STRM && prim_intrpt_strm() == hlr::kInSgsn)

void report_line(const char* path, int line_no, const char* line, const char* why) {
  char head[512];
  std::snprintf(head, sizeof head, "%s: %s:%d: line skipped: %s", kModel, path, line_no, why);
  prim_sim_message(head, line);
}

// Loads one line into the table, or reports why it cannot; the subscriber
// a refused line names stays as it was.
void load_line(S& s, const char* line, const char* path, int line_no) {
  char why[128] = "";
  int imsi = 0;
  MSRecord r{};
  if (hlr::read_line(line, &imsi, &r, why, sizeof why)) {
    s.msRecordArray[imsi] = r;
  } else {
    report_line(path, line_no, line, why);
  }
}

void enter_init(S& s) {
  for (MSRecord& r : s.msRecordArray) r.isSet = 0;
  PrgT_List* lines = prim_prg_gdf_read(kDataFile);
  if (lines == nullptr) {
    // Without subscriber data every attach would be rejected: that is no
    // simulation of anything.
    prim_sim_end("internalHLRProc: the subscriber data file \"InternalHLR\" cannot be read.",
                 "The internal HLR needs it to answer the SGSN's look-ups.");
    return;
  }
  int n = ks::calls::list_size(lines);
  for (int i = 0; i < n; ++i) {
    load_line(s, static_cast<const char*>(ks::calls::list_access(lines, i)),
              prim_prg_gdf_path(lines), prim_prg_gdf_line(lines, i));
  }
  ks::calls::list_release(lines);
}

void answer_found(Packet* answer, const MSRecord& r) {
  APN* apn = new_block<APN>();
  copy_text(apn->apnNetworkID, r.apn.apnNetworkID);
  set_block(answer, "apn", apn);
  PDPAddress* pdp = new_block<PDPAddress>();
  copy_text(pdp->pdpAddressValue, r.pdpAddress.pdpAddressValue);
  pdp->pdpType = r.pdpAddress.pdpType;
  set_block(answer, "pdpAddress", pdp);
  QoS* qos = new_block<QoS>();
  *qos = r.qosSubscribed;
  set_block(answer, "qos", qos);
}

void enter_getRequestRcv(S& s) {
  Packet* req = prim_pk_get(hlr::kInSgsn);
  if (req == nullptr) return;
  int imsi = read_int(req, "imsi");
  if (!in_table(imsi, hlr::kTableSize)) {
    request_drops.identity_out_of_range(kModel, "IMSI", imsi, hlr::kTableSize);
    prim_pk_destroy(req);
    return;
  }
  Packet* answer = prim_pk_create_fmt(kGetInternalHLRInfoResponse);
  const MSRecord& r = s.msRecordArray[imsi];
  prim_pk_nfd_set(answer, "result", r.isSet ? kHlrRecordFound : kHlrNoRecord);
  prim_pk_nfd_set(answer, "imsi", imsi);
  if (r.isSet) answer_found(answer, r);
  prim_pk_send(answer, hlr::kOutSgsn);
  prim_pk_destroy(req);
}

const ks::Fsm<S> fsm{
    "internalHLRProc",
    st_init,
    0,
    {
        {"init", KS_FORCED, enter_init},
        {"idle", KS_UNFORCED},
        {"getRequestRcv", KS_FORCED, enter_getRequestRcv},
    },
    {
        {st_init, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_0"},
        {st_idle, st_getRequestRcv, KS_WHEN(GET_REQ_FROM_SGSN), KS_NO_EXEC, "tr_3"},
        {st_idle, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_4_0"},
        {st_getRequestRcv, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_4"},
    }};

const ks::SvarTable svars = {
    KS_SVAR(S, debugStr),
    KS_SVAR(S, msRecordArray),
};

// What a scenario connects (`kestrom models internalHLRProc`): it reads no
// attributes; its subscribers come from the data file.
const ks::Stream streams[] = {
    ks::in(hlr::kInSgsn, "look-ups of the SGSN (\"GetInternalHLRInfoRequest\")"),
    ks::out(hlr::kOutSgsn, "answers to the SGSN (\"GetInternalHLRInfoResponse\")"),
};
const ks::Description description{
    "The internal HLR: the subscription data of up to 100 subscribers, read from the data file "
    "\"InternalHLR\" (InternalHLR.gdf on the model directories), and one answer to every look-up "
    "of the SGSN",
    streams};

}  // namespace

KS_PROCESS_MODEL(internalHLRProc, fsm, svars, description)
