// The kernel's C++ API for building and running a network: used by the
// runner and by the tests. Process models never include this header.
#ifndef KESTROM_SIMULATION_HPP
#define KESTROM_SIMULATION_HPP

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

struct KsPacket;
typedef struct KsPacket Packet;

#define KESTROM_CXX_API __attribute__((visibility("default")))

namespace kestrom {

using ObjectId = int64_t;
constexpr ObjectId kNoObject = -1;

// Bad input: a scenario, file or setting the kernel cannot use. The text
// names the file, line, module or field at fault.
class KESTROM_CXX_API ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using AttrValue = std::variant<int64_t, double, std::string>;

// How a run ended. The numbers are the runner's exit codes.
enum class Outcome : int {
  kSuccess = 0,
  kBadInput = 2,
  kModelError = 3,
  kEndedByModel = 4,
  kInterrupted = 5,
  kWriteError = 6,  // the result file or the report could not be written (the runner's)
};
KESTROM_CXX_API const char* outcome_name(Outcome o);

// Names for "did you mean": how far `candidate` is from `name` (edits with
// case folded, plus one when they differ by case alone: "start time" is
// nearer to "Start Time" than "Stop Time" is), and whether it is near
// enough to be what was meant (a few edits, more for a longer name; never
// for the name itself or a one-letter name). The kernel's checks and the
// runner's messages judge alike.
KESTROM_CXX_API size_t name_distance(const std::string& name, const std::string& candidate);
KESTROM_CXX_API bool close_name(const std::string& name, const std::string& candidate);

enum class FieldKind { kInteger, kStructure, kPacket };

struct FieldSpec {
  std::string name;
  FieldKind kind = FieldKind::kInteger;
  int64_t size_bits = 0;
  int64_t default_value = 0;  // integer fields only
  bool inherit_size = false;  // packet fields: add the carried packet's size
};

struct FormatSpec {
  std::string name;
  std::vector<FieldSpec> fields;
  std::string origin;  // file it came from, for messages
};

struct Sample {
  double time;
  double value;
};

// Samples collected into fixed time buckets [start, start + width).
struct Bucket {
  double start;
  uint64_t count;
  double sum;
  double min;
  double max;
  double last;
};

// What a statistic keeps besides its summary: every sample, nothing, or
// one bucket per time interval.
struct Recording {
  enum Mode { kAll, kNone, kBuckets } mode = kAll;
  double bucket_width = 0;  // seconds, for kBuckets
};

struct StatSummary {
  uint64_t count = 0;
  double sum = 0;
  double sum_squares = 0;  // for the standard deviation
  double min = 0;
  double max = 0;
  double mean = 0;
  double time_average = 0;
  double last = 0;
  double sum_per_second = 0;
};

struct StatView {
  std::string name;
  bool global = true;
  std::string module;  // empty for a global statistic
  StatSummary summary;
  const std::vector<Sample>* samples = nullptr;
  const std::vector<Bucket>* buckets = nullptr;
  Recording recording;
};

// How a statistic's samples read over time. An event's sample is a value
// at that instant (a delay); a state's holds until the next sample (a
// queue length), so its averages weigh each value by the time it held.
// A model's statistics say neither.
enum class StatKind { kUnknown, kEvent, kState };

// What the kernel knows of its own statistics, for readers of the results.
struct StatMeta {
  StatKind kind = StatKind::kUnknown;
  std::string description;  // a sentence for a plot's title
  std::string unit;         // of the values: "s", "bits/s", "packets"
};

// What a statistic sink is told of a statistic when it is registered.
struct StatInfo {
  uint32_t id;  // 0, 1, 2 ... in registration order
  std::string name;
  bool global = true;
  std::string module;  // empty for a global statistic
  Recording recording;
  StatMeta meta = {};
};

// One sample of the statistic `stat` (its StatInfo::id), as a sink gets it.
struct StatRecord {
  double time;
  double value;
  uint32_t stat;
};

// Receives what statistics record while the run goes, on the simulation's
// thread: each statistic once when registered, then the samples of all
// statistics together in batches, and each statistic's finished buckets,
// oldest first.
class StatSink {
 public:
  virtual ~StatSink() = default;
  virtual void registered(const StatInfo& info) = 0;
  // Every sample written since the last batch, in the order written (so
  // by time); every sample before `horizon` has now come. The sink takes
  // what it keeps out of `batch`, by copying or by swapping in a buffer of
  // its own for the kernel to fill next: the kernel clears it afterwards.
  virtual void samples(std::vector<StatRecord>& batch, double horizon) = 0;
  virtual void buckets(uint32_t id, std::vector<Bucket>&& finished) = 0;
};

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
  bool empty() const { return packets.empty() && pool_objects.empty() && memory_blocks == 0; }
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

// The kernel generation this library is: its release ("12_0" or "90A"),
// as in the release marker its model libraries reference, and the names of
// its standard point-to-point and radio stages.
struct Generation {
  const char* release;
  const char* txdel_stage;
  const char* propdel_stage;
  const char* error_stage;
  const char* ecc_stage;
  // A radio channel's: the closure ("" in the older generation, which has
  // none), the propagation delay and the reception.
  const char* closure_stage;
  const char* radio_propdel_stage;
  const char* reception_stage;
};
KESTROM_CXX_API const Generation& kernel_generation();

// What a model library declares an exported function to be (the model side
// is frame/ks_declare.h): the kernel binds a name only to a declaration of
// the kind it needs.
enum class Declared : int {
  kProcessModel = 1,
  kTxdelStage,            // point-to-point transmission-delay stage
  kPropdelStage,          // point-to-point propagation-delay stage
  kErrorStage,            // point-to-point error stage
  kEccStage,              // point-to-point error-correction stage
  kClosureStage,          // radio closure stage
  kDelayProcedure,        // link delay procedure, double (Objid)
  kDelayLengthProcedure,  // link delay procedure that reports the length, double (Objid, double*)
  kRadioPropdelStage,     // radio propagation-delay stage
  kReceptionStage,        // radio reception stage
};

// What a library says about one of its declarations besides its function
// (the model side is KsDescription in frame/ks_declare.h): one line of
// help, the attributes it reads and, for a process model, its streams.

// An attribute that a process model reads of its module, or that a stage or
// delay procedure reads of the link, its channels or its end nodes.
struct AttributeInfo {
  std::string name;      // exactly the text the model reads
  std::string type;      // "integer", "number", "text", "toggle" or "distribution"
  std::string reads_as;  // how it is read: "integer", "number" or "text" (as in AttrRead)
  std::optional<std::string> default_value;  // what the model uses when unset; none: must be set
  std::string unit;                          // "seconds", "bits", ...; "" when none
  std::string help;
};

struct StreamInfo {
  int index = 0;  // -1: every stream of its direction
  std::string help;
};

struct DeclarationInfo {
  Declared kind = Declared::kProcessModel;
  std::string name;
  std::string library;     // the path of the library that declares it
  bool described = false;  // false: the library gives no description (built before they
                           // existed, or without one); the rest is empty
  std::string help;
  std::vector<AttributeInfo> attributes;
  std::vector<StreamInfo> inputs;   // process models only
  std::vector<StreamInfo> outputs;  // process models only
};

// A module attribute at odds with what its process model declares, found
// before the run starts (Simulation::attribute_problems).
struct KESTROM_CXX_API AttrProblem {
  enum Kind {
    kUnknown,    // set, and the model declares no attribute of that name
    kMissing,    // declared without a default, and not set
    kWrongType,  // set to a value that cannot be read as the declared type
  };
  Kind kind = kUnknown;
  std::string module;
  std::string model;
  std::string attribute;
  std::string type;  // kMissing, kWrongType: the declared type ("number", ...)
  // kUnknown: the declared attributes whose names are close to it;
  // kMissing: the attributes the module sets, declared by nobody, whose
  // names are close to it (then not reported as kUnknown themselves).
  std::vector<std::string> near;
  std::vector<std::string> declared;  // every attribute the model declares
  std::string text() const;           // one line, naming the module
};

class Kernel;

// One simulation: build the network, run it once, inspect the results.
// Only one Simulation may be set up at a time in a process; a second one is
// refused (ConfigError) before it touches anything.
class KESTROM_CXX_API Simulation {
 public:
  Simulation();
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Configuration (before run).
  void add_model_dir(const std::string& dir);
  void load_library(const std::string& path);
  void add_format(const FormatSpec& desc);
  void load_format_file(const std::string& path);
  ObjectId add_node(const std::string& name);
  ObjectId add_module(const std::string& name, const std::string& process_model,
                      ObjectId node = kNoObject);
  void set_attr(ObjectId obj, const std::string& name, AttrValue value);
  void set_sim_attr(const std::string& name, AttrValue value);
  void connect(ObjectId src, int out_strm, ObjectId dst, int in_strm);
  void set_endsim_interrupt(ObjectId module, bool on);
  // Each module draws from a random stream of its own, derived from the
  // seed, the replication and the module's name: adding a module or
  // reordering the network leaves the other modules' draws as they were,
  // and replications of one seed are independent.
  void set_seed(uint64_t seed);
  void set_replication(uint64_t replication);
  // Tests: every uniform draw of the kernel's generator comes from `source`.
  void set_uniform_source(std::function<double()> source);
  // Tests: a held module is not invoked, so packets that reach it wait on
  // its input streams.
  void set_held(ObjectId module, bool held);
  uint64_t seed() const;

  // Debugging and output.
  void set_debug(bool on);  // debug mode; tracing turns it on as well
  void set_trace_all(bool on);
  void set_trace_module(ObjectId module, bool on);
  void set_trace_inhibited(ObjectId module, bool on);
  void set_gui_state_tracing(ObjectId module, bool on);
  void set_animation(bool on);
  void set_function_profiling(bool on);
  // Every trace line with its event number and packet id, and a line for
  // each packet sent, queued, transmitted and delivered.
  void set_trace_packets(bool on);
  void set_trace_output(std::ostream* out);  // default: the console
  void set_console(std::ostream* out);       // default: std::cout
  void set_transit_limit(int limit);         // state entries per invocation
  // Events in a row at one simulated time after which the run ends as a
  // model error (a livelock); at least 1, default 10,000,000.
  void set_stall_limit(uint64_t events);
  uint64_t stall_limit() const;
  void set_pool_limit(const std::string& type_name, int64_t max_objects);
  void set_record_samples(bool on);  // shorthand: every statistic kAll or kNone
  // Recording of the statistic of that name; "*" sets the default for
  // statistics without a rule of their own. Applies to statistics
  // registered after the call.
  void set_stat_recording(const std::string& stat_name, Recording recording);
  // Samples reach `sink` in batches of `batch_samples`, those of all
  // statistics together, and finished buckets as they finish; null: they
  // stay in the kernel for stats() until discard_recorded(). Set before the
  // run starts.
  void set_stat_sink(StatSink* sink, size_t batch_samples = 16384);
  // Hands the samples kept so far to the sink now, with the time reached.
  void flush_stats();

  // Runs until the end time (events at the end time still run), then
  // delivers the end-of-simulation interrupt to modules that asked for it.
  RunReport run(double duration);

  // The same run in steps, so that tests can look at processes mid-run:
  // start() sets up and schedules the time-0 invocations, advance() runs
  // events up to a time, finish() runs to the end and reports.
  void start(double duration);
  void advance(double until);
  RunReport finish();
  double now() const;
  uint64_t events() const;  // events run so far
  bool ended() const;       // a model, an error or the stop flag has ended the run

  // Schedules a packet's arrival on a module's input stream (a stream
  // interrupt at `at`, not before the current time); the kernel owns the
  // packet from here, and destroys it when it refuses it.
  void deliver(ObjectId module, int in_strm, Packet* pk, double at);

  // A flag (set by a signal handler, say) that stops the run after the
  // current event with the outcome kInterrupted.
  void set_interrupt_flag(const volatile int* flag);

  // Inspection (after or during run).
  ObjectId module_id(const std::string& name) const;
  std::vector<StatView> stats() const;
  // The statistic of that name (local to `module` when one is named), or
  // null. The view stays valid for the life of the Simulation.
  const StatView* find_stat(const std::string& name, const std::string& module = "") const;
  void* state_var(ObjectId module, const char* name) const;
  void* state_record(ObjectId module) const;  // null outside the run
  const std::vector<LogEntry>& log() const;
  // The attributes of a module that its process has read so far.
  std::vector<AttrRead> attr_reads(ObjectId module) const;
  // Drops the samples and the finished buckets kept so far, once the caller
  // has stored them; summaries are not affected.
  void discard_recorded();
  const HookCounts& hooks() const;
  // The functions profiled in this run, with this run's counts.
  std::vector<ProfileEntry> profile() const;
  std::vector<std::string> format_names() const;
  // The declaration of a packet format, or null.
  const FormatSpec* format(const std::string& name) const;
  // Model faults and model ends of the run, in order.
  const std::vector<Fault>& faults() const;
  // What the kernel found questionable but used (a packet format declared
  // again in a later file), in order.
  const std::vector<std::string>& warnings() const;
  // The messages models printed, in order.
  const std::vector<ModelMessage>& model_messages() const;
  // The data files models read from the model directories, by path.
  const std::vector<std::string>& data_files_read() const;
  // The names the loaded libraries declare as `kind`, sorted.
  std::vector<std::string> declared(Declared kind) const;
  bool declares(Declared kind, const std::string& name) const;
  // What the loaded libraries declare, with their descriptions: every
  // declaration, by kind and then name; or the one of that kind and name.
  std::vector<DeclarationInfo> declarations() const;
  std::optional<DeclarationInfo> declaration(Declared kind, const std::string& name) const;
  // The modules' attributes checked against what their process models
  // declare: unknown, missing and mistyped ones, by module and then by the
  // model's order. Modules whose model gives no description are left to
  // the reads the process makes (attr_reads). start() refuses to run while
  // there are any (ConfigError), unless set_attribute_check(false).
  std::vector<AttrProblem> attribute_problems() const;
  // Tests of how a model copes at run time with what a check would refuse.
  void set_attribute_check(bool on);
  size_t pending_events() const;
  size_t loaded_distributions() const;  // loaded and not yet unloaded
  // The packets waiting on a module's input stream, oldest first: looked at
  // (waiting) or taken out, the caller then owning them (take_waiting).
  std::vector<Packet*> waiting(ObjectId module, int in_strm) const;
  std::vector<Packet*> take_waiting(ObjectId module, int in_strm);

 private:
  friend Kernel& kernel_of(Simulation& sim);
  std::unique_ptr<Kernel> k_;
  bool attribute_check_ = true;
  // Views handed out by find_stat: stable addresses, refreshed on each call.
  mutable std::map<std::pair<std::string, std::string>, StatView> stat_views_;
  std::unordered_map<std::string, ObjectId> module_ids_;  // for networks of many modules
};

}  // namespace kestrom

#endif  // KESTROM_SIMULATION_HPP
