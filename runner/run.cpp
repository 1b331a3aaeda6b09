#include "run.hpp"

#include <iostream>
#include <optional>

#include "stages.hpp"
#include "stop_signals.hpp"

#ifndef KS_VERSION
#define KS_VERSION "unknown"
#endif

namespace ksrun {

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

}  // namespace ksrun
