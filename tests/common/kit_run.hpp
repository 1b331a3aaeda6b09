// A small simulation in which the support-kit tests call the kit directly,
// for either kernel generation: the library and the data directory are its
// parameters. Each generation's test program binds its own kit.
#ifndef KS_TESTS_KIT_RUN_HPP
#define KS_TESTS_KIT_RUN_HPP

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestrom/simulation.hpp"

namespace kstest {

// Uniform draws chosen by the test; after the chosen ones run out every
// draw is `fill`. `calls` counts every draw.
struct Uniforms {
  std::vector<double> values;
  double fill = 0.5;
  size_t calls = 0;
  double next() {
    double u = calls < values.size() ? values[calls] : fill;
    ++calls;
    return u;
  }
};

// A simulation with a model library loaded and a test data directory on
// the model dirs.
struct KitRunOf {
  std::ostringstream console;
  std::unique_ptr<kestrom::Simulation> sim;
  Uniforms uniforms;

  KitRunOf(const std::string& library, const std::string& data_dir, uint64_t seed) {
    sim = std::make_unique<kestrom::Simulation>();
    sim->set_console(&console);
    sim->add_model_dir(data_dir);
    sim->load_library(library);
    sim->set_seed(seed);
  }

  void start() { sim->start(1000); }

  // Every kernel uniform from now on comes from `values`, then `fill`.
  void inject(std::vector<double> values, double fill = 0.5) {
    uniforms = Uniforms{std::move(values), fill, 0};
    sim->set_uniform_source([this] { return uniforms.next(); });
  }

  kestrom::RunReport finish() { return sim->finish(); }
};

// The lines a model passed to prim_sim_end, as the run report holds them.
inline std::vector<std::string> end_lines(const kestrom::RunReport& r) {
  std::vector<std::string> out;
  bool after_head = false;
  for (const std::string& m : r.messages) {
    if (m.rfind("simulation ended by a model", 0) == 0) {
      after_head = true;
      out.clear();
    } else if (after_head && m.rfind("  ", 0) == 0) {
      out.push_back(m.substr(2));
    }
  }
  return out;
}

// `lines` as consecutive console lines, each indented as the kernel shows
// message and debugger lines.
inline bool console_has(const std::ostringstream& console, const std::vector<std::string>& lines) {
  std::string block = "\n";
  for (const std::string& l : lines) block += "  " + l + "\n";
  return console.str().find(block) != std::string::npos;
}

}  // namespace kstest

#endif
