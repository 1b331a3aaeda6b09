// The messages of a run's journal: one per packet sent by a module on an
// output stream, with the fields it had when sent, the link it crossed
// (if any), where and when it arrived, or that it was dropped or still on
// its way at the end. Handed out in the order they were sent, each once its
// fate is known; only the packets on their way are held.
#ifndef KESTROM_RUNNER_CAPTURE_JOURNAL_HPP
#define KESTROM_RUNNER_CAPTURE_JOURNAL_HPP

#include <functional>
#include <ostream>
#include <string>

#include "answers/capture_encoder.hpp"
#include "answers/capture_message.hpp"
#include "results/journal_reader.hpp"
#include "results/result_reader.hpp"

namespace ksrun {

// `each` gets the messages of the entries `q` selects.
void journal_messages(const JournalReader& j, const JournalQuery& q,
                      const std::function<void(const CaptureMessage&)>& each);

// Whether the run has a journal; if not, says so on `err` for `command`.
bool journal_there(const JournalReader& j, const std::string& file, const std::string& command,
                   std::ostream& err);

// The capture's settings from the run's configuration: each module's model
// and node, each node's address and ports (a node's "capture" table in the
// scenario; else 10.0.0.N for the N-th node, and the protocols' ports).
CaptureSettings capture_settings(const ResultReader& r);

}  // namespace ksrun

#endif
