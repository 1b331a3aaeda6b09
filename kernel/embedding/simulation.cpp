// The Simulation API: building a network, running it, and looking at it.
#include "kestrom/simulation.hpp"

#include <algorithm>
#include <atomic>

#include "core/kernel.hpp"

namespace kestrom {

namespace {
// The one simulation of the process, whichever thread holds it.
std::atomic<Kernel*> g_simulation{nullptr};

// Refuses before the kernel exists: building one would already switch the
// process-wide memory census to it.
std::unique_ptr<Kernel> new_kernel() {
  if (g_simulation.load() != nullptr) {
    throw ConfigError("another simulation is already set up in this process");
  }
  return std::make_unique<Kernel>();
}
}  // namespace

Kernel& kernel_of(Simulation& sim) {
  return *sim.k_;
}

Simulation::Simulation() : k_(new_kernel()) {
  Kernel* none = nullptr;
  // Two threads can both pass the check in new_kernel, so this exchange decides: one stores its
  // kernel, the other finds a non-null value and throws. The destructor of Simulation does not run
  // then, but k_ is already constructed and frees the refused kernel.
  if (!g_simulation.compare_exchange_strong(none, k_.get())) {
    throw ConfigError("another simulation is already set up in this process");
  }
  // Set only after the claim has succeeded, so a refused construction leaves t_kernel as it was.
  t_kernel = k_.get();
}

Simulation::~Simulation() {
  Kernel* const k = k_.get();
  if (g_simulation.load() == k) {
    // The kernel is destroyed before the slot is cleared. In the other order a new Simulation
    // could start building its kernel while this one is still being torn down.
    k_.reset();
    // Compares with the saved pointer because k_ is already empty here, and leaves t_kernel alone
    // when it names something else.
    if (t_kernel == k) t_kernel = nullptr;
    g_simulation.store(nullptr);
  }
}

void Simulation::add_model_dir(const std::string& dir) {
  k_->files.add_dir(dir);
}

void Simulation::load_library(const std::string& path) {
  k_->libraries.load(path);
}

void Simulation::add_format(const FormatSpec& desc) {
  FormatSpec s = desc;
  // A format given in code has no file to name, so one called "ip" gets the origin (format "ip")
  // unless the caller supplied its own.
  if (s.origin.empty()) s.origin = "(format \"" + s.name + "\")";
  k_->packets.add_format(s);
}
void Simulation::load_format_file(const std::string& path) {
  k_->packets.load_format_file(path);
}

ObjectId Simulation::add_node(const std::string& name) {
  if (!k_->topology.take_node_name(name)) throw ConfigError("node \"" + name + "\" defined twice");
  // The -1 is the module index: a node has no entry in the kernel's modules.
  return k_->topology.add(Object{Object::kNode, name, kNoObject, -1, {}});
}

ObjectId Simulation::add_module(const std::string& name, const std::string& process_model,
                                ObjectId node) {
  // All the checks come before the first change, so a refused call leaves the topology, the
  // modules and module_ids_ untouched.
  if (module_id(name) != kNoObject) throw ConfigError("module \"" + name + "\" defined twice");
  if (process_model.empty()) throw ConfigError("module \"" + name + "\" names no process model");
  // kNoObject is accepted and makes a module without a parent; any other id must belong to an
  // existing node.
  if (node != kNoObject &&
      (k_->topology.object(node) == nullptr || k_->topology.object(node)->kind != Object::kNode)) {
    throw ConfigError("module \"" + name + "\": parent is not a node");
  }
  // The index stored in the object is the size before the push_back below, so the third module
  // gets index 2. Nothing may be added to modules between these two steps, or the object would
  // lead to the wrong entry.
  ObjectId id = k_->topology.add(
      Object{Object::kModule, name, node, static_cast<int>(k_->modules.size()), {}});
  Module m;
  m.id = id;
  m.name = name;
  // FNV-1a of the name.
  m.stream_key = 0xcbf29ce484222325ULL;
  // The key depends on the name alone, so adding modules in another order does not change it.
  // Reading bytes as unsigned char matters for names beyond ASCII: a signed 0xC3 would be
  // sign-extended and flip the high bits of the key too.
  for (unsigned char c : name) m.stream_key = (m.stream_key ^ c) * 0x100000001b3ULL;
  m.model_name = process_model;
  // Growing modules can move its entries, so a Module reference obtained earlier must not be used
  // after this.
  k_->modules.push_back(std::move(m));
  module_ids_.emplace(name, id);
  return id;
}

static Object& need_object(Kernel& k, ObjectId id) {
  Object* o = k.topology.object(id);
  if (o == nullptr) throw ConfigError("no object with id " + std::to_string(id));
  return *o;
}

// Goes from object id to object to module_index to the entry in modules. Ids and indexes are
// different numbers, because nodes take ids as well but have no module index.
static Module& need_module(Kernel& k, ObjectId id) {
  Object& o = need_object(k, id);
  if (o.kind != Object::kModule) throw ConfigError("object \"" + o.name + "\" is not a module");
  return k.modules[static_cast<size_t>(o.module_index)];
}

void Simulation::set_attr(ObjectId obj, const std::string& name, AttrValue value) {
  // Setting the same attribute again replaces the earlier value. Nodes and modules are both
  // accepted, and the name is not checked against any declaration here; for modules, start does
  // that through attribute_problems.
  need_object(*k_, obj).attrs[name] = std::move(value);
}

void Simulation::set_sim_attr(const std::string& name, AttrValue value) {
  k_->attributes.set_sim(name, std::move(value));
}

// The link is recorded on the source side only, as the destination's module index and input
// stream. Only the output is refused a second connection, so several outputs may lead to one input
// stream.
void Simulation::connect(ObjectId src, int out_strm, ObjectId dst, int in_strm) {
  Module& s = need_module(*k_, src);
  Module& d = need_module(*k_, dst);
  if (out_strm < 0 || in_strm < 0) throw ConfigError("stream numbers must not be negative");
  // Ports grow on demand: connecting stream 3 first creates ports 0 to 3, and 0 to 2 stay
  // unconnected until their own calls.
  if (static_cast<int>(s.out.size()) <= out_strm) s.out.resize(out_strm + 1);
  if (s.out[out_strm].connected()) {
    throw ConfigError("output stream " + std::to_string(out_strm) + " of module \"" + s.name +
                      "\" is connected twice");
  }
  if (static_cast<int>(d.in.size()) <= in_strm) d.in.resize(in_strm + 1);
  // The position in modules is stored, not a pointer, so the link stays right when add_module
  // later moves the entries.
  s.out[out_strm] = OutPort{static_cast<int>(&d - k_->modules.data()), in_strm};
}

void Simulation::set_endsim_interrupt(ObjectId module, bool on) {
  need_module(*k_, module).endsim = on;
}
void Simulation::set_seed(uint64_t seed) {
  k_->dists.set_seed(seed);
}
void Simulation::set_replication(uint64_t replication) {
  k_->dists.set_replication(replication);
}
void Simulation::set_uniform_source(std::function<double()> source) {
  k_->dists.set_uniform_source(std::move(source));
}
void Simulation::set_held(ObjectId module, bool held) {
  need_module(*k_, module).held = held;
}
uint64_t Simulation::seed() const {
  return k_->dists.seed();
}
void Simulation::set_debug(bool on) {
  k_->settings.debug = on;
}
void Simulation::set_trace_all(bool on) {
  k_->settings.trace_all = on;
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
  k_->settings.animation = on;
}
void Simulation::set_function_profiling(bool on) {
  k_->settings.profiling = on;
}
void Simulation::set_trace_packets(bool on) {
  k_->settings.trace_packets = on;
}
void Simulation::set_trace_output(std::ostream* out) {
  k_->logs.set_trace_output(out);
}
void Simulation::set_console(std::ostream* out) {
  k_->logs.set_console(out);
}
void Simulation::set_transit_limit(int limit) {
  k_->settings.transit_limit = limit;
}
void Simulation::set_warmup(double seconds) {
  k_->stats.set_warmup(seconds);
}

void Simulation::set_stall_limit(uint64_t events) {
  if (events < 1) throw ConfigError("the stall limit must be at least 1 event");
  k_->stall.set_limit(events);
}
uint64_t Simulation::stall_limit() const {
  return k_->stall.limit;
}
void Simulation::set_memory_limit(uint64_t bytes) {
  // Both 0 and values too large for int64_t become INT64_MAX, which stands for no limit;
  // memory_limit() turns that back into 0. Without the upper check, 2^63 would turn negative in
  // the cast.
  const int64_t limit = bytes == 0 || bytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(bytes);
  k_->memory_limit = limit;
  k_->memory.set_limit(limit);
}
uint64_t Simulation::memory_limit() const {
  return k_->memory_limit == INT64_MAX ? 0 : static_cast<uint64_t>(k_->memory_limit);
}
bool Simulation::memory_outgrown() const {
  return k_->memory_outgrown;
}
uint64_t Simulation::memory_in_use() const {
  // The count is signed, and a negative one cast directly would read as a huge amount: -8 would
  // become 2^64 - 8.
  return static_cast<uint64_t>(std::max<int64_t>(k_->memory.used(), 0));
}
void Simulation::set_pool_limit(const std::string& type_name, int64_t max_objects) {
  k_->memory.set_type_limit(type_name, max_objects);
}
void Simulation::set_record_samples(bool on) {
  k_->stats.set_record_samples(on);
}
void Simulation::set_stat_recording(const std::string& stat_name, Recording recording) {
  // Written as a negated comparison so that a NaN width is refused too. Other recording modes
  // ignore the width.
  if (recording.mode == Recording::kBuckets && !(recording.bucket_width > 0)) {
    throw ConfigError("statistic \"" + stat_name + "\": bucket width must be above 0 seconds");
  }
  // An empty name sets the rule under "*".
  k_->stats.set_rule(stat_name.empty() ? "*" : stat_name, recording);
}

RunReport Simulation::run(double duration) {
  start(duration);
  return finish();
}

void Simulation::start(double duration) {
  // Attributes are checked only ahead of the first start; on a running or finished kernel the call
  // goes straight on to the steps below.
  if (attribute_check_ && !k_->running && !k_->finished) {
    std::vector<AttrProblem> problems = attribute_problems();
    if (!problems.empty()) {
      std::string text = problems.front().text();
      // Only the first problem is spelled out: with three of them the text ends in "(and 2 more)".
      if (problems.size() > 1) text += " (and " + std::to_string(problems.size() - 1) + " more)";
      throw ConfigError(text);
    }
  }
  // Directories are searched here, not in add_model_dir, so one has to be added before start for
  // its formats to be loaded by this call.
  k_->packets.load_formats_from_dirs(k_->files.dirs());
  k_->begin(duration);
}

void Simulation::advance(double until) {
  k_->advance(until);
}

RunReport Simulation::finish() {
  // Runs whatever earlier advance calls left over, so finish may follow start directly, as it does
  // in run.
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
  // An arrival in the past would run at the wrong time.
  if (!(at >= k_->now)) {
    // Also reached when the time is NaN, while a time equal to now is accepted. The packet is
    // destroyed before the throw, so the caller must not use it afterwards.
    if (pk != nullptr) k_->packets.destroy(pk);
    throw ConfigError("a packet cannot be delivered at time " + format_time(at) +
                      ", before the current time " + format_time(k_->now));
  }
  // Delivery may name a stream that no connect call has created, so its queue is made here.
  if (static_cast<int>(m.in.size()) <= in_strm) m.in.resize(in_strm + 1);
  // The event carries the module's index in modules, not the ObjectId the caller passed.
  k_->schedule(at,
               Event{KSC_INTRPT_STRM, static_cast<int32_t>(&m - k_->modules.data()), in_strm, pk});
}

void Simulation::set_interrupt_flag(const volatile int* flag) {
  // Only the pointer is kept, so the flag must outlive its use by the kernel.
  k_->settings.interrupt_flag = flag;
}

// Knows modules only: add_node does not enter its names here, so a node's name gives kNoObject.
ObjectId Simulation::module_id(const std::string& name) const {
  auto it = module_ids_.find(name);
  return it == module_ids_.end() ? kNoObject : it->second;
}

void* Simulation::state_var(ObjectId module, const char* name) const {
  Module& m = need_module(*k_, module);
  if (m.record == nullptr) return nullptr;
  // Starts as null, so a name for which svar stores nothing yields null.
  void* p = nullptr;
  m.model->svar(m.record, name, &p);
  return p;
}

void* Simulation::state_record(ObjectId module) const {
  return need_module(*k_, module).record;
}

const std::vector<LogEntry>& Simulation::log() const {
  return k_->logs.entries();
}

std::vector<AttrRead> Simulation::attr_reads(ObjectId module) const {
  std::vector<AttrRead> out;
  if (const auto* reads = k_->attributes.reads_of(module)) {
    for (const auto& [name, r] : *reads) out.push_back(r);
  }
  return out;
}

void Simulation::set_stat_sink(StatSink* sink, size_t batch_samples) {
  if (k_->running || k_->finished) throw ConfigError("set_stat_sink: the run has started");
  k_->stats.set_sink(sink, batch_samples);
  Kernel* k = k_.get();
  // Captures the kernel, not this Simulation, and looks the name up at each call, so modules added
  // after this point are found too.
  k_->stats.set_module_names([k](int m) { return k->modules[static_cast<size_t>(m)].name; });
}

void Simulation::set_journal(JournalSink* sink, const JournalFilter& filter, size_t batch) {
  if (k_->running || k_->finished) throw ConfigError("set_journal: the run has started");
  // A null sink removes any journal set before, and a batch of 0 is raised to 1.
  k_->journal = sink != nullptr ? std::make_unique<Journal>(sink, filter, std::max<size_t>(batch, 1))
                                : nullptr;
}

void Simulation::flush_journal() {
  if (k_->journal) k_->journal->flush();
}

std::vector<JournalPlace> Simulation::journal_places() const {
  return k_->journal ? k_->journal->places() : std::vector<JournalPlace>{};
}

std::vector<FormatSpec> Simulation::journal_formats() const {
  std::vector<FormatSpec> out;
  if (k_->journal) {
    for (const Format* f : k_->journal->formats()) out.push_back(*f);
  }
  return out;
}

uint64_t Simulation::journal_entries() const {
  return k_->journal ? k_->journal->recorded() : 0;
}

void Simulation::flush_stats() {
  k_->stats.flush(k_->now);
}

void Simulation::discard_recorded() {
  k_->stats.discard_recorded();
}
const HookCounts& Simulation::hooks() const {
  return k_->hooks;
}

std::vector<ProfileEntry> Simulation::profile() const {
  return profile_of_run(k_->run_id);
}

std::vector<std::string> Simulation::format_names() const {
  std::vector<std::string> out;
  for (const auto& [name, f] : k_->packets.formats()) out.push_back(name);
  return out;
}

const FormatSpec* Simulation::format(const std::string& name) const {
  return k_->packets.format(name.c_str());
}

const std::vector<Fault>& Simulation::faults() const {
  return k_->logs.faults();
}

const std::vector<std::string>& Simulation::warnings() const {
  return k_->packets.warnings();
}

const std::vector<ModelMessage>& Simulation::model_messages() const {
  return k_->logs.model_messages();
}

const std::vector<std::string>& Simulation::data_files_read() const {
  return k_->files.read();
}

std::vector<std::string> Simulation::declared(Declared kind) const {
  return k_->libraries.declared_names(decl_kind(kind));
}

bool Simulation::declares(Declared kind, const std::string& name) const {
  return k_->libraries.declared(decl_kind(kind), name) != nullptr;
}

std::vector<DeclarationInfo> Simulation::declarations() const {
  return k_->libraries.all();
}

std::optional<DeclarationInfo> Simulation::declaration(Declared kind,
                                                       const std::string& name) const {
  const DeclarationInfo* d = k_->libraries.info(decl_kind(kind), name);
  if (d == nullptr) return std::nullopt;
  return *d;
}

std::vector<AttrProblem> Simulation::attribute_problems() const {
  std::vector<AttrProblem> out;
  // Problems come out in the order the modules were added, so the one start quotes belongs to the
  // earliest module that has any.
  for (const Module& m : k_->modules) {
    const DeclarationInfo* d = k_->libraries.info(KS_DECL_PROCESS_MODEL, m.model_name);
    const Object* o = k_->topology.object(m.id);
    if (d == nullptr || o == nullptr) continue;  // an unknown model is refused at start
    for (AttrProblem& p : check_declared(*d, m.name, o->attrs)) out.push_back(std::move(p));
  }
  return out;
}

void Simulation::set_attribute_check(bool on) {
  // Affects start only; attribute_problems can still be called with the check off.
  attribute_check_ = on;
}

size_t Simulation::pending_events() const {
  return k_->events.size();
}

size_t Simulation::loaded_distributions() const {
  return k_->dists.loaded();
}

const std::vector<std::string>& Simulation::distribution_names() const {
  return k_->dists.names();
}

std::vector<Packet*> Simulation::waiting(ObjectId module, int in_strm) const {
  Module& m = need_module(*k_, module);
  // A stream without a queue counts as empty, whereas a bad module id throws.
  if (in_strm < 0 || in_strm >= static_cast<int>(m.in.size())) return {};
  const auto& q = m.in[static_cast<size_t>(in_strm)];
  // Copies the pointers only; the packets stay queued. take_waiting is the call that removes them.
  return std::vector<Packet*>(q.begin(), q.end());
}

std::vector<Packet*> Simulation::take_waiting(ObjectId module, int in_strm) {
  std::vector<Packet*> out = waiting(module, in_strm);
  // A non-empty result proves that the stream number was in range, so the queue can be indexed
  // without a second check. Clearing drops the pointers and leaves the packets to the caller.
  if (!out.empty()) need_module(*k_, module).in[static_cast<size_t>(in_strm)].clear();
  return out;
}

namespace {
StatView view_of(const Kernel& k, const KsStatistic& st) {
  StatView v;
  v.name = st.name;
  v.global = st.global;
  if (!st.global && st.module >= 0) v.module = k.modules[static_cast<size_t>(st.module)].name;
  // The second argument is the time measured since the warm-up: at 100 s with a warm-up of 20 s it
  // is 80, and at 5 s it is 0 instead of -15.
  v.summary = st.finished(k.now, std::max(k.now - k.stats.warmup(), 0.0));
  // Samples and buckets are pointers into the statistic, not copies, so they follow it as it grows
  // and must not be used after it is gone. The summary, by contrast, is fixed at the time of the
  // call.
  v.samples = &st.samples;
  v.buckets = &st.buckets;
  v.recording = st.recording();
  return v;
}
}  // namespace

std::vector<StatView> Simulation::stats() const {
  std::vector<StatView> out;
  for (const KsStatistic& st : k_->stats.all()) out.push_back(view_of(*k_, st));
  return out;
}

const StatView* Simulation::find_stat(const std::string& name, const std::string& module) const {
  const KsStatistic* st = nullptr;
  if (module.empty()) {
    st = k_->stats.find(name, true, -1);
  } else {
    ObjectId id = module_id(module);
    // Statistics are keyed by module index, so the object id is translated first. An unknown
    // module name leaves st null and the result is null.
    if (id != kNoObject) st = k_->stats.find(name, false, k_->topology.object(id)->module_index);
  }
  if (st == nullptr) return nullptr;
  // The view is kept in this object so that a pointer can be returned. Asking again for the same
  // name and module overwrites it, so a caller comparing two moments must copy the first view.
  StatView& slot = stat_views_[{name, module}];
  slot = view_of(*k_, *st);
  return &slot;
}

}  // namespace kestrom
