// What `kestrom plot` is asked to draw: the statistics, the file to draw
// them into, and how.
#ifndef KESTROM_RUNNER_PLOT_OPTIONS_HPP
#define KESTROM_RUNNER_PLOT_OPTIONS_HPP

#include <optional>
#include <string>
#include <vector>

namespace ksrun {

struct PlotOptions {
  std::string file;
  std::vector<std::string> stats;  // NAME, or MODULE:NAME for one module's statistic
  std::string out;                 // .png or .svg
  std::string style = "auto";      // auto, steps, points, lines
  std::optional<double> bucket;    // seconds: average in buckets of this width
  bool hist = false;               // a histogram of the values
  bool cdf = false;                // their empirical distribution function
  std::string layout = "panels";   // panels, overlay, y2
  std::string title;
  std::string run;                  // runId or runName; empty: the file's only run
  std::string keep;                 // a folder to keep the script and data files in
  std::string gnuplot = "gnuplot";  // program to run, looked up on PATH
  // A study: each point's mean against this axis, a line per value of `by`
  // (by default the one other axis that varies), of the runs `where` picks.
  std::string x;
  std::string by;
  std::string where;           // AXIS=VALUE,...
  std::string field = "mean";  // the value of each statistic that stands for a run
  bool log_x = false;          // the x axis on a logarithmic scale
};

}  // namespace ksrun

#endif
