// The inspector's web server: the page's files and the API (api.hpp) over
// one result file, on 127.0.0.1 only, to requests that pass the guard
// (guard.hpp). cpp-httplib does the HTTP: one header, from Debian, with a
// thread per connection from a small pool, which is all a page on the
// user's own machine needs; Boost.Beast would have us write the accept
// loop, the parser's plumbing and the threads over Asio ourselves.
#ifndef KESTROM_RUNNER_VIEW_SERVER_HPP
#define KESTROM_RUNNER_VIEW_SERVER_HPP

#include <atomic>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace ksrun {

// The server could not start: the port is taken, or not one to have.
class ViewError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the page's built files are: $KESTROM_WEB_DIR when set, else share/kestrom/web
// beside the runner's bin/ (in the build tree as where it is installed);
// the folder holds index.html. Empty when none is found.
std::string find_web_dir();

// How the page's files are built, for a runner that has none.
std::string web_build_hint();

class ViewServer {
 public:
  // Binds 127.0.0.1:`port` (0: a free port the system picks). `live`: a
  // run in this process writes the file, which may not be there yet.
  // Problems met while serving (the file gone) are said once each on `log`.
  ViewServer(const std::string& file, int port, const std::string& web_dir, bool live,
             std::ostream& log);
  ~ViewServer();
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // The address to open: http://127.0.0.1:PORT/?token=TOKEN
  std::string address() const;
  // The run in this process has ended: the page stops waiting for more.
  void run_ended() { live_ = false; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string file_;
  std::string token_;
  int port_ = 0;
  std::atomic<bool> live_;
  std::thread thread_;
};

}  // namespace ksrun

#endif
