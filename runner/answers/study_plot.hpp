// `kestrom plot --x AXIS`: a study's means of statistics against one of
// its axes, a line per value of another, with 95% confidence intervals
// over the replications as error bars.
#ifndef KESTROM_RUNNER_STUDY_PLOT_HPP
#define KESTROM_RUNNER_STUDY_PLOT_HPP

#include <ostream>

#include "answers/plot_options.hpp"

namespace ksrun {

int study_plot(const PlotOptions& opt, std::ostream& out, std::ostream& err);

}  // namespace ksrun

#endif
