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
#include <vector>

namespace ksrun {

// How the line is drawn.
struct StatusStyle {
  bool terminal = false;  // redrawn in place
  bool escapes = true;    // may use ANSI escape sequences (on a terminal)
  int width = 0;          // columns; 0: not cut
  bool follow = false;    // width read again before each line: the terminal may be resized
  // The style for stderr as it is: a terminal or not, its width (followed),
  // and the environment's TERM and NO_COLOR.
  static StatusStyle for_stderr();
  // The width again, when it follows the terminal.
  void refresh();
};

// One line on stderr, redrawn in place on a terminal, else a new line
// each time.
class LiveLine {
 public:
  LiveLine(std::ostream& err, StatusStyle style) : err_(err), style_(style) {}
  void draw(const std::string& line);
  void clear();

 private:
  std::ostream& err_;
  StatusStyle style_;
  size_t shown_ = 0;  // characters on the terminal's line now
};

// A part of a status line, and how much it matters: when the line must be
// cut, parts of a lower rank stay first.
struct StatusPart {
  std::string text;
  int rank = 0;
};

// Whole parts that fit the style's width, two blanks apart, in their order:
// the first always (cut if it must be), then the others by rank until one
// does not fit.
std::string fit_parts(const std::vector<StatusPart>& parts, const StatusStyle& style);

// How long a span of seconds is, for ETAs: "42 s", "3 min 05 s", "1.5 h".
std::string span_text(double seconds);

class StatusLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Shows nothing unless `on`; `duration` is the simulated time of the run.
  StatusLine(std::ostream& err, bool on, StatusStyle style, double duration)
      : on_(on), style_(style), line_(err, style), duration_(duration), start_(Clock::now()) {}

  // Shows the line if it is due, or at once when `force`.
  void update(double sim_time, uint64_t events, bool force = false);
  // Takes the line off a terminal before other output.
  void clear();

  // The text of the line; wall and recent rates given, for tests.
  std::string text(double sim_time, uint64_t events, double wall, double recent_events_per_s,
                   double sim_per_s) const;

 private:
  bool on_;
  StatusStyle style_;
  LiveLine line_;
  double duration_;
  Clock::time_point start_;
  Clock::time_point last_{};
  // The window the recent rates are measured over.
  Clock::time_point window_start_{};
  uint64_t window_events_ = 0;
  double window_sim_ = 0;
  double recent_rate_ = 0;
  double recent_sim_rate_ = 0;
};

// The line of a study whose runs go side by side: runs done (and failed) of
// all, runs under way, an estimate of the time left, and wall time.
class StudyStatus {
 public:
  using Clock = std::chrono::steady_clock;

  StudyStatus(std::ostream& err, bool on, StatusStyle style, size_t total)
      : on_(on), style_(style), line_(err, style), total_(total), start_(Clock::now()) {}

  void update(size_t done, size_t failed, size_t running, bool force = false);
  void clear();

  // The text of the line, for a given wall time; for tests.
  std::string text(size_t done, size_t failed, size_t running, double wall) const;

 private:
  bool on_;
  StatusStyle style_;
  LiveLine line_;
  size_t total_;
  Clock::time_point start_;
  Clock::time_point last_{};
};

}  // namespace ksrun

#endif
