// Radio channels: transmitters with their queues, and receivers, each copy
// of a transmission going through the receiver's own pipeline of stages
// bound by name (see kestrom/radio.hpp).
#ifndef KESTROM_RADIO_HPP
#define KESTROM_RADIO_HPP

#include <memory>
#include <string>
#include <vector>

#include "base/fifo.hpp"
#include "events/event.hpp"
#include "geo/geo.hpp"
#include "kestrom/radio.hpp"
#include "statistics/statistics.hpp"
#include "topology/topology.hpp"

namespace kestrom {

enum RadioStage { kRadioTxdel, kRadioClosure, kRadioPropdel, kRadioReception, kRadioStageCount };
// What each stage is, in messages: "transmission-delay", ...
extern const char* const kRadioStageRole[kRadioStageCount];

struct RadioChannel;

struct RadioReceiver final : EventClient {
  RadioChannel* owner = nullptr;
  ObjectId object = kNoObject;
  ObjectId channel = kNoObject;
  ObjectId node = kNoObject;
  const Track* track = nullptr;  // the node's, from the start of the run
  int module = -1;
  int port = -1;
  std::string label;  // "<radio> [-> <node>]"
  uint64_t received = 0;
  uint64_t blocked = 0;
  uint64_t dropped = 0;
  KsStatistic* receptions = nullptr;
  KsStatistic* blocked_stat = nullptr;
  KsStatistic* dropped_stat = nullptr;
  KsStatistic* propagation_delay = nullptr;

  // The end of a copy's reception.
  void fire(Kernel& k, const Event& ev) override;
};

struct RadioTransmitter final : EventClient {
  RadioChannel* owner = nullptr;
  ObjectId object = kNoObject;
  ObjectId channel = kNoObject;
  ObjectId node = kNoObject;
  const Track* track = nullptr;
  std::string label;    // "<radio> [<node>]"
  Fifo<Packet*> queue;  // waiting while the transmitter is busy
  bool busy = false;
  uint64_t sent = 0;
  KsStatistic* transmissions = nullptr;

  void send(Kernel& k, Packet* pk);
  // The end of a transmission: the next packet may start.
  void fire(Kernel& k, const Event& ev) override;

 private:
  void transmit(Kernel& k, Packet* pk);
  // One receiver's copy: positions, closure and propagation delay, then its
  // reception is scheduled. False when a stage ended the run.
  bool to_receiver(Kernel& k, RadioReceiver& r, Packet* pk, double tx_delay, const Located& tx);
};

struct RadioChannel {
  std::string name;
  ObjectId id = kNoObject;
  std::string stage_names[kRadioStageCount];
  StageProc stages[kRadioStageCount] = {};  // null: no such stage (the closure only)
  std::vector<std::unique_ptr<RadioTransmitter>> transmitters;
  std::vector<std::unique_ptr<RadioReceiver>> receivers;

  // Runs a stage on a packet; false (and the packet destroyed) when the
  // stage ended the run.
  bool run_stage(Kernel& k, RadioStage s, Packet* pk, const std::string& who);
  // A delay a stage left: a time >= 0, or a model error (and the packet
  // destroyed).
  bool delay_ok(Kernel& k, RadioStage s, double d, Packet* pk, const std::string& who);
};

class Radio {
 public:
  std::vector<std::unique_ptr<RadioChannel>>& channels() { return channels_; }
  // Binds the stages, checks that every end node has a position, and
  // registers the statistics: when the run starts.
  void begin(Kernel& k);
  template <class F>
  void for_each_queued_packet(F&& f) const {
    for (const auto& c : channels_) {
      for (const auto& t : c->transmitters) {
        for (Packet* pk : t->queue) f(pk);
      }
    }
  }

 private:
  std::vector<std::unique_ptr<RadioChannel>> channels_;
};

}  // namespace kestrom

#endif  // KESTROM_RADIO_HPP
