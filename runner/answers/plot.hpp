// `kestrom plot`: statistics of a result file drawn by gnuplot into a PNG
// or SVG file: against time, as a histogram of their values, as their
// empirical distribution (plot_curves.hpp), or (a study's) their means
// over the replications against an axis, with 95% confidence intervals as
// error bars (study_plot.hpp).
#ifndef KESTROM_RUNNER_PLOT_HPP
#define KESTROM_RUNNER_PLOT_HPP

#include <ostream>

#include "answers/plot_options.hpp"

namespace ksrun {

int plot_command(const PlotOptions& opt, std::ostream& out, std::ostream& err);

}  // namespace ksrun

#endif
