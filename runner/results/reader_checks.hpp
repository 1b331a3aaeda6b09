// The checks that a reader of result files makes, and the words of its
// messages: python/kestrom_results/kestrom_checks.json, built in. The Python reader reads
// the same table, so that the two say the same of one file.
#ifndef KESTROM_RUNNER_READER_CHECKS_HPP
#define KESTROM_RUNNER_READER_CHECKS_HPP

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ksrun {

struct ReaderChecks {
  size_t chunk_samples = 0;  // the most samples a chunk holds
  // A time table of more times than this is checked against the samples
  // of its block's chunks before it is read.
  size_t trusted_times = 0;
  // Each table a reader reads, with the columns it reads by name.
  std::vector<std::pair<std::string, std::vector<std::string>>> tables;
  size_t oldest_layout = 0, newest_layout = 0;  // the layouts a reader reads
  // The outcomes after which a run's vectorCount is not checked: those
  // from its surroundings, which may end it before its counts are written
  // (ended_by_surroundings; the Python reader has only this list).
  std::vector<std::string> unchecked_outcomes;
  // The number columns read of a table, and the column that names a row.
  struct Numbers {
    std::string row;
    bool nulls = false;  // whether NULL is a value there
    std::vector<std::string> columns;
  };
  std::map<std::string, Numbers> numbers;
};

const ReaderChecks& reader_checks();

// The message `key` of the table, its {names} filled in from `args`.
std::string check_message(const char* key,
                          std::initializer_list<std::pair<const char*, std::string>> args);

}  // namespace ksrun

#endif
