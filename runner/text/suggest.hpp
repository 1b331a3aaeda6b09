// "Did you mean ...?": the closest of the names there are to a name that is
// not one of them, for every message about a misspelt name.
#ifndef KESTROM_RUNNER_SUGGEST_HPP
#define KESTROM_RUNNER_SUGGEST_HPP

#include <optional>
#include <string>
#include <vector>

namespace ksrun {

// Whether `candidate` is near enough to `name` to be what was meant: the
// kernel's judgement (kestrom::close_name), so that its checks and these
// messages agree.
bool close_to(const std::string& name, const std::string& candidate);

// The candidate closest to `name`, if any is close; ties go to the first.
std::optional<std::string> closest(const std::string& name,
                                   const std::vector<std::string>& candidates);

// "; did you mean "X"?" for the closest candidate ("X" or "Y" for as close
// ones), or "".
std::string did_you_mean(const std::string& name, const std::vector<std::string>& candidates);

}  // namespace ksrun

#endif
