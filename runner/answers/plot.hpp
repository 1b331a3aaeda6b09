// `kestrom plot`: statistics of a result file drawn by gnuplot into a PNG
// or SVG file: against time, as a histogram of their values, as their
// empirical distribution, or (a study's) their means over the replications
// against an axis, with 95% confidence intervals as error bars.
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

int plot_command(const PlotOptions& opt, std::ostream& out, std::ostream& err);

struct Point {
  double t, v;
};

// Means per bucket [k·width, (k+1)·width). A state's value holds from its
// sample to the next (the last to `end`): a bucket gets the mean of what
// it held over the part of it after the first sample, the value in force
// at its start carried in; each point is at its bucket's start, one more
// closing the last. An event's bucket gets the plain mean of its samples,
// at the bucket's centre; an empty one between them gets NaN, a gap.
std::vector<Point> state_buckets(const std::vector<Point>& samples, double width, double end);
std::vector<Point> event_buckets(const std::vector<Point>& samples, double width);

// One curve: its label, data file and gnuplot style.
struct Series {
  std::string label;
  std::string data_file;
  std::string style;  // steps, points, lines, linespoints, boxes, yerrorlines
  bool y2 = false;    // on the right-hand axis
};

// One plot of a figure: its own title, axes and curves.
struct Panel {
  std::string title;
  std::string xlabel;
  std::string ylabel;
  std::string y2label;
  std::string yformat;  // gnuplot's format of the y tics; empty: its own
  std::vector<Series> series;
};

struct Figure {
  std::string title;  // of the whole, above the panels
  std::vector<Panel> panels;
  double xmax = 0;           // > 0: the x axis runs from 0 to here
  bool shared_x = false;     // every panel has the same x axis
  bool probability = false;  // the y axis runs from 0 to 1
  bool margins = false;      // room around the data: points at the ends stay off the border
  bool log_x = false;
  std::vector<double> xtics;  // tics at these values; empty: gnuplot's own
};

// A gnuplot string literal of `s`: single quotes, which gnuplot takes
// literally except for '' (one quote).
std::string gnuplot_quote(const std::string& s);
std::string gnuplot_script(const Figure& fig, const std::string& out);

}  // namespace ksrun

#endif
