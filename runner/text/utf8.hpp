// Text from a file someone else wrote, made fit for formats that need
// UTF-8 (CSV for pandas, JSON): each byte that does not belong to a UTF-8
// sequence becomes U+FFFD.
#ifndef KESTROM_RUNNER_UTF8_HPP
#define KESTROM_RUNNER_UTF8_HPP

#include <string>
#include <string_view>

namespace ksrun {

// `s` with every byte that is not part of a well-formed UTF-8 sequence
// (and, with `no_nul`, every NUL, at which many readers cut a text)
// replaced by U+FFFD.
std::string valid_utf8(std::string_view s, bool no_nul = false);

}  // namespace ksrun

#endif
