// `kestrom models`: the reference of what model libraries declare, read
// from the libraries themselves: every process model with the module
// attributes it reads (name, type, default, unit, help) and its input and
// output streams, every link stage and delay procedure with the link
// settings it reads. As text, or as Markdown (docs/models.md is made so).
#ifndef KESTROM_RUNNER_MODELS_REFERENCE_HPP
#define KESTROM_RUNNER_MODELS_REFERENCE_HPP

#include <ostream>
#include <string>
#include <vector>

namespace ksrun {

struct ModelsOptions {
  // Names (gprs_models) or paths, loaded in order; empty: the libraries
  // that `kestrom run` loads by default (those of the default network).
  std::vector<std::string> libraries;
  std::string model;  // just this one; empty: every one
  bool markdown = false;
  // The command line, for handing over to the runner of the libraries'
  // kernel generation; empty: no hand-over.
  std::vector<std::string> argv;
};

// Returns the exit code: 0, or 2 for a library that does not load or a
// model that none of them declares (the message lists those there are).
int models_command(const ModelsOptions& opt, std::ostream& out, std::ostream& err);

}  // namespace ksrun

#endif
