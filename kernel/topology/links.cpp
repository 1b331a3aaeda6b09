// Point-to-point links: transmitter queues, the stage pipeline and
// delivery, and the C++ API that adds links to a Simulation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/kernel.hpp"
#include "kestrom/links.hpp"
#include "ks_generation.h"

namespace kestrom {

// Carries packets over point-to-point links, each direction with its own queue and transmitter.
// Before the run, begin_links binds the stage names to functions and sets the statistics pointers
// that the sending code dereferences, so it must come before the first send. A packet then goes
// through send and transmit, which schedules the end of its transmission; fire handles that event,
// schedules the arrival and lets next start a waiting packet. At arrival the error stages run and
// the packet is delivered or dropped. A stage or delay check that returns false ends the packet's
// path there.
const char* const kStageRole[kStageCount] = {"transmission-delay", "propagation-delay", "error",
                                             "error-correction"};

namespace {

// Event::arg of a link's own events.
enum : int32_t { kTxEnd = 0, kArrival = 1 };

}  // namespace

namespace {

// Indexed by stage like kStageRole and stage_names, so the three must keep the same order:
// begin_links looks up a name under the kind at its own index.
const KsDeclKind kStageKind[kStageCount] = {KS_DECL_TXDEL_STAGE, KS_DECL_PROPDEL_STAGE,
                                            KS_DECL_ERROR_STAGE, KS_DECL_ECC_STAGE};

// "an error stage" or "a transmission-delay stage".
std::string with_article(const char* words) {
  return std::string(std::strchr("aeiou", words[0]) != nullptr ? "an " : "a ") + words;
}

}  // namespace

// Why `name`, asked for as `kind` by `what`, cannot be bound: nothing of
// that name at all, or something that is not declared as that kind.
std::string unbound(Kernel& k, const std::string& what, KsDeclKind kind, const std::string& name) {
  // A name that no library exports gets the shorter message; one that exists but has another kind
  // gets the list of what could have been named instead.
  if (k.libraries.find(name) == nullptr) {
    return what + " \"" + name + "\" is not exported by any loaded model library";
  }
  std::string list = k.libraries.declared_list(kind);
  if (kind == KS_DECL_DELAY_PROCEDURE) {
    // Either form serves as a link's delay procedure.
    std::vector<std::string> both = k.libraries.declared_names(KS_DECL_DELAY_PROCEDURE);
    for (const std::string& n : k.libraries.declared_names(KS_DECL_DELAY_LENGTH_PROCEDURE)) {
      both.push_back(n);
    }
    // The two lists are joined first and then sorted, so that the message shows one alphabetical
    // list and not one form after the other.
    std::sort(both.begin(), both.end());
    list.clear();
    for (const std::string& n : both) list += (list.empty() ? "" : ", ") + n;
    if (list.empty()) list = "none";
  }
  return what + " \"" + name + "\" is not declared as " + with_article(decl_kind_words(kind)) +
         " by any loaded model library (the " + decl_kind_plural(kind) + " declared: " + list + ")";
}

// A delay procedure by name: either form; null when neither declares it.
const KsDeclaration* Topology::delay_procedure(Kernel& k, const std::string& name) {
  // If a name is declared in both forms, the one without a length is found first and used.
  if (const KsDeclaration* d = k.libraries.declared(KS_DECL_DELAY_PROCEDURE, name)) return d;
  return k.libraries.declared(KS_DECL_DELAY_LENGTH_PROCEDURE, name);
}

// Binding happens when the run starts so that libraries may be loaded after
// the links are added; a name that no library declares for its role is bad
// input.
void Topology::begin_links(Kernel& k) {
  // The work is done in three passes over the links: a name that cannot be bound throws before any
  // statistic is registered, and no delay procedure is called until the links are bound and have
  // their statistics.
  for (auto& l : links_) {
    const std::string what = "link \"" + l->name + "\": ";
    for (int s = 0; s < kStageCount; ++s) {
      const KsDeclaration* d = k.libraries.declared(kStageKind[s], l->stage_names[s]);
      if (d == nullptr) {
        throw ConfigError(what + unbound(k, std::string(kStageRole[s]) + " stage", kStageKind[s],
                                         l->stage_names[s]));
      }
      l->stages[s] = d->fn.stage;
    }
    // A delay procedure is optional; without one l->delay is left alone and the last pass skips
    // links where it is null.
    if (l->delay_procedure.empty()) continue;
    l->delay = delay_procedure(k, l->delay_procedure);
    if (l->delay == nullptr) {
      throw ConfigError(what +
                        unbound(k, "delay procedure", KS_DECL_DELAY_PROCEDURE, l->delay_procedure));
    }
    // A link that asks for its length needs the form that writes one; the plain form has nowhere
    // to put it.
    if (l->reports_length && l->delay->kind != KS_DECL_DELAY_LENGTH_PROCEDURE) {
      throw ConfigError(what + "delay procedure \"" + l->delay_procedure +
                        "\" reports no length (the delay procedures declared that do: " +
                        k.libraries.declared_list(KS_DECL_DELAY_LENGTH_PROCEDURE) + ")");
    }
  }
  for (auto& l : links_) {
    for (int d = 0; d < l->ndirs; ++d) {
      Link& dir = l->dirs[d];
      auto stat = [&](const char* measure, StatKind kind, const char* what, const char* unit) {
        // These are registered as global, so the direction's label in the name is what keeps them
        // apart: two directions with equal labels would share one statistic.
        return &k.stats.find_or_add(dir.label + " " + measure, true, -1,
                                    StatMeta{kind, "Link " + dir.label + ": " + what, unit});
      };
      dir.throughput = stat("throughput (bits/sec)", StatKind::kEvent,
                            "bits of each packet sent, at the end of its transmission", "bits/s");
      dir.utilisation =
          stat("utilisation", StatKind::kState, "transmitter busy (1) or idle (0)", "busy share");
      dir.queue_length = stat("queue length (packets)", StatKind::kState,
                              "packets waiting to be transmitted", "packets");
      dir.queueing_delay = stat("queueing delay (sec)", StatKind::kEvent,
                                "time each packet waited before its transmission", "s");
      dir.dropped = stat("packets dropped", StatKind::kCounter,
                         "packets the error stages dropped so far", "packets");
      // Time averages then run from the start of the simulation.
      k.stats.write(*dir.utilisation, k.now, 0);
      k.stats.write(*dir.queue_length, k.now, 0);
    }
  }
  for (auto& l : links_) {
    if (l->delay == nullptr) continue;
    // Each form is called as it is declared; the length is kept only when
    // the link asked for it.
    if (l->delay->kind == KS_DECL_DELAY_LENGTH_PROCEDURE) {
      // Starts at 0, so a procedure that writes nothing leaves a length of 0.
      double length = 0;
      l->delay->fn.delay_length(l->id, &length);
      if (l->reports_length) object(l->id)->attrs["length"] = length;
    } else {
      l->delay->fn.delay(l->id);
    }
  }
}

// The packet is cleared before transmit sets the link and channel ids on it. The enqueue is
// journaled even when the transmitter is idle and the packet starts at once.
void Link::send(Kernel& k, Packet* pk) {
  PacketStore::td_clear(pk);
  if (k.journal) [[unlikely]]
    k.journal_channel(JournalKind::kEnqueue, this, pk);
  if (busy) {
    // The time of arrival is kept with the packet so that its wait can be measured later: queued
    // at 2 and started at 5, it records a queueing delay of 3.
    queue.push_back(Waiting{pk, k.now});
    k.stats.write(*queue_length, k.now, static_cast<double>(queue.size()));
    return;
  }
  transmit(k, pk, k.now);
}

void channel_stage_threw(Kernel& k, const char* kind, const std::string& who, const char* role,
                         const std::string& stage) {
  // Running out of memory is reported as such and not blamed on the stage that happened to be
  // running.
  if (handling_bad_alloc()) return k.out_of_memory();
  k.model_error(std::string(kind) + " " + who + ": " + role + " stage \"" + stage +
                "\" threw an exception");
}

// The result is false in each case, so that a caller can return it directly as its own answer.
bool channel_stage_ended_run(Kernel& k, Packet* pk) {
  // The packet goes no further.
  k.packets.destroy(pk);
  return false;
}

// Time never runs backwards: a delay that is negative or not a number is a
// fault of the stage, not a time to schedule.
bool channel_delay_refused(Kernel& k, double d, Packet* pk, const char* kind,
                           const std::string& who, const char* role, const std::string& stage) {
  k.model_error(std::string(kind) + " " + who + ": " + role + " stage \"" + stage +
                "\" gave the delay " + format_time(d) + " s, which is not a time >= 0");
  k.packets.destroy(pk);
  return false;
}

// On false the caller must return without touching the packet again, as it no longer owns it.
bool Link::run_stage(Kernel& k, Stage s, Packet* pk) {
  return run_channel_stage(k, owner->stages[s], pk, "link", label, kStageRole[s],
                           owner->stage_names[s]);
}

bool Link::delay_ok(Kernel& k, Stage s, double d, Packet* pk) {
  return channel_delay_ok(k, d, pk, "link", label, kStageRole[s], owner->stage_names[s]);
}

// `since` is when the packet reached the link: the current time when it came straight from send,
// so that its queueing delay is 0, or the stored time when next took it from the queue.
void Link::transmit(Kernel& k, Packet* pk, double since) {
  busy = true;
  // Between back-to-back packets next writes no 0, so the value is still 1 and a second sample
  // would add nothing.
  if (utilisation->s.last != 1) k.stats.write(*utilisation, k.now, 1);
  k.stats.write(*queueing_delay, k.now, k.now - since);
  PacketStore::td_set_int(pk, KSC_TDA_PTP_LINK_OBJID, owner->id);
  PacketStore::td_set_int(pk, KSC_TDA_PTP_TX_CH_OBJID, channel);
  if (!run_stage(k, kTxdel, pk)) return;
  double tx = PacketStore::td_dbl(pk, KSC_TDA_PTP_TX_DELAY);
  if (!delay_ok(k, kTxdel, tx, pk)) return;
  if (k.settings.trace_packets) [[unlikely]] {
    trace(k, pk,
          "transmission starts: " + std::to_string(total_size(pk)) + " bits, " + format_time(tx) +
              " s, ends at " + format_time(k.now + tx) + "; waited " + format_time(k.now - since) +
              " s");
  }
  if (k.journal) [[unlikely]]
    k.journal_channel(JournalKind::kTxStart, this, pk);
  // The transmitter stays busy until this event: started at 2 with a delay of 3, it is free again
  // at 5.
  k.schedule(k.now + tx, Event{this, kTxEnd, pk});
}

// Utilisation falls to 0 only when nothing waits; otherwise the next packet starts at this same
// time and the transmitter counts as busy throughout.
void Link::next(Kernel& k) {
  busy = false;
  if (queue.empty()) {
    k.stats.write(*utilisation, k.now, 0);
    return;
  }
  Waiting w = queue.front();
  queue.pop_front();
  k.stats.write(*queue_length, k.now, static_cast<double>(queue.size()));
  transmit(k, w.pk, w.since);
}

void Link::fire(Kernel& k, const Event& ev) {
  Packet* pk = ev.pk;
  if (ev.arg == kTxEnd) {
    if (k.journal) [[unlikely]]
      k.journal_channel(JournalKind::kTxEnd, this, pk);
    // Written before the propagation stage runs, since a stage that ends the run takes the packet
    // with it and its size could not be read afterwards.
    k.stats.write(*throughput, k.now, static_cast<double>(total_size(pk)));
    if (run_stage(k, kPropdel, pk)) {
      double prop = PacketStore::td_dbl(pk, KSC_TDA_PTP_PROP_DELAY);
      if (delay_ok(k, kPropdel, prop, pk)) {
        if (k.settings.trace_packets) [[unlikely]] {
          trace(k, pk,
                "transmission ends; propagation " + format_time(prop) + " s, arrives at " +
                    format_time(k.now + prop));
        }
        // Propagation does not hold the transmitter. Two packets sent at 0 with a transmission of
        // 2 and a propagation of 5 arrive at 7 and 9: the second starts at 2, while the first is
        // still on its way.
        k.schedule(k.now + prop, Event{this, kArrival, pk});
      }
    }
    // Reached whether or not the propagation stage succeeded, so pk must not be used here; a run
    // that is ending starts no further packet.
    if (!k.end_requested) next(k);
    return;
  }
  // The error stage runs before the correction stage, and the accept value is read only after
  // both.
  if (!run_stage(k, kError, pk) || !run_stage(k, kEcc, pk)) return;
  if (k.settings.trace_packets) [[unlikely]] {
    bool accepted = PacketStore::td_int(pk, KSC_TDA_PTP_PK_ACCEPT) != 0;
    trace(k, pk,
          accepted ? "delivered to input stream " + std::to_string(dst_port) + " of " +
                         k.module_at(dst_module).name + ": transmission " +
                         format_time(PacketStore::td_dbl(pk, KSC_TDA_PTP_TX_DELAY)) +
                         " s, propagation " +
                         format_time(PacketStore::td_dbl(pk, KSC_TDA_PTP_PROP_DELAY)) + " s"
                   : std::string("dropped by the error stages"));
  }
  // Journaled before the packet is destroyed or handed to the kernel, as it must not be used after
  // either.
  if (k.journal) [[unlikely]]
    journal_fate(k, pk, PacketStore::td_int(pk, KSC_TDA_PTP_PK_ACCEPT) != 0);
  if (PacketStore::td_int(pk, KSC_TDA_PTP_PK_ACCEPT) == 0) {
    ++drops;
    // The running total is written, not a 1 per drop, as the statistic is a counter: after 2 drops
    // in the warm-up the third writes 3, which is recorded as 1.
    k.stats.write(*dropped, k.now, static_cast<double>(drops));
    k.packets.destroy(pk);
    return;
  }
  k.arrive(dst_module, dst_port, pk);
}

// A dropped packet gets two entries, the drop on this link and then its destruction.
void Link::journal_fate(Kernel& k, Packet* pk, bool accepted) const {
  k.journal_channel(accepted ? JournalKind::kDeliver : JournalKind::kDrop, this, pk);
  if (!accepted) k.journal_destroyed(pk);
}

void Link::trace(Kernel& k, const Packet* pk, const std::string& what) const {
  k.trace_as("link " + label, pk->id, what);
}

}  // namespace kestrom
