// The live status line on stderr: simulated time, share of the run, events,
// events per second and wall time. On a terminal it is redrawn in place ten
// times a second; elsewhere it is a new line every two seconds.
#ifndef KESTROM_RUNNER_STATUS_LINE_HPP
#define KESTROM_RUNNER_STATUS_LINE_HPP

#include <chrono>
#include <cstdint>
#include <ostream>

namespace ksrun {

class StatusLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Shows nothing unless `on`; `duration` is the simulated time of the run.
  StatusLine(std::ostream& err, bool on, bool terminal, double duration)
      : err_(err), on_(on), terminal_(terminal), duration_(duration), start_(Clock::now()) {}

  // Shows the line if it is due, or at once when `force`.
  void update(double sim_time, uint64_t events, bool force = false);
  // Takes the line off a terminal before other output.
  void clear();

 private:
  std::ostream& err_;
  bool on_;
  bool terminal_;
  double duration_;
  Clock::time_point start_;
  Clock::time_point last_{};
  bool shown_ = false;
};

}  // namespace ksrun

#endif
