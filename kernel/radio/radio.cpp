// Radio channels: transmitter queues, one pipeline of stages per receiver,
// delivery and statistics, and the C++ API that adds channels to a
// Simulation.
#include "radio/radio.hpp"

#include <cmath>
#include <unordered_set>

#include "core/kernel.hpp"
#include "ks_generation.h"

namespace kestrom {

// Indexed by RadioStage, as are kKind and each channel's stages and stage_names; a change of order
// must be made in all of them.
const char* const kRadioStageRole[kRadioStageCount] = {"transmission-delay", "closure",
                                                       "propagation-delay", "reception"};

namespace {

const KsDeclKind kKind[kRadioStageCount] = {KS_DECL_TXDEL_STAGE, KS_DECL_CLOSURE_STAGE,
                                            KS_DECL_RADIO_PROPDEL_STAGE, KS_DECL_RECEPTION_STAGE};

}  // namespace

// Binds stage names to functions and nodes to tracks, then creates the statistics. All channels
// are bound in the first pass, so a configuration error is thrown before any radio statistic is
// added.
void Radio::begin(Kernel& k) {
  for (auto& c : channels_) {
    const std::string what = "radio \"" + c->name + "\": ";
    for (int s = 0; s < kRadioStageCount; ++s) {
      // Closure is the one optional stage. to_receiver tests its pointer before running it, while
      // the other stages are run without a test and so must be bound here.
      if (s == kRadioClosure && c->stage_names[s].empty()) continue;
      const KsDeclaration* d = k.libraries.declared(kKind[s], c->stage_names[s]);
      if (d == nullptr) {
        throw ConfigError(what + unbound(k, std::string(kRadioStageRole[s]) + " stage", kKind[s],
                                         c->stage_names[s]));
      }
      c->stages[s] = d->fn.stage;
    }
    // transmit and to_receiver dereference the tracks without a test, so a node without a position
    // has to stop the run here.
    auto placed = [&](ObjectId node) {
      const Track* t = k.geography.track(node);
      if (t == nullptr) {
        throw ConfigError(what + "node \"" + k.topology.object(node)->name +
                          "\" has no position (a latitude, longitude and altitude, or a "
                          "trajectory)");
      }
      return t;
    };
    for (auto& t : c->transmitters) t->track = placed(t->node);
    for (auto& r : c->receivers) r->track = placed(r->node);
  }
  for (auto& c : channels_) {
    auto stat = [&](const std::string& label, const char* measure, StatKind kind, const char* what,
                    const char* unit) {
      KsStatistic* st = &k.stats.find_or_add(label + " " + measure, true, -1,
                                             StatMeta{kind, "Radio " + label + ": " + what, unit});
      // Counts start from 0 at the start, so their time averages and plots
      // span the whole run.
      if (kind == StatKind::kState || kind == StatKind::kCounter) k.stats.write(*st, k.now, 0);
      return st;
    };
    for (auto& t : c->transmitters) {
      t->transmissions = stat(t->label, "transmissions", StatKind::kCounter,
                              "packets whose transmission started so far", "packets");
    }
    for (auto& r : c->receivers) {
      r->receptions =
          stat(r->label, "receptions", StatKind::kCounter, "packets delivered so far", "packets");
      r->blocked_stat = stat(r->label, "blocked by the earth", StatKind::kCounter,
                             "packets the earth blocked so far", "packets");
      r->dropped_stat = stat(r->label, "packets dropped", StatKind::kCounter,
                             "packets not delivered so far", "packets");
      r->propagation_delay = stat(r->label, "propagation delay (sec)", StatKind::kEvent,
                                  "propagation delay of each packet", "s");
    }
  }
}

bool RadioChannel::run_stage(Kernel& k, RadioStage s, Packet* pk, const std::string& who) {
  return run_channel_stage(k, stages[s], pk, "radio", who, kRadioStageRole[s], stage_names[s]);
}

bool RadioChannel::delay_ok(Kernel& k, RadioStage s, double d, Packet* pk, const std::string& who) {
  return channel_delay_ok(k, d, pk, "radio", who, kRadioStageRole[s], stage_names[s]);
}

// One packet is on the air at a time; the rest wait in arrival order until fire takes them.
void RadioTransmitter::send(Kernel& k, Packet* pk) {
  if (k.journal) [[unlikely]]
    k.journal_channel(JournalKind::kEnqueue, this, pk);
  if (busy) {
    queue.push_back(pk);
    return;
  }
  transmit(k, pk);
}

void RadioTransmitter::transmit(Kernel& k, Packet* pk) {
  // Stays set until fire runs at the end of the transmission, so packets sent meanwhile are
  // queued.
  busy = true;
  // Must come before the channel is written, or it would erase it. It also keeps a closure result
  // from an earlier channel from being read as this one's when no closure stage runs.
  PacketStore::td_clear(pk);
  PacketStore::td_set_int(pk, KSC_TDA_RA_TX_CH_OBJID, channel);
  // Runs once for each packet, before any copy is made, so all receivers share one transmission
  // delay.
  if (!owner->run_stage(k, kRadioTxdel, pk, label)) return;
  const double tx = PacketStore::td_dbl(pk, KSC_TDA_RA_TX_DELAY);
  if (!owner->delay_ok(k, kRadioTxdel, tx, pk, label)) return;
  // Counted once the delay is accepted, whether or not any receiver is there to hear it.
  k.stats.write(*transmissions, k.now, static_cast<double>(++sent));
  if (k.journal) [[unlikely]]
    k.journal_channel(JournalKind::kTxStart, this, pk);
  if (k.settings.trace_packets) [[unlikely]] {
    k.trace_as("radio " + label, pk->id,
               "transmission starts: " + std::to_string(total_size(pk)) + " bits, " +
                   format_time(tx) + " s, ends at " + format_time(k.now + tx));
  }
  // Both ends where they are as the transmission starts.
  const Located here = k.geography.locate(*track, k.now);
  // The last receiver takes the packet itself; the others a copy each.
  RadioReceiver* last = nullptr;
  // Works one receiver behind, because only the end of the list shows which is last. With
  // receivers A, B and C, A gets a copy when B is reached, B gets one when C is reached, and C
  // gets the packet itself after the loop.
  for (auto& r : owner->receivers) {
    // A node does not hear its own transmission, on whichever of its receivers.
    if (r->node == node) continue;
    if (last != nullptr) {
      // The copy takes the transmission data along, channel and delay included, in a store of its
      // own, so the positions written for one receiver do not reach another.
      Packet* copy = k.packets.copy(pk, k.now, pk->creator);
      if (k.journal) [[unlikely]]
        k.journal_copied(copy, pk, last);
      if (!to_receiver(k, *last, copy, tx, here)) {
        // The original has not been handed to any receiver yet, so it is still this function's to
        // destroy.
        k.packets.destroy(pk);
        return;
      }
    }
    last = r.get();
  }
  if (last == nullptr) {
    if (k.journal) [[unlikely]]
      k.journal_destroyed(pk);
    // The transmitter still stays busy for the whole transmission, as the event below is scheduled
    // all the same.
    k.packets.destroy(pk);  // nobody on the channel to hear it
  } else if (!to_receiver(k, *last, pk, tx, here)) {
    return;
  }
  // The transmitter is free after the transmission delay alone, however far the receivers are. The
  // event carries no packet, since the receivers' events hold them.
  k.schedule(k.now + tx, Event{this, 0, nullptr});
}

bool RadioTransmitter::to_receiver(Kernel& k, RadioReceiver& r, Packet* pk, double tx_delay,
                                   const Located& tx) {
  // Taken at the start of the transmission, though the packet arrives later: movement during the
  // flight does not change the delay.
  const Located rx = k.geography.locate(*r.track, k.now);
  PacketStore::td_set_dbl(pk, KSC_TDA_RA_TX_GEO_X, tx.xyz.x);
  PacketStore::td_set_dbl(pk, KSC_TDA_RA_TX_GEO_Y, tx.xyz.y);
  PacketStore::td_set_dbl(pk, KSC_TDA_RA_TX_GEO_Z, tx.xyz.z);
  PacketStore::td_set_dbl(pk, KSC_TDA_RA_TX_ALT, tx.at.altitude);
  PacketStore::td_set_dbl(pk, KSC_TDA_RA_RX_GEO_X, rx.xyz.x);
  PacketStore::td_set_dbl(pk, KSC_TDA_RA_RX_GEO_Y, rx.xyz.y);
  PacketStore::td_set_dbl(pk, KSC_TDA_RA_RX_GEO_Z, rx.xyz.z);
  PacketStore::td_set_dbl(pk, KSC_TDA_RA_RX_ALT, rx.at.altitude);
  PacketStore::td_set_int(pk, KSC_TDA_RA_RX_CH_OBJID, r.channel);
  // The closure result is not acted on here. A blocked packet still gets a propagation delay and
  // an arrival event, and the reception stage decides its fate.
  if (owner->stages[kRadioClosure] != nullptr && !owner->run_stage(k, kRadioClosure, pk, r.label)) {
    return false;
  }
  if (!owner->run_stage(k, kRadioPropdel, pk, r.label)) return false;
  const double prop = PacketStore::td_dbl(pk, KSC_TDA_RA_PROP_DELAY);
  if (!owner->delay_ok(k, kRadioPropdel, prop, pk, r.label)) return false;
  k.stats.write(*r.propagation_delay, k.now, prop);
  // Arrival is when the last bit comes in: sent at 10 s with a transmission delay of 0.5 s and a
  // propagation delay of 0.25 s, it is 10.75 s, while the transmitter is free at 10.5 s. The event
  // carries the packet until then.
  k.schedule(k.now + tx_delay + prop, Event{&r, 0, pk});
  return true;
}

void RadioTransmitter::fire(Kernel& k, const Event& /*ev*/) {
  busy = false;
  if (queue.empty()) return;
  Packet* pk = queue.front();
  queue.pop_front();
  transmit(k, pk);
}

// The packet's journey on the channel ends here: it is either destroyed or passed on to the
// module.
void RadioReceiver::fire(Kernel& k, const Event& ev) {
  Packet* pk = ev.pk;
  if (!owner->run_stage(k, kRadioReception, pk, label)) return;
  // A reception stage that sets nothing reads as 0 and drops the packet. A value set as a double
  // is truncated, so 0.5 drops it too.
  const bool accepted = PacketStore::td_int(pk, KSC_TDA_RA_PK_ACCEPT) != 0;
  // Blocked: the closure ran and found the earth in the way.
  const bool earth = PacketStore::td_is_set(pk, KSC_TDA_RA_CLOSURE) &&
                     PacketStore::td_int(pk, KSC_TDA_RA_CLOSURE) == 0;
  // Tracing and journalling read the packet, so both come before it is destroyed or handed on.
  if (k.settings.trace_packets) [[unlikely]] {
    k.trace_as("radio " + label, pk->id,
               accepted ? "delivered to input stream " + std::to_string(port) + " of " +
                              k.module_at(module).name + ": propagation " +
                              format_time(PacketStore::td_dbl(pk, KSC_TDA_RA_PROP_DELAY)) + " s"
                        : std::string(earth ? "dropped: blocked by the earth"
                                            : "dropped by the reception stage"));
  }
  if (k.journal) [[unlikely]] {
    k.journal_channel(accepted ? JournalKind::kDeliver : JournalKind::kDrop, this, pk);
    if (!accepted) k.journal_destroyed(pk);
  }
  if (!accepted) {
    k.stats.write(*dropped_stat, k.now, static_cast<double>(++dropped));
    // Blocked packets are counted among the dropped ones as well, so blocked never exceeds
    // dropped. A packet accepted in spite of a failed closure counts only as received.
    if (earth) k.stats.write(*blocked_stat, k.now, static_cast<double>(++blocked));
    k.packets.destroy(pk);
    return;
  }
  k.stats.write(*receptions, k.now, static_cast<double>(++received));
  k.arrive(module, port, pk);
}

}  // namespace kestrom
