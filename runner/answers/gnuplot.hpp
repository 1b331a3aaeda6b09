// Figures drawn by gnuplot: their panels and curves, the script that
// draws one, and the folder of its data, kept or temporary.
#ifndef KESTROM_RUNNER_GNUPLOT_HPP
#define KESTROM_RUNNER_GNUPLOT_HPP

#include <ostream>
#include <string>
#include <vector>

#include "answers/plot_options.hpp"

namespace ksrun {

// What `kestrom plot` exits with.
constexpr int kPlotOk = 0;
constexpr int kPlotFailed = 1;  // gnuplot did not draw it
constexpr int kPlotBadInput = 2;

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

// Where a figure's script and data files go: the folder --keep names,
// made if missing, or a temporary one that goes with this. Throws
// std::runtime_error when it cannot be made.
class PlotFolder {
 public:
  explicit PlotFolder(const std::string& keep);
  ~PlotFolder();
  PlotFolder(const PlotFolder&) = delete;
  PlotFolder& operator=(const PlotFolder&) = delete;
  const std::string& path() const { return path_; }
  // The path of the next curve's data file in it.
  std::string next_data_file();

 private:
  std::string path_;
  bool temporary_ = false;
  int files_ = 0;
};

// Titles the figure, writes its script beside its data in `folder` and has
// gnuplot draw it into opt.out.
int draw(Figure& fig, const PlotFolder& folder, const PlotOptions& opt, std::ostream& out,
         std::ostream& err);

}  // namespace ksrun

#endif
