// Point-to-point links, pipeline stages and the earth model: the C++ API
// for building links into a Simulation and for running a stage or a link
// procedure of the loaded model library by name.
//
// A link joins an output stream of a module in one node to an input stream
// of a module in another node; a duplex link also joins an output stream of
// the second module back to an input stream of the first. Each direction
// has a transmitter with one channel and a FIFO queue, and a receiver at the
// far end. A packet sent into a direction waits while the channel is busy;
// when its transmission starts the kernel sets transmission-data values
//   15  the link's object id,
//   16  the transmitter channel's object id,
// and runs the transmission-delay stage (which leaves value 0, seconds).
// At the end of transmission it runs the propagation-delay stage (value 1,
// seconds); one propagation delay later it runs the error stage and then
// the error-correction stage, and delivers the packet as a stream interrupt
// when value 3 (the acceptance flag) is set and not 0. Otherwise the packet
// is destroyed and counted as dropped. The kernel never sets value 10
// itself: an error stage may set it to make the correction stage refuse the
// packet. Transmission data left by an earlier link are cleared when a
// packet enters a link.
//
// Topology objects, for the link procedures:
//   link         type code 16, attributes "delay" (seconds, or
//                kDistanceBasedDelay) and "Propagation Speed";
//   transmitter  type 17, child of the sending node; associated with the
//                link on the link's input side (direction 0);
//   channel      type 19, child of its transmitter, attribute "data rate";
//   receiver     type 18, child of the receiving node; associated with the
//                link on its output side (direction 1).
// A duplex link between nodes A and B lists its transmitters as (A, B) and
// its receivers as (A, B), so the first receiver lies in the first
// transmitter's node. Nodes carry their position as "geo_x", "geo_y" and
// "geo_z", set with Simulation::set_attr.
//
// Global statistics, per direction, named
//   "<link name> [<sending node> -> <receiving node>] <measure>" with
// measure (see link_stat_name):
//   "throughput (bits/sec)"  the size of each packet at the end of its
//                            transmission; its sum per second is the
//                            throughput,
//   "utilisation"            1 while the channel transmits, else 0; its time
//                            average is the utilisation,
//   "queue length (packets)" packets waiting behind the one in transmission,
//   "queueing delay (sec)"   the time each packet waited before its
//                            transmission started,
//   "packets dropped"        running count of packets not accepted.
//
// The earth model's simulation attributes are in kestrom/geo.hpp.
#ifndef KESTROM_LINKS_HPP
#define KESTROM_LINKS_HPP

#include <string>

#include "kestrom/geo.hpp"
#include "kestrom/simulation.hpp"
#include "ks_generation.h"

namespace kestrom {

// The "delay" value that makes a link's delay depend on its end nodes'
// positions.
constexpr double kDistanceBasedDelay = KSC_LINK_DELAY_DISTANCE_BASED;
constexpr double kSpeedOfLight = 299792458.0;  // metres per second

struct LinkSpec {
  std::string name = "";  // unique among links
  ObjectId src_module = kNoObject;
  int src_stream = 0;
  ObjectId dst_module = kNoObject;
  int dst_stream = 0;
  // Duplex: also from dst_module's output stream reverse_src_stream to
  // src_module's input stream reverse_dst_stream.
  bool duplex = false;
  int reverse_src_stream = 0;
  int reverse_dst_stream = 0;

  double data_rate = 1e6;                    // "data rate" of every channel, bits/sec
  double delay = 0;                          // "delay", seconds, or kDistanceBasedDelay
  double propagation_speed = kSpeedOfLight;  // "Propagation Speed"

  // Pipeline stages, bound by name from the loaded model libraries when the
  // run starts; each is a procedure void (Packet*). By default the standard
  // stages of the kernel generation linked against.
  std::string txdel_stage = kernel_generation().txdel_stage;
  std::string propdel_stage = kernel_generation().propdel_stage;
  std::string error_stage = kernel_generation().error_stage;
  std::string ecc_stage = kernel_generation().ecc_stage;

  // A link delay procedure that the kernel calls once for the link when the
  // run starts, before any packet: double (Objid link), or, with
  // delay_procedure_reports_length, double (Objid link, double* length), in
  // which case the length it reports is stored as the link's "length".
  // Empty: none.
  std::string delay_procedure = "";
  bool delay_procedure_reports_length = false;
};

// The objects of a link; index d is direction d (1 only for a duplex link,
// kNoObject otherwise). Direction 0 runs from src_module to dst_module.
struct LinkIds {
  ObjectId link = kNoObject;
  ObjectId transmitter[2] = {kNoObject, kNoObject};
  ObjectId channel[2] = {kNoObject, kNoObject};
  ObjectId receiver[2] = {kNoObject, kNoObject};
};

// Adds a link before the run; both modules must belong to different nodes
// and the output streams must not be connected yet. Bad input throws
// ConfigError.
KESTROM_CXX_API LinkIds add_link(Simulation& sim, const LinkSpec& desc);

// The name of a direction's statistic, as registered when the run starts.
KESTROM_CXX_API std::string link_stat_name(Simulation& sim, const LinkIds& link, int direction,
                                           const std::string& measure);

// A procedure exported by a loaded model library, or null.
KESTROM_CXX_API void* find_procedure(Simulation& sim, const std::string& name);

// Runs the pipeline stage `name` on a packet; the caller keeps the packet.
// Throws ConfigError when no loaded library exports the stage.
KESTROM_CXX_API void run_stage(Simulation& sim, const std::string& name, Packet* pk);

// Calls a link delay procedure by name and returns the delay it computes.
// With `length`, the procedure is called in the form that also reports the
// link's length. Throws ConfigError when no loaded library exports it.
KESTROM_CXX_API double call_delay_procedure(Simulation& sim, const std::string& name, ObjectId link,
                                            double* length = nullptr);

}  // namespace kestrom

#endif  // KESTROM_LINKS_HPP
