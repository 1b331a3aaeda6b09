// The curves of `kestrom plot` for one run: a statistic against time, or
// its values as a histogram or a distribution. A statistic's kind says
// how its samples are averaged and drawn: a state holds its value until
// the next sample, an event does not, a rate is summed per second.
#ifndef KESTROM_RUNNER_PLOT_CURVES_HPP
#define KESTROM_RUNNER_PLOT_CURVES_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "answers/plot_options.hpp"
#include "answers/plot_values.hpp"
#include "results/result_reader.hpp"

namespace ksrun {

// One statistic's curve, before it is written to its data file.
struct Curve {
  std::string title;  // of its panel, when it has one of its own
  std::string label;
  std::string note;   // how the samples were reduced: "mean per 6 s"
  bool rate = false;  // a sum per second
  std::string style;
  std::vector<Point> pts;
  double box_width = 0;  // boxes: the bins' width
  std::string xlabel, ylabel;
  // Samples at times outside the run, [0, its end], which no run writes:
  // left out, and reported, rather than stretching the plot to them.
  size_t outside = 0;
  double outside_lo = 0, outside_hi = 0;
};

// Against time: its samples, or with opt.bucket (or for a rate) reduced
// to buckets `width` wide; a state's last value holds to `end`.
Curve time_curve(const ResultReader& r, const StatRow& s, const PlotOptions& opt, double width,
                 double end);
// A histogram or the distribution of a statistic's values; a state's
// values weighed by the time each held.
Curve value_curve(const ResultReader& r, const StatRow& s, bool cdf, double end);

// "MODULE: NAME", or the name of a global statistic.
std::string label_of(const StatRow& s);
// Its description where the file keeps one, else its name, after its
// module.
std::string title_of(const StatRow& s);
// The file's unit, or the one the name ends with: "(seconds)", "(bits/sec)".
std::string unit_of(const StatRow& s);

}  // namespace ksrun

#endif
