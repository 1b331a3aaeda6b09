// Stopping a run from outside: SIGINT and SIGTERM end it after the current
// event, in order, with its result file. Further signals wait for that
// write, up to a bound, instead of killing the process.
#ifndef KESTROM_RUNNER_STOP_SIGNALS_HPP
#define KESTROM_RUNNER_STOP_SIGNALS_HPP

#include <csignal>
#include <type_traits>

namespace ksrun {

static_assert(std::is_same_v<std::sig_atomic_t, int>, "the kernel's stop flag is an int");

// Catches the two signals for its lifetime; one at a time.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The flag a signal sets, for kestrom::Simulation::set_interrupt_flag.
  const volatile std::sig_atomic_t* flag() const;
  // Whether a signal, or request(), has asked the run to stop.
  bool asked() const;
  // Stops the run as a signal would: for faults found by the runner itself.
  void request();
  // Whether a signal itself has come, rather than request(): what ends a
  // study, where a run's own fault ends only that run.
  bool signalled() const;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

}  // namespace ksrun

#endif
