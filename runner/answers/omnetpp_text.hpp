// A result file of ours written again as OMNeT++'s text result files,
// format version 3: a .sca (run attributes, iteration variables,
// configuration, parameters, scalars, statistics with their fields and
// bins) and a .vec (the same run header, vector declarations, a line per
// sample). The content is that of the SQLite export (omnetpp_layout.hpp).
#ifndef KESTROM_RUNNER_OMNETPP_TEXT_HPP
#define KESTROM_RUNNER_OMNETPP_TEXT_HPP

#include <ostream>
#include <string>

namespace ksrun {

// Writes BASE.sca and BASE.vec, where BASE is `out` without a ".sca" or
// ".vec" ending; every run of `file`, or the one `run` names. 0 when both
// are written; 2, said on `err`, when `file` cannot be read or they cannot
// be written.
int export_sca_vec(const std::string& file, const std::string& out, const std::string& run,
                   std::ostream& err);

// A token of those files: as it is, or in double quotes with backslash
// escapes when it is empty or holds a space, a quote, a backslash or a
// control character.
std::string omnet_token(const std::string& s);

}  // namespace ksrun

#endif
