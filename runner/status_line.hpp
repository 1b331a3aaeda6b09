// The live status line on stderr: simulated time, share of the run,
// events, recent events per second, simulated seconds per wall second, an
// estimate of the time left, and wall time. On a terminal it is redrawn in
// place ten times a second and cut to the terminal's width; elsewhere it is
// a new plain line every two seconds. TERM=dumb and NO_COLOR get no escape
// sequences.
#ifndef KESTROM_RUNNER_STATUS_LINE_HPP
#define KESTROM_RUNNER_STATUS_LINE_HPP

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace ksrun {

// How the line is drawn.
struct StatusStyle {
  bool terminal = false;  // redrawn in place
  bool escapes = true;    // may use ANSI escape sequences (on a terminal)
  int width = 0;          // columns; 0: not cut
  // The style for stderr as it is: a terminal or not, its width, and the
  // environment's TERM and NO_COLOR.
  static StatusStyle for_stderr();
};

class StatusLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Shows nothing unless `on`; `duration` is the simulated time of the run.
  StatusLine(std::ostream& err, bool on, StatusStyle style, double duration)
      : err_(err), on_(on), style_(style), duration_(duration), start_(Clock::now()) {}

  // Shows the line if it is due, or at once when `force`.
  void update(double sim_time, uint64_t events, bool force = false);
  // Takes the line off a terminal before other output.
  void clear();

  // The text of the line; wall and recent rates given, for tests.
  std::string text(double sim_time, uint64_t events, double wall, double recent_events_per_s,
                   double sim_per_s) const;

 private:
  std::ostream& err_;
  bool on_;
  StatusStyle style_;
  double duration_;
  Clock::time_point start_;
  Clock::time_point last_{};
  // The window the recent rates are measured over.
  Clock::time_point window_start_{};
  uint64_t window_events_ = 0;
  double window_sim_ = 0;
  double recent_rate_ = 0;
  double recent_sim_rate_ = 0;
  size_t shown_ = 0;  // characters on the terminal's line now
};

}  // namespace ksrun

#endif
