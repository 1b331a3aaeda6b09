// The path of `kestrom run`, stage by stage: load, check, build, run, record,
// report. Each stage hands the next what it made. A stage before the run
// ends it only for bad input: it says why on stderr (and in the result file,
// once there is one) and hands on nothing.
#ifndef KESTROM_RUNNER_STAGES_HPP
#define KESTROM_RUNNER_STAGES_HPP

#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "build/network.hpp"
#include "kestrom/simulation.hpp"
#include "pipeline/run_options.hpp"
#include "pipeline/stop_signals.hpp"
#include "results/console_tee.hpp"
#include "results/results.hpp"
#include "scenario/embedded.hpp"
#include "scenario/scenario.hpp"

namespace ksrun::stage {

// The wall-clock time of a run's start and end, as the result file keeps it.
std::string utc_now();

// What load makes: the scenario with the command-line settings applied.
struct Loaded {
  std::unique_ptr<EmbeddedTree> embedded;  // the default network's files, for the run
  std::string path;                        // the file read
  std::string name;                        // the name it goes by in messages and the file
  Scenario sc;
  std::string error;  // bad input found on the way; empty: none
};

// What check makes: the result file, told of the run.
struct Checked {
  RunInfo info;
  std::unique_ptr<OutputLock> lock;  // held while the run writes its file
  std::unique_ptr<ResultWriter> results;
  std::unique_ptr<std::ofstream> trace;  // --trace-file, open
};

// What build makes: the simulation with the network in it, and the console
// it writes to. Built in place: the simulation holds the console's address.
struct Session {
  explicit Session(std::ostream& shown) : tee(shown), console(&tee) {}
  ConsoleTee tee;
  std::ostream console;
  kestrom::Simulation sim;
  Built built;
};

// What run makes: the kernel's report and the runner's verdict on the run.
struct Ran {
  kestrom::RunReport report;
  kestrom::Outcome outcome = kestrom::Outcome::kSuccess;
  std::vector<std::string> problems;  // attributes the processes could not use
  std::vector<std::string> hints;     // scenario lines that a model's fault is about
  std::vector<std::string> warnings;
  std::string write_error;  // why the result file could not be written to the end
  std::string trace_error;  // why the trace file could not be
};

// Reads the scenario, or unpacks the embedded default network, and applies
// --set, --seed and --duration. A library of the other kernel generation
// hands the run, from here, to that generation's runner. Bad input in the
// scenario or the settings is kept in Loaded::error, for check to record;
// load hands on nothing only when the default network cannot be unpacked.
std::optional<Loaded> load(const RunOptions& opt, std::ostream& err);

// Locks the result file's path, checks that what is there may be replaced,
// opens the file beside it and stores the scenario text in it. A scenario
// that did not load ends the run here, as bad input that the file records.
// On the way out, *exit_code says why: bad input or a write error.
std::optional<Checked> check(const RunOptions& opt, const Loaded& in, std::ostream& err,
                             int* exit_code);

// Builds the network into the simulation, records its configuration and
// starts the run. Bad input found on the way ends the run: false, and
// *exit_code says why.
bool build(const RunOptions& opt, const Loaded& in, const StopSignals& stop, Checked& file,
           Session& s, std::ostream& err, int* exit_code);

// Runs to the end, in slices, with the status line, samples reaching the
// file as it goes; at time 0 checks the attributes the processes read. Then
// judges the run: the outcome, the scenario lines a fault is about, and the
// statistics the scenario names that no model registered.
Ran run(const RunOptions& opt, const Scenario& sc, StopSignals& stop, Checked& file, Session& s,
        std::ostream& err);

// `kestrom check` in place of run: the processes' start at time 0 (the
// simulation built to end there), the attributes checked as a run checks
// them, then the end of the run and its verdict.
Ran first_instant(const RunOptions& opt, const Scenario& sc, Session& s);

// `kestrom check` in place of record and report: what was checked on `out`
// ("kestrom check: NAME: ready to run", ...), or the problems on `err`.
// Returns 0, or 2 for any problem.
int check_report(const RunOptions& opt, const Loaded& in, const Session& s, const Ran& ran,
                 std::ostream& out, std::ostream& err);

// Writes the rest of the samples, the log, the console, the messages and
// the end of the run into the result file.
void record(Checked& file, Session& s, Ran& ran);

// Prints the end summary and the statistic table on `out`, the faults,
// hints and warnings on `err`. Returns the exit code.
int report(const Loaded& in, const Checked& file, const Session& s, const Ran& ran,
           std::ostream& out, std::ostream& err);

}  // namespace ksrun::stage

#endif
