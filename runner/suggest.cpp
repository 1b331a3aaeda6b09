/*
 * Picks, from a list of known names, those a mistyped one may stand for. did_you_mean asks closest
 * for the best candidate, then goes through the list again for others at the same distance. Both
 * filter with close_to, which sets the case-blind edit distance against a limit that grows with
 * the name.
 */
#include "suggest.hpp"

#include <algorithm>
#include <cctype>

namespace ksrun {

// Keeps a single row of the table: before row[j] is overwritten it is the cell above, row[j - 1]
// is the one to the left and diag the one above that.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The distance that ranks candidates: "start time" is nearer to "Start
// Time" than "Stop Time" is.
size_t distance(const std::string& name, const std::string& candidate) {
  size_t folded = edit_distance(lower(name), lower(candidate));
  // Names that differ only in case get 1, so 0 is left for identical ones.
  return folded + (folded == 0 && name != candidate ? 1 : 0);
}

// Names of up to 11 characters may be 2 edits off, one of 12 may be 3.
size_t allowed(const std::string& name) {
  return std::max<size_t>(2, name.size() / 4);
}

}  // namespace

bool close_to(const std::string& name, const std::string& candidate) {
  // A one-letter name is near every other one-letter name: no help.
  return name != candidate && name.size() > 1 && distance(name, candidate) <= allowed(name);
}

std::optional<std::string> closest(const std::string& name,
                                   const std::vector<std::string>& candidates) {
  const std::string* best = nullptr;
  size_t best_d = 0;
  for (const std::string& c : candidates) {
    if (!close_to(name, c)) continue;
    size_t d = distance(name, c);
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
  const size_t d = distance(name, *best);
  std::vector<std::string> tied;
  for (const std::string& c : candidates) {
    if (close_to(name, c) && distance(name, c) == d &&
        std::find(tied.begin(), tied.end(), c) == tied.end()) {
      tied.push_back(c);
    }
  }
  std::string out = "; did you mean ";
  for (size_t i = 0; i < tied.size(); ++i) {
    // Three ties read "a", "b" or "c".
    out += (i == 0 ? "" : i + 1 == tied.size() ? " or " : ", ") + ("\"" + tied[i] + "\"");
  }
  return out + "?";
}

}  // namespace ksrun
