// `kestrom journal FILE`: a run's packet journal, one line per entry,
// filtered; and `kestrom export FILE --journal OUT.csv|OUT.json`, every
// entry with its fields.
#ifndef KESTROM_RUNNER_JOURNAL_LIST_HPP
#define KESTROM_RUNNER_JOURNAL_LIST_HPP

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "results/journal_reader.hpp"

namespace ksrun {

// Each filter as the command line gives it: identities and times as
// texts, checked here.
struct JournalListOptions {
  std::string file;
  std::string run;  // runId or runName; empty: the file's first run
  std::optional<std::string> imsi, tlli, ptmsi;
  std::vector<std::string> modules, formats;
  std::vector<uint64_t> packets;
  std::optional<std::string> from, to;
};

// The query the options stand for; bad input throws a ConfigError.
JournalQuery journal_query(const JournalListOptions& o);

// A field's value as text: an integer; a packet field's "pk N"; a
// structure's bytes as hex, or as its text when it is one (printable, up
// to a NUL).
std::string journal_value_text(const JournalField& f, const JournalValue& v);

// One entry as `export --journal` writes it in JSON: its numbers, kind,
// module, place, format and fields (integers; a packet field's carried
// packet id; a structure as journal_value_text gives it; null when unset).
nlohmann::json journal_entry_json(const JournalReader& j, const JournalEntry& e);

int journal_command(const JournalListOptions& o, std::ostream& out, std::ostream& err);

// CSV or JSON by the output's name (.csv, .json); a file without a
// journal is said so, and gives exit code 2.
int export_journal(const JournalListOptions& o, const std::string& out_path, std::ostream& err);

}  // namespace ksrun

#endif
