/*
 * Finds the names a mistyped one may stand for and words them as a question. What counts as near,
 * and how near, comes from the kestrom functions; this code keeps the smallest distance, then
 * collects the candidates that share it.
 */
#include "text/suggest.hpp"

#include <algorithm>

#include "kestrom/simulation.hpp"

namespace ksrun {

bool close_to(const std::string& name, const std::string& candidate) {
  return kestrom::close_name(name, candidate);
}

std::optional<std::string> closest(const std::string& name,
                                   const std::vector<std::string>& candidates) {
  const std::string* best = nullptr;
  size_t best_d = 0;
  for (const std::string& c : candidates) {
    if (!close_to(name, c)) continue;
    size_t d = kestrom::name_distance(name, c);
    // Strictly less, so the first of equally near candidates stays.
    if (best == nullptr || d < best_d) {
      best = &c;
      best_d = d;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::string did_you_mean(const std::string& name, const std::vector<std::string>& candidates) {
  std::optional<std::string> best = closest(name, candidates);
  if (!best) return "";
  // Names as near as the closest are as likely meant: "--sed" for "--set"
  // or "--seed".
  const size_t d = kestrom::name_distance(name, *best);
  std::vector<std::string> tied;
  for (const std::string& c : candidates) {
    // A name listed twice is offered once.
    if (close_to(name, c) && kestrom::name_distance(name, c) == d &&
        std::find(tied.begin(), tied.end(), c) == tied.end()) {
      tied.push_back(c);
    }
  }
  std::string out = "; did you mean ";
  for (size_t i = 0; i < tied.size(); ++i) {
    // Joins with commas and a final "or"; one name gets neither.
    out += (i == 0 ? "" : i + 1 == tied.size() ? " or " : ", ") + ("\"" + tied[i] + "\"");
  }
  return out + "?";
}

}  // namespace ksrun
