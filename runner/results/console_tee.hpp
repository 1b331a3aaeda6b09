// The kernel's console: shown as it comes and kept for the result file.
#ifndef KESTROM_RUNNER_CONSOLE_TEE_HPP
#define KESTROM_RUNNER_CONSOLE_TEE_HPP

#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

namespace ksrun {

class ResultWriter;

class ConsoleTee : public std::streambuf {
 public:
  explicit ConsoleTee(std::ostream& shown) : shown_(shown) {}
  // The text kept since the last call.
  std::string take() { return std::exchange(kept_, {}); }

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  std::ostream& shown_;
  std::string kept_;
};

// Moves the text kept so far into the result file, one message per line.
void store_console(ResultWriter& w, ConsoleTee& tee);

}  // namespace ksrun

#endif
