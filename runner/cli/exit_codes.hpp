// The exit codes of `kestrom`, with what each means: the one table that
// --help and the docs are made from.
#ifndef KESTROM_RUNNER_EXIT_CODES_HPP
#define KESTROM_RUNNER_EXIT_CODES_HPP

#include <string>
#include <vector>

namespace ksrun {

struct ExitCode {
  int code;
  std::string name;  // as the result file records the outcome
  std::string when;
};

// Every exit code, in order.
const std::vector<ExitCode>& exit_codes();

// The table as text for --help: "Exit codes:" and one line per code.
std::string exit_code_help();

}  // namespace ksrun

#endif
