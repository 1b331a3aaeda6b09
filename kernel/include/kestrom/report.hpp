// What a run reports: its log, leaks, profile and outcome, the attributes
// its processes read, the frame hooks' counts, faults and model messages.
#ifndef KESTROM_API_REPORT_HPP
#define KESTROM_API_REPORT_HPP

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kestrom/basics.hpp"

namespace kestrom {

struct LogEntry {
  double time;
  std::string module;
  std::string category;
  std::string subcategory;
  std::string text;
};

struct KESTROM_CXX_API LeakReport {
  struct PacketLeak {
    uint64_t id;
    std::string format;
    double created;
    std::string creator;
  };
  std::vector<PacketLeak> packets;  // held by no event, stream or link queue
  uint64_t packets_in_transit = 0;  // still on their way at the end: not leaks
  std::vector<std::pair<std::string, int64_t>> pool_objects;  // pool or type name, count
  std::vector<std::pair<std::string, int64_t>> kept_objects;  // in pools kept for the process
  int64_t memory_blocks = 0;
  int64_t memory_bytes = 0;
  // Structure blocks of the packets in transit: still owned, not leaks.
  std::vector<std::pair<std::string, int64_t>> objects_in_transit;  // pool name, count
  int64_t memory_blocks_in_transit = 0;
  int64_t memory_bytes_in_transit = 0;
  bool not_made = false;  // the run ran out of memory before it could be made
  bool empty() const {
    return packets.empty() && pool_objects.empty() && memory_blocks == 0 && !not_made;
  }
  std::string text() const;
};

struct ProfileEntry {
  std::string function;
  uint64_t calls;
  double seconds;
};

struct RunReport {
  Outcome outcome = Outcome::kSuccess;
  uint64_t events = 0;
  double sim_time = 0;
  double wall_seconds = 0;
  std::vector<std::string> messages;  // model errors and end-of-run lines
  LeakReport leaks;
  // Hash of the event sequence (time, module, interrupt kind, stream or
  // code): equal for runs that behaved alike.
  uint64_t fingerprint = 0;
};

// A module attribute that a process asked for: read as "integer",
// "number" or "text", and whether the value could be read so.
struct AttrRead {
  std::string name;
  std::string as;
  bool ok = false;
};

// Frame hooks that have no GUI here; tests and tools read their counts.
struct HookCounts {
  uint64_t state_change_notify = 0;
  uint64_t transition_notify = 0;
  uint64_t anim_updates = 0;
  uint64_t livelocks = 0;
  uint64_t transit_errors = 0;
  uint64_t fstack_discrepancies = 0;
  uint64_t error_prints = 0;
  std::vector<std::string> transition_names;
  std::vector<std::string> anim_states;
};

// A model fault or a model's end of the run, as a record: what the runner
// needs to point at the scenario lines it is about.
struct Fault {
  enum Kind { kModelError, kEndedByModel, kUnconnectedOutput };
  Kind kind = kModelError;
  std::string module;                   // the module invoked, or empty
  int stream = -1;                      // kUnconnectedOutput: the output stream
  std::vector<std::string> attributes;  // module attributes the process read in that invocation
  std::string file;                     // a data file the process asked for there and was not found
  std::string text;                     // the message as printed
};

// A message a model printed on the console (prim_sim_message), as a
// record: the runner decides what a message of a known kind means.
struct ModelMessage {
  double time = 0;
  std::string module;                   // the module invoked, or empty
  std::vector<std::string> attributes;  // module attributes the process read in that invocation
  std::vector<std::string> lines;
};

}  // namespace kestrom

#endif  // KESTROM_API_REPORT_HPP
