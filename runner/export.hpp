// Reading a result file: the summary, and export in long format (one row
// per summary value, sample or bucket value) as CSV or JSON.
#ifndef KESTROM_RUNNER_EXPORT_HPP
#define KESTROM_RUNNER_EXPORT_HPP

#include <ostream>
#include <string>

namespace ksrun {

int results_summary(const std::string& file, std::ostream& out, std::ostream& err);

// format "csv" or "json"; out_path empty or "-": standard output.
int results_export(const std::string& file, const std::string& format, const std::string& out_path,
                   std::ostream& out, std::ostream& err);

// Every table of the file as its own CSV in `dir`: run.csv, config.csv,
// statistics.csv (long format), log.csv, messages.csv.
int export_csv_dir(const std::string& file, const std::string& dir, std::ostream& err);

// A CSV field, quoted when it needs to be.
std::string csv_field(const std::string& s);

}  // namespace ksrun

#endif
