// What the command line itself does for a newcomer: help with the defaults
// and the exit codes, "did you mean" for a misspelt command or option, and
// shell completion made from the same definitions of commands and options.
// Only the `kestrom` executable links CLI11.
#ifndef KESTROM_RUNNER_COMMAND_LINE_HPP
#define KESTROM_RUNNER_COMMAND_LINE_HPP

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>

namespace ksrun {

// Help that shows each option's default ("[default: ...]", from its
// default_str) and the names of a flag without CLI11's "{false}".
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_name(const CLI::Option* opt, bool positional) const override;
  std::string make_option_opts(const CLI::Option* opt) const override;
  std::string make_option_desc(const CLI::Option* opt) const override;
};

// A word where a command is needed that names none ("kestrom rn", "kestrom
// results sumary"): says so on `err`, with the closest command, and returns
// true.
bool unknown_command(const CLI::App& top, int argc, const char* const* argv, std::ostream& err);

// After CLI11 found arguments it did not expect: the options among them
// that the command does not have, each with the closest it does, on `err`.
// False when none of them is an option (CLI11's message says more then).
bool unknown_options(const CLI::App& top, int argc, const char* const* argv, std::ostream& err);

// The completion script for "bash" or "zsh"; empty for another shell. The
// words a value of an option or a positional may take follow from its type
// name: "a|b|c" those words, "NAME.ext" files *.ext, "DIR" directories,
// "FILE", "IMAGE" or "LIBRARY" any file, anything else nothing.
std::string completion_script(const CLI::App& top, const std::string& shell);

}  // namespace ksrun

#endif
