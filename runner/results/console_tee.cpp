/*
 * Passes console text on to another stream and also cuts it into lines, each a "console" message
 * in the result file; text that comes before record_into waits in line_.
 */
#include "results/console_tee.hpp"

#include "results/results.hpp"

namespace ksrun {

void ConsoleTee::record_into(ResultWriter& file) {
  file_ = &file;
  std::string before;
  // Emptied first, as keep appends to line_ while it reads this text.
  before.swap(line_);
  keep(before.data(), before.size());
}

void ConsoleTee::close() {
  // A last line without a newline is still written; with no file, held text is dropped.
  if (file_ != nullptr && !line_.empty()) file_->message("console", line_);
  line_.clear();
  file_ = nullptr;
}

void ConsoleTee::keep(const char* s, size_t n) {
  if (file_ == nullptr) {
    line_.append(s, n);
    return;
  }
  // Given "a\nb", this writes "a" and leaves "b" in line_ for the next call.
  for (size_t at = 0; at < n;) {
    const void* found = std::char_traits<char>::find(s + at, n - at, '\n');
    if (found == nullptr) {
      line_.append(s + at, n - at);
      return;
    }
    size_t end = static_cast<size_t>(static_cast<const char*>(found) - s);
    line_.append(s + at, end - at);
    file_->message("console", line_);
    line_.clear();
    at = end + 1;
  }
}

int ConsoleTee::overflow(int c) {
  if (c == traits_type::eof()) return 0;
  char ch = static_cast<char>(c);
  shown_.put(ch);
  keep(&ch, 1);
  return c;
}

std::streamsize ConsoleTee::xsputn(const char* s, std::streamsize n) {
  shown_.write(s, n);
  keep(s, static_cast<size_t>(n));
  return n;
}

int ConsoleTee::sync() {
  shown_.flush();
  return 0;
}

}  // namespace ksrun
