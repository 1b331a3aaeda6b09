// Small GPRS networks for the model tests, in either kernel generation: the
// model library, the packet formats, hand-made packets delivered on a
// model's input streams, and a probe that holds whatever a model sends
// until the test collects it.
#ifndef GPRS_TESTS_FIXTURE_HPP
#define GPRS_TESTS_FIXTURE_HPP

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "generation.hpp"
#include "gprs_messages.hpp"
#include "kestrom.hpp"
#include "kestrom/simulation.hpp"

namespace gprstest {

using kestrom::ObjectId;

inline std::string library() {
  return kstest::generation_lib("gprs_models");
}
inline std::string models_dir() {
  return std::string(KS_SOURCE_DIR) + "/GPRS";
}
inline std::string data_dir(const std::string& name) {
  return std::string(KS_SOURCE_DIR) + "/tests/gprs/data/" + name;
}

// A directory holding an "InternalHLR" data file with the given text.
inline std::string hlr_dir_with(const std::string& name, const std::string& text) {
  std::string dir = testing::TempDir() + "gprs_hlr_" + name;
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/InternalHLR.gdf") << text;
  return dir;
}

// A packet the test holds; destroyed with its holder.
class Pk {
 public:
  explicit Pk(Packet* p = nullptr) : p_(p) {}
  Pk(Pk&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Pk& operator=(Pk&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Pk() {
    if (p_) prim_pk_destroy(p_);
  }
  Packet* get() const { return p_; }
  Packet* release() { return std::exchange(p_, nullptr); }
  std::string format() const { return prim_pk_format_get(p_); }
  int operator[](const char* field) const {
    int32_t v = 0;
    EXPECT_EQ(prim_pk_nfd_get(p_, field, &v), KSC_COMPCODE_SUCCESS) << field;
    return v;
  }
  bool has(const char* field) const { return prim_pk_nfd_is_set(p_, field) == KSC_TRUE; }
  // The packet's own block of a structure field.
  template <class T>
  const T& block(const char* field) const {
    T* b = nullptr;
    prim_pk_nfd_access(p_, field, &b);
    if (b == nullptr) {
      ADD_FAILURE() << format() << " has no \"" << field << "\"";
      static T none{};
      return none;
    }
    return *b;
  }
  // Takes the carried packet out of a packet field.
  Pk take(const char* field) {
    Packet* inner = nullptr;
    prim_pk_nfd_get(p_, field, &inner);
    return Pk(inner);
  }
  int64_t bits() const { return prim_pk_total_size_get(p_); }

 private:
  Packet* p_;
};

using Ints = std::initializer_list<std::pair<const char*, int64_t>>;

// A new packet of a format with integer fields set.
inline Packet* make(const char* format, Ints ints = {}) {
  Packet* pk = prim_pk_create_fmt(format);
  for (const auto& [field, value] : ints) prim_pk_nfd_set(pk, field, value);
  return pk;
}

// Attaches a copy of a record as a structure field.
template <class T>
Packet* with(Packet* pk, const char* field, const T& value) {
  T* b = gprs::new_block<T>();
  *b = value;
  gprs::set_block(pk, field, b);
  return pk;
}

inline APN apn_of(const char* text) {
  APN a{};
  gprs::copy_text(a.apnNetworkID, text);
  return a;
}

inline PDPAddress pdp_of(int type, const char* text) {
  PDPAddress p{};
  p.pdpType = type;
  gprs::copy_text(p.pdpAddressValue, text);
  return p;
}

inline bool same_qos(const QoS& a, const QoS& b) {
  return a.reliabilityClass == b.reliabilityClass && a.delayClass == b.delayClass &&
         a.precedenceClass == b.precedenceClass && a.peakBitRate == b.peakBitRate &&
         a.meanBitRate == b.meanBitRate;
}

using kstest::current_block;

// The frame's debug-tracing switch and hook, where this generation's frame
// reads them.
inline void set_debug_tracing(int on, void (*hook)(int entering)) {
#if defined(KS_LEGACY) && KS_LEGACY
  VosS_Debug_Tracing = on;
  VosS_Debug_Tracing_Proc = hook;
#else
  VosI_Globals.voss_debug_tracing = on;
  VosI_Globals.voss_debug_tracing_proc = hook;
#endif
}

// The state record the frame takes as the running process's, as the
// kernel sets it for an invocation; null outside one.
inline void set_current_record(void* record) {
#if defined(KS_LEGACY) && KS_LEGACY
  SimI_Mod_State_Ptr = record;
#else
  VosI_Globals.sim_mod_state_ptr = record;
#endif
}

struct Net {
  std::unique_ptr<kestrom::Simulation> sim;
  std::ostringstream console;
  std::deque<int> stations;  // the mobile stations' next draws

  // `hlr_dir`: where the internal HLR finds its data file, if it runs.
  explicit Net(const std::string& hlr_dir = data_dir("hlr")) {
    sim = std::make_unique<kestrom::Simulation>();
    sim->set_console(&console);
    sim->load_library(library());
    sim->load_library(kstest::generation_lib("ks_test_probe"));
    sim->add_model_dir(models_dir());
    sim->add_model_dir(hlr_dir);
    sim->set_record_samples(true);
    // uniform_int over 0..14 draws floor(u * 15).
    sim->set_uniform_source([this] {
      if (stations.empty()) {
        ADD_FAILURE() << "a station was drawn that the test did not plan";
        return 0.0;
      }
      int st = stations.front();
      stations.pop_front();
      return (st + 0.5) / 15.0;
    });
  }

  ObjectId add(const std::string& name, const std::string& model) {
    return sim->add_module(name, model);
  }

  // Whatever arrives on the probe's inputs waits there until the test
  // collects it.
  ObjectId probe() { return add("probe", "tst_probe"); }

  void start(double end = 1000) {
    sim->start(end);
    sim->advance(0);
  }

  void deliver(ObjectId module, int in_strm, Packet* pk, double at) {
    sim->deliver(module, in_strm, pk, at);
  }

  void run_to(double t) { sim->advance(t); }

  // Takes every packet waiting on an input of a module.
  std::vector<Pk> collect(ObjectId module, int in_strm) {
    std::vector<Pk> out;
    for (Packet* pk : sim->take_waiting(module, in_strm)) out.emplace_back(pk);
    return out;
  }

  // The one packet waiting on an input; a failure when there is not one.
  Pk collect_one(ObjectId module, int in_strm) {
    std::vector<Pk> got = collect(module, in_strm);
    EXPECT_EQ(got.size(), 1u) << "packets on input " << in_strm;
    if (got.empty()) return Pk();
    return std::move(got.front());
  }

  template <class T>
  T& var(ObjectId module, const char* name) {
    void* p = sim->state_var(module, name);
    if (p == nullptr) {
      ADD_FAILURE() << "no state variable " << name;
      static T none{};
      return none;
    }
    return *static_cast<T*>(p);
  }

  // The values written to a statistic, in order.
  std::vector<double> values(const std::string& stat) const {
    const kestrom::StatView* v = sim->find_stat(stat);
    std::vector<double> out;
    if (v == nullptr) {
      ADD_FAILURE() << "statistic \"" << stat << "\" is not registered";
      return out;
    }
    for (const kestrom::Sample& s : *v->samples) out.push_back(s.value);
    return out;
  }

  // The times of those writes.
  std::vector<double> times(const std::string& stat) const {
    const kestrom::StatView* v = sim->find_stat(stat);
    std::vector<double> out;
    if (v == nullptr) return out;
    for (const kestrom::Sample& s : *v->samples) out.push_back(s.time);
    return out;
  }

  // How often the console shows `text`.
  int console_count(const std::string& text) const {
    const std::string c = console.str();
    int n = 0;
    for (size_t pos = c.find(text); pos != std::string::npos; pos = c.find(text, pos + 1)) ++n;
    return n;
  }

  kestrom::RunReport finish() { return sim->finish(); }
};

using Values = std::vector<double>;

}  // namespace gprstest

#endif
