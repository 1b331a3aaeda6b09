// A scenario: a network (nodes, modules, streams, links), the model library
// and directories it needs, the simulation attributes and the statistic
// recording, each setting with the place it came from, so that every error
// can name the file and line at fault. scenario_parse.hpp reads one from
// TOML, overrides.hpp changes it from the command line, network.hpp builds
// it into a kestrom::Simulation.
#ifndef KESTROM_RUNNER_SCENARIO_HPP
#define KESTROM_RUNNER_SCENARIO_HPP

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrom/links.hpp"
#include "kestrom/radio.hpp"
#include "kestrom/simulation.hpp"

#include "scenario/units.hpp"

namespace ksrun {

struct StudyDef;  // study.hpp

// Where a setting came from: a scenario line, or a command-line option.
struct Origin {
  std::string file;  // scenario path, or "--set" for the command line
  int line = 0;      // 0 when there is no line
  std::string text;  // the command-line argument, when file is "--set"
  std::string str() const;
};

// Bad input in a scenario or on the command line. what() starts with the
// origin ("file:line: ").
class ScenarioError : public kestrom::ConfigError {
 public:
  ScenarioError(const Origin& at, const std::string& text);
};

struct Setting {
  std::string name;
  kestrom::AttrValue value;
  Origin at;
};

struct NodeDef {
  std::string name;
  std::vector<Setting> attrs;  // "geo_x", "geo_y", "geo_z" and any other
  // Its place on the earth, for radio channels: a fixed position, or
  // waypoints in time order (at most one of the two).
  std::optional<kestrom::GeoPosition> position;
  std::vector<kestrom::Waypoint> trajectory;
  Origin position_at;
  Origin at;
  // Its end of the conversations of `kestrom export --pcap`, as the
  // scenario's "capture" table gives it: "address", "ns_port", "gtp_port",
  // "user_port", each as text, checked.
  std::vector<std::pair<std::string, std::string>> capture;
  bool placed() const { return position.has_value() || !trajectory.empty(); }
};

struct ModuleDef {
  std::string name;
  std::string model;
  std::string node;  // empty: no node
  bool endsim_interrupt = false;
  std::vector<Setting> attrs;
  Origin at;
  Origin model_at;
  const Setting* find_attr(const std::string& attr) const;
};

// One end of a connection: a module and a stream index, and where it is
// named.
struct Port {
  std::string module;
  int stream = 0;
  Origin at;
  std::string str() const { return module + "." + std::to_string(stream); }
};

struct StreamDef {
  Port from;
  Port to;
  Origin at;
};

struct LinkDef {
  std::string name;
  Port from;
  Port to;
  bool duplex = false;
  Port reverse_from;  // duplex: from the "to" module back to the "from" module
  Port reverse_to;
  double data_rate = 1e6;
  double delay = 0;  // seconds, or kestrom::kDistanceBasedDelay
  double propagation_speed = kestrom::kSpeedOfLight;
  // The generation's standard stages unless the scenario names others.
  std::string stages[4] = {kestrom::LinkSpec{}.txdel_stage, kestrom::LinkSpec{}.propdel_stage,
                           kestrom::LinkSpec{}.error_stage, kestrom::LinkSpec{}.ecc_stage};
  Origin stage_at[4];
  std::string delay_procedure;
  bool delay_procedure_reports_length = false;
  Origin delay_procedure_at;
  Origin at;
};

// A radio channel: transmitters on output streams, receivers on input
// streams.
struct RadioDef {
  std::string name;
  double data_rate = 1e6;
  std::vector<Port> transmitters;
  std::vector<Port> receivers;
  std::vector<Origin> transmitters_at;  // one per transmitter
  std::vector<Origin> receivers_at;
  // The generation's standard stages unless the scenario names others:
  // txdel, closure, propdel, reception.
  std::string stages[4] = {kestrom::RadioSpec{}.txdel_stage, kestrom::RadioSpec{}.closure_stage,
                           kestrom::RadioSpec{}.propdel_stage,
                           kestrom::RadioSpec{}.reception_stage};
  Origin stage_at[4];
  Origin at;
};

struct StatRule {
  std::string name;  // statistic name, or "*" for every other statistic
  kestrom::Recording recording;
  Origin at;
};

// The [journal] table: the packet journal, off unless asked for, and what
// it keeps. Names are checked against the network once it is built.
struct JournalDef {
  bool on = false;
  Origin at;  // the table's; the command line's --journal has none
  std::vector<std::pair<std::string, Origin>> modules;  // empty: every module
  std::vector<std::pair<std::string, Origin>> formats;  // empty: every format
  double from = 0;
  double to = std::numeric_limits<double>::infinity();
};

struct Scenario {
  std::string path;  // as given; messages use it
  std::string dir;   // directory that relative paths start from
  std::string text;  // the whole file
  std::string description;

  std::string library = "gprs_models";  // the first library; it decides the kernel generation
  Origin library_at;
  // Libraries loaded after it, searched in order: `library = [a, b, ...]`.
  std::vector<std::pair<std::string, Origin>> more_libraries;
  std::vector<std::string> mod_dirs;  // as written
  Origin mod_dirs_at;

  double duration = 100;
  Origin duration_at;
  // Samples before this time reach no summary, histogram or vector; a
  // counter's count starts again from it.
  double warmup = 0;
  Origin warmup_at;
  // The fingerprint the run must end with (16 hex digits); unset: not
  // checked. A study may pin one per run instead, keyed by the run's name.
  std::optional<std::string> fingerprint;
  std::map<std::string, std::string> fingerprints;
  Origin fingerprint_at;
  uint64_t seed = 1;
  // The replication the run's random streams are drawn for (a study sets
  // it): with the seed, it keeps replications independent.
  uint64_t replication = 0;
  std::optional<uint64_t> stall_limit;  // events in a row at one time; unset: the kernel's
  // What the run's packets, memory blocks and queues may hold; unset: the
  // default share of the machine's memory (build/memory_limit.hpp).
  std::optional<MemoryLimit> memory_limit;
  std::vector<Setting> sim_attrs;

  std::vector<StatRule> stat_rules;
  JournalDef journal;
  std::vector<std::string> report_stats;  // key statistics for the end summary
  std::vector<NodeDef> nodes;
  std::vector<ModuleDef> modules;
  std::vector<StreamDef> streams;
  std::vector<LinkDef> links;
  std::vector<RadioDef> radios;
  // Settings that read but are likely not what was meant, "FILE:LINE: ..."
  std::vector<std::string> warnings;
  // The [study] table, if the scenario has one: the runs it stands for.
  std::shared_ptr<const StudyDef> study;

  ModuleDef* find_module(const std::string& name);
  const ModuleDef* find_module(const std::string& name) const;
  // The stream, link or radio transmitter that leaves from output `stream`
  // of `module`, if any.
  std::optional<Origin> connection_from(const std::string& module, int stream) const;

 private:
  // Lookups by name for networks of thousands of modules. Definitions are
  // only ever appended, so each lookup first indexes the ones added since
  // the last; positions, not addresses, so that copies keep a valid index.
  struct Index {
    size_t modules = 0, streams = 0, links = 0;  // how many are indexed
    std::unordered_map<std::string, size_t> module_at;
    std::map<std::pair<std::string, int>, size_t> stream_from;  // first stream from a port
    std::map<std::pair<std::string, int>, size_t> link_from;    // first link from a port
  };
  void catch_up() const;
  mutable Index index_;
};

// Text of an attribute value for messages and the configuration record.
std::string value_text(const kestrom::AttrValue& v);
const char* value_kind(const kestrom::AttrValue& v);

}  // namespace ksrun

#endif
