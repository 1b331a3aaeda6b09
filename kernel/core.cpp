// The kernel core: model binding, processes, the event loop, interrupts,
// run control and the Simulation API.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <unordered_set>

#include "kernel.hpp"

extern "C" {
// Runs a simulation from setup to report. Simulation collects nodes, modules, streams and
// settings; then Kernel::begin binds the models and allocates the modules' state records, advance
// pops events and dispatches them, and finish ends the modules and builds the report. invoke puts
// the current module into cur and VosI_Globals, which entry points and model code rely on during a
// call. Errors in setup throw ConfigError, while errors in model code go through model_error,
// which records a fault and asks the loop to stop. One simulation is set up at a time, reached
// through g_kernel.
KS_API VosT_Globals VosI_Globals;
KS_API int SimE_Debug = 0;
KS_API int SimI_Debug_Global_Trace = 0;
#if KS_KERNEL_LEGACY
// The marker does nothing when called; only its symbol counts. A model library that refers to
// another release's marker fails to load, and load_library finds that name in the error text.
KS_API void This_File_Was_Compiled_With_Kestrom_Release_90A(void) {}
#else
KS_API void This_File_Was_Compiled_With_Kestrom_Release_12_0(void) {}
#endif
}

namespace kestrom {

Kernel* g_kernel = nullptr;

// Aborts because there is no run on which a model error could be recorded.
void no_kernel() {
  std::fprintf(stderr, "kestrom: a kernel service was called with no simulation set up\n");
  std::abort();
}

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::kSuccess:
      return "success";
    case Outcome::kBadInput:
      return "bad input";
    case Outcome::kModelError:
      return "model error";
    case Outcome::kEndedByModel:
      return "ended by a model";
    case Outcome::kInterrupted:
      return "interrupted";
  }
  return "unknown";
}

// Nine significant digits without trailing zeros: 0.1 + 0.2 prints as 0.3, and 1234567890.5 as
// 1.23456789e+09.
std::string format_time(double t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", t);
  return buf;
}

Kernel::Kernel() : distribution_names(builtin_distribution_names()) {
  // Counts runs across the whole process, from 1. The memory service gets the id cut to 32 bits,
  // and leak_report must cut it the same way to find this run's blocks.
  static uint64_t next_run_id = 0;
  run_id = ++next_run_id;
  mem::set_run(static_cast<uint32_t>(run_id));
}

// Libraries are closed last: packets still alive may hold structure blocks whose free procedures
// are code in those libraries.
Kernel::~Kernel() {
  extensions.clear();
  destroy_all_packets();
  destroy_distributions(*this);
  for (void* h : libraries) dlclose(h);
}

EventList<Event>::Handle Kernel::schedule(double time, const Event& ev) {
  auto h = events.schedule(time, ev);
  // Generation 0 marks a refused event. Its packet will not be delivered, so it is freed here
  // rather than left to the caller.
  if (h.generation == 0) {
    model_error("the event list is full: " + std::to_string(EventList<Event>::kMaxPending) +
                " events pending");
    if (ev.pk) free_packet(ev.pk);
  }
  return h;
}

double Kernel::uniform01() {
  if (uniform_source) return uniform_source();
  // 53 random bits: every double in [0, 1) on the 2^-53 grid.
  return static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

std::ostream& Kernel::out() {
  return console ? *console : std::cout;
}
std::ostream& Kernel::tout() {
  return trace_out ? *trace_out : out();
}

std::string Kernel::running_function() const {
  const VosT_Thread_Local_Data& td = VosI_Globals.voss_single_thread_local_data;
  if (td.fstack_size <= 0) return "";
  // The record of the innermost call sits at depth minus one, so depth 1 reads slot 0; the modulo
  // wraps the index when the depth exceeds the number of slots.
  const VosT_Fstack_Local_Info* rec = td.fstack[(td.fstack_size - 1) % VOSC_FSTACK_SLOTS];
  if (rec == nullptr || rec->_ks_static_info_ptr == nullptr ||
      rec->_ks_static_info_ptr->_ks_func_name == nullptr) {
    return "";
  }
  return rec->_ks_static_info_ptr->_ks_func_name;
}

std::string Kernel::where() const {
  std::string w = "time " + format_time(now);
  if (cur.module >= 0) w += ", module \"" + modules[cur.module].name + "\"";
  std::string fn = running_function();
  if (!fn.empty()) w += ", in " + fn;
  return w;
}

// Only raises a flag: the invocation under way goes on until it returns, and advance stops before
// the next event. The first outcome other than success stays, except that a model error replaces
// it: ended by a model, then a model error, reports a model error.
void Kernel::end_run(Outcome o) {
  end_requested = true;
  // A model error outranks a plain end request.
  if (outcome == Outcome::kSuccess || o == Outcome::kModelError) outcome = o;
}

// Records the error as a message, a fault and a console line, then asks the run to stop. It
// returns to its caller, which must back out by itself.
void Kernel::model_error(const std::string& text, Fault::Kind kind, int stream) {
  std::string msg = "model error at " + where() + ": " + text;
  messages.push_back(msg);
  add_fault(kind, msg).stream = stream;
  out() << "kestrom: " << msg << "\n";
  end_run(Outcome::kModelError);
}

// The reads copied here are those of the current invocation, as invoke clears them at its start.
// The returned reference should be used before another fault is added.
Fault& Kernel::add_fault(Fault::Kind kind, const std::string& text) {
  Fault f;
  f.kind = kind;
  f.text = text;
  if (const Module* m = current_module()) {
    f.module = m->name;
    f.attributes = m->invocation_reads;
  }
  faults.push_back(std::move(f));
  return faults.back();
}

bool Kernel::tracing() const {
  return SimE_Debug && (SimI_Debug_Global_Trace || VosI_Globals.sim_event_mod_trace ||
                        VosI_Globals.sim_debug_pro_trace);
}

void Kernel::trace_line(const std::string& text) {
  std::ostream& o = tout();
  o << std::setw(14) << std::fixed << std::setprecision(6) << now << std::defaultfloat << "  "
    << (cur.module >= 0 ? modules[cur.module].name : std::string("kernel")) << ": " << text << "\n";
}

Object* Kernel::object(ObjectId id) {
  if (id < 0 || id >= static_cast<ObjectId>(objects.size())) return nullptr;
  return &objects[static_cast<size_t>(id)];
}

// The first directory in the order added wins; opening the file for reading is the test, so an
// unreadable file is passed over.
std::string Kernel::find_in_mod_dirs(const std::string& file) const {
  for (const std::string& d : mod_dirs) {
    std::string p = d + "/" + file;
    if (FILE* f = std::fopen(p.c_str(), "r")) {
      std::fclose(f);
      return p;
    }
  }
  return "";
}

namespace {

template <class F>
F bind_symbol(void* lib, const std::string& libname, const std::string& symbol) {
  dlerror();
  void* p = dlsym(lib, symbol.c_str());
  if (p == nullptr) {
    throw ConfigError("model library \"" + libname + "\" does not export \"" + symbol + "\"");
  }
  return reinterpret_cast<F>(p);
}

}  // namespace

// Resolves a model once and keeps it by name, so modules running the same model share one binding.
// The binding is stored only after its symbols have been found; a throw leaves no half-made entry.
ModelBinding* Kernel::bind_model(const std::string& name) {
  auto it = bindings.find(name);
  if (it != bindings.end()) return it->second.get();
  if (libraries.empty())
    throw ConfigError("process model \"" + name + "\": no model library loaded");
  // The model's entry function names the library it lives in.
  size_t found = libraries.size();
  // The first library in load order that exports the name is used, and the other symbols must come
  // from that same one.
  for (size_t i = 0; i < libraries.size(); ++i) {
    if (dlsym(libraries[i], name.c_str()) != nullptr) {
      found = i;
      break;
    }
  }
  if (found == libraries.size()) {
    std::string libs;
    for (const auto& p : library_paths) libs += (libs.empty() ? "" : ", ") + p;
    throw ConfigError("unknown process model \"" + name + "\": no loaded library (" + libs +
                      ") exports it");
  }
  void* lib = libraries[found];
  const std::string& lp = library_paths[found];
  auto b = std::make_unique<ModelBinding>();
  b->name = name;
  b->library = lp;
  b->entry = bind_symbol<void (*)(void)>(lib, lp, name);
#if KS_KERNEL_LEGACY
  // The older generation: no "_ks_" prefix, and init makes each record.
  b->legacy_init = bind_symbol<int (*)(void**)>(lib, lp, name + "_init");
  b->svar = bind_symbol<void (*)(void*, const char*, void**)>(lib, lp, name + "_svar");
  b->diag = bind_symbol<void (*)(void)>(lib, lp, name + "_diag");
  b->terminate = bind_symbol<void (*)(void)>(lib, lp, name + "_terminate");
#else
  // For a model named "queue" this looks up "_ks_queue_init"; the entry function alone carries the
  // bare name.
  b->init = bind_symbol<VosT_Obtype (*)(int*)>(lib, lp, "_ks_" + name + "_init");
  b->alloc = bind_symbol<VosT_Address (*)(VosT_Obtype, int)>(lib, lp, "_ks_" + name + "_alloc");
  b->svar = bind_symbol<void (*)(void*, const char*, void**)>(lib, lp, "_ks_" + name + "_svar");
  b->diag = bind_symbol<void (*)(void)>(lib, lp, "_ks_" + name + "_diag");
  b->terminate = bind_symbol<void (*)(void)>(lib, lp, "_ks_" + name + "_terminate");
#endif
  ModelBinding* raw = b.get();
  bindings[name] = std::move(b);
  return raw;
}

// Sets the kernel context for one invocation and calls the entry function.
void Kernel::invoke(int module, int type, int strm, int code) {
  Module& m = modules[module];
  if (!m.alive) return;
  Interrupt saved = cur;
  cur = Interrupt{type, strm, code, module};
  m.invocation_reads.clear();
  VosI_Globals.sim_mod_state_ptr = m.record;
  // Set afresh for each invocation, so the limit applies to one call of the entry function and not
  // to the whole run.
  VosI_Globals.sim_fsm_transit_counter = transit_limit;
  VosI_Globals.sim_event_mod_trace = m.trace ? 1 : 0;
  VosI_Globals.sim_debug_pro_trace = 0;
  VosI_Globals.sim_invocation_abort = 0;
#if KS_KERNEL_LEGACY
  set_legacy_context(m.record, transit_limit, m.trace, animation);
#else
  // The first int of the state record is overwritten on each call, so the record must begin with
  // an int kept for this.
  static_cast<int*>(m.record)[0] = m.gui_state_tracing ? 1 : 0;  // _ks_gui_state_tracing
#endif
  // An escaping exception becomes a model error, so the context is still cleared below and finish
  // can still build a report.
  try {
    m.model->entry();
  } catch (const std::exception& e) {
    model_error(std::string("exception escaped process model \"") + m.model_name +
                "\": " + e.what());
  } catch (...) {
    model_error("exception escaped process model \"" + m.model_name + "\"");
  }
  VosI_Globals.sim_mod_state_ptr = nullptr;
#if KS_KERNEL_LEGACY
  set_legacy_context(nullptr, 0, false, animation);
#endif
  cur = saved;
}

void Kernel::begin(double duration) {
  if (running || finished) throw ConfigError("a simulation runs only once");
  // The negated comparison refuses NaN as well as negative durations.
  if (!(duration >= 0) || std::isinf(duration)) {
    throw ConfigError("simulation duration must be a finite number of seconds >= 0");
  }
  // Bind every model before anything runs, so a missing one is bad input.
  for (Module& m : modules) m.model = bind_model(m.model_name);
  wall_start = std::chrono::steady_clock::now();
  end_time = duration;
  now = 0;
  running = true;
  rng.seed(seed);
  for (auto& [name, ext] : extensions) ext->on_begin(*this);
  VosT_Thread_Local_Data& td = VosI_Globals.voss_single_thread_local_data;
  td.fstack_size = 0;
  VosI_Globals.sims_anim_active = animation ? 1 : 0;
  VosI_Globals.vose_function_profiling = profiling ? 1 : 0;
  bool any_trace = trace_all;
  for (const Module& m : modules) any_trace = any_trace || m.trace;
  SimE_Debug = any_trace || debug ? 1 : 0;
  SimI_Debug_Global_Trace = trace_all ? 1 : 0;

  // init once per model, alloc once per process.
  for (Module& m : modules) {
    ModelBinding* b = m.model;
    // Names the module while its record is being made, so an error raised by model code there is
    // reported against it.
    cur.module = static_cast<int>(&m - modules.data());
#if KS_KERNEL_LEGACY
    void* rec = nullptr;
    // A return of -1 is the success case; another value drops the record and is treated as a
    // failed allocation.
    m.record = b->legacy_init(&rec) == -1 ? rec : nullptr;
#else
    // Modules that share a model share its obtype and init_block, so init runs for the first of
    // them only.
    if (!b->initialised) {
      b->obtype = b->init(&b->init_block);
      b->initialised = true;
    }
    m.record = b->alloc(b->obtype, b->init_block);
#endif
    // This module and those after it stay not alive, so invoke and finish pass over them. The
    // model error also sets end_requested, which keeps the begin-simulation events from being
    // scheduled.
    if (m.record == nullptr) {
      model_error("process model \"" + m.model_name +
                  "\" could not allocate the state record of module \"" + m.name + "\"");
      cur.module = -1;
      break;
    }
    cur.module = -1;
    m.alive = true;
  }

  // Every process runs once at time 0, in module order.
  if (!end_requested) {
    for (size_t i = 0; i < modules.size(); ++i) {
      schedule(0.0, Event{KSC_INTRPT_BEGSIM, static_cast<int32_t>(i), 0, nullptr});
    }
  }
}

// Runs events up to and including until, capped at end_time: with an end of 100, advance(30) runs
// an event at 30 but leaves one at 31, and advance(200) stops at 100. It can be called repeatedly,
// and does nothing before begin or after finish.
void Kernel::advance(double until) {
  if (!running) return;
  double limit = std::min(until, end_time);
  while (!end_requested && !events.empty()) {
    if (events.next_time() > limit) break;
    auto [t, ev] = events.pop();
    now = t;
    ++event_count;
    uint64_t tbits;
    std::memcpy(&tbits, &t, sizeof tbits);
    // Packs module, type and argument into one word: the module from bit 32, the type from bit 24
    // and the low 24 bits of the argument. An argument of -1 becomes 0xffffff and cannot spill
    // into the type.
    const uint64_t who = (uint64_t{static_cast<uint32_t>(ev.module)} << 32) |
                         (uint64_t{ev.type} << 24) | (static_cast<uint32_t>(ev.arg) & 0xffffffu);
    fingerprint = (fingerprint ^ tbits) * 0x100000001b3ULL;
    fingerprint = (fingerprint ^ who) * 0x100000001b3ULL;
    switch (ev.type) {
      case KSC_INTRPT_STRM:
        arrive(ev.module, ev.arg, ev.pk);
        break;
      case KSC_INTRPT_SELF:
        invoke(ev.module, KSC_INTRPT_SELF, -1, ev.arg);
        break;
      case KSC_INTRPT_BEGSIM:
        invoke(ev.module, KSC_INTRPT_BEGSIM, -1, 0);
        break;
      case kEventClient:
        ev.client->fire(*this, ev);
        break;
      default:
        break;
    }
    // Looked at once after each event, so a long invocation is not cut short.
    if (interrupt_flag != nullptr && *interrupt_flag) {
      end_run(Outcome::kInterrupted);
      messages.push_back("run interrupted at time " + format_time(now));
    }
  }
  // With no event left before the limit, the clock still moves on to it; a run that was ended
  // keeps the time of its last event.
  if (!end_requested && now < limit) now = limit;
}

RunReport Kernel::finish() {
  if (!running) throw ConfigError("the simulation has not been started");
  // End of simulation: only to modules that asked for it.
  for (size_t i = 0; i < modules.size(); ++i) {
    // Done even when the run was ended early, while the state records are still there to use.
    if (modules[i].endsim && modules[i].alive) {
      invoke(static_cast<int>(i), KSC_INTRPT_ENDSIM, -1, 0);
    }
  }
  for (auto& [name, ext] : extensions) ext->on_finish(*this);
  for (size_t i = 0; i < modules.size(); ++i) {
    Module& m = modules[i];
    if (!m.alive) continue;
    // terminate is called directly and not through invoke, so the context is set and cleared by
    // hand.
    cur.module = static_cast<int>(i);
    VosI_Globals.sim_mod_state_ptr = m.record;
#if KS_KERNEL_LEGACY
    set_legacy_context(m.record, transit_limit, m.trace, animation);
#endif
    m.model->terminate();
    VosI_Globals.sim_mod_state_ptr = nullptr;
#if KS_KERNEL_LEGACY
    set_legacy_context(nullptr, 0, false, animation);
#endif
    cur.module = -1;
    m.alive = false;
    m.record = nullptr;
  }
  running = false;
  finished = true;

  RunReport r;
  r.outcome = outcome;
  r.events = event_count;
  r.sim_time = now;
  r.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  r.messages = messages;
  // Taken after the terminate calls, so memory that models free there is not reported.
  r.leaks = leak_report();
  r.fingerprint = fingerprint;
  SimE_Debug = 0;
  SimI_Debug_Global_Trace = 0;
  return r;
}

RunReport Kernel::run(double duration) {
  begin(duration);
  advance(end_time);
  return finish();
}

LeakReport Kernel::leak_report() {
  LeakReport lr;
  // Packets still on their way (events, input streams, link queues) and
  // what they carry are in transit, not leaked.
  std::unordered_set<const KsPacket*> in_transit;
  std::function<void(Packet*)> mark = [&](Packet* p) {
    // The insert both marks the packet and stops a second visit. A queued packet that carries one
    // other adds 2 to the in-transit count.
    if (p == nullptr || !in_transit.insert(p).second || p->format == nullptr) return;
    for (uint32_t i = 0; i < p->nfields; ++i) {
      if (p->format->fields[i].kind == FieldKind::kPacket && p->fields()[i].is_set) {
        mark(p->fields()[i].pk);
      }
    }
  };
  events.for_each_live([&](Event& ev) { mark(ev.pk); });
  for (Module& m : modules) {
    for (auto& q : m.in) {
      for (Packet* p : q) mark(p);
    }
  }
  for (auto& [name, ext] : extensions) ext->for_each_packet(mark);
  lr.packets_in_transit = in_transit.size();
  for (const KsPacket* p = live_packets; p; p = p->live_next) {
    if (in_transit.count(p)) continue;
    lr.packets.push_back({p->id, p->format ? p->format->name : std::string("(unformatted)"),
                          p->created, p->creator >= 0 ? modules[p->creator].name : "kernel"});
  }
  std::sort(lr.packets.begin(), lr.packets.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  mem::Census c = mem::census(static_cast<uint32_t>(run_id));
  for (const auto& [name, n] : c.live_by_pool) lr.pool_objects.emplace_back(name, n);
  for (const auto& [name, n] : c.kept_by_pool) lr.kept_objects.emplace_back(name, n);
  lr.memory_blocks = c.blocks;
  lr.memory_bytes = c.bytes;
  return lr;
}

std::string LeakReport::text() const {
  std::ostringstream os;
  if (empty()) {
    os << "leak report: nothing left unfreed\n";
  } else {
    os << "leak report:\n";
  }
  if (!packets.empty()) {
    os << "  " << packets.size() << " packet(s) never destroyed:\n";
    size_t shown = 0;
    for (const auto& p : packets) {
      // With 25 packets, 20 are listed and the last line says 5 more.
      if (++shown > 20) {
        os << "    ... and " << packets.size() - 20 << " more\n";
        break;
      }
      os << "    packet " << p.id << " (" << p.format << "), created at " << format_time(p.created)
         << " by " << p.creator << "\n";
    }
  }
  for (const auto& [name, n] : pool_objects) {
    os << "  " << n << " object(s) of \"" << name << "\" never freed\n";
  }
  if (memory_blocks > 0) {
    os << "  " << memory_blocks << " memory block(s), " << memory_bytes << " bytes, never freed\n";
  }
  if (packets_in_transit > 0) {
    os << "  (" << packets_in_transit
       << " packet(s) still in transit or queued at the end, not counted as leaks)\n";
  }
  for (const auto& [name, n] : kept_objects) {
    os << "  (" << n << " object(s) of \"" << name << "\" kept for the process by their pool)\n";
  }
  return os.str();
}

}  // namespace kestrom

using namespace kestrom;

extern "C" {

int prim_intrpt_type(void) {
  return K().cur.type;
}
// Gives -1 for self, begin and end interrupts, which arrive on no stream.
int prim_intrpt_strm(void) {
  return K().cur.strm;
}
int prim_intrpt_code(void) {
  return K().cur.code;
}

Evhandle prim_intrpt_schedule_self(double time, int code) {
  Kernel& k = K();
  if (k.cur.module < 0) {
    k.model_error("prim_intrpt_schedule_self: called outside a process");
    return Evhandle{0, 0};
  }
  // The time is absolute, not a delay. The current time itself is allowed, and NaN fails the test
  // just as a past time does.
  if (!(time >= k.now)) {
    k.model_error("prim_intrpt_schedule_self: time " + format_time(time) +
                  " lies before the current time");
    return Evhandle{0, 0};
  }
  auto h = k.schedule(time, Event{KSC_INTRPT_SELF, k.cur.module, code, nullptr});
  return Evhandle{h.slot, h.generation};
}

Boolean prim_ev_valid(Evhandle evh) {
  return K().events.valid({evh.slot, evh.generation}) ? KSC_TRUE : KSC_FALSE;
}

Compcode prim_ev_cancel(Evhandle evh) {
  Kernel& k = K();
  decltype(k.events)::Handle h{evh.slot, evh.generation};
  if (!k.events.valid(h)) return KSC_COMPCODE_FAILURE;
  k.events.cancel(h);
  return KSC_COMPCODE_SUCCESS;
}

double prim_sim_time(void) {
  return K().now;
}

uint64_t prim_sim_run_id(void) {
  return K().run_id;
}

void prim_sim_end(const char* line1, const char* line2, const char* line3, const char* line4) {
  Kernel& k = K();
  std::string head = "simulation ended by a model at " + k.where();
  k.messages.push_back(head);
  k.out() << "kestrom: " << head << "\n";
  // The reference stays good through the loop, as nothing there adds a fault; the given lines are
  // appended to the fault's text.
  Fault& f = k.add_fault(Fault::kEndedByModel, head);
  for (const char* l : {line1, line2, line3, line4}) {
    if (l == nullptr) continue;
    k.messages.push_back(std::string("  ") + l);
    k.out() << "  " << l << "\n";
    f.text += std::string("\n  ") + l;
  }
  k.end_run(Outcome::kEndedByModel);
}

void prim_sim_message(const char* line1, const char* line2) {
  Kernel& k = K();
  k.out() << "kestrom: message from " << k.where() << ":\n";
  if (line1) k.out() << "  " << line1 << "\n";
  if (line2) k.out() << "  " << line2 << "\n";
}

}  // extern "C"

// ------------------------------------------------------------ Simulation

namespace kestrom {

Simulation::Simulation() : k_(std::make_unique<Kernel>()) {
  if (g_kernel != nullptr)
    throw ConfigError("another simulation is already set up in this process");
  g_kernel = k_.get();
  // Type limits live in the memory service and not in the kernel, so those of an earlier
  // simulation must be dropped.
  mem::clear_type_limits();
}

Simulation::~Simulation() {
  if (g_kernel == k_.get()) {
    // The kernel is torn down while g_kernel still points at it, since its destructor can call
    // model code that looks for the current run.
    k_.reset();
    g_kernel = nullptr;
  }
}

void Simulation::add_model_dir(const std::string& dir) {
  k_->mod_dirs.push_back(dir);
}

void Simulation::load_library(const std::string& path) {
  // RTLD_NOW resolves functions at load, so a missing release marker shows here and not in the
  // middle of a run. RTLD_LOCAL keeps a library's symbols out of the global scope, so two
  // libraries may export the same name.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::string err = dlerror();
    const std::string marker = "This_File_Was_Compiled_With_Kestrom_Release_";
    size_t pos = err.find(marker);
    if (pos != std::string::npos) {
      size_t end = err.find_first_of(" \t\n:", pos);
      throw ConfigError("model library \"" + path +
                        "\" was built for another kernel release: this kernel does not define the "
                        "release marker \"" +
                        err.substr(pos, end - pos) + "\"");
    }
    throw ConfigError("cannot load model library \"" + path + "\": " + err);
  }
  // Kept in step with library_paths: bind_model uses one index for both.
  k_->libraries.push_back(h);
  k_->library_paths.push_back(path);
}

void Simulation::add_format(const FormatSpec& desc) {
  FormatSpec s = desc;
  if (s.origin.empty()) s.origin = "(format \"" + s.name + "\")";
  k_->add_format(s);
}
void Simulation::load_format_file(const std::string& path) {
  k_->load_format_file(path);
}

ObjectId Simulation::add_node(const std::string& name) {
  for (const Object& o : k_->objects) {
    if (o.kind == Object::kNode && o.name == name)
      throw ConfigError("node \"" + name + "\" defined twice");
  }
  k_->objects.push_back(Object{Object::kNode, name, kNoObject, -1, {}});
  return static_cast<ObjectId>(k_->objects.size() - 1);
}

ObjectId Simulation::add_module(const std::string& name, const std::string& process_model,
                                ObjectId node) {
  if (module_id(name) != kNoObject) throw ConfigError("module \"" + name + "\" defined twice");
  if (process_model.empty()) throw ConfigError("module \"" + name + "\" names no process model");
  if (node != kNoObject &&
      (k_->object(node) == nullptr || k_->object(node)->kind != Object::kNode)) {
    throw ConfigError("module \"" + name + "\": parent is not a node");
  }
  // Both numbers are taken before the push: with one node present, the first module gets id 1 and
  // module_index 0.
  ObjectId id = static_cast<ObjectId>(k_->objects.size());
  k_->objects.push_back(
      Object{Object::kModule, name, node, static_cast<int>(k_->modules.size()), {}});
  Module m;
  m.id = id;
  m.name = name;
  m.model_name = process_model;
  k_->modules.push_back(std::move(m));
  return id;
}

static Object& need_object(Kernel& k, ObjectId id) {
  Object* o = k.object(id);
  if (o == nullptr) throw ConfigError("no object with id " + std::to_string(id));
  return *o;
}

// The reference points into modules and can go stale when another module is added.
static Module& need_module(Kernel& k, ObjectId id) {
  Object& o = need_object(k, id);
  if (o.kind != Object::kModule) throw ConfigError("object \"" + o.name + "\" is not a module");
  return k.modules[static_cast<size_t>(o.module_index)];
}

void Simulation::set_attr(ObjectId obj, const std::string& name, AttrValue value) {
  need_object(*k_, obj).attrs[name] = std::move(value);
}

void Simulation::set_sim_attr(const std::string& name, AttrValue value) {
  k_->sim_attrs[name] = std::move(value);
}

void Simulation::connect(ObjectId src, int out_strm, ObjectId dst, int in_strm) {
  Module& s = need_module(*k_, src);
  Module& d = need_module(*k_, dst);
  if (out_strm < 0 || in_strm < 0) throw ConfigError("stream numbers must not be negative");
  // Grows to the highest stream named: connecting stream 3 first makes slots 0 to 3, and 0 to 2
  // stay unconnected until they are given a target.
  if (static_cast<int>(s.out.size()) <= out_strm) s.out.resize(out_strm + 1);
  if (s.out[out_strm].dst_module >= 0) {
    throw ConfigError("output stream " + std::to_string(out_strm) + " of module \"" + s.name +
                      "\" is connected twice");
  }
  if (static_cast<int>(d.in.size()) <= in_strm) d.in.resize(in_strm + 1);
  s.out[out_strm] = OutPort{static_cast<int>(&d - k_->modules.data()), in_strm};
}

void Simulation::set_endsim_interrupt(ObjectId module, bool on) {
  need_module(*k_, module).endsim = on;
}
void Simulation::set_seed(uint64_t seed) {
  k_->seed = seed;
}
void Simulation::set_uniform_source(std::function<double()> source) {
  k_->uniform_source = std::move(source);
}
uint64_t Simulation::seed() const {
  return k_->seed;
}
void Simulation::set_debug(bool on) {
  k_->debug = on;
}
void Simulation::set_trace_all(bool on) {
  k_->trace_all = on;
}
void Simulation::set_trace_module(ObjectId module, bool on) {
  need_module(*k_, module).trace = on;
}
void Simulation::set_trace_inhibited(ObjectId module, bool on) {
  need_module(*k_, module).trace_inhibited = on;
}
void Simulation::set_gui_state_tracing(ObjectId module, bool on) {
  need_module(*k_, module).gui_state_tracing = on;
}
void Simulation::set_animation(bool on) {
  k_->animation = on;
}
void Simulation::set_function_profiling(bool on) {
  k_->profiling = on;
}
void Simulation::set_trace_output(std::ostream* out) {
  k_->trace_out = out;
}
void Simulation::set_console(std::ostream* out) {
  k_->console = out;
}
void Simulation::set_transit_limit(int limit) {
  k_->transit_limit = limit;
}
void Simulation::set_pool_limit(const std::string& type_name, int64_t max_objects) {
  mem::set_type_limit(type_name, max_objects);
}
void Simulation::set_record_samples(bool on) {
  k_->record_samples = on;
}
void Simulation::set_stat_recording(const std::string& stat_name, Recording recording) {
  // Negated so that NaN is refused along with 0 and negative widths.
  if (recording.mode == Recording::kBuckets && !(recording.bucket_width > 0)) {
    throw ConfigError("statistic \"" + stat_name + "\": bucket width must be above 0 seconds");
  }
  k_->recording_rules[stat_name.empty() ? "*" : stat_name] = recording;
}

RunReport Simulation::run(double duration) {
  start(duration);
  return finish();
}

void Simulation::start(double duration) {
  // Formats are loaded first, so they are known when begin runs model init code.
  k_->load_formats_from_dirs();
  k_->begin(duration);
}

void Simulation::advance(double until) {
  k_->advance(until);
}

RunReport Simulation::finish() {
  // Runs what is left up to end_time; if the run has already been ended, this advance runs no
  // events.
  k_->advance(k_->end_time);
  return k_->finish();
}

double Simulation::now() const {
  return k_->now;
}
uint64_t Simulation::events() const {
  return k_->event_count;
}
bool Simulation::ended() const {
  return k_->end_requested;
}

void Simulation::deliver(ObjectId module, int in_strm, Packet* pk, double at) {
  Module& m = need_module(*k_, module);
  if (in_strm < 0) throw ConfigError("stream numbers must not be negative");
  // Makes the queue if no connect has done so, so the event does not name an input stream the
  // module lacks.
  if (static_cast<int>(m.in.size()) <= in_strm) m.in.resize(in_strm + 1);
  k_->schedule(at,
               Event{KSC_INTRPT_STRM, static_cast<int32_t>(&m - k_->modules.data()), in_strm, pk});
}

void Simulation::set_interrupt_flag(const volatile int* flag) {
  k_->interrupt_flag = flag;
}

ObjectId Simulation::module_id(const std::string& name) const {
  for (const Module& m : k_->modules) {
    if (m.name == name) return m.id;
  }
  return kNoObject;
}

// Null before the start, after the finish, and for a name that svar leaves unfilled. The pointer
// comes from the live record, so it must not be kept past the finish.
void* Simulation::state_var(ObjectId module, const char* name) const {
  Module& m = need_module(*k_, module);
  if (m.record == nullptr) return nullptr;
  void* p = nullptr;
  m.model->svar(m.record, name, &p);
  return p;
}

void* Simulation::state_record(ObjectId module) const {
  return need_module(*k_, module).record;
}

const std::vector<LogEntry>& Simulation::log() const {
  return k_->log;
}

const std::vector<Fault>& Simulation::faults() const {
  return k_->faults;
}

std::vector<AttrRead> Simulation::attr_reads(ObjectId module) const {
  std::vector<AttrRead> out;
  auto it = k_->attr_reads.find(module);
  if (it != k_->attr_reads.end()) {
    for (const auto& [name, r] : it->second) out.push_back(r);
  }
  return out;
}

void Simulation::discard_recorded() {
  for (KsStatistic& st : k_->stat_store) {
    st.samples.clear();
    // The last bucket stays, as later writes may still belong to it; of 5 buckets, 4 go.
    if (st.buckets.size() > 1) st.buckets.erase(st.buckets.begin(), st.buckets.end() - 1);
  }
}
const HookCounts& Simulation::hooks() const {
  return k_->hooks;
}

std::vector<ProfileEntry> Simulation::profile() const {
  std::vector<ProfileEntry> out;
  for (const auto& [name, f] : prof_registry()) out.push_back({f->name, f->calls, f->seconds});
  return out;
}

std::vector<std::string> Simulation::format_names() const {
  std::vector<std::string> out;
  for (const auto& [name, f] : k_->formats) out.push_back(name);
  return out;
}

}  // namespace kestrom

namespace kestrom {

// A view's summary is worked out as of now, but its samples and buckets are pointers into the
// store: they go on changing with the run, and discard_recorded thins them out.
std::vector<StatView> Simulation::stats() const {
  std::vector<StatView> out;
  double end = k_->now;
  for (const KsStatistic& st : k_->stat_store) {
    StatView v;
    v.name = st.name;
    v.global = st.global;
    if (!st.global && st.module >= 0) v.module = k_->modules[static_cast<size_t>(st.module)].name;
    v.summary = st.finished(end, end);
    v.samples = &st.samples;
    v.buckets = &st.buckets;
    v.recording = st.bucket_width > 0 ? Recording{Recording::kBuckets, st.bucket_width}
                  : st.record_samples ? Recording{Recording::kAll, 0}
                                      : Recording{Recording::kNone, 0};
    out.push_back(std::move(v));
  }
  return out;
}

// stats() builds a temporary, so the match is copied into stat_views_ and the pointer leads there.
// A later call for the same name and module overwrites that same slot.
const StatView* Simulation::find_stat(const std::string& name, const std::string& module) const {
  for (const StatView& v : stats()) {
    if (v.name == name && v.module == module) {
      StatView& slot = stat_views_[{name, module}];
      slot = v;
      return &slot;
    }
  }
  return nullptr;
}

}  // namespace kestrom
