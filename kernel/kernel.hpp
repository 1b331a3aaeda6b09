// Kernel internals shared by the kernel's own sources. Not for models.
#ifndef KESTROM_KERNEL_HPP
#define KESTROM_KERNEL_HPP

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "event_list.hpp"
#include "kestrom.h"
#include "kestrom/simulation.hpp"

namespace kestrom {

// ----------------------------------------------------------------- memory
// Every block handed out by prg_mem_*, prg_pmo_* and Vos_* carries a header
// that says where it came from, so any of the free calls can release it.
namespace mem {
struct Pool;
void* alloc_block(size_t size);
void free_block(void* p);
Pool* define_pool(const std::string& name, size_t size, int64_t limit, bool is_type);
void* pool_alloc(Pool* pool);  // zero-filled; null when the pool's limit is reached
void keep_for_process(Pool* pool);
void set_type_limit(const std::string& type_name, int64_t limit);
void clear_type_limits();
// Blocks allocated from now on carry this simulation's tag.
void set_run(uint32_t run);
// What the simulation with that tag allocated and has not freed.
struct Census {
  std::map<std::string, int64_t> live_by_pool;
  std::map<std::string, int64_t> kept_by_pool;  // pools whose objects live for the process
  int64_t blocks = 0;
  int64_t bytes = 0;
};
Census census(uint32_t run);
}  // namespace mem

// ---------------------------------------------------------------- packets
struct Format {
  std::string name;
  std::vector<FieldSpec> fields;
  std::string origin;
  int64_t fixed_bits = 0;  // sum of declared field sizes
  // Pointer guesses for field names: a hit is confirmed with one strcmp, so
  // a reused buffer can never alias another field.
  struct Guess {
    const char* ptr;
    int index;
  };
  mutable Guess guesses[8] = {};
  mutable unsigned next_guess = 0;
  int index_of(const char* name) const;
};

struct StructValue {
  void* block;
  KsT_Struct_Copy_Proc copy;
  KsT_Struct_Free_Proc free;
  size_t size;
};

struct Field {
  uint8_t is_set;
  union {
    int64_t i;
    StructValue s;
    Packet* pk;
  };
};

}  // namespace kestrom

namespace kestrom {
// Transmission data of a packet in transit on a link; allocated on first use.
struct TdStore {
  uint64_t set_mask = 0;
  uint64_t dbl_mask = 0;  // values stored as doubles; the others are integers
  union Value {
    int64_t i;
    double d;
  } v[KSC_TD_MAX_INDEX + 1];
};
}  // namespace kestrom

struct KsPacket {
  const kestrom::Format* format;  // null when unformatted
  kestrom::TdStore* td;           // null until a stage writes one
  int64_t bulk_bits;
  double created;
  uint64_t id;
  int32_t creator;  // module index, -1 for the kernel
  uint32_t nfields;
  KsPacket* live_prev;
  KsPacket* live_next;
  // The nfields field values follow the header in the same allocation.
  kestrom::Field* fields() { return reinterpret_cast<kestrom::Field*>(this + 1); }
};

namespace kestrom {

// ------------------------------------------------------------- statistics
struct Statistic {
  std::string name;
  bool global = true;
  int module = -1;
  bool record_samples = true;  // every sample; false for kNone and kBuckets
  double bucket_width = 0;     // > 0: kBuckets
  StatSummary s;
  std::vector<Sample> samples;
  std::vector<Bucket> buckets;  // the last one is still filling
  double first_time = 0;
  double last_time = 0;
  double area = 0;  // integral of the value over time, from the first sample
  void write(double now, double value);
  StatSummary finished(double end_time, double duration) const;
};

}  // namespace kestrom

struct KsStatistic : kestrom::Statistic {};

struct KsLog {
  int severity;
  std::string category;
  std::string subcategory;
  int max_entries;
  int written = 0;
};

struct KsProfFun {
  std::string name;
  uint64_t calls = 0;
  double seconds = 0;
};

namespace kestrom {

// --------------------------------------------------------------- modules
struct ModelBinding {
  std::string name;
  void (*entry)(void) = nullptr;
  VosT_Obtype (*init)(int*) = nullptr;
  VosT_Address (*alloc)(VosT_Obtype, int) = nullptr;
  void (*svar)(void*, const char*, void**) = nullptr;
  void (*diag)(void) = nullptr;
  void (*terminate)(void) = nullptr;
  int (*legacy_init)(void**) = nullptr;  // the older generation's init
  bool initialised = false;
  VosT_Obtype obtype = nullptr;
  int init_block = 0;
  std::string library;
};

struct Link;  // point-to-point links: kernel/links.cpp

struct OutPort {
  int dst_module = -1;
  int dst_port = -1;
  Link* link = nullptr;  // set when the stream leaves over a link
};

// Sends a packet into a link's transmitter; the link takes it.
void link_send(Kernel& k, Link* link, Packet* pk);

using AttrMap = std::map<std::string, AttrValue>;

struct Object {
  enum Kind { kNode, kModule, kOther } kind;
  std::string name;
  ObjectId parent = kNoObject;
  int module_index = -1;
  AttrMap attrs;
  int type_code = 0;  // KSC_OBJTYPE_* for topology queries
};

struct Module {
  ObjectId id;
  std::string name;
  std::string model_name;
  ModelBinding* model = nullptr;
  void* record = nullptr;
  std::vector<OutPort> out;
  std::vector<std::deque<Packet*>> in;
  bool endsim = false;
  bool trace = false;
  bool trace_inhibited = false;
  bool gui_state_tracing = false;
  bool alive = false;
  std::vector<std::string> invocation_reads;  // its attributes read in the current invocation
};

class Kernel;
struct Event;

// A kernel part (a link, say) that receives its own events.
struct EventClient {
  virtual ~EventClient() = default;
  virtual void fire(Kernel& k, const Event& ev) = 0;
};

constexpr uint8_t kEventClient = 100;  // Event::type for EventClient events

struct Event {
  uint8_t type = 0;  // interrupt type, or kEventClient
  int32_t module = -1;
  int32_t arg = 0;  // stream or code
  Packet* pk = nullptr;
  EventClient* client = nullptr;
};

// A kernel part with state of its own for the run; destroyed with the kernel
// (before its packets are released).
struct Extension {
  virtual ~Extension() = default;
  virtual void on_begin(Kernel&) {}
  virtual void on_finish(Kernel&) {}
  // The packets it holds (queued, say), for the end-of-run report.
  virtual void for_each_packet(const std::function<void(Packet*)>&) {}
};

struct Interrupt {
  int type = 0;
  int strm = -1;
  int code = 0;
  int module = -1;
};

class Kernel {
 public:
  Kernel();
  ~Kernel();

  // configuration
  std::vector<std::string> mod_dirs;
  std::vector<void*> libraries;
  std::vector<std::string> library_paths;
  std::map<std::string, std::unique_ptr<Format>> formats;
  std::vector<Object> objects;
  std::vector<Module> modules;
  std::map<std::string, std::unique_ptr<ModelBinding>> bindings;
  AttrMap sim_attrs;
  std::vector<std::string> distribution_names;  // the built-in distributions
  std::vector<Distribution*> distributions;     // loaded, not yet unloaded
  uint64_t run_id = 0;                          // unique per simulation in this process
  uint64_t seed = 1;
  std::mt19937_64 rng;                     // seeded from `seed` when the run begins
  std::function<double()> uniform_source;  // tests: replaces rng draws in [0, 1)
  double uniform01();                      // the next uniform draw in [0, 1)
  std::map<std::string, std::unique_ptr<Extension>> extensions;
  bool trace_all = false;
  bool trace_packets = false;
  bool debug = false;
  std::function<void()> end_program_hook;  // runs before the frame ends the program
  bool animation = false;
  bool profiling = false;
  bool record_samples = true;
  std::map<std::string, Recording> recording_rules;  // by statistic name; "*" the default
  int transit_limit = 10000;
  std::ostream* console = nullptr;
  std::ostream* trace_out = nullptr;

  // run state
  double now = 0;
  double end_time = 0;
  bool running = false;
  bool finished = false;
  const volatile int* interrupt_flag = nullptr;
  bool end_requested = false;
  Outcome outcome = Outcome::kSuccess;
  EventList<Event> events;
  Interrupt cur;
  uint64_t event_count = 0;
  uint64_t fingerprint = 0xcbf29ce484222325ULL;
  std::map<ObjectId, std::map<std::string, AttrRead>> attr_reads;  // modules only
  std::vector<std::string> messages;
  std::vector<Fault> faults;
  std::vector<LogEntry> log;
  HookCounts hooks;
  std::vector<std::unique_ptr<KsLog>> logs;

  // packets
  uint64_t next_packet_id = 1;
  KsPacket* live_packets = nullptr;
  std::vector<std::vector<KsPacket*>> packet_free;  // by field count

  // statistics
  std::deque<KsStatistic> stat_store;
  std::unordered_map<std::string, KsStatistic*> global_stats;
  std::map<std::pair<int, std::string>, KsStatistic*> local_stats;

  std::chrono::steady_clock::time_point wall_start;

  // A new statistic, recorded as the rules for its name say.
  KsStatistic& new_statistic(const std::string& name, bool global, int module);
  Recording recording_for(const std::string& name) const;

  // helpers
  Module* current_module() { return cur.module >= 0 ? &modules[cur.module] : nullptr; }
  std::string where() const;  // "module M, time T" of the current invocation
  std::string running_function() const;
  void model_error(const std::string& text, Fault::Kind kind = Fault::kModelError, int stream = -1);
  // A fault of the current invocation: its module and the attributes it read.
  Fault& add_fault(Fault::Kind kind, const std::string& text);
  void end_run(Outcome o);
  std::ostream& out();
  std::ostream& tout();
  void trace_line(const std::string& text);
  bool tracing() const;

  ModelBinding* bind_model(const std::string& name);
  void invoke(int module, int type, int strm, int code);
  // A packet reaches a module's input stream: it is queued there and the
  // module gets the stream interrupt.
  void arrive(int module, int port, Packet* pk) {
    modules[static_cast<size_t>(module)].in[static_cast<size_t>(port)].push_back(pk);
    invoke(module, KSC_INTRPT_STRM, port, 0);
  }
  // Schedules an event; a full event list is a model error (and the
  // event's packet is released).
  EventList<Event>::Handle schedule(double time, const Event& ev);
  void begin(double duration);
  void advance(double until);
  RunReport finish();
  RunReport run(double duration);
  void load_formats_from_dirs();
  void load_format_file(const std::string& path);
  void add_format(const FormatSpec& desc);
  Packet* new_packet(const Format* f, int64_t bulk_bits);
  void free_packet(Packet* pk);
  void destroy_all_packets();
  LeakReport leak_report();
  std::string find_in_mod_dirs(const std::string& file) const;
  Object* object(ObjectId id);
};

#ifndef KS_KERNEL_LEGACY
#define KS_KERNEL_LEGACY 0
#endif
// The older generation's separate context globals (kernel/legacy.cpp).
void set_legacy_context(void* record, int transit_limit, bool mod_trace, bool animation);

std::vector<std::string> builtin_distribution_names();
void destroy_distributions(Kernel& k);

// Profiled functions, process-wide: models cache their handles in statics.
std::map<std::string, std::unique_ptr<KsProfFun>>& prof_registry();

// The simulation currently set up or running. Calls from models reach it.
extern Kernel* g_kernel;
[[noreturn]] void no_kernel();
// The current simulation, or a clear abort when none is set up.
inline Kernel& K() {
  if (__builtin_expect(g_kernel == nullptr, 0)) no_kernel();
  return *g_kernel;
}

std::string format_time(double t);
bool value_to_int(const AttrValue& v, int64_t* out);
bool value_to_double(const AttrValue& v, double* out);
std::string value_to_string(const AttrValue& v);

}  // namespace kestrom

#endif  // KESTROM_KERNEL_HPP
