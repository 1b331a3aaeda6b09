// The kernel core: the clock, the event list, the processes and their
// invocation. It owns one object per subsystem; each lives in a header and
// source of its own, with the C entry points that belong to it.
// Kernel internals: not for models, the runner or tests through public seams.
#ifndef KESTROM_KERNEL_HPP
#define KESTROM_KERNEL_HPP

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "attributes/attributes.hpp"
#include "base/fifo.hpp"
#include "core/stall.hpp"
#include "data_files/data_files.hpp"
#include "distributions/distributions.hpp"
#include "events/event.hpp"
#include "events/event_list.hpp"
#include "geo/geo.hpp"
#include "hooks/hooks.hpp"
#include "journal/journal.hpp"
#include "kestrom.h"
#include "kestrom/simulation.hpp"
#include "ks_generation.h"
#include "libraries/libraries.hpp"
#include "logs/logs.hpp"
#include "memory/memory.hpp"
#include "packets/packets.hpp"
#include "radio/radio.hpp"
#include "statistics/statistics.hpp"
#include "topology/topology.hpp"

namespace kestrom {

struct Link;
struct RadioTransmitter;

struct OutPort {
  int dst_module = -1;
  int dst_port = -1;
  Link* link = nullptr;               // set when the stream leaves over a link
  RadioTransmitter* radio = nullptr;  // set when it feeds a radio transmitter
  bool connected() const { return dst_module >= 0 || radio != nullptr; }
};

// A process: one module running a process model. What every invocation
// and arrival reads comes first, in one cache line: a network of thousands
// of modules finds little of this in the caches.
struct alignas(64) Module {
  ModelBinding* model = nullptr;
  void* record = nullptr;
  std::vector<Fifo<Packet*>> in;
  bool alive = false;
  bool held = false;  // tests: not invoked, so arriving packets wait on its inputs
  bool trace = false;
  bool gui_state_tracing = false;
  bool endsim = false;
  bool trace_inhibited = false;
  std::vector<OutPort> out;
  PacketStore::LocalGuesses formats;  // format names in its record's buffers
  ObjectId id;
  std::string name;
  uint64_t stream_key = 0;  // its name's hash: its random stream's, whatever its place
  std::string model_name;
};

struct Interrupt {
  int type = 0;
  int strm = -1;
  int code = 0;
  int module = -1;
};

// Switches of a run, set before it starts.
struct RunSettings {
  bool trace_all = false;
  bool trace_packets = false;
  bool debug = false;
  bool animation = false;
  bool profiling = false;
  int transit_limit = 10000;  // state entries per invocation
  const volatile int* interrupt_flag = nullptr;
  std::function<void()> end_program_hook;  // runs before the frame ends the program
};

class Kernel {
 public:
  Kernel();
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  const uint64_t run_id;  // unique per simulation in this process

  // Subsystems. Libraries come first: they are closed last, after every
  // packet's structure-free procedure and every distribution is gone.
  Libraries libraries;
  Memory memory;
  PacketStore packets;
  Statistics stats;
  Attributes attributes;
  Topology topology;
  Geography geography;
  Radio radio;
  DataFiles files;
  Logs logs;
  Distributions dists;
  HookCounts hooks;
  RunSettings settings;

  // Processes.
  std::vector<Module> modules;

  // Clock, event list and run state.
  double now = 0;
  double end_time = 0;
  EventList<Event> events;
  Interrupt cur;
  bool running = false;
  bool finished = false;
  bool end_requested = false;
  Outcome outcome = Outcome::kSuccess;
  uint64_t event_count = 0;
  uint64_t fingerprint = 0xcbf29ce484222325ULL;
  std::chrono::steady_clock::time_point wall_start;
  StallWatch stall;

  Module* current_module() { return cur.module >= 0 ? &modules[cur.module] : nullptr; }
  Module& module_at(int index) { return modules[static_cast<size_t>(index)]; }
  std::string where() const;  // "time T, module M, in F" of the current invocation
  std::string running_function() const;

  // A fault of a model: recorded, printed, and the run ends after the
  // current event with every result recorded so far kept.
  void model_error(const std::string& text, Fault::Kind kind = Fault::kModelError, int stream = -1);
  void record_fault(Fault::Kind kind, int stream, const std::string& text);
  void end_run(Outcome o);
  bool tracing() const;
  void trace_line(const std::string& text);
  // A trace line as `who`; with packet tracing on, it carries the event
  // number and packet `pk` (0: none).
  void trace_as(const std::string& who, uint64_t pk, const std::string& text);
  // Packet tracing (settings.trace_packets): called for every event before
  // it runs; notes its packet for the trace lines it causes.
  void trace_event(const Event& ev);
  uint64_t trace_pk = 0;  // the current event's packet, or 0

  // The packet journal (kernel/core/journal_steps.cpp): null unless a sink
  // is set, so that each step below costs its caller one branch. Out of
  // line, apart from the paths they watch.
  std::unique_ptr<Journal> journal;
  [[gnu::noinline]] void journal_begin();
  [[gnu::noinline]] void journal_made(Packet* pk);
  [[gnu::noinline]] void journal_copied(Packet* copy, const Packet* original, const void* radio);
  [[gnu::noinline]] void journal_sent(int module, int outstrm, Packet* pk);
  [[gnu::noinline]] void journal_arrived(int module, int port, Packet* pk);
  // A link's or radio's step; `where` is the Link, RadioTransmitter or
  // RadioReceiver.
  [[gnu::noinline]] void journal_channel(JournalKind kind, const void* where, Packet* pk);
  [[gnu::noinline]] void journal_destroyed(Packet* pk);
  [[gnu::noinline]] void journal_nested(JournalKind kind, Packet* carried, const Packet* carrier);

  void invoke(int module, int type, int strm, int code);
  // A packet reaches a module's input stream: it is queued there and the
  // module gets the stream interrupt.
  void arrive(int module, int port, Packet* pk) {
    if (journal) [[unlikely]]
      journal_arrived(module, port, pk);
    modules[static_cast<size_t>(module)].in[static_cast<size_t>(port)].push_back(pk);
    invoke(module, KSC_INTRPT_STRM, port, 0);
  }
  // A packet sent on a connected output stream: onto its link or radio
  // transmitter, or to the destination's input stream now.
  void send(const OutPort& op, Packet* pk) {
    if (op.link != nullptr) return op.link->send(*this, pk);
    if (op.radio != nullptr) return op.radio->send(*this, pk);
    schedule(now, Event{KSC_INTRPT_STRM, op.dst_module, op.dst_port, pk});
  }
  // Schedules an event; a full event list is a model error (and the
  // event's packet is released).
  // Inline: every event passes here; the rare cases are out of line.
  EventList<Event>::Handle schedule(double time, const Event& ev) {
    if (stall.watching && time == now) [[unlikely]]
      note_scheduler();
    auto h = events.schedule(time, ev);
    if (h.generation == 0) [[unlikely]]
      refused(ev);
    return h;
  }
  void begin(double duration);
  void advance(double until);
  // Called by the event loop once the events in a row at the current time
  // reach the stall watch's window: notes, then at the limit ends the run
  // (kernel/core/stall.cpp).
  void watch_stall();
  RunReport finish();

  // Memory (kernel/core/memory_limit.cpp). Past the run's limit: a model
  // error naming the module that made the packets alive and the longest
  // queue. Refused memory by the system (a std::bad_alloc caught on the way
  // out of a model, a stage or the event loop): the reserve goes, and the
  // same report, as far as it finds room; never throws.
  void memory_limit_reached(int64_t limit);
  void out_of_memory() noexcept;
  std::string memory_holders() const;
  // The run outgrew its memory: its packets go once its end is reported.
  bool memory_outgrown = false;
  int64_t memory_limit = INT64_MAX;  // as set; the budget's is lifted once passed

  // Every packet still held by an event, an input stream or a link queue.
  void for_each_waiting_packet(const std::function<void(Packet*)>& f);
  LeakReport leak_report();

 private:
  [[gnu::cold]] void note_scheduler();
  [[gnu::cold]] void refused(const Event& ev);
  void start_processes();
  void run_events(double limit);
  void end_processes();
  void set_context(Module* m);
  void destroy_all_packets();
  void check_no_unload();
  unsigned long long unloads_at_start_ = 0;  // the loader's count as the run started
  bool unload_reported_ = false;
  void keep_memory_reserve();
  void free_memory_reserve() noexcept;
  void* memory_reserve_ = nullptr;
  bool out_of_memory_reported_ = false;
};

// The older generation's separate context globals (kernel/capi/legacy.cpp).
void set_legacy_context(void* record, int transit_limit, bool mod_trace, bool animation);

// The kernel behind a Simulation, for the kernel's own C++ API.
Kernel& kernel_of(Simulation& sim);

// The simulation set up or running on this thread: calls from models, on
// the thread that runs it, reach it. Held per thread, so nothing here
// assumes one simulation per process (Simulation still refuses a second one
// at a time: the memory census and the frame's context are process-wide).
//
// Every C entry point reads it. KS_TLS_INITIAL_EXEC (the default) makes
// that one load from the thread pointer instead of a call to
// __tls_get_addr, the general model's price in a shared library: the
// kernel is linked by its users, not dlopen'ed, so its variable sits in
// the static TLS block (and a late dlopen still finds room for 8 bytes in
// glibc's surplus). bench/README.md has the measurement.
#ifndef KS_TLS_INITIAL_EXEC
#define KS_TLS_INITIAL_EXEC 1
#endif
#if KS_TLS_INITIAL_EXEC
#define KS_CURRENT_TLS [[gnu::tls_model("initial-exec")]]
#else
#define KS_CURRENT_TLS
#endif
// constinit: initialised statically, so a read calls no TLS wrapper.
extern constinit thread_local Kernel* t_kernel KS_CURRENT_TLS;
// The current simulation, or null when none is set up.
inline Kernel* current_kernel() {
  return t_kernel;
}
[[noreturn]] void no_kernel();
// The current simulation, or a clear abort when none is set up.
inline Kernel& K() {
  Kernel* k = t_kernel;
  if (__builtin_expect(k == nullptr, 0)) no_kernel();
  return *k;
}

std::string format_time(double t);

// Whether a std::bad_alloc is being handled: for a catch-all, or a report
// called from one, to hand refused memory to Kernel::out_of_memory.
bool handling_bad_alloc();

inline bool run_channel_stage(Kernel& k, StageProc proc, Packet* pk, const char* kind,
                              const std::string& who, const char* role, const std::string& stage) {
  try {
    proc(pk);
  } catch (...) {
    channel_stage_threw(k, kind, who, role, stage);
  }
  if (k.end_requested) [[unlikely]]
    return channel_stage_ended_run(k, pk);
  return true;
}

}  // namespace kestrom

#endif  // KESTROM_KERNEL_HPP
