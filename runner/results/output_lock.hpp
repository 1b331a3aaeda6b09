// The lock a run holds on the result file it writes, so that two runs
// never write one file.
#ifndef KESTROM_RUNNER_OUTPUT_LOCK_HPP
#define KESTROM_RUNNER_OUTPUT_LOCK_HPP

#include <string>

namespace ksrun {

// Held while a run writes the result file at `path`, through `path`.lock
// beside it: a second run on that file is refused with OutputRefused,
// naming the run that holds it. The lock goes with the process, whatever
// ends it; the lock file goes with the holder. Once it holds the lock, it
// removes what processes now gone left beside `path` (remove_stale_scratch).
class OutputLock {
 public:
  // `holder` says who holds it, for the message a second run gives.
  OutputLock(const std::string& path, const std::string& holder);
  ~OutputLock();
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;

 private:
  std::string lock_path_;
  int fd_ = -1;
};

}  // namespace ksrun

#endif
