#include "results/console_tee.hpp"

#include <sstream>

#include "results/results.hpp"

namespace ksrun {

int ConsoleTee::overflow(int c) {
  if (c == traits_type::eof()) return 0;
  char ch = static_cast<char>(c);
  shown_.put(ch);
  kept_.push_back(ch);
  return c;
}

std::streamsize ConsoleTee::xsputn(const char* s, std::streamsize n) {
  shown_.write(s, n);
  kept_.append(s, static_cast<size_t>(n));
  return n;
}

int ConsoleTee::sync() {
  shown_.flush();
  return 0;
}

void store_console(ResultWriter& w, ConsoleTee& tee) {
  std::string text = tee.take();
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) w.message("console", line);
}

}  // namespace ksrun
