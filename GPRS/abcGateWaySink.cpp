// The gateway sink: the receiving end of the packet data network, reached
// over a fast link (input 0) and a slow link (input 1). It absorbs every
// packet and measures traffic and end-to-end delay from nothing but the
// packet's total size and creation time, so it takes any traffic.
//
// KS_SINK_EXTRA_STATS (default 1) adds the link-independent delay, the
// size in bytes and the running total of received bits; builds that ship
// only the six "Sink." statistics set it to 0.
#include <cstdio>

#include "gprs_messages.hpp"
#include "ks_frame.hpp"

#ifndef KS_SINK_EXTRA_STATS
#define KS_SINK_EXTRA_STATS 1
#endif

struct abcGateWaySink_state {
  KS_STATE_HEADER(abcGateWaySink)
  // Reserved for local statistics; never registered or written.
  Stathandle bits_rcvd_stathandle;
  Stathandle bitssec_rcvd_stathandle;
  Stathandle pkts_rcvd_stathandle;
  Stathandle pktssec_rcvd_stathandle;
  Stathandle ete_delay_stathandle;
  Stathandle bits_rcvd_gstathandle;
  Stathandle bitssec_rcvd_gstathandle;
  Stathandle pkts_rcvd_gstathandle;
  Stathandle pktssec_rcvd_gstathandle;
  Stathandle ete_delay_gstathandle;
  Stathandle ete_slow_packet_gsh;
  Stathandle gprs_ete;
  Stathandle gprs_sink_rec_bytes;
  double total_rec_bits;
  Stathandle sink_rec_bits;
};

namespace {

using S = abcGateWaySink_state;
using namespace gprs;

// INIT is state 1: the process starts there, not in state 0.
enum { st_IDLE, st_INIT, st_processFastPacket, st_processSlowPacket };

constexpr double kBitsPerByte = 8;

#define PACKET_FROM_FAST_LINK \
  (prim_intrpt_type() == KSC_INTRPT_STRM && prim_intrpt_strm() == sink::kInFastLink)
#define PACKET_FROM_SLOW_LINK \
  (prim_intrpt_type() == KSC_INTRPT_STRM && prim_intrpt_strm() == sink::kInSlowLink)

void enter_INIT(S& s) {
  s.bits_rcvd_gstathandle = prim_stat_reg("Sink.Traffic Received (bits)", -1, KSC_STAT_GLOBAL);
  s.bitssec_rcvd_gstathandle =
      prim_stat_reg("Sink.Traffic Received (bits/sec)", -1, KSC_STAT_GLOBAL);
  s.pkts_rcvd_gstathandle = prim_stat_reg("Sink.Traffic Received (packets)", -1, KSC_STAT_GLOBAL);
  s.pktssec_rcvd_gstathandle =
      prim_stat_reg("Sink.Traffic Received (packets/sec)", -1, KSC_STAT_GLOBAL);
  s.ete_delay_gstathandle =
      prim_stat_reg("Sink.Fast Receiver Packet End-to-End Delay (seconds)", -1, KSC_STAT_GLOBAL);
  s.ete_slow_packet_gsh =
      prim_stat_reg("Sink.Slow Receiver Packet End-to-End Delay (seconds)", -1, KSC_STAT_GLOBAL);
#if KS_SINK_EXTRA_STATS
  s.gprs_ete = prim_stat_reg("gprs end-to-end delay (seconds)", -1, KSC_STAT_GLOBAL);
  s.gprs_sink_rec_bytes = prim_stat_reg("Sink received (bytes)", -1, KSC_STAT_GLOBAL);
  s.sink_rec_bits = prim_stat_reg("gprs sink rec bits", -1, KSC_STAT_GLOBAL);
  s.total_rec_bits = 0;
  std::printf("SINK: init performed \n");
#endif
}

// One received packet; `delay_stat` is the end-to-end delay statistic of
// the link it came over.
void receive(S& s, int in_strm, Stathandle delay_stat) {
  Packet* pk = prim_pk_get(in_strm);
  if (pk == nullptr) return;
  double pk_size = static_cast<double>(prim_pk_total_size_get(pk));
  double ete_delay = prim_sim_time() - prim_pk_creation_time_get(pk);
#if KS_SINK_EXTRA_STATS
  s.total_rec_bits += pk_size;
  prim_stat_write(s.gprs_ete, ete_delay);
  prim_stat_write(s.gprs_sink_rec_bytes, pk_size / kBitsPerByte);
  prim_stat_write(s.sink_rec_bits, s.total_rec_bits);
#endif
  prim_stat_write(s.bits_rcvd_gstathandle, pk_size);
  prim_stat_write(s.pkts_rcvd_gstathandle, 1.0);
  prim_stat_write(delay_stat, ete_delay);
  // Rate statistics take the amount, then 0.
  prim_stat_write(s.bitssec_rcvd_gstathandle, pk_size);
  prim_stat_write(s.bitssec_rcvd_gstathandle, 0.0);
  prim_stat_write(s.pktssec_rcvd_gstathandle, 1.0);
  prim_stat_write(s.pktssec_rcvd_gstathandle, 0.0);
  prim_pk_destroy(pk);
}

void enter_processFastPacket(S& s) {
  receive(s, sink::kInFastLink, s.ete_delay_gstathandle);
}

void enter_processSlowPacket(S& s) {
  receive(s, sink::kInSlowLink, s.ete_slow_packet_gsh);
}

const ks::Fsm<S> fsm{
    "abcGateWaySink",
    st_INIT,
    1,
    {
        {"IDLE", KS_UNFORCED},
        {"INIT", KS_FORCED, enter_INIT},
        {"processFastPacket", KS_FORCED, enter_processFastPacket},
        {"processSlowPacket", KS_FORCED, enter_processSlowPacket},
    },
    {
        // IDLE has no default: any other interrupt is a transition error.
        {st_INIT, st_IDLE, KS_DEFAULT, KS_NO_EXEC, "tr_12"},
        {st_IDLE, st_processFastPacket, KS_WHEN(PACKET_FROM_FAST_LINK), KS_NO_EXEC, "tr_17"},
        {st_IDLE, st_processSlowPacket, KS_WHEN(PACKET_FROM_SLOW_LINK), KS_NO_EXEC, "tr_21"},
        {st_processFastPacket, st_IDLE, KS_DEFAULT, KS_NO_EXEC, "tr_19"},
        {st_processSlowPacket, st_IDLE, KS_DEFAULT, KS_NO_EXEC, "tr_23"},
    }};

const ks::SvarTable svars = {
    KS_SVAR(S, bits_rcvd_stathandle),
    KS_SVAR(S, bitssec_rcvd_stathandle),
    KS_SVAR(S, pkts_rcvd_stathandle),
    KS_SVAR(S, pktssec_rcvd_stathandle),
    KS_SVAR(S, ete_delay_stathandle),
    KS_SVAR(S, bits_rcvd_gstathandle),
    KS_SVAR(S, bitssec_rcvd_gstathandle),
    KS_SVAR(S, pkts_rcvd_gstathandle),
    KS_SVAR(S, pktssec_rcvd_gstathandle),
    KS_SVAR(S, ete_delay_gstathandle),
    KS_SVAR(S, ete_slow_packet_gsh),
    KS_SVAR(S, gprs_ete),
    KS_SVAR(S, gprs_sink_rec_bytes),
    KS_SVAR(S, total_rec_bits),
    KS_SVAR(S, sink_rec_bits),
};

// What a scenario connects (`kestrom models abcGateWaySink`): it reads no
// attributes and has no outputs.
const ks::Stream streams[] = {
    ks::in(sink::kInFastLink, "packets over the fast link"),
    ks::in(sink::kInSlowLink, "packets over the slow link"),
};
const ks::Description description{
    "The gateway sink: absorbs every packet and measures the traffic received and the "
    "end-to-end delay of each link, from the packet's size and creation time alone",
    streams};

}  // namespace

KS_PROCESS_MODEL(abcGateWaySink, fsm, svars, description)
