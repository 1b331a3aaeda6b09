// The kernel generation a model library was built for, and handing a run
// over to the runner of that generation.
#ifndef KSRUN_GENERATION_HPP
#define KSRUN_GENERATION_HPP

#include <string>
#include <vector>

namespace ksrun {

// "12_0" or "90A": the release marker a library file references, or "" when
// it names none.
std::string library_release(const std::string& path);

// The release of the kernel this runner is linked against.
const char* runner_release();

// The runner of the other generation, when `library` was built for it, that
// runner sits next to this one and `argv` (the command line to hand over)
// is not empty; "" otherwise.
std::string other_generation_runner(const std::string& library,
                                    const std::vector<std::string>& argv);

// Replaces this process by `runner`, with the same arguments. Returns only
// when that failed.
void hand_over_to(const std::string& runner, const std::vector<std::string>& argv);

// When `library` was built for the other generation and that generation's
// runner sits next to this one, replaces this process by it, with the same
// arguments. Returns only when there is nothing to hand over (or the
// hand-over failed, which the normal load then reports).
void hand_over_if_other_generation(const std::string& library,
                                   const std::vector<std::string>& argv);

}  // namespace ksrun

#endif
