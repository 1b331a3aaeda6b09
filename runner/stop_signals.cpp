/*
 * Turns SIGINT and SIGTERM into one process-wide flag that a run polls. request() sets the same
 * flag from code, and the destructor puts back the handlers that the constructor replaced.
 */
#include "stop_signals.hpp"

namespace ksrun {

namespace {

volatile std::sig_atomic_t g_stop = 0;

extern "C" void on_stop_signal(int) {
  g_stop = 1;
}

}  // namespace

// SA_RESETHAND: the second signal finds the default action again.
StopSignals::StopSignals() {
  // Cleared before the handlers go in, so a signal that arrives during setup is kept.
  g_stop = 0;
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old_int_);
  sigaction(SIGTERM, &sa, &old_term_);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
}

const volatile std::sig_atomic_t* StopSignals::flag() const {
  return &g_stop;
}

bool StopSignals::asked() const {
  return g_stop != 0;
}

void StopSignals::request() {
  g_stop = 1;
}

}  // namespace ksrun
