#include "run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>

#include "stages.hpp"
#include "stop_signals.hpp"

#ifndef KS_VERSION
#define KS_VERSION "unknown"
#endif

namespace ksrun {

namespace {

// Standard output goes nowhere while it lives: models print on it directly
// (their start lines, their end-of-run dumps), which a check does not show.
class QuietStdout {
 public:
  QuietStdout() {
    std::cout.flush();
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStdout() {
    std::cout.flush();
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

const char* version() {
  return KS_VERSION;
}

int run_command(const RunOptions& opt, std::ostream& out, std::ostream& err) {
  // Every stage before the run ends it only for bad input.
  constexpr int kBadInput = static_cast<int>(kestrom::Outcome::kBadInput);
  // From the start, so that a stop asked for while the network is built
  // still ends the run in order, with its result file.
  StopSignals stop;
  std::optional<stage::Loaded> in = stage::load(opt, err);
  if (!in) return kBadInput;
  int code = kBadInput;
  std::optional<stage::Checked> file = stage::check(opt, *in, err, &code);
  if (!file) return code;
  stage::Session session(std::cout);
  if (!stage::build(opt, *in, stop, *file, session, err, &code)) return code;
  stage::Ran ran = stage::run(opt, in->sc, stop, *file, session, err);
  stage::record(*file, session, ran);
  return stage::report(*in, *file, session, ran, out, err);
}

int check_command(const RunOptions& given, std::ostream& out, std::ostream& err) {
  constexpr int kBadInput = static_cast<int>(kestrom::Outcome::kBadInput);
  RunOptions opt = given;
  opt.check_only = true;
  opt.progress = false;
  StopSignals stop;
  std::optional<stage::Loaded> in = stage::load(opt, err);
  auto refused = [&] {
    std::string name = !in ? opt.scenario : in->embedded ? in->name : in->path;
    err << "kestrom check: " << (name.empty() ? "the default network" : name)
        << ": not ready to run\n";
    return kBadInput;
  };
  if (!in) return refused();
  int code = kBadInput;
  std::optional<stage::Checked> file = stage::check(opt, *in, err, &code);
  if (!file) return refused();
  // What the models print on the way is not what was asked for.
  std::ostringstream console;
  stage::Session session(console);
  std::optional<stage::Ran> ran;
  {
    QuietStdout quiet;
    if (stage::build(opt, *in, stop, *file, session, err, &code)) {
      ran = stage::first_instant(opt, in->sc, session);
    }
  }
  if (!ran) return refused();
  code = stage::check_report(opt, *in, session, *ran, out, err);
  return code == 0 ? 0 : refused();
}

}  // namespace ksrun
