// `kestrom plot`: statistics of a result file against time, drawn by
// gnuplot into a PNG or SVG file.
#ifndef KESTROM_RUNNER_PLOT_HPP
#define KESTROM_RUNNER_PLOT_HPP

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ksrun {

struct PlotOptions {
  std::string file;
  std::vector<std::string> stats;  // NAME, or MODULE:NAME for one module's statistic
  std::string out;                 // .png or .svg
  std::string style = "auto";      // auto, steps, points, lines
  std::optional<double> bucket;    // seconds: average in buckets of this width
  std::string title;
  std::string run;                  // runId or runName; empty: the file's only run
  std::string gnuplot = "gnuplot";  // program to run, looked up on PATH
};

int plot_command(const PlotOptions& opt, std::ostream& out, std::ostream& err);

// One curve: its label, data file and gnuplot style.
struct Series {
  std::string label;
  std::string data_file;
  std::string style;  // steps, points, lines
};

// A gnuplot string literal of `s`: single quotes, which gnuplot takes
// literally except for '' (one quote).
std::string gnuplot_quote(const std::string& s);
std::string gnuplot_script(const std::vector<Series>& series, const std::string& out,
                           const std::string& title, const std::string& ylabel, double end_time);

}  // namespace ksrun

#endif
