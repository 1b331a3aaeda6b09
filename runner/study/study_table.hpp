// What a study prints when its runs are done: one table, a row per point
// of its axes, with how many runs it had and how they ended. Each run's own
// output goes only into the file unless --verbose asks for it.
#ifndef KESTROM_RUNNER_STUDY_TABLE_HPP
#define KESTROM_RUNNER_STUDY_TABLE_HPP

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "scenario/study.hpp"

namespace ksrun {

class StudyTable {
 public:
  // The runs to run, in the study's order.
  explicit StudyTable(const std::vector<StudyRun>& runs);
  // A run ended so: "success", "model error", "crashed by signal 11 (...)".
  void ended(const StudyRun& run, const std::string& outcome);
  void print(std::ostream& out) const;

 private:
  struct Point {
    std::vector<std::string> values;  // by axis
    size_t runs = 0;
    std::map<std::string, size_t> outcomes;  // successes first when printed
  };
  static std::string key_of(const StudyRun& run);
  std::vector<std::string> axes_;
  std::vector<Point> points_;
  std::map<std::string, size_t> at_;  // key -> index in points_
};

}  // namespace ksrun

#endif
