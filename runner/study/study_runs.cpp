#include <fmt/format.h>

#include <filesystem>

#include "pipeline/stages.hpp"
#include "study/study_jobs.hpp"

namespace fs = std::filesystem;

namespace ksrun {

namespace {

uint64_t fnv1a(const std::string& text, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

RunPlan study_run_plan(const RunPlan& plan, const StudyDef& study, const StudyRun& r) {
  RunPlan one = plan;
  one.file.run_name = r.name;
  one.file.itervars = r.values;
  one.file.repetition = r.repetition;
  one.file.run_number = r.index;
  std::vector<std::string>& sets = one.load.settings.sets;
  sets.clear();
  for (const std::string& s : r.sets) {
    // The library is the run's, not a setting of its network.
    if (s.rfind("library=", 0) == 0) {
      one.use_library(s.substr(8));
    } else {
      sets.push_back(s);
    }
  }
  // The command line has the last word.
  const std::vector<std::string>& given = plan.load.settings.sets;
  sets.insert(sets.end(), given.begin(), given.end());
  // Common random numbers: the points of one repetition draw the same
  // streams; without, every run streams of its own.
  one.use_replication(study.common_random_numbers ? static_cast<uint64_t>(r.repetition) : r.index);
  return one;
}

std::string study_default_out(const stage::Loaded& in, const RunPlan& plan,
                              const std::vector<StudyRun>& runs) {
  const stage::Settings& given = plan.load.settings;
  const std::string& library = plan.load.hand_over.library;
  uint64_t h = fnv1a(in.name);
  for (const StudyRun& r : runs) {
    h = fnv1a(std::to_string(r.index) + "\n" + r.name + "\n", h);
    for (const std::string& s : r.sets) h = fnv1a(s + "\n", h);
  }
  for (const std::string& s : given.sets) h = fnv1a("--set " + s + "\n", h);
  if (given.seed) h = fnv1a("--seed " + *given.seed + "\n", h);
  if (given.duration) h = fnv1a("--duration " + *given.duration + "\n", h);
  if (!library.empty()) h = fnv1a("--library " + library + "\n", h);
  return fmt::format("results/{}-study-{:08x}.db", fs::path(in.name).stem().string(),
                     static_cast<uint32_t>(h ^ (h >> 32)));
}

}  // namespace ksrun
