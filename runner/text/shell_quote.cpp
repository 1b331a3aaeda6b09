/*
 * Builds a single-quoted shell word: it's comes out as 'it'\''s'.
 */
#include "text/shell_quote.hpp"

namespace ksrun {

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace ksrun
