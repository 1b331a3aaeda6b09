// `kestrom view FILE.db`, and the page that `kestrom run --view` serves
// while its run goes on: the server started, its address printed, and
// served until Ctrl-C.
#ifndef KESTROM_RUNNER_VIEW_COMMAND_HPP
#define KESTROM_RUNNER_VIEW_COMMAND_HPP

#include <memory>
#include <ostream>
#include <string>

#include "pipeline/stop_signals.hpp"
#include "view/server.hpp"

namespace ksrun {

struct ViewOptions {
  std::string file;
  int port = 0;  // 0: a free port
};

// Serves the file until SIGINT or SIGTERM. 0, or 2 for bad input: not a
// result file, one of a layout this build does not read, no built page,
// a port that is taken.
int view_command(const ViewOptions& opt, std::ostream& out, std::ostream& err);

// The server for a run about to write `file`, its address said on `err`;
// null, with the reason said, when it cannot start.
std::unique_ptr<ViewServer> start_live_view(const std::string& file, int port, std::ostream& err);

// Waits until a signal has come.
void serve_until_stopped(const StopSignals& stop);

}  // namespace ksrun

#endif
