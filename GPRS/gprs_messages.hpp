// The GPRS information elements, the names of the packet formats, the
// message-type and cause codes, the stream numbers of the five network
// elements, and the few helpers that every element uses to build and read
// messages. The formats themselves are declared in gprs_messages.pk.toml.
#ifndef GPRS_MESSAGES_HPP
#define GPRS_MESSAGES_HPP

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kestrom.hpp"
#include "ks_calls.hpp"

// ------------------------------------------------- information elements

// A QoS profile, subscribed or negotiated. Only meanBitRate is interpreted.
struct QoS {
  int reliabilityClass;
  int delayClass;
  int precedenceClass;
  int peakBitRate;
  int meanBitRate;
};

struct PDPAddress {
  int pdpType;
  char pdpAddressValue[16];  // NUL-terminated text
};

struct APN {
  char apnNetworkID[64];  // NUL-terminated text
};

struct GTPEndUserAddress {
  int type;
  int length;
  int pdpOrganization;
  int pdpType;
  unsigned char ipv4Address[4];
};

// The GTP tunnel identifier of one PDP context.
struct TID {
  int imsi;
  int nsapi;
};

// Blocks travel with exactly these sizes; other models read them as such.
static_assert(sizeof(QoS) == 20);
static_assert(sizeof(PDPAddress) == 20);
static_assert(sizeof(APN) == 64);
static_assert(sizeof(GTPEndUserAddress) == 20);
static_assert(sizeof(TID) == 8);

namespace gprs {

// ------------------------------------------------------ packet formats

// Formats that the models create by name. The request and user-data
// formats come ready made from the packet sources and are never named here.
inline constexpr const char* kAttachAccept = "attachAccept";
inline constexpr const char* kAttachComplete = "attachComplete";
inline constexpr const char* kAttachReject = "attachReject";
inline constexpr const char* kDetachAccept = "detachAccept";
inline constexpr const char* kActivatePDPContextAccept = "activatePDPContextAccept";
inline constexpr const char* kActivatePDPContextReject = "activatePDPContextReject";
inline constexpr const char* kDeactivatePDPContextAccept = "deactivatePDPContextAccept";
inline constexpr const char* kCreatePDPContextRequest = "CreatePDPContextRequest";
inline constexpr const char* kCreatePDPContextResponse = "CreatePDPContextResponse";
inline constexpr const char* kDeletePDPContextRequest = "DeletePDPContextRequest";
inline constexpr const char* kDeletePDPContextResponse = "DeletePDPContextResponse";
inline constexpr const char* kGtpTpdu = "GTP_TPDU";
inline constexpr const char* kSndcpPacket = "sndcpPacket";
inline constexpr const char* kGetInternalHLRInfoRequest = "GetInternalHLRInfoRequest";
inline constexpr const char* kGetInternalHLRInfoResponse = "GetInternalHLRInfoResponse";

// Values of "messageType"; each is its format's default.
enum MessageType : int {
  kMsgAttachRequest = 1,
  kMsgAttachAccept = 2,
  kMsgAttachComplete = 3,
  kMsgAttachReject = 4,
  kMsgDetachRequest = 5,
  kMsgDetachAccept = 6,
  kMsgActivatePDPContextRequest = 65,
  kMsgActivatePDPContextAccept = 66,
  kMsgActivatePDPContextReject = 67,
  kMsgDeactivatePDPContextRequest = 70,
  kMsgDeactivatePDPContextAccept = 71,
  kMsgCreatePDPContextRequest = 16,
  kMsgCreatePDPContextResponse = 17,
  kMsgDeletePDPContextRequest = 20,
  kMsgDeletePDPContextResponse = 21,
  kMsgTpdu = 255,
};

// Cause codes.
inline constexpr int kGmmCauseImsiUnknownInHlr = 2;
inline constexpr int kSmCauseRejectedByGgsn = 30;
inline constexpr int kSmCauseRefusedBySgsn = 31;
inline constexpr int kGtpCauseAccepted = 128;
inline constexpr int kGtpCauseRejected = 200;

// "result" of an HLR look-up.
inline constexpr int kHlrRecordFound = 0;
inline constexpr int kHlrNoRecord = 1;

// The NSAPI that the mobile stations use for user data.
inline constexpr int kUserDataNsapi = 5;
// Size of the payload that a mobile station puts into each user packet.
inline constexpr int64_t kUserPayloadBits = 30720;

// -------------------------------------------------------- stream numbers

namespace ms {
inline constexpr int kInGmm = 0;
inline constexpr int kInAttachSrc = 1;
inline constexpr int kInDetachSrc = 2;
inline constexpr int kInActivationSrc = 3;
inline constexpr int kInDeactivationSrc = 4;
inline constexpr int kInUserDataSrc = 5;
inline constexpr int kInSm = 6;
inline constexpr int kOutGmm = 0;
inline constexpr int kOutSndcp = 1;
inline constexpr int kOutSm = 2;
inline constexpr int kTableSize = 100;  // station numbers 0 to 99
}  // namespace ms

namespace sgsn {
inline constexpr int kInGmm = 0;
inline constexpr int kInHlr = 1;
inline constexpr int kInSm = 2;
inline constexpr int kInSndcp = 3;
inline constexpr int kInGgsn = 4;
inline constexpr int kOutGmm = 0;
inline constexpr int kOutHlr = 1;
inline constexpr int kOutSm = 2;
inline constexpr int kOutGgsn = 4;
inline constexpr int kTableSize = 100;  // identities 0 to 99
}  // namespace sgsn

namespace hlr {
inline constexpr int kInSgsn = 0;
inline constexpr int kOutSgsn = 0;
inline constexpr int kTableSize = 100;  // IMSIs 0 to 99
}  // namespace hlr

namespace ggsn {
inline constexpr int kInSgsn = 0;
inline constexpr int kOutSgsn = 0;
inline constexpr int kOutFastLink = 1;
inline constexpr int kOutSlowLink = 2;
inline constexpr int kTableSize = 20;  // IMSIs 0 to 19
}  // namespace ggsn

namespace sink {
inline constexpr int kInFastLink = 0;
inline constexpr int kInSlowLink = 1;
}  // namespace sink

// -------------------------------------------------------------- helpers

// A fresh, zero-filled block for a structure field.
template <class T>
T* new_block() {
  void* p = ks::calls::mem_alloc(sizeof(T));
  std::memset(p, 0, sizeof(T));
  return static_cast<T*>(p);
}

// Attaches a block to a packet, which owns it from then on.
template <class T>
void set_block(Packet* pk, const char* field, T* block) {
  prim_pk_nfd_set(pk, field, block, ks::calls::struct_copy, ks::calls::struct_free, sizeof(T));
}

// The packet's own block of a structure field, or null when it is not set.
template <class T>
T* block_of(Packet* pk, const char* field) {
  T* block = nullptr;
  prim_pk_nfd_access(pk, field, &block);
  return block;
}

// Copies text into a fixed text field, keeping the terminator and clearing
// the rest; text that does not fit is cut at the field's end.
template <size_t N>
void copy_text(char (&dst)[N], const char* src) {
  std::memset(dst, 0, N);
  if (src != nullptr) std::memcpy(dst, src, strnlen(src, N - 1));
}

inline int read_int(Packet* pk, const char* field) {
  int32_t v = 0;
  prim_pk_nfd_get(pk, field, &v);
  return v;
}

// A model's handling of one kind of message, by its "messageType".
template <class Rec>
struct Handler {
  int message_type;
  void (*handle)(Rec&, Packet*);
};

// Takes the message that arrived on `in_strm`, hands it to the handler of
// its message type (a message of any other type is dropped unread) and
// destroys it.
template <class Rec, size_t N>
void dispatch(Rec& s, int in_strm, const Handler<Rec> (&handlers)[N]) {
  Packet* pk = prim_pk_get(in_strm);
  if (pk == nullptr) return;
  int type = read_int(pk, "messageType");
  for (const Handler<Rec>& h : handlers) {
    if (h.message_type == type) {
      h.handle(s, pk);
      break;
    }
  }
  prim_pk_destroy(pk);
}

inline bool in_table(int id, int size) {
  return id >= 0 && id < size;
}

// Reports a dropped message of one kind once per run: the first one is
// worth a note, a flood of the same is not.
class DropReport {
 public:
  explicit DropReport(const char* kind) : kind_(kind) {}
  void identity_out_of_range(const char* model, const char* field, int value, int size);
  void malformed(const char* model, const char* what);

 private:
  bool first_in_run();
  const char* kind_;
  uint64_t run_ = 0;
};

inline bool DropReport::first_in_run() {
  uint64_t run = prim_sim_run_id();
  if (run_ == run) return false;
  run_ = run;
  return true;
}

inline void DropReport::identity_out_of_range(const char* model, const char* field, int value,
                                              int size) {
  if (!first_in_run()) return;
  char line[256];
  std::snprintf(line, sizeof line, "%s: %s dropped: its %s %d lies outside 0 to %d", model, kind_,
                field, value, size - 1);
  prim_sim_message(line, "Further messages of this kind are dropped without a report.");
}

inline void DropReport::malformed(const char* model, const char* what) {
  if (!first_in_run()) return;
  char line[256];
  std::snprintf(line, sizeof line, "%s: %s dropped: %s", model, kind_, what);
  prim_sim_message(line, "Further messages of this kind are dropped without a report.");
}

}  // namespace gprs

#endif  // GPRS_MESSAGES_HPP
