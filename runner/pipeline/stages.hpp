// The path of one run, stage by stage: load, check, build, run, record,
// report. Each stage hands the next what it made, and is given its own
// options, declared with it. A stage before the run ends it only for bad
// input: it says why on stderr (and in the result file, once there is one)
// and hands on nothing.
#ifndef KESTROM_RUNNER_STAGES_HPP
#define KESTROM_RUNNER_STAGES_HPP

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "build/network.hpp"
#include "kestrom/simulation.hpp"
#include "pipeline/stop_signals.hpp"
#include "results/console_tee.hpp"
#include "results/results.hpp"
#include "scenario/embedded.hpp"
#include "scenario/scenario.hpp"

namespace ksrun::stage {

// What load reads: the scenario file; empty: the embedded default network.
struct ReadOptions {
  std::string scenario;
};

// What load applies to the scenario it read: the command line's --set
// (and a study's axes before them), --seed and --duration, and the random
// streams of a study's run.
struct Settings {
  std::vector<std::string> sets;
  std::optional<std::string> seed;  // as given; checked here
  std::optional<std::string> duration;
  std::optional<std::string> warmup;
  std::optional<std::string> fingerprint;  // for every run it settles
  // The scenario's own fingerprints hold: the command line changed nothing
  // of the run (--set, --seed, --duration, --library). A study's axes are
  // pinned by its runs' names.
  bool pinned = true;
  uint64_t replication = 0;
};

// Who runs the scenario: a library that overrides the scenario's, and the
// command line, for handing the run to the runner of the library's kernel
// generation (empty: no hand-over).
struct HandOverOptions {
  std::string library;
  std::vector<std::string> argv;
};

// What load makes: the scenario with the settings applied. A copy shares
// the embedded network's files: a study reads its scenario once and gives
// each run a copy.
struct Loaded {
  std::shared_ptr<const EmbeddedTree> embedded;  // the default network's files, for the run
  std::string path;                              // the file read
  std::string name;                              // the name it goes by in messages and the file
  Scenario read_sc;                              // as the file has it
  std::string read_error;                        // why it did not read; empty: it did
  bool unread = false;  // read_error: the scenario could not be read at all (no file, no TOML)
  Scenario sc;          // with the settings applied
  std::string error;    // bad input found on the way; empty: none
};

// What load does as a whole.
struct LoadOptions {
  ReadOptions read;
  Settings settings;
  HandOverOptions hand_over;
};

// What check makes: the result file, told of the run.
// What check needs: where the result file goes and how, the facts of the
// run it records, and the trace file.
struct FileOptions {
  std::string out;      // result file; empty: results/<scenario name>.db
  bool append = false;  // join the runs already in the file rather than replace them
  // Runs on this host at once, this one among them: each takes fewer
  // encoder threads.
  unsigned side_by_side = 1;
  std::string trace_file;  // the trace goes here; empty: standard output
  // `kestrom check`: no result file.
  bool check_only = false;
  std::string library;  // --library, as the run's facts name it
  // One run of a study: its name, axis values, repetition, random streams
  // and index; an empty name: SCENARIO-seedN.
  std::string run_name;
  std::vector<std::pair<std::string, std::string>> itervars;  // axis, value
  int repetition = 0;
  uint64_t replication = 0;
  size_t run_number = 0;
};

struct Checked {
  RunInfo info;
  std::string trace_path;            // --trace-file, for messages
  std::unique_ptr<OutputLock> lock;  // held while the run writes its file
  std::unique_ptr<ResultWriter> results;
  std::unique_ptr<std::ofstream> trace;  // --trace-file, open
};

// What build makes: the simulation with the network in it, and the console
// it writes to. Built in place: the simulation holds the console's address.
struct Session {
  // `file`: where the console is recorded, line by line; none: only shown.
  Session(std::ostream& shown, ResultWriter* file) : tee(shown), console(&tee) {
    if (file != nullptr) tee.record_into(*file);
  }
  ConsoleTee tee;
  std::ostream console;
  kestrom::Simulation sim;
  Built built;
};

// What build needs besides the network's options: the packets' trace, and
// whether the run ends where the processes have started (`kestrom check`).
// The command line's packet journal: on, and its filters, which take the
// place of the scenario's [journal] ones that they name.
struct JournalOptions {
  bool on = false;
  std::vector<std::string> modules, formats;
  std::optional<std::string> from, to;  // times, with units
};

struct BuildStageOptions {
  BuildOptions network;
  bool trace_packets = false;  // event numbers and packet ids, and the packets' path
  JournalOptions journal;
  bool check_only = false;
};

// What run needs, and the verdict after it.
struct RunStageOptions {
  std::optional<bool> progress;  // unset: on when stderr is a terminal
  // A distribution text that does not load is bad input, rather than a
  // warning and a constant.
  bool strict = false;
  bool check_only = false;  // the statistics the scenario names are not looked for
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
  std::string mismatch;     // the fingerprint and the one expected, when they differ
};

// Reads the scenario, or unpacks the embedded default network. Bad input in
// the scenario is kept in Loaded::read_error, for check to record; read
// hands on nothing only when the default network cannot be unpacked.
std::optional<Loaded> read(const ReadOptions& opt, std::ostream& err);

// Applies --set, --seed and --duration to the scenario as read, afresh; bad
// input is kept in Loaded::error. A study's runs each settle a copy.
void settle(Loaded& in, const Settings& opt);

// A library of the other kernel generation hands the run, from here, to
// that generation's runner; returns when there is nothing to hand over.
// For the embedded network only --library can name another library; a
// scenario file names its own once it has loaded with its settings.
void hand_over(Loaded& in, const HandOverOptions& opt);

// read, settle and hand_over, in that order.
std::optional<Loaded> load(const LoadOptions& opt, std::ostream& err);

// Where the run's result file goes: --out, else results/<scenario name>.db.
std::string result_path(const FileOptions& opt, const Loaded& in);

// Locks the result file's path, checks that what is there may be replaced,
// opens the file beside it and stores the scenario text in it. Bad input
// found by load ends the run here, as bad input that the file records; a
// scenario that could not be read at all, before any file is made.
// On the way out, *exit_code says why: bad input or a write error.
std::optional<Checked> check(const FileOptions& opt, const Loaded& in, std::ostream& err,
                             int* exit_code);

// Builds the network into the simulation, records its configuration and
// starts the run. Bad input found on the way ends the run: false, and
// *exit_code says why.
bool build(const BuildStageOptions& opt, const Loaded& in, const StopSignals& stop, Checked& file,
           Session& s, std::ostream& err, int* exit_code);

// Runs to the end, in slices, with the status line, samples reaching the
// file as it goes; at time 0 checks the attributes the processes read. Then
// judges the run: the outcome, the scenario lines a fault is about, and the
// statistics the scenario names that no model registered.
Ran run(const RunStageOptions& opt, const Scenario& sc, StopSignals& stop, Checked& file,
        Session& s, std::ostream& err);

// `kestrom check` in place of run: the processes' start at time 0 (the
// simulation built to end there), the attributes checked as a run checks
// them, then the end of the run and its verdict.
Ran first_instant(const RunStageOptions& opt, const Scenario& sc, Session& s);

// `kestrom check` in place of record and report: what was checked on `out`
// ("kestrom check: NAME: ready to run", ...), or the problems on `err`;
// `sets`: how many settings the command line gave. Returns 0, or 2 for any
// problem.
int check_report(size_t sets, const Loaded& in, const Session& s, const Ran& ran, std::ostream& out,
                 std::ostream& err);

// Writes the rest of the samples, the log, the console, the messages and
// the end of the run into the result file.
void record(Checked& file, Session& s, Ran& ran);

// Prints the end summary and the statistic table on `out`, the faults,
// hints and warnings on `err`. Returns the exit code.
int report(const Loaded& in, const Checked& file, const Session& s, const Ran& ran,
           std::ostream& out, std::ostream& err);

}  // namespace ksrun::stage

#endif
