// Where a model library named in a scenario or on the command line is.
#ifndef KESTROM_RUNNER_LIBRARY_HPP
#define KESTROM_RUNNER_LIBRARY_HPP

#include <string>

namespace ksrun {

// How a library name or path is found, always as an absolute path: a path
// (it contains '/') is taken relative to `base_dir`; a file name
// ("libmine.so") is looked for in `base_dir`, then where the shipped
// libraries are; a bare name NAME is lib/libNAME.so next to the
// executable's bin folder, then the executable's own folder.
std::string resolve_library(const std::string& name_or_path, const std::string& base_dir);

// "model library "PATH" not found", `name_or_path` having given `path`,
// with the shipped library it likely meant ("; did you mean
// "gprs_models"?").
std::string library_not_found(const std::string& name_or_path, const std::string& path);

}  // namespace ksrun

#endif
