/*
 * Points the process's standard output descriptor at /dev/null for the lifetime of an object and
 * puts the saved one back at its end.
 */
#include "pipeline/quiet_stdout.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace ksrun {

QuietStdout::QuietStdout() {
  // Text buffered before the switch would otherwise be flushed into /dev/null later.
  std::cout.flush();
  std::fflush(stdout);
  saved_ = dup(STDOUT_FILENO);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Without a saved copy the switch could not be undone, so output then stays as it is.
  if (saved_ >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
  if (null >= 0) close(null);
}

QuietStdout::~QuietStdout() {
  // What was buffered while quiet has to leave before the real output returns, or it would show up
  // there.
  std::cout.flush();
  std::fflush(stdout);
  if (saved_ >= 0) {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
}

}  // namespace ksrun
