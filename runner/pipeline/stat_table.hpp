// The statistic table of the end summary.
#ifndef KESTROM_RUNNER_STAT_TABLE_HPP
#define KESTROM_RUNNER_STAT_TABLE_HPP

#include <ostream>

#include "kestrom/simulation.hpp"
#include "scenario/scenario.hpp"

namespace ksrun {

// The statistics the scenario's [report] names, in its order, or else every
// global statistic: count, mean, min, max, last, time average and sum per
// second, one row each.
void print_stat_table(std::ostream& out, const kestrom::Simulation& sim, const Scenario& sc);

}  // namespace ksrun

#endif
