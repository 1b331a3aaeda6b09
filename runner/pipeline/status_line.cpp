/*
 * Builds and draws the progress lines of a single run and of a study. Each update() returns early
 * when the line is off or not yet due, then refreshes the terminal width, has text() make ranked
 * parts that fit_parts() cuts to that width, and hands the result to LiveLine. LiveLine remembers
 * how long the drawn line is, so that a shorter one, or clear(), can wipe it. StatusLine also
 * keeps a window of about a second from which its rates and its ETA come.
 */
#include "pipeline/status_line.hpp"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/number_text.hpp"

namespace ksrun {

namespace {

// Ends in a blank or a prefix so that the caller can append the unit directly: 850 gives "850
// events/s", 12345 gives "12.3 kevents/s".
std::string rate_text(double per_second) {
  if (per_second >= 1e6) return fmt::format("{:.2f} M", per_second / 1e6);
  if (per_second >= 1e3) return fmt::format("{:.1f} k", per_second / 1e3);
  return fmt::format("{:.0f} ", per_second);
}

}  // namespace

std::string span_text(double seconds) {
  if (seconds < 60) return fmt::format("{:.0f} s", seconds);
  if (seconds < 3600) {
    auto whole = static_cast<long>(seconds);
    return fmt::format("{} min {:02} s", whole / 60, whole % 60);
  }
  // Hours run up to two days: 5400 gives "1.5 h", 172800 gives "2 days".
  if (seconds < 2 * 86400) return fmt::format("{:.1f} h", seconds / 3600);
  // A run that will not end in anyone's lifetime says so, not in digits.
  if (seconds < 100 * 365.25 * 86400) return fmt::format("{:.0f} days", seconds / 86400);
  return "over 100 years";
}

// `parts` must not be empty: the first part is read unconditionally. With width 40 there is room
// for 39; a first part of 20 and a rank 1 part of 10 use 32, a rank 2 part of 11 would need 45, so
// it is dropped, and so is a rank 3 part of 3 that would have fitted.
std::string fit_parts(const std::vector<StatusPart>& parts, const StatusStyle& style) {
  // On a terminal, whole parts that fit, and the last column stays free:
  // writing into it wraps some terminals.
  const size_t room =
      style.terminal && style.width > 1 ? static_cast<size_t>(style.width - 1) : std::string::npos;
  std::vector<size_t> by_rank;
  for (size_t i = 1; i < parts.size(); ++i) by_rank.push_back(i);
  // Stable, so parts of equal rank are tried in the order they were given.
  std::stable_sort(by_rank.begin(), by_rank.end(),
                   [&](size_t a, size_t b) { return parts[a].rank < parts[b].rank; });
  std::vector<bool> shown(parts.size(), false);
  size_t used = std::min(parts.front().text.size(), room);
  for (size_t i : by_rank) {
    const size_t more = 2 + parts[i].text.size();
    // Once one does not fit, none of lower rank takes its place: the line
    // would change what it shows as its numbers grow.
    if (room != std::string::npos && used + more > room) break;
    shown[i] = true;
    used += more;
  }
  std::string line = parts.front().text.substr(0, room);
  // Walks the parts in their given order again: rank decides what is shown, not where.
  for (size_t i = 1; i < parts.size(); ++i) {
    if (shown[i]) line += "  " + parts[i].text;
  }
  return line;
}

void LiveLine::draw(const std::string& line) {
  if (!style_.terminal) {
    err_ << line << "\n" << std::flush;
    return;
  }
  if (style_.escapes) {
    // No newline, so the cursor stays on this line and the next "\r" overwrites it.
    err_ << "\r" << line << "\033[K" << std::flush;
  } else {
    // Without escapes, blanks cover what a longer line left.
    std::string pad(shown_ > line.size() ? shown_ - line.size() : 0, ' ');
    err_ << "\r" << line << pad << std::flush;
  }
  shown_ = line.size();
}

void LiveLine::clear() {
  // Off a terminal draw() leaves `shown_` at 0, so this writes nothing there.
  if (shown_ == 0) return;
  if (style_.escapes) {
    err_ << "\r\033[K" << std::flush;
  } else {
    err_ << "\r" << std::string(shown_, ' ') << "\r" << std::flush;
  }
  shown_ = 0;
}

StatusStyle StatusStyle::for_stderr() {
  StatusStyle s;
  s.terminal = isatty(STDERR_FILENO) != 0;
  const char* term = std::getenv("TERM");
  const char* no_color = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset.
  s.escapes = !(term != nullptr && std::strcmp(term, "dumb") == 0) &&
              !(no_color != nullptr && *no_color != '\0');
  s.follow = s.terminal;
  s.refresh();
  return s;
}

void StatusStyle::refresh() {
  if (!terminal || !follow) return;
  winsize ws{};
  // The terminal's own size comes first, COLUMNS is the fallback, and with neither the former
  // width stays. Text in COLUMNS that is no number becomes 0, which means not cut.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    width = ws.ws_col;
  } else if (const char* cols = std::getenv("COLUMNS")) {
    width = std::atoi(cols);
  }
}

std::string StatusLine::text(double sim_time, uint64_t events, double wall,
                             double recent_events_per_s, double sim_per_s) const {
  // A run of no duration counts as complete, which also avoids dividing by zero.
  double pct = duration_ > 0 ? 100.0 * sim_time / duration_ : 100.0;
  // Cut short, the line keeps where the run is, when it ends and how long
  // it has taken, before how it goes.
  std::vector<StatusPart> parts = {{fmt::format("t = {:.6g} s ({:5.1f}%)", sim_time, pct), 0},
                                   {fmt::format("{} events", grouped(events)), 3},
                                   {fmt::format("{}events/s", rate_text(recent_events_per_s)), 4}};
  if (sim_per_s > 0) {
    parts.push_back({(sim_per_s >= 1000 ? grouped(static_cast<uint64_t>(sim_per_s))
                                        : fmt::format("{:.3g}", sim_per_s)) +
                         " sim-s/s",
                     5});
  }
  // The ETA takes the recent speed, not the average: at 40 of 100 s and 20 sim-s/s it is 3 s.
  // Without a speed, or past the end, there is none.
  if (sim_per_s > 0 && duration_ > sim_time) {
    parts.push_back({"ETA " + span_text((duration_ - sim_time) / sim_per_s), 1});
  }
  parts.push_back({fmt::format("wall {:.1f} s", wall), 2});
  return fit_parts(parts, style_);
}

void StatusLine::update(double sim_time, uint64_t events, bool force) {
  if (!on_) return;
  auto now = Clock::now();
  double since = std::chrono::duration<double>(now - last_).count();
  // A skipped call leaves `last_` and the window alone, so frequent calls cannot put off the next
  // line.
  if (!force && since < (style_.terminal ? 0.1 : 2.0)) return;
  last_ = now;
  if (window_start_ == Clock::time_point{}) window_start_ = start_;
  // Rates over the last second or so, not since the start.
  double window = std::chrono::duration<double>(now - window_start_).count();
  // A forced call can come with no time passed; the former rates then stand.
  if (window > 0) {
    recent_rate_ = static_cast<double>(events - window_events_) / window;
    recent_sim_rate_ = (sim_time - window_sim_) / window;
  }
  // Starts a new window only after the rates are taken. Until a second has passed, each line
  // measures from the same start.
  if (window >= 1.0) {
    window_start_ = now;
    window_events_ = events;
    window_sim_ = sim_time;
  }
  double wall = std::chrono::duration<double>(now - start_).count();
  style_.refresh();
  line_.draw(text(sim_time, events, wall, recent_rate_, recent_sim_rate_));
}

void StatusLine::clear() {
  line_.clear();
}

std::string StudyStatus::text(size_t done, size_t failed, size_t running, double wall) const {
  std::string runs = fmt::format("runs {} of {} done", done, total_);
  if (failed > 0) runs += fmt::format(" ({} failed)", failed);
  // In a study the ETA outranks the wall time, and the number running is dropped first.
  std::vector<StatusPart> parts = {{runs, 0}, {fmt::format("{} running", running), 3}};
  // The rate of the runs so far, with as many side by side as now.
  if (done > 0 && total_ > done && wall > 0) {
    // With 4 of 10 runs done after 60 s, 15 s a run times 6 left gives "1 min 30 s".
    parts.push_back(
        {"ETA " + span_text(wall / static_cast<double>(done) * static_cast<double>(total_ - done)),
         1});
  }
  parts.push_back({fmt::format("wall {:.1f} s", wall), 2});
  return fit_parts(parts, style_);
}

void StudyStatus::update(size_t done, size_t failed, size_t running, bool force) {
  if (!on_) return;
  auto now = Clock::now();
  double since = std::chrono::duration<double>(now - last_).count();
  if (!force && since < (style_.terminal ? 0.1 : 2.0)) return;
  last_ = now;
  double wall = std::chrono::duration<double>(now - start_).count();
  style_.refresh();
  line_.draw(text(done, failed, running, wall));
}

void StudyStatus::clear() {
  line_.clear();
}

}  // namespace ksrun
