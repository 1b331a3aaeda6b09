/*
 * Draws the messages of one subscriber as a ladder, with a lifeline for a module and an arrow for
 * a message or a run of user data. flow_command() reads the messages from the journal, keeps those
 * that names() accepts and gives them to build_ladder(). That function stores an arrow's ends as
 * indexes into the sorted lifelines and keeps the messages in the order given, without sorting
 * them by time. ladder_text() lays the result out in a grid of characters, and an SVG is written
 * from the same Ladder when a path is given.
 */
#include "answers/ladder.hpp"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "answers/capture_journal.hpp"
#include "answers/gprs_records.hpp"
#include "results/journal_reader.hpp"
#include "results/result_reader.hpp"

namespace ksrun {

namespace {

constexpr int kBadInput = 2;

// Repeated messages of these formats are folded into one counted arrow by build_ladder().
bool is_user_data(const std::string& format) {
  return format == "sndcpPacket" || format == "GTP_TPDU" || format == "userData";
}

// What a reader of the ladder wants of a message besides its name: causes,
// results and NSAPIs, the APN, the mean bit rate, the carried size. The
// subscriber's identity is the ladder's own, and is left out.
std::string key_fields(const CaptureMessage& m) {
  std::vector<std::string> out;
  for (const MessageField& f : m.fields) {
    if (!f.set) continue;
    if (f.kind == MessageField::Kind::kInteger) {
      if (f.name == "messageType" || f.name == "imsi" || f.name == "TLLI" ||
          f.name == "allocatedPTMSI") {
        continue;
      }
      out.push_back(f.name + "=" + std::to_string(f.integer));
    } else if (f.kind == MessageField::Kind::kPacket) {
      // A user packet's own size; a carrier's, the size of what it carries.
      int64_t bits = m.format == "userData" ? m.bits : m.carried_bits;
      // Rounds up to whole bytes, so 9 bits show as 2 B. A negative size is left out.
      if (bits >= 0) out.push_back(fmt::format("{} B", (bits + 7) / 8));
    } else if (f.name == "apn") {
      if (auto a = apn_record(f.bytes)) out.push_back("apn=" + *a);
    } else if (f.name == "qos") {
      if (auto q = qos_record(f.bytes)) out.push_back(fmt::format("mean={}", q->mean));
    } else if (f.name == "pdpAddress") {
      if (auto p = pdp_address_record(f.bytes)) out.push_back("pdp=" + p->address);
    } else if (f.name == "TID") {
      if (auto t = tid_record(f.bytes)) out.push_back(fmt::format("nsapi={}", t->nsapi));
    }
  }
  return fmt::format("{}", fmt::join(out, " "));
}

// Smaller ranks stand further left, and kOther comes last.
int role_rank(Role r) {
  switch (r) {
    case Role::kMs:
      return 0;
    case Role::kSgsn:
      return 1;
    case Role::kHlr:
      return 2;
    case Role::kGgsn:
      return 3;
    case Role::kSink:
      return 4;
    case Role::kOther:
      break;
  }
  return 5;
}

// Whether a message is the subscriber's by its own identity fields at the
// send: a request a source made names none until the station stamps it.
// One without any (user data beyond the SGSN) is its carrier's.
bool names(const CaptureMessage& m, int64_t subscriber) {
  // Records whether the message has an identity field at all, to tell "names someone else" from
  // "names no one".
  bool any = false;
  for (const MessageField& f : m.fields) {
    if (f.kind == MessageField::Kind::kInteger &&
        (f.name == "imsi" || f.name == "TLLI" || f.name == "allocatedPTMSI")) {
      any = true;
      if (f.integer == subscriber) return true;
    } else if (f.name == "TID") {
      any = true;
      // A TID that cannot be decoded still counts as an identity, but one that matches no
      // subscriber.
      if (auto t = tid_record(f.bytes); t && t->imsi == subscriber) return true;
    }
  }
  return !any;
}

std::string time_text(double t) {
  return fmt::format("{:.6f}", t);
}

int terminal_width() {
  winsize ws{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    return ws.ws_col;
  }
  // COLUMNS is asked when standard output is not a terminal or gives no width. Text that is not a
  // number reads as 0 and is passed over.
  if (const char* c = std::getenv("COLUMNS")) {
    int v = std::atoi(c);
    if (v > 0) return v;
  }
  return 100;
}

}  // namespace

Ladder build_ladder(const std::vector<CaptureMessage>& messages,
                    const std::map<std::string, CaptureModule>& modules) {
  auto role = [&](const std::string& module) {
    auto it = modules.find(module);
    // A module missing from the map counts as kOther.
    return it == modules.end() ? Role::kOther : role_of_model(it->second.model);
  };
  std::vector<const CaptureMessage*> kept;
  for (const CaptureMessage& m : messages) {
    // Dropped before the lifelines are collected, so a module that does nothing but feed a kMs one
    // gets no lifeline.
    if (role(m.from) == Role::kOther && role(m.to) == Role::kMs) continue;
    kept.push_back(&m);
  }
  Ladder l;
  for (const CaptureMessage* m : kept) {
    for (const std::string& name : {m->from, m->to}) {
      // A message without a receiver has an empty name here, which must not become a lifeline.
      if (!name.empty() &&
          std::find(l.lifelines.begin(), l.lifelines.end(), name) == l.lifelines.end()) {
        l.lifelines.push_back(name);
      }
    }
  }
  // Must come before at() is used, since the arrows store positions in this order. A stable sort
  // leaves modules of equal rank in order of first appearance.
  std::stable_sort(l.lifelines.begin(), l.lifelines.end(),
                   [&](const std::string& a, const std::string& b) {
                     return role_rank(role(a)) < role_rank(role(b));
                   });
  auto at = [&](const std::string& name) {
    auto it = std::find(l.lifelines.begin(), l.lifelines.end(), name);
    return static_cast<int>(it - l.lifelines.begin());
  };
  // A run of user data: one arrow per hop, the first of each, counted.
  std::map<std::tuple<std::string, int, int>, size_t> run;
  for (const CaptureMessage* m : kept) {
    int from = at(m->from);
    // Without a receiver both ends are the sender's lifeline, and ladder_text() then draws no
    // shaft.
    int to = m->to.empty() ? from : at(m->to);
    if (!is_user_data(m->format)) {
      // Another kind of message ends the runs, so later packets start a new arrow below it. Three
      // packets on one hop, a request and two more packets give three arrows.
      run.clear();
    } else if (auto it = run.find({m->format, from, to}); it != run.end()) {
      LadderArrow& a = l.arrows[it->second];
      ++a.count;
      a.last_time = m->time;
      // One lost packet marks the whole run. A radio message that did not arrive is not marked.
      a.lost = a.lost || (!m->arrived() && !m->radio);
      continue;
    } else {
      // Holds an index and not a pointer, because push_back may move the arrows.
      run[{m->format, from, to}] = l.arrows.size();
    }
    LadderArrow a;
    a.time = a.last_time = m->time;
    a.from = from;
    a.to = to;
    a.lost = !m->arrived() && !m->radio;
    a.name = m->format.empty() ? "(unformatted)" : m->format;
    a.fields = key_fields(*m);
    l.arrows.push_back(std::move(a));
  }
  return l;
}

std::string ladder_text(const Ladder& l, int width) {
  const int n = static_cast<int>(l.lifelines.size());
  constexpr int kTimeColumn = 13;  // "   12.345678  "
  // Six columns per lifeline are the least the drawing works with: four lifelines need 13 + 24 =
  // 37, even if a smaller width was asked for.
  width = std::max(width, kTimeColumn + 6 * std::max(n, 1));
  // Lifelines spread over the columns right of the times, each name
  // centred on its line.
  const int span = n > 1 ? (width - kTimeColumn - 4) / (n - 1) : 0;
  std::vector<int> x(static_cast<size_t>(n));
  // At width 100 four lifelines are (100 - 13 - 4) / 3 = 27 columns apart, at 15, 42, 69 and 96.
  // The last stays inside the line, which blank() relies on when it writes there unchecked.
  for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = kTimeColumn + 2 + i * span;
  auto blank = [&] {
    std::string s(static_cast<size_t>(width), ' ');
    for (int xi : x) s[static_cast<size_t>(xi)] = '|';
    return s;
  };
  // Clips at both edges, so a start left of column 0 or a text that is too long is harmless.
  auto put = [&](std::string& line, int at, const std::string& text) {
    for (size_t i = 0; i < text.size() && at + static_cast<int>(i) < width; ++i) {
      if (at + static_cast<int>(i) >= 0) line[static_cast<size_t>(at) + i] = text[i];
    }
  };
  auto trim = [](std::string s) {
    // On a line of nothing but spaces npos + 1 wraps to 0, and the whole line is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s + "\n";
  };
  std::string out;
  std::string names(static_cast<size_t>(width), ' ');
  put(names, 0, "time (s)");
  for (int i = 0; i < n; ++i) {
    std::string name = l.lifelines[static_cast<size_t>(i)];
    // One column less than the spacing, so that neighbouring names do not touch.
    int room = n > 1 ? span - 1 : width - kTimeColumn;
    if (static_cast<int>(name.size()) > room) name = name.substr(0, static_cast<size_t>(room));
    int start = x[static_cast<size_t>(i)] - static_cast<int>(name.size()) / 2;
    // The first name is kept clear of the "time (s)" heading.
    put(names, std::max(start, i == 0 ? kTimeColumn : 0), name);
  }
  out += trim(names);
  out += trim(blank());
  for (const LadderArrow& a : l.arrows) {
    int xa = x[static_cast<size_t>(a.from)];
    int xb = x[static_cast<size_t>(a.to)];
    std::string label = a.name + (a.fields.empty() ? "" : " " + a.fields);
    if (a.count > 1) label += fmt::format(" x{} to {} s", a.count, time_text(a.last_time));
    if (a.lost) label += " (not delivered)";
    // Above the arrow from its left end; one near the right edge ends
    // there; one longer than the room right of the times is wrapped at
    // its spaces.
    int start = std::min(xa, xb) + 2;
    const int room = width - kTimeColumn;
    std::vector<std::string> lines;
    if (static_cast<int>(label.size()) <= room) {
      lines.push_back(label);
      // A label of 60 characters starting at column 71 of 100 would run over the edge, so it moves
      // left to column 40.
      if (start + static_cast<int>(label.size()) > width) {
        start = width - static_cast<int>(label.size());
      }
    } else {
      start = kTimeColumn;
      std::string cur;
      std::istringstream words(label);
      for (std::string w; words >> w;) {
        // A word wider than the room gets a line to itself, and put() cuts it at the edge.
        if (!cur.empty() && static_cast<int>(cur.size() + 1 + w.size()) > room) {
          lines.push_back(cur);
          cur.clear();
        }
        cur += (cur.empty() ? "" : " ") + w;
      }
      lines.push_back(cur);
    }
    for (const std::string& text : lines) {
      std::string above = blank();
      put(above, start, text);
      out += trim(above);
    }
    std::string line = blank();
    // The time is set right-aligned in 12 columns, left of the first lifeline at column 15.
    put(line, 0, fmt::format("{:>12}", time_text(a.time)));
    if (xa != xb) {
      int lo = std::min(xa, xb), hi = std::max(xa, xb);
      // The shaft fills the columns between the two lifelines and leaves both bars standing.
      for (int c = lo + 1; c < hi; ++c) line[static_cast<size_t>(c)] = '-';
      char head = a.lost ? 'x' : (xb > xa ? '>' : '<');
      // The head goes next to the receiver's line: one column before it when pointing right, one
      // after it when pointing left.
      line[static_cast<size_t>(xb > xa ? hi - 1 : lo + 1)] = head;
    }
    out += trim(line);
  }
  return out;
}

int flow_command(const FlowOptions& o, std::ostream& out, std::ostream& err) {
  int64_t imsi = 0;
  auto [end, ec] = std::from_chars(o.imsi.data(), o.imsi.data() + o.imsi.size(), imsi);
  // from_chars also stops at the first character it cannot use, so "12a" is caught by the end
  // pointer; empty text sets the error code.
  if (ec != std::errc() || end != o.imsi.data() + o.imsi.size() || imsi < 0) {
    err << "kestrom flow: --imsi \"" << o.imsi << "\": not a subscriber number (0 or more)\n";
    return kBadInput;
  }
  if (!result_file_there(o.file, err)) return kBadInput;
  try {
    ResultReader r(o.file);
    // The settings come from this reader and the messages from the journal reader, so both must be
    // on the same run.
    if (!o.run.empty()) r.select_run(o.run);
    JournalReader j(o.file, o.run);
    if (!journal_there(j, o.file, "kestrom flow", err)) return kBadInput;
    JournalQuery q;
    q.subscriber = imsi;
    std::vector<CaptureMessage> msgs;
    journal_messages(j, q, [&](const CaptureMessage& m) {
      // Keeps copies, as build_ladder() runs after the reading is over and points into this list.
      if (names(m, imsi)) msgs.push_back(m);
    });
    Ladder l = build_ladder(msgs, capture_settings(r).modules);
    if (l.arrows.empty()) {
      err << "kestrom flow: subscriber " << imsi << " sent and was sent no message in " << o.file
          << "\n";
      return kBadInput;
    }
    // Printed before the SVG is tried, so the text is there even if that file cannot be written.
    out << ladder_text(l, o.width.value_or(terminal_width()));
    if (!o.svg.empty()) {
      std::ofstream svg(o.svg, std::ios::binary | std::ios::trunc);
      svg << ladder_svg(l, fmt::format("Subscriber {} in {}", imsi, o.file));
      // Closing flushes the buffer, so a failed last write shows in the test that follows.
      svg.close();
      if (!svg) {
        err << "kestrom flow: " << o.svg << ": cannot be written\n";
        return kBadInput;
      }
    }
  } catch (const std::exception& e) {
    err << "kestrom flow: " << e.what() << "\n";
    return kBadInput;
  }
  return 0;
}

}  // namespace ksrun
