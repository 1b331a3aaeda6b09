// A study: the runs of one scenario over a grid of values, each point
// repeated. The scenario's [study] table gives the axes (what each sets and
// the values it takes), how they combine, the constraints that drop
// combinations, the repetitions and the pattern of the runs' names; the
// expansion here turns it into a list of runs, each a set of --set
// assignments. docs/studies.md describes the table.
#ifndef KESTROM_RUNNER_STUDY_HPP
#define KESTROM_RUNNER_STUDY_HPP

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scenario/scenario.hpp"

namespace ksrun {

struct StudyAxis {
  std::string name;                 // in names, constraints and filters
  std::string target;               // what it sets, as --set names it: "MODULE.ATTRIBUTE", ...
  std::vector<std::string> values;  // as --set takes them
  bool numeric = true;              // every value reads as a number
  std::string value_pattern;        // the text set, with ${NAME}; empty: the value itself
  Origin at;
};

struct StudyDef {
  enum class Combine { kCross, kZip };
  std::vector<StudyAxis> axes;
  Combine combine = Combine::kCross;
  int repetitions = 1;
  std::string name_pattern;  // with ${AXIS}, ${repetition}, ${index}; empty: the default
  std::vector<std::pair<std::string, Origin>> constraints;
  bool common_random_numbers = true;
  Origin at;
};

struct StudyRun {
  size_t index = 0;  // in the whole study, before any filter
  std::string name;
  int repetition = 0;
  std::vector<std::pair<std::string, std::string>> values;  // axis, value
  std::vector<std::string> sets;                            // "TARGET=TEXT", for --set
};

// The runs of a study, in order: the grid (crossed, the last axis fastest;
// or zipped), the points that the constraints drop left out, each point
// `repetitions` times in a row. `stem` names the runs by default. Throws
// ScenarioError at the line of a faulty axis or constraint.
std::vector<StudyRun> expand_study(const StudyDef& study, const std::string& stem);

// The runs a filter picks (-r): indices and ranges ("3", "0-5,8"), or an
// expression over the axes, `repetition` and `index` ("iat >= 20 &&
// repetition == 0"). Throws kestrom::ConfigError naming the filter.
std::vector<StudyRun> filter_runs(const std::vector<StudyRun>& runs, const StudyDef& study,
                                  const std::string& filter);

// A study's fingerprints by run: each key must name one of `runs` (bad input
// at the fingerprint's line, with the closest name). The one of `run` goes
// into sc.fingerprint; a run without one is not checked.
void check_fingerprint_runs(const Scenario& sc, const std::vector<StudyRun>& runs);
void pin_fingerprint(Scenario& sc, const std::string& run);

// Reads a [study] table's values: a list, or a range from/to with a step
// or a count. Shared by the scenario reader and --study.
std::vector<std::string> range_values(double from, double to, std::optional<double> step,
                                      std::optional<int64_t> count, const Origin& at);

}  // namespace ksrun

#endif
