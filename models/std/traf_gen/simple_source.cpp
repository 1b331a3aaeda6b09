// simple_source: a generic packet generator. Between "Start Time" and
// "Stop Time" it sends packets on output stream 0, with interarrival times
// and sizes drawn from the distributions named by its attributes, either of
// the format "Packet Format" or unformatted ("NONE").
#include <cmath>
#include <cstring>

#include "ks_calls.hpp"
#include "ks_frame.hpp"
#include "ksm_dist_support.h"

struct simple_source_state {
  KS_STATE_HEADER(simple_source)
  Objid own_id;
  char format_str[64];
  double start_time;
  double stop_time;
  KsmT_Dist_Handle interarrival_dist_ptr;
  KsmT_Dist_Handle pksize_dist_ptr;
  Boolean generate_unformatted;
  Evhandle next_pk_evh;
  double next_intarr_time;
  Stathandle bits_sent_hndl;
  Stathandle packets_sent_hndl;
  Stathandle packet_size_hndl;
  Stathandle interarrivals_hndl;
};

namespace {

enum { st_init, st_generate, st_stop };

// Self-interrupt codes.
enum { SSC_START = 0, SSC_GENERATE = 1, SSC_STOP = 2 };

// The interrupt code that an exit executive has just read; the conditions
// of the same invocation test it.
int intrpt_code = -1;

const char* const kWarningHead = "Warning from simple packet generator model (simple_source):";

// A missing attribute leaves the run without a meaning: the source cannot
// tell what to generate, so the run ends naming the attribute.
template <class Destination>
bool ss_attr_get(Objid own_id, const char* name, Destination&& destination) {
  if (prim_ima_obj_attr_get(own_id, name, destination) == KSC_COMPCODE_SUCCESS) return true;
  prim_sim_end("Error in simple packet generator model (simple_source):",
               "The module attribute below is missing or cannot be read:", name);
  return false;
}

// Searches the kernel's packet formats, last to first, for format_str.
bool ss_format_known(const char* format_str) {
  PrgT_List* names = prg_tfile_name_list_get(ks::calls::kPacketFormatFiles);
  auto name_at = [names](int i) {
    return static_cast<const char*>(ks::calls::list_access(names, i));
  };
  const int count = ks::calls::list_size(names);
  bool found = false;
  for (int i = count - 1; i >= 0 && !found; --i) found = std::strcmp(name_at(i), format_str) == 0;
  ks::calls::list_release(names);
  return found;
}

void ss_format_choose(simple_source_state& s) {
  if (std::strcmp(s.format_str, "NONE") == 0) {
    s.generate_unformatted = KSC_TRUE;
    return;
  }
  s.generate_unformatted = KSC_FALSE;
  if (ss_format_known(s.format_str)) return;
  s.generate_unformatted = KSC_TRUE;
  prim_prg_odb_print_major(kWarningHead, "The specified packet format", s.format_str,
                           "is not found. Generating unformatted packets instead.", nullptr);
}

void ss_start_stop_check(simple_source_state& s) {
  if (s.start_time == -1 || s.stop_time == -1 || s.start_time < s.stop_time) return;
  s.start_time = -1;
  prim_prg_odb_print_major(
      kWarningHead, "Although the generator is not disabled (start time is set to a finite value),",
      "a stop time that is not later than the start time is specified.", "Disabling the generator.",
      nullptr);
}

// An interarrival time; a negative one means at once.
double ss_interarrival_draw(simple_source_state& s) {
  double t = ksm_dist_outcome(s.interarrival_dist_ptr);
  return t < 0 ? 0 : t;
}

void init_enter(simple_source_state& s) {
  s.own_id = prim_id_self();
  char interarrival_str[128] = "";
  char size_str[128] = "";
  if (!ss_attr_get(s.own_id, "Packet Interarrival Time", interarrival_str) ||
      !ss_attr_get(s.own_id, "Packet Size", size_str) ||
      !ss_attr_get(s.own_id, "Packet Format", s.format_str) ||
      !ss_attr_get(s.own_id, "Start Time", &s.start_time) ||
      !ss_attr_get(s.own_id, "Stop Time", &s.stop_time)) {
    return;
  }
  s.interarrival_dist_ptr = ksm_dist_load_from_string(interarrival_str);
  s.pksize_dist_ptr = ksm_dist_load_from_string(size_str);
  ss_format_choose(s);
  ss_start_stop_check(s);
  if (s.start_time == -1) {
    prim_intrpt_schedule_self(prim_sim_time(), SSC_STOP);
  } else {
    prim_intrpt_schedule_self(s.start_time, SSC_START);
    if (s.stop_time != -1) prim_intrpt_schedule_self(s.stop_time, SSC_STOP);
#if KS_LEGACY
    // The older source draws the first interval here already, without
    // scheduling anything: the first packet records it.
    s.next_intarr_time = ss_interarrival_draw(s);
#endif
  }
  s.bits_sent_hndl = prim_stat_reg("Generator.Traffic Sent (bits/sec)", -1, KSC_STAT_LOCAL);
  s.packets_sent_hndl = prim_stat_reg("Generator.Traffic Sent (packets/sec)", -1, KSC_STAT_LOCAL);
  s.packet_size_hndl = prim_stat_reg("Generator.Packet Size (bits)", -1, KSC_STAT_LOCAL);
  s.interarrivals_hndl =
      prim_stat_reg("Generator.Packet Interarrival Time (secs)", -1, KSC_STAT_LOCAL);
}

void code_read(simple_source_state&) {
  intrpt_code = prim_intrpt_code();
}

void generate_enter(simple_source_state& s) {
  s.next_intarr_time = ss_interarrival_draw(s);
  s.next_pk_evh = prim_intrpt_schedule_self(prim_sim_time() + s.next_intarr_time, SSC_GENERATE);
#if !KS_LEGACY
  // The older source records the interval with the packet that ends it.
  prim_stat_write(s.interarrivals_hndl, s.next_intarr_time);
#endif
}

void stop_enter(simple_source_state& s) {
  if (prim_ev_valid(s.next_pk_evh) == KSC_TRUE) prim_ev_cancel(s.next_pk_evh);
}

void ss_packet_generate(simple_source_state& s) {
  KS_FUNCTION_BLOCK("ss_packet_generate ()");
  double drawn = std::ceil(ksm_dist_outcome(s.pksize_dist_ptr));
  // A size that no 64-bit count of bits can hold is no packet at all.
  if (!(std::fabs(drawn) < 9.2e18)) {
    prim_sim_end("Error in simple packet generator model (simple_source):",
                 "The drawn packet size is not a finite number of bits.");
    return;
  }
  const int64_t pksize = static_cast<int64_t>(drawn);
  Packet* pkptr = nullptr;
  if (s.generate_unformatted) {
    pkptr = prim_pk_create(pksize);
  } else {
    pkptr = prim_pk_create_fmt(s.format_str);
    if (pkptr != nullptr && prim_pk_total_size_set(pkptr, pksize) != KSC_COMPCODE_SUCCESS) {
      prim_pk_destroy(pkptr);
      pkptr = nullptr;
    }
  }
  // The kernel has reported why the packet could not be made.
  if (pkptr == nullptr) return;
  prim_stat_write(s.packets_sent_hndl, 1.0);
  prim_stat_write(s.packets_sent_hndl, 0.0);
  prim_stat_write(s.bits_sent_hndl, static_cast<double>(pksize));
  prim_stat_write(s.bits_sent_hndl, 0.0);
  prim_stat_write(s.packet_size_hndl, static_cast<double>(pksize));
#if KS_LEGACY
  // The interval that preceded this packet; for the first one, the draw of
  // init.
  prim_stat_write(s.interarrivals_hndl, s.next_intarr_time);
#endif
  prim_pk_send(pkptr, 0);
}

#define START (intrpt_code == SSC_START)
#define DISABLED (intrpt_code == SSC_STOP)
#define STOP (intrpt_code == SSC_STOP)
#define PACKET_GENERATE (intrpt_code == SSC_GENERATE)

using S = simple_source_state;
const ks::Fsm<S> fsm{
    "simple_source",
    st_init,
    0,
    {
        {"init", KS_UNFORCED, init_enter, code_read},
        {"generate", KS_UNFORCED, generate_enter, code_read},
        {"stop", KS_UNFORCED, stop_enter},
    },
    {
        {st_init, st_generate, KS_WHEN(START), KS_EXEC(ss_packet_generate), "tr_0"},
        {st_init, st_stop, KS_WHEN(DISABLED), KS_NO_EXEC, "tr_1"},
        {st_generate, st_stop, KS_WHEN(STOP), KS_NO_EXEC, "tr_2"},
        {st_generate, st_generate, KS_WHEN(PACKET_GENERATE), KS_EXEC(ss_packet_generate), "tr_3"},
    }};

const ks::SvarTable svars = {
    KS_SVAR(S, own_id),
    KS_SVAR(S, format_str),
    KS_SVAR(S, start_time),
    KS_SVAR(S, stop_time),
    KS_SVAR(S, interarrival_dist_ptr),
    KS_SVAR(S, pksize_dist_ptr),
    KS_SVAR(S, generate_unformatted),
    KS_SVAR(S, next_pk_evh),
    KS_SVAR(S, next_intarr_time),
    KS_SVAR(S, bits_sent_hndl),
    KS_SVAR(S, packets_sent_hndl),
    KS_SVAR(S, packet_size_hndl),
    KS_SVAR(S, interarrivals_hndl),
};

// What a scenario sets and connects (`kestrom models simple_source`): the
// attributes init_enter reads, none with a default, and the one output.
const ks::Attribute attributes[] = {
    {"Packet Interarrival Time", ks::kDistribution, ks::kNeeded, "seconds",
     "time from one packet to the next, e.g. \"exponential (2)\"; a negative draw means at once"},
    {"Packet Size", ks::kDistribution, ks::kNeeded, "bits",
     "size of each packet, rounded up to whole bits, e.g. \"constant (1024)\""},
    {"Packet Format", ks::kText, ks::kNeeded, nullptr,
     "packet format of the packets, or \"NONE\" for unformatted ones (an unknown format: "
     "unformatted, with a warning)"},
    {"Start Time", ks::kNumber, ks::kNeeded, "seconds",
     "time of the first packet; -1 disables the generator"},
    {"Stop Time", ks::kNumber, ks::kNeeded, "seconds",
     "time after which no packet is sent; -1 means never"},
};
const ks::Stream streams[] = {
    ks::out(0, "the packets it generates"),
};
const ks::Description description{
    "Generic packet generator: from \"Start Time\" to \"Stop Time\" it sends packets whose "
    "interarrival times and sizes are drawn from distributions",
    attributes, streams};

}  // namespace

KS_PROCESS_MODEL(simple_source, fsm, svars, description)
