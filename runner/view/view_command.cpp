/*
 * Starts the inspector's server, either for a finished file until a signal comes or for a run that
 * is still to write its file. Both ways go through start(), which turns each failure into a
 * message and a null pointer.
 */
#include "view/view_command.hpp"

#include <chrono>
#include <thread>

#include "results/results.hpp"

namespace ksrun {

namespace {

constexpr int kBadInput = 2;

std::unique_ptr<ViewServer> start(const std::string& file, int port, bool live, std::ostream& err) {
  std::string web = find_web_dir();
  if (web.empty()) {
    err << "kestrom view: " << web_build_hint() << "\n";
    return nullptr;
  }
  try {
    return std::make_unique<ViewServer>(file, port, web, live, err);
  } catch (const std::exception& e) {
    err << "kestrom view: " << e.what() << "\n";
    return nullptr;
  }
}

}  // namespace

// Polls every 50 ms, so a signal is noticed within about that time.
void serve_until_stopped(const StopSignals& stop) {
  while (!stop.signalled()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The file is not opened first, unlike in view_command, since the run may not have made it yet.
std::unique_ptr<ViewServer> start_live_view(const std::string& file, int port, std::ostream& err) {
  std::unique_ptr<ViewServer> s = start(file, port, true, err);
  if (s) err << "inspector: " << s->address() << " (follows the run; Ctrl-C ends it)\n";
  return s;
}

int view_command(const ViewOptions& opt, std::ostream& out, std::ostream& err) {
  if (!result_file_there(opt.file, err)) return kBadInput;
  // Opened only to find an unreadable file before serving, and closed again at the end of the
  // block.
  try {
    ResultReader check(opt.file);
  } catch (const std::exception& e) {
    err << "kestrom view: " << e.what() << "\n";
    return kBadInput;
  }
  StopSignals stop;
  std::unique_ptr<ViewServer> s = start(opt.file, opt.port, false, err);
  if (!s) return kBadInput;
  // Flushed because the wait follows: a reader on a pipe would otherwise not see the address until
  // the end.
  out << "inspector: " << s->address() << "\n"
      << "serving " << opt.file << " on 127.0.0.1 only; Ctrl-C ends it\n"
      << std::flush;
  serve_until_stopped(stop);
  return 0;
}

}  // namespace ksrun
