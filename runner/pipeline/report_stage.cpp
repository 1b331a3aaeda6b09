/*
 * Prints what came of a run and chooses the process's exit code. A full run gets a summary and its
 * statistics on out, with errors and warnings on err; a check gets either its faults on err or a
 * list of what it counted in the scenario and the built network. Both take their facts from the
 * Scenario, the Session's simulation and the Ran the earlier stages filled, and change none of
 * them, so they must come after the kernel has finished and the verdict is in.
 */
#include "pipeline/stage_parts.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <filesystem>

#include "build/generation.hpp"
#include "pipeline/stat_table.hpp"
#include "pipeline/version.hpp"
#include "text/number_text.hpp"

namespace fs = std::filesystem;
using kestrom::Outcome;

namespace ksrun::stage {

// Serves the summary and the note on err alike, so that a path is not given as this run's results
// when the writer did not keep them.
std::string results_text(const ResultWriter& results) {
  if (results.kept()) return results.path();
  return results.path() + " is left as it was; this run is not in it";
}

// Returns the outcome as the exit code, unless the summary itself could not be written. The
// messages on err are chosen by what Ran holds rather than by the outcome alone, so one run can
// print several kinds.
int report(const Loaded& in, const Checked& file, const Session& s, const Ran& ran,
           std::ostream& out, std::ostream& err) {
  const Scenario& sc = in.sc;
  const kestrom::RunReport& report = ran.report;
  const Outcome outcome = ran.outcome;
  // A wall time of 0 gives a rate of 0 instead of a division by zero. The fraction is cut off when
  // printed: 1000 events in 3 s show as 333.
  double eps =
      report.wall_seconds > 0 ? static_cast<double>(report.events) / report.wall_seconds : 0;
  out << "\n== " << (sc.description.empty() ? file.info.scenario : sc.description) << "\n";
  out << fmt::format("outcome          {} (exit code {})\n", kestrom::outcome_name(outcome),
                     static_cast<int>(outcome));
  out << fmt::format("events           {}\n", grouped(report.events));
  out << fmt::format("simulated time   {} s of {} s\n", number_text(report.sim_time),
                     number_text(sc.duration));
  out << fmt::format("wall time        {:.3f} s\n", report.wall_seconds);
  out << fmt::format("events/second    {}\n", grouped(static_cast<uint64_t>(eps)));
  out << fmt::format("seed             {}\n", sc.seed);
  out << fmt::format("model library    {} (kernel release {})\n", s.built.library_path,
                     runner_release());
  for (const std::string& p : s.built.more_library_paths) {
    out << fmt::format("                 {}\n", p);
  }
  out << fmt::format("fingerprint      {}\n", fingerprint_text(report.fingerprint));
  out << fmt::format("results          {}\n\n", results_text(*file.results));
  print_stat_table(out, s.sim, sc);
  out << "\n" << report.leaks.text();
  // Puts the summary ahead of the messages on err when both go to one terminal, and brings a
  // failed write to light in time for the out.good() test below.
  out.flush();
  // The kernel's messages are printed for these two outcomes only; record stores them in the file
  // whatever the outcome, unless writing had already failed.
  if (outcome == Outcome::kModelError || outcome == Outcome::kEndedByModel) {
    err << "kestrom: " << kestrom::outcome_name(outcome) << ":\n";
    for (const std::string& m : report.messages) err << "  " << m << "\n";
  }
  for (const std::string& p : ran.problems) err << "kestrom: bad input: " << p << "\n";
  if (!ran.mismatch.empty()) err << "kestrom: fingerprint mismatch: " << ran.mismatch << "\n";
  if (!ran.trace_error.empty()) err << "kestrom: write error: " << ran.trace_error << "\n";
  for (const std::string& h : ran.hints) err << "kestrom: see " << h << "\n";
  for (const std::string& w : ran.warnings) err << "kestrom: warning: " << w << "\n";
  if (!file.results->kept()) err << "results: " << results_text(*file.results) << "\n";
  if (outcome == Outcome::kInterrupted)
    err << "kestrom: interrupted; results so far are in the file\n";
  if (!ran.write_error.empty()) {
    err << "kestrom: write error: " << ran.write_error << "\n"
        << "kestrom: the run was ended there; the result file " << file.results->path()
        << " holds what was committed before\n";
  }
  if (!out.good()) {
    // The outcome is in the result file; the report of it was lost.
    err << "kestrom: write error: the report could not be written to standard output (a full "
           "disk?); the run's outcome is in "
        << file.results->path() << "\n";
    // Takes the place of the run's own outcome, even a success, so that a caller reading only the
    // exit code learns the report was lost.
    return kWriteErrorCode;
  }
  return static_cast<int>(outcome);
}

// Whatever kept the check from success, the exit code is the one for bad input, and nothing is
// written to out. The counts below are thus printed only for a scenario that got through time 0.
int check_report(size_t sets, const Loaded& in, const Session& s, const Ran& ran, std::ostream& out,
                 std::ostream& err) {
  const Scenario& sc = in.sc;
  const kestrom::Simulation& sim = s.sim;
  const std::string& name = in.embedded ? in.name : in.path;
  if (ran.outcome != Outcome::kSuccess) {
    if (ran.outcome == Outcome::kModelError || ran.outcome == Outcome::kEndedByModel) {
      err << "kestrom: " << kestrom::outcome_name(ran.outcome) << " at time 0:\n";
      for (const std::string& m : ran.report.messages) err << "  " << m << "\n";
    }
    for (const std::string& p : ran.problems) err << "kestrom: bad input: " << p << "\n";
    for (const std::string& h : ran.hints) err << "kestrom: see " << h << "\n";
    for (const std::string& w : ran.warnings) err << "kestrom: warning: " << w << "\n";
    return kBadInputCode;
  }
  size_t set = 0, read = 0;
  std::vector<std::string> models;
  for (const ModuleDef& m : sc.modules) {
    set += m.attrs.size();
    // The at() throws for a name that is not there, so each module of the scenario must have been
    // entered in built.modules by the build.
    read += sim.attr_reads(s.built.modules.at(m.name)).size();
    // Keeps each model name once: modules using models a, b and a count as 2 models for 3 modules.
    if (std::find(models.begin(), models.end(), m.model) == models.end()) models.push_back(m.model);
  }
  size_t stages = 0, procedures = 0;
  for (const LinkDef& l : sc.links) {
    // Every link counts for four stages, while a delay procedure counts only where the link names
    // one.
    stages += 4;
    procedures += l.delay_procedure.empty() ? 0 : 1;
  }
  out << fmt::format("kestrom check: {}: ready to run\n", name);
  out << fmt::format("  scenario         {} nodes, {} modules, {} streams, {} links\n",
                     sc.nodes.size(), sc.modules.size(), sc.streams.size(), sc.links.size());
  out << fmt::format("  settings         duration {} s, seed {}, {} from --set\n",
                     number_text(sc.duration), sc.seed, sets);
  out << fmt::format("  model library    {} (kernel release {})\n", s.built.library_path,
                     runner_release());
  for (const std::string& p : s.built.more_library_paths) {
    out << fmt::format("                   {}\n", p);
  }
  out << fmt::format("  model dirs       {}, with {} packet formats\n", s.built.mod_dirs.size(),
                     sim.format_names().size());
  out << fmt::format("  process models   {} for {} modules, each declared by the library\n",
                     models.size(), sc.modules.size());
  out << fmt::format("  links            {} stages and {} delay procedures, each declared\n",
                     stages, procedures);
  if (!sc.radios.empty()) {
    // Transmitters and receivers are added into one figure over all channels: two channels with 1
    // and 3, then 2 and 2, give 8.
    size_t ends = 0;
    for (const RadioDef& r : sc.radios) ends += r.transmitters.size() + r.receivers.size();
    out << fmt::format(
        "  radio            {} channel{} with {} transmitters and receivers, their "
        "stages each declared and every end node placed\n",
        sc.radios.size(), sc.radios.size() == 1 ? "" : "s", ends);
  }
  out << fmt::format(
      "  attributes       {} set, each read by its process model as its type; {} read at "
      "time 0\n",
      set, read);
  // Collects the names shown, but is used only to tell whether one has been printed: the first
  // line carries the label, later ones are indented, and an empty string at the end means no file
  // was read.
  std::string files;
  for (const std::string& f : sim.data_files_read()) {
    std::string shown = fs::path(f).lexically_normal().string();
    if (in.embedded) {
      // The path ends with the name, so cutting off the name's length leaves the directory the
      // tree was unpacked in: /tmp/x/net/a.toml with the name net/a.toml gives /tmp/x/.
      std::string root = in.path.substr(0, in.path.size() - in.name.size());
      // Looking from position 0 makes rfind a test for a prefix, so a data file outside the
      // unpacked tree keeps its full path.
      if (shown.rfind(root, 0) == 0) shown = shown.substr(root.size());
    }
    out << fmt::format("  {}  {}\n", files.empty() ? "data files     " : "               ", shown);
    files += shown;
  }
  if (files.empty()) out << "  data files       none read at time 0\n";
  for (const std::string& w : ran.warnings) err << "kestrom: warning: " << w << "\n";
  return 0;
}

}  // namespace ksrun::stage
