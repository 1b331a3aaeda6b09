// Radio channels between nodes placed on the earth (kestrom/geo.hpp): the
// C++ API for building radio channels into a Simulation.
//
//
// A radio channel has transmitters and receivers, each on a module's
// output or input stream, at most one of each per node. A packet sent on a
// transmitter's stream waits while that transmitter is busy; when its
// transmission starts, the kernel sets transmission-data value 16 (the
// transmitter's channel object) and runs the transmission-delay stage
// (value 0, seconds). Then, for every receiver of the channel in another
// node, a copy of the packet goes through the receiver's own pipeline: the
// kernel sets, with both ends' positions at that moment,
//   40, 41, 42  the transmitter's geocentric x, y, z (metres),
//   39          the transmitter's altitude,
//   10, 11, 12  the receiver's geocentric x, y, z,
//   7           the receiver's altitude,
//   17          the receiver's channel object,
// and runs the closure stage (value 2: 1 in line of sight, 0 blocked by
// the earth) and the propagation-delay stage (value 1, seconds). At the end
// of the transmission plus the propagation delay it runs the reception
// stage, which sets value 3, the acceptance flag: the copy is delivered as
// a stream interrupt when it is not 0, and dropped and counted otherwise.
// A channel without a closure stage (the older generation has none)
// reaches every receiver.
//
// Global statistics per transmitter and per receiver, named
//   "<channel> [<node>] transmissions"               running count,
//   "<channel> [-> <node>] receptions"               running count delivered,
//   "<channel> [-> <node>] blocked by the earth"     running count,
//   "<channel> [-> <node>] packets dropped"          running count not
//                                                    delivered, blocked or not,
//   "<channel> [-> <node>] propagation delay (sec)"  each copy's delay.
#ifndef KESTROM_API_RADIO_HPP
#define KESTROM_API_RADIO_HPP

#include <string>
#include <vector>

#include "kestrom/geo.hpp"
#include "kestrom/links.hpp"
#include "kestrom/simulation.hpp"

namespace kestrom {

struct RadioEnd {
  ObjectId module = kNoObject;
  int stream = 0;
};

struct RadioSpec {
  std::string name = "";               // unique among radio channels and links
  double data_rate = 1e6;              // "data rate" of every transmitter's channel, bits/sec
  std::vector<RadioEnd> transmitters;  // output streams
  std::vector<RadioEnd> receivers;     // input streams
  // Stages, bound by name when the run starts; by default the standard
  // ones of the kernel generation. An empty closure name: none.
  std::string txdel_stage = kernel_generation().txdel_stage;
  std::string closure_stage = kernel_generation().closure_stage;
  std::string propdel_stage = kernel_generation().radio_propdel_stage;
  std::string reception_stage = kernel_generation().reception_stage;
};

// The objects of a channel: the radio object itself (type code 20), and
// per transmitter and receiver, in the order of the RadioSpec's lists, its
// transmitter (type 17) or receiver (type 18), a child of the module's
// node, with a channel object (type 19, "data rate") as its child. The
// transmitters lie on the radio object's input side (association kind 0),
// the receivers on its output side (1).
struct RadioIds {
  ObjectId radio = kNoObject;
  std::vector<ObjectId> transmitters;
  std::vector<ObjectId> receivers;
  std::vector<ObjectId> tx_channels;
  std::vector<ObjectId> rx_channels;
};

// Adds a radio channel before the run; every module must belong to a node,
// and each of those nodes needs a position (set_position or set_trajectory)
// by the time the run starts. Bad input throws ConfigError.
KESTROM_CXX_API RadioIds add_radio(Simulation& sim, const RadioSpec& spec);

}  // namespace kestrom

#endif  // KESTROM_API_RADIO_HPP
