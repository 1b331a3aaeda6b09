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

RunOptions study_run_options(const RunOptions& opt, const StudyDef& study, const StudyRun& r) {
  RunOptions one = opt;
  one.in_study = true;
  one.study_run.reset();
  one.run_name = r.name;
  one.itervars = r.values;
  one.repetition = r.repetition;
  one.run_number = r.index;
  one.sets.clear();
  for (const std::string& s : r.sets) {
    // The library is the run's, not a setting of its network.
    if (s.rfind("library=", 0) == 0) {
      one.library = s.substr(8);
    } else {
      one.sets.push_back(s);
    }
  }
  // The command line has the last word.
  one.sets.insert(one.sets.end(), opt.sets.begin(), opt.sets.end());
  // Common random numbers: the points of one repetition draw the same
  // streams; without, every run streams of its own.
  one.replication = study.common_random_numbers ? static_cast<uint64_t>(r.repetition) : r.index;
  return one;
}

std::string study_default_out(const stage::Loaded& in, const RunOptions& opt,
                              const std::vector<StudyRun>& runs) {
  uint64_t h = fnv1a(in.name);
  for (const StudyRun& r : runs) {
    h = fnv1a(std::to_string(r.index) + "\n" + r.name + "\n", h);
    for (const std::string& s : r.sets) h = fnv1a(s + "\n", h);
  }
  for (const std::string& s : opt.sets) h = fnv1a("--set " + s + "\n", h);
  if (opt.seed) h = fnv1a("--seed " + *opt.seed + "\n", h);
  if (opt.duration) h = fnv1a("--duration " + *opt.duration + "\n", h);
  if (!opt.library.empty()) h = fnv1a("--library " + opt.library + "\n", h);
  return fmt::format("results/{}-study-{:08x}.db", fs::path(in.name).stem().string(),
                     static_cast<uint32_t>(h ^ (h >> 32)));
}

}  // namespace ksrun
