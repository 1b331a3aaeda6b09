/*
 * Completes the result file after the run: the last samples, the log and the messages go in first,
 * then the end record with outcome and exit code. It also updates Ran, which the report reads
 * next, when the writing itself fails.
 */
#include "pipeline/stage_parts.hpp"

#include <exception>

#include "text/utc_text.hpp"

using kestrom::Outcome;

namespace ksrun::stage {

void record(Checked& file, Session& s, Ran& ran) {
  ResultWriter& results = *file.results;
  const kestrom::RunReport& report = ran.report;
  RunEnd e;
  e.ended_at = utc_now();
  e.wall_seconds = report.wall_seconds;
  e.sim_time = report.sim_time;
  e.events = report.events;
  e.fingerprint = report.fingerprint;
  e.outcome = kestrom::outcome_name(ran.outcome);
  e.exit_code = static_cast<int>(ran.outcome);
  try {
    // Once a write has failed during the run, none of this is tried; only the end record is.
    if (ran.write_error.empty()) {
      // Both flushes come before finish_statistics, so that the samples the kernel still holds
      // reach the writer first.
      s.sim.flush_stats();
      s.sim.flush_journal();
      results.finish_statistics(s.sim.stats());
      results.log(s.sim.log());
      s.tee.close();
      for (const std::string& m : report.messages) results.message("kernel", m);
      for (const std::string& p : ran.problems) results.message("runner", p);
      if (!ran.mismatch.empty()) results.message("runner", "fingerprint mismatch: " + ran.mismatch);
      if (!ran.trace_error.empty()) results.message("runner", "write error: " + ran.trace_error);
      for (const std::string& h : ran.hints) results.message("runner", h);
      for (const std::string& w : ran.warnings) results.message("runner", "warning: " + w);
      if (!report.leaks.empty()) {
        std::string t = report.leaks.text();
        while (!t.empty() && t.back() == '\n') t.pop_back();
        results.message("leaks", t);
      }
    }
    // After a failure the writer keeps nothing more but tries the end.
    results.end(e);
  } catch (const std::exception& x) {
    // The first write error is the one kept, being nearest to the cause. The new outcome is what
    // report turns into the exit code.
    if (ran.write_error.empty()) ran.write_error = x.what();
    ran.outcome = Outcome::kWriteError;
  }
}

}  // namespace ksrun::stage
