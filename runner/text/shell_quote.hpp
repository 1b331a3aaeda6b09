// Texts printed as part of a command for the user to paste.
#ifndef KESTROM_RUNNER_SHELL_QUOTE_HPP
#define KESTROM_RUNNER_SHELL_QUOTE_HPP

#include <string>
#include <string_view>

namespace ksrun {

// `text` as one word of a POSIX shell's command line, taken literally: in
// single quotes, each quote in it written '\''. Nothing inside ($, `, \,
// spaces) is expanded.
std::string shell_quoted(std::string_view text);

}  // namespace ksrun

#endif
