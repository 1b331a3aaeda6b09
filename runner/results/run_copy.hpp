// Copying runs from one result file into another, their ids remapped: how
// the runs of a study, each written by a process of its own, join the
// study's one file.
#ifndef KESTROM_RUNNER_RUN_COPY_HPP
#define KESTROM_RUNNER_RUN_COPY_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "results/result_file.hpp"

namespace ksrun {

// Copies every run of the result file at `from` into `into`, in one
// transaction, after removing the runs `replacing` (of `into`) in it. Each
// id is moved past those `into` holds, in the order of the ids in `from`,
// so that the same runs copied in the same order give the same rows. A run
// whose name `into` already has gets "-RUNID", as the writer names a second
// run of one name. Returns the new runIds. Throws ResultError.
std::vector<int64_t> copy_runs(Database& into, const std::string& from,
                               const std::vector<int64_t>& replacing = {});

// Removes a run and every row that belongs to it; inside the caller's
// transaction.
void delete_run(Database& db, int64_t run_id);

}  // namespace ksrun

#endif
