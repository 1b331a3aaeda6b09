// `kestrom flow FILE --imsi N`: the signalling ladder of one subscriber,
// one lifeline per module its messages touch (the stations, SGSN, HLR,
// GGSN and sink in that order) and one arrow per message, with its name,
// the time it was sent and its key fields; in the terminal, fitted to its
// width, or as SVG. A run of user data is one arrow per hop with its count.
#ifndef KESTROM_RUNNER_LADDER_HPP
#define KESTROM_RUNNER_LADDER_HPP

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "answers/capture_encoder.hpp"
#include "answers/capture_message.hpp"

namespace ksrun {

struct LadderArrow {
  double time = 0;       // sent
  double last_time = 0;  // the last of a run of user data; else `time`
  int count = 1;
  int from = 0, to = 0;  // lifelines
  bool lost = false;     // it did not arrive
  std::string name;
  std::string fields;  // its key fields, "imsi=7"
};

struct Ladder {
  std::vector<std::string> lifelines;
  std::vector<LadderArrow> arrows;
};

// The ladder of `messages` (a subscriber's, in the order sent); `modules`
// gives each module's role. Traffic sources' requests to the stations are
// the model's triggers and are left out, as in the capture.
Ladder build_ladder(const std::vector<CaptureMessage>& messages,
                    const std::map<std::string, CaptureModule>& modules);

// Text of `width` columns at most (at least enough for the lifelines).
std::string ladder_text(const Ladder& l, int width);
std::string ladder_svg(const Ladder& l, const std::string& title);

struct FlowOptions {
  std::string file;
  std::string run;
  std::string imsi;          // as given: checked here
  std::string svg;           // also write the ladder here
  std::optional<int> width;  // default: the terminal's, else $COLUMNS, else 100
};

int flow_command(const FlowOptions& o, std::ostream& out, std::ostream& err);

}  // namespace ksrun

#endif
