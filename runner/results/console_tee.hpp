// The kernel's console: shown as it comes, and recorded in the result file,
// one message per line, as each line ends. This is the one place where the
// console reaches the file.
#ifndef KESTROM_RUNNER_CONSOLE_TEE_HPP
#define KESTROM_RUNNER_CONSOLE_TEE_HPP

#include <ostream>
#include <streambuf>
#include <string>

namespace ksrun {

class ResultWriter;

class ConsoleTee : public std::streambuf {
 public:
  explicit ConsoleTee(std::ostream& shown) : shown_(shown) {}
  // From now on each line that ends goes into `file`; what came before
  // goes now. Without a file the console is only shown.
  void record_into(ResultWriter& file);
  // The last line, which has no end: into the file too. The console
  // records nothing more.
  void close();

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void keep(const char* s, size_t n);

  std::ostream& shown_;
  ResultWriter* file_ = nullptr;
  std::string line_;  // the line under way, or all so far before there is a file
};

}  // namespace ksrun

#endif
