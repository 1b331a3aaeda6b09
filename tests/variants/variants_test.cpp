// The current-generation deliverables differ only in build settings: which
// models take the class form, the sink's extra statistics and start line,
// and the profiling hooks of msProcedure in gprs_models_b.
#include <dlfcn.h>

#include <string>

#include "fixture.hpp"
#include "kestrom.hpp"

using kstest::Net;

namespace {

struct Variant {
  const char* library;
  bool sink_extras;
  // True means the model is expected in class form, so its `_pr_c` symbol must be absent from the
  // library's exports.
  bool ms_class, sink_class, source_class;
  bool ms_profiled;
};

const Variant kVariants[] = {
    {"gprs_models", true, true, false, true, false},
    {"gprs_models_b", false, false, true, true, true},
    {"gprs_models_a", false, false, false, true, false},
};

class Variants : public ::testing::TestWithParam<Variant> {};

// The plain form exports its build-identification text; the class form
// keeps it internal.
bool class_form(void* lib, const std::string& model) {
  // A null lookup counts as class form, so a misspelt model name would also return true. For
  // "msProcedure" the symbol sought is "msProcedure_pr_c".
  return dlsym(lib, (model + "_pr_c").c_str()) == nullptr;
}

}  // namespace

TEST_P(Variants, ModelsTakeTheirBuildsForm) {
  const Variant& v = GetParam();
  // RTLD_LOCAL keeps one variant's symbols from resolving another's, since the libraries define
  // the same models. RTLD_NOW makes an unresolved symbol fail here, not at a later call.
  void* lib = dlopen(kstest::lib_path(v.library).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_EQ(class_form(lib, "msProcedure"), v.ms_class);
  EXPECT_EQ(class_form(lib, "abcGateWaySink"), v.sink_class);
  EXPECT_EQ(class_form(lib, "simple_source"), v.source_class);
  // These models are plain in every variant, so they need no flag in the table.
  for (const char* plain : {"sgsnSignallingProcedure2", "internalHLRProc", "ggsnProc"}) {
    EXPECT_FALSE(class_form(lib, plain)) << plain;
  }
  dlclose(lib);
}

TEST_P(Variants, SinkStatisticsAndStartLine) {
  const Variant& v = GetParam();
  Net n(v.library);
  auto sink = n.sim->add_module("sink", "abcGateWaySink");
  n.sim->start(10);
  // Capture begins after start(), so only what advance(0) prints is compared.
  testing::internal::CaptureStdout();
  n.sim->advance(0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out == "SINK: init performed \n", v.sink_extras) << out;
  n.sim->deliver(sink, 0, prim_pk_create(1000), 1.0);
  auto r = n.sim->finish();
  EXPECT_EQ(r.outcome, kestrom::Outcome::kSuccess);
  for (const char* extra :
       {"gprs end-to-end delay (seconds)", "Sink received (bytes)", "gprs sink rec bits"}) {
    EXPECT_EQ(n.sim->find_stat(extra) != nullptr, v.sink_extras) << extra;
  }
  const auto* bits = n.sim->find_stat("Sink.Traffic Received (bits)");
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(bits->summary.sum, 1000);
  // The three extra statistics looked up above account for the difference between 6 and 9.
  EXPECT_EQ(n.sim->stats().size(), v.sink_extras ? 9u : 6u);
}

TEST_P(Variants, ProfilingHooksOfMsProcedure) {
  const Variant& v = GetParam();
  Net n(v.library);
  n.sim->add_module("ms", "msProcedure");
  n.sim->set_function_profiling(true);
  uint64_t before = 0;
  auto calls = [&n] {
    for (const auto& p : n.sim->profile()) {
      // rfind with position 0 matches only a prefix, and the first matching entry supplies the
      // count. No match yields 0.
      if (p.function.rfind("msProcedure", 0) == 0) return p.calls;
    }
    return uint64_t{0};
  };
  // The baseline is taken after add_module, so only calls recorded during run(1) can raise the
  // count.
  before = calls();
  n.sim->run(1);
  std::string seen;
  for (const auto& p : n.sim->profile()) seen += p.function + " " + std::to_string(p.calls) + "\n";
  EXPECT_EQ(calls() > before, v.ms_profiled) << seen;
}

// The library name becomes the test suffix, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Current, Variants, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.library); });
