// Result files: their errors (result_error.hpp), layout (schema.hpp) and
// statements (statement.hpp), the file itself (result_file.hpp) and its
// lock (output_lock.hpp), writing a run into one (result_writer.hpp) and
// reading it back (result_reader.hpp). docs/results.md describes the
// layout.
#ifndef KESTROM_RUNNER_RESULTS_HPP
#define KESTROM_RUNNER_RESULTS_HPP

#include "results/output_lock.hpp"
#include "results/result_error.hpp"
#include "results/result_file.hpp"
#include "results/result_reader.hpp"
#include "results/result_writer.hpp"
#include "results/schema.hpp"
#include "results/statement.hpp"

#endif
