#include "pipeline/stage_parts.hpp"

#include <exception>
#include <iostream>

#include "build/attribute_check.hpp"
#include "build/port_check.hpp"
#include "pipeline/config_record.hpp"
#include "pipeline/journal_setup.hpp"

using kestrom::Outcome;

namespace ksrun::stage {

bool build(const BuildStageOptions& opt, const Loaded& in, const StopSignals& stop, Checked& file,
           Session& s, std::ostream& err, int* exit_code) {
  s.sim.set_console(&s.console);
  // Bad input ends the run here, the console so far in the file first.
  auto refuse = [&](const std::vector<std::string>& problems) {
    s.tee.close();
    *exit_code = end_with_bad_input(file.results.get(), problems, err);
    return false;
  };
  s.sim.set_trace_output(file.trace ? static_cast<std::ostream*>(file.trace.get()) : &std::cout);
  s.sim.set_trace_packets(opt.trace_packets);
  try {
    s.built = build_network(s.sim, in.sc, opt.network);
    // The embedded network's folders as they stand in the source tree: the
    // temporary copy's name would differ from run to run.
    Built shown = s.built;
    if (in.embedded) {
      std::string root = in.path.substr(0, in.path.size() - in.name.size());
      for (std::string& d : shown.mod_dirs) {
        if (d.rfind(root, 0) == 0) d = d.substr(root.size());
      }
    }
    if (file.results) store_config(*file.results, in.sc, shown);
    // What the models declare, checked before anything runs.
    std::vector<std::string> problems = declared_attribute_problems(s.sim, in.sc);
    for (std::string& p : declared_port_problems(s.sim, in.sc)) problems.push_back(std::move(p));
    if (!problems.empty()) {
      for (std::string& p : problems) p = shown_as_in_tree(in, p);
      return refuse(problems);
    }
    if (file.results) s.sim.set_stat_sink(file.results->sink(), ResultWriter::kKernelBatch);
    std::vector<std::string> modules;
    for (const ModuleDef& m : in.sc.modules) modules.push_back(m.name);
    std::optional<kestrom::JournalFilter> journal =
        journal_filter(opt.journal, in.sc.journal, s.sim, modules);
    if (journal && file.results) s.sim.set_journal(file.results->journal_sink(), *journal);
    s.sim.set_interrupt_flag(stop.flag());
    // A check ends where the processes have started.
    s.sim.start(opt.check_only ? 0 : in.sc.duration);
    if (journal && file.results) record_journal_names(s.sim, modules, *file.results);
  } catch (const std::exception& e) {
    return refuse({shown_as_in_tree(in, e.what())});
  }
  return true;
}

}  // namespace ksrun::stage
