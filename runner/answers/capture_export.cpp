/*
 * Streams one run's packet journal into a capture file and reports the outcome on `err`. The run's
 * configuration supplies the settings, journal_messages hands over one message at a time, and
 * CaptureFile encodes and writes it, so nothing is collected here first. The closing report is
 * built from the summary that closing the capture returns.
 */
#include "answers/capture_export.hpp"

#include <fmt/format.h>

#include "answers/capture_file.hpp"
#include "answers/capture_journal.hpp"
#include "results/journal_reader.hpp"
#include "results/result_reader.hpp"
#include "text/number_text.hpp"

namespace ksrun {

namespace {
constexpr int kBadInput = 2;
}

int export_pcap(const std::string& file, const std::string& out, const std::string& run,
                uint32_t snaplen, std::ostream& err) {
  if (!result_file_there(file, err)) return kBadInput;
  try {
    ResultReader r(file);
    // The run is chosen in both readers, because the settings taken from `r` must describe the run
    // whose journal `j` supplies.
    if (!run.empty()) r.select_run(run);
    JournalReader j(file, run);
    if (!journal_there(j, file, "kestrom export", err)) return kBadInput;
    CaptureSettings settings = capture_settings(r);
    settings.snaplen = snaplen;
    CaptureFile capture(out, settings);
    journal_messages(j, JournalQuery{}, [&](const CaptureMessage& m) { capture.add(m); });
    // Closing comes before any report: it completes the totals, and a write error it throws goes
    // to the handler below, so no success line is printed for a capture that is not whole.
    CaptureSummary s = capture.close();
    err << fmt::format("kestrom export: {} frames on {} interfaces written to {}\n",
                       grouped(s.frames), s.interfaces, out);
    uint64_t left = 0;
    for (const auto& [via, n] : s.left_out) left += n;
    if (left > 0) {
      std::string where;
      for (const auto& [via, n] : s.left_out) {
        where += fmt::format("{}{} on {}", where.empty() ? "" : ", ", grouped(n), via);
      }
      err << fmt::format(
          "  left out: {} requests of traffic sources to the stations ({}); they are the "
          "model's triggers, not messages of the network (kestrom journal lists them)\n",
          grouped(left), where);
    }
    for (const auto& [what, seen] : s.misfits) {
      err << fmt::format(
          "  warning: {} did not fit its place on the wire in {} frames, the first frame {}; "
          "each is written as the nearest value that fits, its own in the frame's comment\n",
          what, grouped(seen.first), seen.second);
    }
  } catch (const std::exception& e) {
    err << "kestrom export: " << e.what() << "\n";
    return kBadInput;
  }
  return 0;
}

}  // namespace ksrun
