// The kernel's C++ API for building and running a network: used by the
// runner and by the tests. Process models never include this header. The
// vocabulary it speaks is in the headers it includes, one per concept.
#ifndef KESTROM_SIMULATION_HPP
#define KESTROM_SIMULATION_HPP

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrom/basics.hpp"
#include "kestrom/declarations.hpp"
#include "kestrom/formats.hpp"
#include "kestrom/journal.hpp"
#include "kestrom/report.hpp"
#include "kestrom/statistics.hpp"

namespace kestrom {

class Kernel;

// One simulation: build the network, run it once, inspect the results.
// Only one Simulation may be set up at a time in a process; a second one is
// refused (ConfigError) before it touches anything. It is the current one
// of the thread that set it up: the models' kernel calls reach it there, so
// it is run, and destroyed, on that thread.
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
  // Bytes the run's packets (with their fields and transmission data),
  // memory blocks, pool objects and queues may hold; past it the run ends
  // as a model error naming the module that made the packets alive and the
  // longest queue. 0: no limit (the default). A run that the system refuses
  // memory ends the same way, as far as the report finds room.
  void set_memory_limit(uint64_t bytes);
  uint64_t memory_limit() const;
  uint64_t memory_in_use() const;  // what the limit is held against
  bool memory_outgrown() const;    // the run passed its limit, or was refused memory
  void set_pool_limit(const std::string& type_name, int64_t max_objects);
  void set_record_samples(bool on);  // shorthand: every statistic kAll or kNone
  // Recording of the statistic of that name; "*" sets the default for
  // statistics without a rule of their own. Applies to statistics
  // registered after the call.
  void set_stat_recording(const std::string& stat_name, Recording recording);
  // Samples before `seconds` reach no summary, bucket or sink, and a
  // counter's samples after it are its count since: the kernel's counters,
  // and those that counted by ones from 0 or 1 up to it and go on so.
  // Summaries then run from it (the sum per second over the time after it).
  // Set before the run starts; 0, the default, takes every sample.
  void set_warmup(double seconds);
  // Samples reach `sink` in batches of `batch_samples`, those of all
  // statistics together, and finished buckets as they finish; null: they
  // stay in the kernel for stats() until discard_recorded(). Set before the
  // run starts.
  void set_stat_sink(StatSink* sink, size_t batch_samples = 16384);
  // Hands the samples kept so far to the sink now, with the time reached.
  void flush_stats();
  // The packet journal (kestrom/journal.hpp): entries reach `sink` in
  // batches of `batch_entries`, at flush_journal() and at the end of the
  // run. Set before the run starts; a filter that names a module or format
  // the run does not have makes start() throw a ConfigError.
  void set_journal(JournalSink* sink, const JournalFilter& filter = {},
                   size_t batch_entries = 16384);
  void flush_journal();
  // Once the run has started: the places and formats that entries number.
  std::vector<JournalPlace> journal_places() const;
  std::vector<FormatSpec> journal_formats() const;
  uint64_t journal_entries() const;  // recorded so far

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
  // The names of the kernel's built-in distributions, in its list's order.
  const std::vector<std::string>& distribution_names() const;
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
