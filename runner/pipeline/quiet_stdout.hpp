// Standard output sent nowhere for a while: models print on it directly
// (their start lines, their end-of-run dumps), which a check or a quiet
// study does not show. What the kernel's console says still reaches the
// result file through its own stream.
#ifndef KESTROM_RUNNER_QUIET_STDOUT_HPP
#define KESTROM_RUNNER_QUIET_STDOUT_HPP

namespace ksrun {

class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace ksrun

#endif
