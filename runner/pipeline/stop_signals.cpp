#include "pipeline/stop_signals.hpp"

#include <unistd.h>

namespace ksrun {

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_signalled = 0;

// How long the outcome and the last samples may take to reach the file
// once a second signal has come; then SIGALRM ends the process.
constexpr unsigned kGraceSeconds = 30;

// A second signal (GNU timeout signals the process and its group, an
// impatient user presses Ctrl-C again) must not cut the final write short.
extern "C" void on_stop_signal(int) {
  if (g_stop != 0) alarm(kGraceSeconds);
  g_stop = 1;
  g_signalled = 1;
}

}  // namespace

StopSignals::StopSignals() {
  g_stop = 0;
  g_signalled = 0;
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sa.sa_flags = 0;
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

bool StopSignals::signalled() const {
  return g_signalled != 0;
}

}  // namespace ksrun
