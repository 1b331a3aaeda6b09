// Result files: the file and its layout (result_file.hpp), writing a run
// into one (result_writer.hpp) and reading it back (result_reader.hpp).
// docs/results.md describes the layout.
#ifndef KESTROM_RUNNER_RESULTS_HPP
#define KESTROM_RUNNER_RESULTS_HPP

#include "results/result_file.hpp"
#include "results/result_reader.hpp"
#include "results/result_writer.hpp"

#endif
