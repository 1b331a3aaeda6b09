// Reading a result file: the summary of each run, and export as CSV or
// JSON of one run (one row per summary value, sample or bucket value), or
// as OMNeT++'s long form of every run ("long").
#ifndef KESTROM_RUNNER_EXPORT_HPP
#define KESTROM_RUNNER_EXPORT_HPP

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "answers/study_results.hpp"
#include "results/result_reader.hpp"

namespace ksrun {

// `run`: a runId or runName; empty: every run of the file (the summary and
// "long"), or its only run (the others, which refuse a file of several).
// The summary (results_summary.cpp) shows each statistic's `field`, or by
// its kind when none is given (default_field).
int results_summary(const std::string& file, const std::string& run, std::optional<StatField> field,
                    std::ostream& out, std::ostream& err);

// Runs `body` on the file, turning read errors into a message and exit 2.
// `run` selects a run; without one, a file of several runs is refused
// unless `every_run`, and `body` gets each run of the file in turn.
int with_reader(const std::string& file, const std::string& run, bool every_run, std::ostream& err,
                const std::function<int(ResultReader&, bool last)>& body);

// format "csv", "json", "long" or "study"; out_path empty or "-": standard
// output.
int results_export(const std::string& file, const std::string& format, const std::string& out_path,
                   const std::string& run, std::ostream& out, std::ostream& err);

// Every table of one run as its own CSV in `dir`: run.csv, config.csv,
// statistics.csv (as the csv format), scalars.csv, log.csv, messages.csv.
int export_csv_dir(const std::string& file, const std::string& dir, const std::string& run,
                   std::ostream& err);

// A study in long form, for pandas or R: one row per run and statistic,
// with the run's axis values as columns of their own.
int export_study(const std::string& file, const std::string& out_path, std::ostream& out,
                 std::ostream& err);

// A CSV field, quoted when it needs to be.
std::string csv_field(const std::string& s);

}  // namespace ksrun

#endif
