// Shared set-up for the kernel tests: a simulation with one of the test
// model libraries loaded, and captured console and trace output.
#ifndef KS_TESTS_FIXTURE_HPP
#define KS_TESTS_FIXTURE_HPP

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "kestrom/simulation.hpp"

namespace kstest {

inline std::string lib_path(const std::string& name) {
  return std::string(KS_TEST_LIB_DIR) + "/lib" + name + ".so";
}

struct Net {
  std::unique_ptr<kestrom::Simulation> sim;
  std::ostringstream console;
  std::ostringstream trace;

  explicit Net(const std::string& library = "ks_test_plain") {
    sim = std::make_unique<kestrom::Simulation>();
    sim->set_console(&console);
    sim->set_trace_output(&trace);
    sim->load_library(lib_path(library));
  }

  // A tst_fsm module whose self interrupts follow `script` ("t:code,...").
  kestrom::ObjectId fsm(const std::string& name, const std::string& script = "") {
    kestrom::ObjectId id = sim->add_module(name, "tst_fsm");
    if (!script.empty()) sim->set_attr(id, "script", script);
    return id;
  }

  template <class T>
  T& var(kestrom::ObjectId mod, const char* name) {
    void* p = sim->state_var(mod, name);
    EXPECT_NE(p, nullptr) << name;
    return *static_cast<T*>(p);
  }
};

}  // namespace kstest

#endif
