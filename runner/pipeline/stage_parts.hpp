// What the stages of one run share: how they end a run for bad input, and
// how they name the result file and the embedded network's files. Only the
// stages use it.
#ifndef KESTROM_RUNNER_STAGE_PARTS_HPP
#define KESTROM_RUNNER_STAGE_PARTS_HPP

#include <ostream>
#include <string>
#include <vector>

#include "pipeline/stages.hpp"

namespace ksrun::stage {

constexpr int kBadInputCode = static_cast<int>(kestrom::Outcome::kBadInput);
constexpr int kWriteErrorCode = static_cast<int>(kestrom::Outcome::kWriteError);

// Where the run's results are, or that the file there was left alone.
std::string results_text(const ResultWriter& results);

// Bad input found before the run: the file, if there is one, says so, and
// holds the settings, unless it would replace a result file, which then
// stays as it was. The exit code: bad input, or a write error when the file
// could not take it.
int end_with_bad_input(ResultWriter* file, const std::vector<std::string>& texts,
                       std::ostream& err);

// A message about the embedded network names its file as it stands in the
// source tree: the temporary copy's name would differ from run to run.
std::string shown_as_in_tree(const Loaded& in, std::string text);

}  // namespace ksrun::stage

#endif
