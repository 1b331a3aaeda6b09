/*
 * Builds the table of exit codes from the kernel's outcomes and prints it for --help. The number
 * and the name come from the Outcome value itself, so just the explanations are written by hand
 * here.
 */
#include "cli/exit_codes.hpp"

#include <fmt/format.h>

#include "kestrom/simulation.hpp"

namespace ksrun {

namespace {

ExitCode of(kestrom::Outcome o, const char* when) {
  return ExitCode{static_cast<int>(o), kestrom::outcome_name(o), when};
}

}  // namespace

const std::vector<ExitCode>& exit_codes() {
  using kestrom::Outcome;
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid. A new outcome appears in the help once it has an entry here.
  static const std::vector<ExitCode> codes = {
      of(Outcome::kSuccess, "the run reached its end time (or the check found nothing)"),
      of(Outcome::kBadInput,
         "the scenario, a data file or the command line is at fault, or --out names what "
         "is no result file of ours"),
      of(Outcome::kModelError, "a model broke a kernel rule, or the run made no progress"),
      of(Outcome::kEndedByModel, "a model ended the run: it found its input unusable"),
      of(Outcome::kInterrupted, "Ctrl-C or SIGTERM; the results so far are in the file"),
      of(Outcome::kWriteError, "the result file, or the report, could not be written"),
      of(Outcome::kFingerprintMismatch,
         "the run ended with another fingerprint than the one set (simulation.fingerprint, "
         "--fingerprint); its results are in the file"),
  };
  return codes;
}

std::string exit_code_help() {
  std::string out = "Exit codes:\n";
  for (const ExitCode& c : exit_codes()) {
    // Names are padded to 20 columns so that the explanations line up.
    out += fmt::format("  {}  {:<20} {}\n", c.code, c.name, c.when);
  }
  return out;
}

}  // namespace ksrun
