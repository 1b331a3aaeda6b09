/*
 * Writes a run's row when it starts and completes the same row when it ends. add_run comes first
 * and works directly on the Database; the runId it returns ties the itervar and attribute rows to
 * the run. end_run later finds the row by rows.run_id(), so the columns it fills are NULL until
 * then.
 */
#include "results/run_facts.hpp"

#include <cmath>
#include <filesystem>

#include "results/result_file.hpp"
#include "results/statement.hpp"
#include "results/writer_rows.hpp"
#include "text/number_text.hpp"

namespace ksrun {

// Coarsens the unit tenfold until the duration counts at most 4e18 units, well below the 63-bit
// limit of about 9.2e18. A run of 1e7 s would need 1e19 picoseconds, so it gets -11 and 1e18
// units; up to 4e6 s stays at -12. Whole seconds, 0, are the coarsest.
int simtime_exp(double duration) {
  int e = -12;
  while (e < 0 && duration * std::pow(10.0, -e) > 4e18) ++e;
  return e;
}

int64_t add_run(Database& db, const RunInfo& info, int time_exp) {
  std::string name = info.run_name;
  {
    Statement taken(db.handle(), "SELECT count(*) FROM run WHERE runName = ?");
    taken.bind(1, name);
    // The name needs the id before the row exists. SQLite also numbers the new row max + 1, so no
    // run may be inserted in between. With runs 1 to 3 present, a second "a" becomes "a-4".
    Statement next(db.handle(), "SELECT coalesce(max(runId), 0) + 1 FROM run");
    int64_t id = next.step() ? next.int_at(0) : 1;
    if (taken.step() && taken.int_at(0) > 0) name += "-" + std::to_string(id);
  }
  Statement st(db.handle(),
               "INSERT INTO run (runName, simtimeExp, scenario, seed, duration, version, library, "
               "startedAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  // A seed above 2^63 - 1 turns negative in this signed column; the seedset attribute keeps its
  // unsigned digits.
  st.bind(1, name)
      .bind(2, int64_t{time_exp})
      .bind(3, info.scenario)
      .bind(4, static_cast<int64_t>(info.seed))
      .bind(5, info.duration)
      .bind(6, info.version)
      .bind(7, info.library)
      .bind(8, info.started_at)
      .run();
  // Read before the inserts below, which change the connection's last row id.
  int64_t run_id = db.last_row();
  // The run attributes that scripts for OMNeT++'s files look for.
  std::string stem = info.run_name.substr(0, info.run_name.rfind("-seed"));
  std::string itervars;
  for (const auto& [k, v] : info.itervars) {
    itervars += (itervars.empty() ? "" : ", ") + k + "=" + v;
  }
  // Without axes the stem is the run's name up to its last "-seed": "net-seed7" gives "net", and a
  // name without it stays whole.
  if (!info.itervars.empty()) {
    // A study's runs share their configuration's name: the scenario's.
    stem = std::filesystem::path(info.scenario).stem().string();
    Statement iv(db.handle(), "INSERT INTO runItervar VALUES (?, ?, ?)");
    for (const auto& [k, v] : info.itervars) iv.bind(1, run_id).bind(2, k).bind(3, v).run();
  }
  Statement ra(db.handle(), "INSERT INTO runAttr VALUES (?, ?, ?)");
  for (const auto& [k, v] : std::vector<std::pair<const char*, std::string>>{
           {"configname", stem},
           {"datetime", info.started_at},
           {"experiment", stem},
           {"inifile", info.scenario},
           {"iterationvars", itervars},
           {"measurement", itervars},
           {"network", stem},
           {"repetition", std::to_string(info.repetition)},
           {"replication", "#" + std::to_string(info.replication)},
           {"runnumber", std::to_string(info.run_number)},
           {"seedset", std::to_string(info.seed)},
           {"warmup", exact_text(info.warmup)},
       }) {
    ra.bind(1, run_id).bind(2, std::string(k)).bind(3, v).run();
  }
  return run_id;
}

void end_run(RowWriter& rows, const RunEnd& e) {
  Statement& st = rows.sql(
      "UPDATE run SET endedAt = ?, wallSeconds = ?, simTime = ?, events = ?, "
      "fingerprint = ?, outcome = ?, exitCode = ? WHERE runId = ?");
  std::string fp = fingerprint_text(e.fingerprint);
  st.bind(1, e.ended_at)
      .bind(2, e.wall_seconds)
      .bind(3, e.sim_time)
      .bind(4, static_cast<int64_t>(e.events))
      .bind(5, fp)
      .bind(6, e.outcome)
      .bind(7, static_cast<int64_t>(e.exit_code))
      .bind(8, rows.run_id())
      .run();
  // The run's own facts, under a module name no model can have.
  const std::string run = "_run_";
  // The scalar's value is the exit code; the outcome's text hangs on the id that scalar() returns.
  rows.attr(RowWriter::kScalarAttr, rows.scalar(run, "outcome", e.exit_code), "outcome", e.outcome);
  rows.scalar(run, "events", static_cast<double>(e.events));
  rows.scalar(run, "simTime", e.sim_time);
  rows.attr(RowWriter::kScalarAttr, rows.scalar(run, "wallSeconds", e.wall_seconds), "unit", "s");
  // A double holds the fingerprint's top 53 bits; the attribute holds all.
  rows.attr(RowWriter::kScalarAttr,
            rows.scalar(run, "fingerprint", static_cast<double>(e.fingerprint)), "hex", fp);
}

}  // namespace ksrun
