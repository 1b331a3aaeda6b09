/*
 * Prints a run's progress to the stream it was given, at a limited pace. update() works out the
 * share done and the mean event rate since the start, then redraws one line on a terminal or adds
 * a plain line elsewhere; clear() wipes a line still on the terminal.
 */
#include "status_line.hpp"

#include <fmt/format.h>

#include <string>

#include "number_text.hpp"

namespace ksrun {

namespace {

// The unit prefix ends the text, so 1500 gives "1.5 k" and 42 gives "42 ", ready for "events/s".
std::string rate_text(double per_second) {
  if (per_second >= 1e6) return fmt::format("{:.2f} M", per_second / 1e6);
  if (per_second >= 1e3) return fmt::format("{:.1f} k", per_second / 1e3);
  return fmt::format("{:.0f} ", per_second);
}

}  // namespace

void StatusLine::update(double sim_time, uint64_t events, bool force) {
  if (!on_) return;
  auto now = Clock::now();
  double since = std::chrono::duration<double>(now - last_).count();
  if (!force && since < (terminal_ ? 0.1 : 2.0)) return;
  last_ = now;
  double wall = std::chrono::duration<double>(now - start_).count();
  // A duration of zero counts as complete, which avoids dividing by it.
  double pct = duration_ > 0 ? 100.0 * sim_time / duration_ : 100.0;
  std::string line = fmt::format(
      "t = {:.6g} s ({:5.1f}%)  {} events  {}events/s  wall {:.1f} s", sim_time, pct,
      grouped(events), rate_text(wall > 0 ? static_cast<double>(events) / wall : 0), wall);
  if (terminal_) {
    err_ << "\r" << line << "\033[K" << std::flush;
    shown_ = true;
  } else {
    err_ << line << "\n" << std::flush;
  }
}

void StatusLine::clear() {
  if (shown_) err_ << "\r\033[K" << std::flush;
  shown_ = false;
}

}  // namespace ksrun
