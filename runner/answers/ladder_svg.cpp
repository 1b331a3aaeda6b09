// The ladder as SVG: a box per lifeline with its name, a dashed line down
// from it, and per message an arrow with its name and key fields above it
// and the time it was sent in the left margin.
#include <fmt/format.h>

#include "answers/ladder.hpp"

namespace ksrun {

namespace {

// Entities go to a separate string while the input is read once, so the ampersand of an entity is
// not escaped a second time. Other bytes pass unchanged, which keeps UTF-8 names whole.
std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// The size is fixed before anything is drawn: two lifelines and three arrows give a width of 110 +
// 2 * 190 = 490 and a height of 70 + 3 * 36 + 30 = 208.
std::string ladder_svg(const Ladder& l, const std::string& title) {
  constexpr int kMargin = 110;  // the times' column
  constexpr int kSpan = 190;    // between lifelines
  constexpr int kTop = 70;      // below the title and the boxes
  constexpr int kRow = 36;
  const int n = static_cast<int>(l.lifelines.size());
  // At least one span is kept, so that a ladder without lifelines still has room for its title.
  const int width = kMargin + std::max(n, 1) * kSpan;
  const int height = kTop + static_cast<int>(l.arrows.size()) * kRow + 30;
  // The middle of lifeline i's span, 205 for the first and 395 for the second; an arrow's from and
  // to must be indexes into the lifelines.
  auto x = [&](int i) { return kMargin + kSpan / 2 + i * kSpan; };
  std::string s = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
      "viewBox=\"0 0 {0} {1}\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      "<defs><marker id=\"head\" markerWidth=\"10\" markerHeight=\"8\" refX=\"10\" refY=\"4\" "
      "orient=\"auto\"><path d=\"M0,0 L10,4 L0,8 z\" fill=\"#1f3b73\"/></marker>\n"
      "<marker id=\"lost\" markerWidth=\"10\" markerHeight=\"10\" refX=\"5\" refY=\"5\" "
      "orient=\"auto\"><path d=\"M0,0 L10,10 M10,0 L0,10\" stroke=\"#b00020\" "
      "stroke-width=\"2\"/></marker></defs>\n"
      "<text x=\"10\" y=\"18\" font-size=\"14\" font-weight=\"bold\">{2}</text>\n"
      "<text x=\"10\" y=\"{3}\" fill=\"#555\">time (s)</text>\n",
      width, height, escaped(title), kTop - 14);
  for (int i = 0; i < n; ++i) {
    s += fmt::format(
        "<rect x=\"{0}\" y=\"30\" width=\"{1}\" height=\"24\" rx=\"4\" fill=\"#e8eef8\" "
        "stroke=\"#1f3b73\"/>\n<text x=\"{2}\" y=\"46\" text-anchor=\"middle\">{3}</text>\n"
        "<line x1=\"{2}\" y1=\"54\" x2=\"{2}\" y2=\"{4}\" stroke=\"#888\" "
        "stroke-dasharray=\"4 3\"/>\n",
        x(i) - kSpan / 2 + 10, kSpan - 20, x(i), escaped(l.lifelines[static_cast<size_t>(i)]),
        height - 10);
  }
  for (size_t k = 0; k < l.arrows.size(); ++k) {
    const LadderArrow& a = l.arrows[k];
    // Rows are spaced by index, not by time: arrows 0 and 1 lie at 92 and 128 however far apart
    // they were sent.
    int y = kTop + static_cast<int>(k) * kRow + 22;
    int xa = x(a.from), xb = x(a.to);
    std::string label = a.name + (a.fields.empty() ? "" : " " + a.fields);
    if (a.count > 1) label += fmt::format(" ×{} to {:.6f} s", a.count, a.last_time);
    if (a.lost) label += " (not delivered)";
    s += fmt::format("<text x=\"10\" y=\"{}\" fill=\"#555\">{:.6f}</text>\n", y + 4, a.time);
    // A message from a module to itself would be a line of no length, with no direction to turn
    // its marker by, so it gets a stub of 30 to the right.
    if (xa == xb) xb = xa + 30;
    s += fmt::format(
        "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"{}\" stroke-width=\"1.5\" "
        "marker-end=\"url(#{})\"/>\n",
        xa, y, xb, y, a.lost ? "#b00020" : "#1f3b73", a.lost ? "lost" : "head");
    // The text starts at the arrow's left end, whichever way it points.
    s += fmt::format("<text x=\"{}\" y=\"{}\">{}</text>\n", std::min(xa, xb) + 6, y - 5,
                     escaped(label));
  }
  s += "</svg>\n";
  return s;
}

}  // namespace ksrun
