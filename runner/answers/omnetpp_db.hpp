// A result file of ours written again in OMNeT++'s SQLite result layout
// (omnetpp_layout.hpp), for the tools that read that layout: vectorData a
// row per sample, parameter from the modules' attributes.
#ifndef KESTROM_RUNNER_OMNETPP_DB_HPP
#define KESTROM_RUNNER_OMNETPP_DB_HPP

#include <cstdint>
#include <ostream>
#include <string>

namespace ksrun {

// Every run of `file`, or the one `run` names (runId or runName), into a
// new file `out` (replacing what is there once it is complete). 0 when it
// is written; 2, said on `err`, when `file` cannot be read or `out`
// written.
int export_omnetpp_db(const std::string& file, const std::string& out, const std::string& run,
                      std::ostream& err);

// The runId `run` names in `file` (0 for every run); throws a ResultError
// that lists the runs when none is of that id or name.
int64_t chosen_run(const std::string& file, const std::string& run);

// Whether `out` may be written: not the file read, in a folder that is
// there; says on `err` why not.
bool output_allowed(const std::string& file, const std::string& out, std::ostream& err);

}  // namespace ksrun

#endif
