/*
 * Prepares what a run writes to before the network is built: the run's description, the lock on
 * the output path, the result file and the trace file. Errors found before the result file is open
 * go to the error stream alone; later ones are also recorded in it as the run's outcome. An empty
 * return means the run is over and the exit code is set.
 */
#include "pipeline/stage_parts.hpp"

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>

#include "pipeline/version.hpp"
#include "text/utc_text.hpp"

namespace fs = std::filesystem;
using kestrom::Outcome;

namespace ksrun::stage {

namespace {

// Who holds a result file's lock, for the message of a run that finds it.
std::string lock_holder(const std::string& scenario) {
  return "kestrom run " + scenario + ", process " + std::to_string(getpid()) + ", since " +
         utc_now();
}

}  // namespace

// Reports the texts and closes the run as bad input, giving the exit code to use. With a null file
// the error stream is all there is to write to. If ending the result file fails, the write error's
// code replaces the bad input's.
int end_with_bad_input(ResultWriter* file, const std::vector<std::string>& texts,
                       std::ostream& err) {
  for (const std::string& text : texts) err << "kestrom: bad input: " << text << "\n";
  if (file == nullptr) return kBadInputCode;
  ResultWriter& results = *file;
  for (const std::string& text : texts) results.message("runner", text);
  RunEnd e;
  e.ended_at = utc_now();
  e.outcome = kestrom::outcome_name(Outcome::kBadInput);
  e.exit_code = kBadInputCode;
  results.settle(false);
  try {
    results.end(e);
  } catch (const std::exception& x) {
    err << "kestrom: write error: " << x.what() << "\n";
    return kWriteErrorCode;
  }
  err << "results: " << results_text(results) << "\n";
  return kBadInputCode;
}

// Without an output option, "nets/a.toml" gives "results/a.db", relative to the working directory.
std::string result_path(const FileOptions& opt, const Loaded& in) {
  return opt.out.empty() ? "results/" + fs::path(in.name).stem().string() + ".db" : opt.out;
}

std::optional<Checked> check(const FileOptions& opt, const Loaded& in, std::ostream& err,
                             int* exit_code) {
  const Scenario& sc = in.sc;
  std::string out_path = result_path(opt, in);
  Checked file;
  RunInfo& info = file.info;
  // The default name joins file stem and seed: "a.toml" with seed 7 gives "a-seed7".
  info.run_name = opt.run_name.empty()
                      ? fs::path(in.name).stem().string() + "-seed" + std::to_string(sc.seed)
                      : opt.run_name;
  info.scenario = in.embedded ? "(embedded) " + in.name : in.name;
  info.seed = sc.seed;
  info.duration = sc.duration;
  info.warmup = sc.warmup;
  info.version = version();
  info.library = opt.library.empty() ? sc.library : opt.library;
  info.started_at = utc_now();
  info.itervars = opt.itervars;
  info.repetition = opt.repetition;
  info.replication = opt.replication;
  info.run_number = opt.run_number;
  file.trace_path = opt.trace_file;
  *exit_code = kBadInputCode;
  // No run started: a scenario that could not be read leaves no result
  // file (any other bad input is recorded, as the run's outcome).
  if (opt.check_only || in.unread) {
    if (!in.error.empty()) {
      end_with_bad_input(nullptr, {in.error}, err);
      return std::nullopt;
    }
    // A check goes on with no lock, result file or trace, so later stages must test those pointers
    // before use.
    return file;
  }
  try {
    // The lock comes first, so that the tests below and the opening of the file happen while this
    // run holds the path.
    file.lock = std::make_unique<OutputLock>(out_path, lock_holder(info.scenario));
    std::error_code ec;
    // If the output does not exist yet, the comparison sets ec and yields false, so a new file
    // passes. An embedded scenario is not compared.
    if (!in.embedded && fs::equivalent(out_path, in.path, ec)) {
      throw OutputRefused(out_path + ": is the scenario itself");
    }
    check_replaceable(out_path);
    file.results = std::make_unique<ResultWriter>(
        out_path, info, opt.append ? OpenMode::kAppend : OpenMode::kReplace,
        ResultWriter::encoders_for(opt.side_by_side));
    file.results->run_attr("scenarioText", sc.text);
    if (!sc.description.empty()) file.results->run_attr("description", sc.description);
  } catch (const OutputRefused& e) {
    // The exit code is still the bad input one set before the block.
    err << "kestrom: bad input: --out " << e.what() << "\n";
    return std::nullopt;
  } catch (const std::exception& e) {
    // The bad input is said too: it is why the run could not go on.
    if (!in.error.empty()) err << "kestrom: bad input: " << in.error << "\n";
    std::string what = e.what();
    // Some errors already begin with the path; it is put in front only where missing, so that it
    // is not printed twice.
    if (what.rfind(out_path + ": ", 0) != 0) what = out_path + ": " + what;
    err << "kestrom: write error: --out " << what << "\n";
    *exit_code = kWriteErrorCode;
    return std::nullopt;
  }
  // This waits until the result file is open, so that the scenario's error is stored along with
  // the scenario text.
  if (!in.error.empty()) {
    *exit_code = end_with_bad_input(file.results.get(), {in.error}, err);
    return std::nullopt;
  }
  if (!opt.trace_file.empty()) {
    // The trace replaces what is at its path; never the run's own input.
    std::error_code ec;
    // Compared before the stream is opened, because opening truncates the file.
    if (!in.embedded && fs::equivalent(opt.trace_file, in.path, ec)) {
      *exit_code = end_with_bad_input(
          file.results.get(), {"--trace-file " + opt.trace_file + ": is the scenario itself"}, err);
      return std::nullopt;
    }
    file.trace = std::make_unique<std::ofstream>(opt.trace_file, std::ios::trunc);
    if (!*file.trace) {
      *exit_code = end_with_bad_input(
          file.results.get(),
          {"--trace-file " + opt.trace_file + ": cannot be written (" + std::strerror(errno) + ")"},
          err);
      return std::nullopt;
    }
  }
  // Lock, writer and trace stream leave together in the returned object, which owns them; on the
  // early returns they are released here instead.
  return file;
}

}  // namespace ksrun::stage
