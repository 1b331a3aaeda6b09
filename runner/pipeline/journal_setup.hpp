// The packet journal's set-up for one run (journal_setup.cpp).
#ifndef KESTROM_RUNNER_JOURNAL_SETUP_HPP
#define KESTROM_RUNNER_JOURNAL_SETUP_HPP

#include <optional>
#include <string>
#include <vector>

#include "kestrom/journal.hpp"
#include "kestrom/simulation.hpp"
#include "pipeline/stages.hpp"
#include "results/result_writer.hpp"
#include "scenario/scenario.hpp"

namespace ksrun::stage {

// The kernel's filter, or none when neither the scenario nor the command
// line asks for a journal. A module or format the network does not have,
// or a window that is none, is a ConfigError (bad input) with the names
// closest to it. `modules`: the network's, in the kernel's order.
std::optional<kestrom::JournalFilter> journal_filter(const JournalOptions& opt,
                                                     const JournalDef& def,
                                                     const kestrom::Simulation& sim,
                                                     const std::vector<std::string>& modules);
// Once the run has started: the names its entries number, into the file.
void record_journal_names(const kestrom::Simulation& sim, const std::vector<std::string>& modules,
                          ResultWriter& file);

}  // namespace ksrun::stage

#endif
