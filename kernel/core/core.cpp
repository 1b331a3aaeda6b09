// The kernel core: processes and their invocation, the event loop, run
// control, and the interrupt and run entry points of the C interface.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <new>

#include "base/read_only.hpp"
#include "core/kernel.hpp"

extern "C" {
KS_API VosT_Globals VosI_Globals;
KS_API int SimE_Debug = 0;
KS_API int SimI_Debug_Global_Trace = 0;
KS_API void KS_GEN_RELEASE_MARKER(void) {}
}

namespace kestrom {

constinit thread_local Kernel* t_kernel KS_CURRENT_TLS = nullptr;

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
    case Outcome::kWriteError:
      return "write error";
    case Outcome::kFingerprintMismatch:
      return "fingerprint mismatch";
  }
  return "unknown";
}

const Generation& kernel_generation() {
  static const Generation g {
    KS_GEN_RELEASE, KS_STAGE_NAME_TEXT(dpt_txdel), KS_STAGE_NAME_TEXT(dpt_propdel),
        KS_STAGE_NAME_TEXT(error_zero_err), KS_STAGE_NAME_TEXT(ecc_zero_err),
#if KS_GEN_LEGACY
        "",
#else
        "generic_earth_LOS_closure",
#endif
        KS_STAGE_NAME_TEXT(radio_propdel), KS_STAGE_NAME_TEXT(radio_reception)
  };
  return g;
}

std::string format_time(double t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", t);
  return buf;
}

namespace {
uint64_t next_run_id() {
  static uint64_t last = 0;
  return ++last;
}
}  // namespace

Kernel::Kernel() : run_id(next_run_id()), memory(static_cast<uint32_t>(run_id)) {
  keep_memory_reserve();
}

Kernel::~Kernel() {
  destroy_all_packets();
  free_memory_reserve();
}

void Kernel::note_scheduler() {
  stall.schedulers.insert(cur.module);
}

void Kernel::refused(const Event& ev) {
  model_error("the event list is full: " + std::to_string(EventList<Event>::kMaxPending) +
              " events pending");
  if (ev.pk) packets.destroy(ev.pk);
}

std::string Kernel::running_function() const {
  const VosT_Thread_Local_Data& td = VosI_Globals.voss_single_thread_local_data;
  if (td.fstack_size <= 0) return "";
  const VosT_Fstack_Local_Info* rec = td.fstack[(td.fstack_size - 1) % VOSC_FSTACK_SLOTS];
  if (rec == nullptr || rec->_ks_static_info_ptr == nullptr ||
      rec->_ks_static_info_ptr->_ks_func_name == nullptr) {
    return "";
  }
  return rec->_ks_static_info_ptr->_ks_func_name;
}

// Where the running function is: in a model's state machine, ", line N of
// the block from source line O", counted from the table row O of the
// current block; elsewhere only the state machine moves the line on, so a
// plain function is named by the line it was entered at.
static std::string running_line() {
  const VosT_Thread_Local_Data& td = VosI_Globals.voss_single_thread_local_data;
  if (td.fstack_size <= 0) return "";
  const VosT_Fstack_Local_Info* rec = td.fstack[(td.fstack_size - 1) % VOSC_FSTACK_SLOTS];
  if (rec == nullptr) return "";
  std::string line = std::to_string(rec->_ks_last_line_passed);
  if (rec->_ks_block_origin == 0) return ", entered at line " + line;
  return ", line " + line + " of the block from source line " +
         std::to_string(rec->_ks_block_origin);
}

std::string Kernel::where() const {
  std::string w = "time " + format_time(now);
  if (cur.module >= 0) w += ", module \"" + modules[cur.module].name + "\"";
  std::string fn = running_function();
  if (!fn.empty()) w += ", in " + fn + running_line();
  return w;
}

void Kernel::end_run(Outcome o) {
  end_requested = true;
  // A model error outranks a plain end request.
  if (outcome == Outcome::kSuccess || o == Outcome::kModelError) outcome = o;
}

void Kernel::record_fault(Fault::Kind kind, int stream, const std::string& text) {
  Fault f;
  f.kind = kind;
  if (const Module* m = current_module()) f.module = m->name;
  f.stream = stream;
  f.attributes = attributes.invocation_reads();
  f.file = files.invocation_missing();
  f.text = text;
  logs.record(std::move(f));
}

void Kernel::model_error(const std::string& text, Fault::Kind kind, int stream) {
  end_run(Outcome::kModelError);
  try {
    std::string msg = "model error at " + where() + ": " + text;
    logs.report(msg);
    record_fault(kind, stream, msg);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

bool Kernel::tracing() const {
  return SimE_Debug && (SimI_Debug_Global_Trace || VosI_Globals.sim_event_mod_trace ||
                        VosI_Globals.sim_debug_pro_trace);
}

void Kernel::trace_line(const std::string& text) {
  trace_as(cur.module >= 0 ? modules[cur.module].name : std::string("kernel"), trace_pk, text);
}

void Kernel::trace_as(const std::string& who, uint64_t pk, const std::string& text) {
  std::ostream& o = logs.tout();
  o << std::setw(14) << std::fixed << std::setprecision(6) << now << std::defaultfloat << "  ";
  if (settings.trace_packets) {
    o << '#' << event_count << "  pk ";
    if (pk != 0) {
      o << pk;
    } else {
      o << '-';
    }
    o << "  ";
  }
  o << who << ": " << text << "\n";
}

void Kernel::trace_event(const Event& ev) {
  trace_pk = ev.pk != nullptr ? ev.pk->id : 0;
  // A link's events trace themselves; a direct stream's arrival is here.
  if (ev.type == KSC_INTRPT_STRM && ev.pk != nullptr) {
    trace_as(modules[static_cast<size_t>(ev.module)].name, trace_pk,
             "arrives on input stream " + std::to_string(ev.arg) + " (direct stream)");
  }
}

// The kernel context that the frame reads, for the process of `m` (or none).
void Kernel::set_context(Module* m) {
  VosI_Globals.sim_mod_state_ptr = m ? m->record : nullptr;
#if KS_GEN_LEGACY
  set_legacy_context(m ? m->record : nullptr, m ? settings.transit_limit : 0, m && m->trace,
                     settings.animation);
#endif
}

// Sets the kernel context for one invocation and calls the entry function.
void Kernel::invoke(int module, int type, int strm, int code) {
  Module& m = modules[module];
  if (!m.alive || m.held) return;
  Interrupt saved = cur;
  cur = Interrupt{type, strm, code, module};
  attributes.begin_invocation();
  files.begin_invocation();
  set_context(&m);
  VosI_Globals.sim_fsm_transit_counter = settings.transit_limit;
  VosI_Globals.sim_event_mod_trace = m.trace ? 1 : 0;
  VosI_Globals.sim_debug_pro_trace = 0;
  VosI_Globals.sim_invocation_abort = 0;
#if !KS_GEN_LEGACY
  static_cast<int*>(m.record)[0] = m.gui_state_tracing ? 1 : 0;  // _ks_gui_state_tracing
#endif
  try {
    m.model->entry();
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (const std::exception& e) {
    model_error(std::string("exception escaped process model \"") + m.model_name +
                "\": " + e.what());
  } catch (...) {
    model_error("exception escaped process model \"" + m.model_name + "\"");
  }
  set_context(nullptr);
  cur = saved;
}

void Kernel::begin(double duration) {
  if (running || finished) throw ConfigError("a simulation runs only once");
  if (!(duration >= 0) || std::isinf(duration)) {
    throw ConfigError("simulation duration must be a finite number of seconds >= 0");
  }
  // Bind every model before anything runs, so a missing one is bad input.
  for (Module& m : modules) m.model = libraries.bind_model(m.model_name);
  // Its filter's names checked before anything runs.
  if (journal) journal_begin();
  wall_start = std::chrono::steady_clock::now();
  end_time = duration;
  now = 0;
  running = true;
  unloads_at_start_ = objects_unloaded();
  dists.begin_run();
  topology.begin_links(*this);
  geography.begin();
  radio.begin(*this);
  VosI_Globals.voss_single_thread_local_data.fstack_size = 0;
  VosI_Globals.sims_anim_active = settings.animation ? 1 : 0;
  VosI_Globals.vose_function_profiling = settings.profiling ? 1 : 0;
  bool any_trace = settings.trace_all;
  for (const Module& m : modules) any_trace = any_trace || m.trace;
  SimE_Debug = any_trace || settings.debug ? 1 : 0;
  SimI_Debug_Global_Trace = settings.trace_all ? 1 : 0;
  start_processes();
}

// init once per model, alloc once per process; then every process runs
// once at time 0, in module order.
void Kernel::start_processes() {
  for (Module& m : modules) {
    ModelBinding* b = m.model;
    cur.module = static_cast<int>(&m - modules.data());
#if KS_GEN_LEGACY
    void* rec = nullptr;
    m.record = b->legacy_init(&rec) == -1 ? rec : nullptr;
#else
    if (!b->initialised) {
      b->obtype = b->init(&b->init_block);
      b->initialised = true;
    }
    m.record = b->alloc(b->obtype, b->init_block);
#endif
    if (m.record == nullptr) {
      model_error("process model \"" + m.model_name +
                  "\" could not allocate the state record of module \"" + m.name + "\"");
      cur.module = -1;
      break;
    }
    cur.module = -1;
    m.alive = true;
  }
  if (end_requested) return;
  for (size_t i = 0; i < modules.size(); ++i) {
    schedule(0.0, Event{KSC_INTRPT_BEGSIM, static_cast<int32_t>(i), 0, nullptr});
  }
}

void Kernel::advance(double until) {
  if (!running) return;
  double limit = std::min(until, end_time);
  try {
    run_events(limit);
  } catch (const std::bad_alloc&) {
    // Refused memory in a kernel part's event (a link's, say).
    out_of_memory();
  }
  if (!end_requested && now < limit) now = limit;
  check_no_unload();
}

void Kernel::run_events(double limit) {
  double t;
  Event ev;
  while (!end_requested && events.pop_until(limit, &t, &ev)) {
    now = t;
    ++event_count;
    if (stall.at(t) >= stall.watch_from) [[unlikely]]
      watch_stall();
    uint64_t tbits;
    std::memcpy(&tbits, &t, sizeof tbits);
    const uint64_t who = (uint64_t{static_cast<uint32_t>(ev.module_or_none())} << 32) |
                         (uint64_t{ev.type} << 24) | (static_cast<uint32_t>(ev.arg) & 0xffffffu);
    fingerprint = (fingerprint ^ tbits) * 0x100000001b3ULL;
    fingerprint = (fingerprint ^ who) * 0x100000001b3ULL;
    if (settings.trace_packets) [[unlikely]]
      trace_event(ev);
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
    if (settings.interrupt_flag != nullptr && *settings.interrupt_flag) {
      end_run(Outcome::kInterrupted);
      logs.add_message("run interrupted at time " + format_time(now));
    }
  }
}

// Names are guessed by the address of literals in loaded objects' read-only
// text: an object unloaded during the run could leave a guess pointing at
// another object's text later mapped there. No part of the kernel unloads
// during a run; anything else that does ends it here, with every result so
// far kept, rather than letting a name be taken for another.
void Kernel::check_no_unload() {
  if (unload_reported_ || objects_unloaded() == unloads_at_start_) return;
  unload_reported_ = true;
  model_error(
      "a loaded object was unloaded during the run: names guessed by their address no longer "
      "hold");
}

RunReport Kernel::finish() {
  if (!running) throw ConfigError("the simulation has not been started");
  // End of simulation: only to modules that asked for it.
  for (size_t i = 0; i < modules.size(); ++i) {
    if (modules[i].endsim && modules[i].alive) {
      invoke(static_cast<int>(i), KSC_INTRPT_ENDSIM, -1, 0);
    }
  }
  end_processes();
  check_no_unload();
  if (journal) journal->flush();
  running = false;
  finished = true;

  RunReport r;
  r.outcome = outcome;
  r.events = event_count;
  r.sim_time = now;
  r.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  try {
    r.messages = logs.messages();
    r.leaks = leak_report();
  } catch (const std::bad_alloc&) {
    out_of_memory();
    r.outcome = outcome;
    r.leaks = LeakReport{};
    r.leaks.not_made = true;
  }
  // A run that outgrew its memory gives it back before its results are
  // written, which needs some.
  if (memory_outgrown) destroy_all_packets();
  r.fingerprint = fingerprint;
  SimE_Debug = 0;
  SimI_Debug_Global_Trace = 0;
  return r;
}

void Kernel::end_processes() {
  for (size_t i = 0; i < modules.size(); ++i) {
    Module& m = modules[i];
    if (!m.alive) continue;
    cur.module = static_cast<int>(i);
    set_context(&m);
    m.model->terminate();
    set_context(nullptr);
    cur.module = -1;
    m.alive = false;
    m.record = nullptr;
  }
}

}  // namespace kestrom
