// Shared set-up for the kernel tests: a simulation with one of the test
// model libraries loaded, and captured console and trace output.
#ifndef KS_TESTS_FIXTURE_HPP
#define KS_TESTS_FIXTURE_HPP

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "kestrom/simulation.hpp"

namespace kstest {

inline std::string lib_path(const std::string& name) {
  return std::string(KS_TEST_LIB_DIR) + "/lib" + name + ".so";
}

// The number (from 1) of the first line of a project source file that holds
// `needle`; 0 when none does.
inline unsigned source_line(const std::string& file, const std::string& needle) {
  std::ifstream in(std::string(KS_SOURCE_DIR) + "/" + file);
  std::string line;
  for (unsigned n = 1; std::getline(in, line); ++n) {
    if (line.find(needle) != std::string::npos) return n;
  }
  return 0;
}

// Where the kernel says tst_fsm's state machine runs: in block `label`, at
// line `line` counted from the table row of tst_fsm.cpp that holds `row`.
inline std::string tst_fsm_block(const std::string& label, unsigned line, const std::string& row) {
  unsigned origin = source_line("tests/models/tst_fsm.cpp", row);
  EXPECT_NE(origin, 0u) << row;
  return "in tst_fsm [" + label + "], line " + std::to_string(line) +
         " of the block from source line " + std::to_string(origin);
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
