// The errors of result files: one kind for what goes wrong opening,
// writing or reading one, and one for a path a run may not write to.
#ifndef KESTROM_RUNNER_RESULT_ERROR_HPP
#define KESTROM_RUNNER_RESULT_ERROR_HPP

#include <stdexcept>

namespace ksrun {

// An error opening, writing or reading a result file.
class ResultError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A path where a run may not put its result file: what is there is not a
// result file of ours, or another run is writing it.
class OutputRefused : public ResultError {
 public:
  using ResultError::ResultError;
};

}  // namespace ksrun

#endif
