/*
 * Takes one run through its stages, where only check and build can stop it early: from run onward,
 * failures the stages catch travel in Ran, so the result file is still ended and the report still
 * printed.
 */
#include "pipeline/one_run.hpp"

#include <iostream>
#include <optional>

namespace ksrun {

int run_one(const RunPlan& plan, const stage::Loaded& in, StopSignals& stop, std::ostream& out,
            std::ostream& err) {
  int code = static_cast<int>(kestrom::Outcome::kBadInput);
  std::optional<stage::Checked> file = stage::check(plan.file, in, err, &code);
  if (!file) return code;
  // Declared after file, so it is destroyed first, while the result writer it points to still
  // exists.
  stage::Session session(std::cout, file->results.get());
  if (!stage::build(plan.build, in, stop, *file, session, err, &code)) return code;
  stage::Ran ran = stage::run(plan.run, in.sc, stop, *file, session, err);
  stage::record(*file, session, ran);
  return stage::report(in, *file, session, ran, out, err);
}

}  // namespace ksrun
