/*
 * Groups a study's runs into points, one for each distinct set of axis values, and prints a row
 * for each in order of first appearance. The constructor fixes the rows and their run counts;
 * ended() then tallies outcomes, and print() reads both. Both find a row through the same key.
 */
#include "study/study_table.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace ksrun {

// Repetition is left out, so runs that differ only in it share a row.
std::string StudyTable::key_of(const StudyRun& run) {
  std::string key;
  for (const auto& [axis, value] : run.values) key += axis + "=" + value + "\n";
  return key;
}

StudyTable::StudyTable(const std::vector<StudyRun>& runs) {
  if (!runs.empty()) {
    for (const auto& [axis, value] : runs.front().values) axes_.push_back(axis);
  }
  for (const StudyRun& r : runs) {
    // The index is stored only for a new key, so it must be taken before the point is appended.
    auto [it, fresh] = at_.emplace(key_of(r), points_.size());
    if (fresh) {
      Point& p = points_.emplace_back();
      for (const auto& [axis, value] : r.values) p.values.push_back(value);
    }
    ++points_[it->second].runs;
  }
}

void StudyTable::ended(const StudyRun& run, const std::string& outcome) {
  auto it = at_.find(key_of(run));
  // A run whose key the constructor never saw is ignored.
  if (it != at_.end()) ++points_[it->second].outcomes[outcome];
}

void StudyTable::print(std::ostream& out) const {
  std::vector<std::string> heads = axes_;
  if (heads.empty()) heads.push_back("point");
  std::vector<size_t> w;
  for (size_t a = 0; a < heads.size(); ++a) {
    size_t width = heads[a].size();
    for (const Point& p : points_) {
      // 9 is the length of "(no axes)", the cell printed for a point without values.
      width = std::max(width, a < p.values.size() ? p.values[a].size() : 9);
    }
    w.push_back(width);
  }
  std::string line;
  for (size_t a = 0; a < heads.size(); ++a) line += fmt::format("{:<{}}  ", heads[a], w[a]);
  out << line << fmt::format("{:>4}  {}\n", "runs", "outcomes");
  for (const Point& p : points_) {
    line.clear();
    for (size_t a = 0; a < heads.size(); ++a) {
      line += fmt::format("{:<{}}  ", a < p.values.size() ? p.values[a] : "(no axes)", w[a]);
    }
    std::string how;
    size_t ended = 0;
    auto add = [&](const std::string& outcome, size_t n) {
      how += fmt::format("{}{} {}", how.empty() ? "" : ", ", n, outcome);
    };
    auto ok = p.outcomes.find("success");
    if (ok != p.outcomes.end()) add(ok->first, ok->second);
    for (const auto& [outcome, n] : p.outcomes) {
      // Successes count here too, though already printed, so that the remainder below is right.
      ended += n;
      if (outcome != "success") add(outcome, n);
    }
    // With 5 runs, 3 "success" and 1 "model error", the row ends "3 success, 1 model error, 1 not
    // run". The test also keeps the unsigned subtraction from wrapping.
    if (ended < p.runs) add("not run", p.runs - ended);
    out << line << fmt::format("{:>4}  {}\n", p.runs, how);
  }
}

}  // namespace ksrun
