#include "pipeline/stage_parts.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <unordered_set>

#include "build/attribute_check.hpp"
#include "build/hints.hpp"
#include "build/memory_limit.hpp"
#include "pipeline/status_line.hpp"
#include "text/number_text.hpp"

using kestrom::Outcome;

namespace ksrun::stage {

namespace {

// How often the run hands the samples it holds to the writer, whether or
// not its buffer is full.
constexpr auto kFlushEvery = std::chrono::milliseconds(250);

// The names a distribution text may give: the kernel's, and the kit's
// scripted one.
std::vector<std::string> distributions(const Session& s) {
  std::vector<std::string> names = s.sim.distribution_names();
  names.push_back("scripted");
  return names;
}

// The verdict once the kernel has reported: a model's fault may lie in the
// scenario, and a statistic the scenario names may never have registered.
void judge(const RunStageOptions& opt, const Scenario& sc, const Session& s, bool bad_input,
           Ran& ran) {
  ran.outcome = ran.report.outcome;
  if (ran.problems.empty() &&
      (ran.outcome == Outcome::kModelError || ran.outcome == Outcome::kEndedByModel)) {
    ran.hints = hints_for(s.sim.faults(), sc, s.built, &bad_input);
    if (s.sim.memory_outgrown()) {
      ran.hints.push_back(memory_limit_text(sc.memory_limit, s.sim.memory_limit()));
    }
  }
  if (bad_input) ran.outcome = Outcome::kBadInput;
  for (const std::string& w : sc.warnings) ran.warnings.push_back(w);
  for (const std::string& w : s.sim.warnings()) ran.warnings.push_back(w);
  if (!opt.strict) {
    for (std::string& w : distribution_fallbacks(s.sim.model_messages(), sc, distributions(s))) {
      ran.warnings.push_back(std::move(w));
    }
  }

  // Statistics register as models start; a run cut short proves nothing.
  if (ran.outcome != Outcome::kSuccess) return;
  std::unordered_set<std::string> names;
  for (const StatRule& r : sc.stat_rules) {
    if (r.name == "*" || opt.check_only) continue;
    if (names.empty()) {
      // Once, however many rules: a network of many modules has many.
      for (const auto& v : s.sim.stats()) names.insert(v.name);
    }
    if (!names.count(r.name))
      ran.warnings.push_back(r.at.str() + ": no statistic \"" + r.name + "\" was registered");
  }
}

// A run that reached its end with another fingerprint than the one set
// fails, its results kept like any other's.
void check_fingerprint(const Scenario& sc, Ran& ran) {
  if (ran.outcome != Outcome::kSuccess || !sc.fingerprint) return;
  std::string got = fingerprint_text(ran.report.fingerprint);
  if (got == *sc.fingerprint) return;
  ran.outcome = Outcome::kFingerprintMismatch;
  ran.mismatch = "this run's fingerprint is " + got + ", not " + *sc.fingerprint + " as set at " +
                 sc.fingerprint_at.str();
}

// With --strict, a distribution text that did not load (since the last
// look, at message `*seen`) is bad input.
bool strict_fallbacks(const RunStageOptions& opt, const Scenario& sc, const Session& s,
                      size_t* seen, Ran& ran) {
  if (!opt.strict) return false;
  const std::vector<kestrom::ModelMessage>& messages = s.sim.model_messages();
  std::vector<std::string> found = distribution_fallbacks(messages, sc, distributions(s), *seen);
  *seen = messages.size();
  for (const std::string& f : found) ran.problems.push_back(f + " (--strict)");
  return !found.empty();
}

// Time 0: by then every process has started and read its attributes, unless
// the run ended on the way. True when the scenario is at fault.
bool time_zero(const RunStageOptions& opt, const Scenario& sc, Session& s, size_t* seen, Ran& ran) {
  s.sim.advance(0);
  bool all_started = !s.sim.ended() || s.sim.now() > 0;
  ran.problems = attribute_problems(s.sim, sc, s.built, all_started);
  bool fallback = strict_fallbacks(opt, sc, s, seen, ran);
  return fallback || !ran.problems.empty();
}

}  // namespace

Ran run(const RunStageOptions& opt, const Scenario& sc, StopSignals& stop, Checked& file,
        Session& s, std::ostream& err) {
  using Clock = std::chrono::steady_clock;
  kestrom::Simulation& sim = s.sim;
  ResultWriter& results = *file.results;
  StatusStyle style = StatusStyle::for_stderr();
  StatusLine progress(err, opt.progress.value_or(style.terminal), style, sc.duration);

  Ran ran;
  bool bad_input = false;
  size_t seen = 0;  // model messages looked at
  try {
    if (time_zero(opt, sc, s, &seen, ran)) {
      bad_input = true;
      stop.request();
    }
    // From time 0 on the run is worth its file, and a run killed later
    // leaves it in place; bad input still leaves a result file as it was.
    results.settle(!bad_input);
    // The kernel hands samples over as its buffer fills; a flush now and
    // then has the writer's commits, once a second, hold all but the last
    // moments of a run that is killed.
    auto flushed = Clock::now();
    auto hand_over = [&] {
      sim.flush_stats();
      sim.flush_journal();
      flushed = Clock::now();
      if (results.failed()) {
        // The file can take no more: end the run, and say why.
        ran.write_error = results.error();
        stop.request();
      }
    };
    hand_over();
    // Then in slices of a few hundredths of a second of wall time, for the
    // status line and Ctrl-C.
    double slice = sc.duration > 0 ? std::min(sc.duration / 1000, 1.0) : 1;
    while (!sim.ended() && !stop.asked() && sim.now() < sc.duration) {
      auto t0 = Clock::now();
      sim.advance(std::min(sc.duration, sim.now() + slice));
      auto t1 = Clock::now();
      double took = std::chrono::duration<double>(t1 - t0).count();
      if (t1 - flushed >= kFlushEvery || results.failed()) hand_over();
      if (strict_fallbacks(opt, sc, s, &seen, ran)) {
        bad_input = true;
        stop.request();
      }
      if (took < 0.02) slice *= 2;
      if (took > 0.05) slice /= 2;
      progress.update(sim.now(), sim.events());
    }
  } catch (const std::exception& e) {
    ran.write_error = e.what();
    stop.request();
  }
  progress.update(sim.now(), sim.events(), true);
  progress.clear();
  std::cout.flush();

  ran.report = sim.finish();
  std::fflush(stdout);
  judge(opt, sc, s, bad_input, ran);
  // A trace that could not be written to its end (a full disk, say): the
  // results are kept all the same.
  if (file.trace && !file.trace->flush()) {
    ran.trace_error = "--trace-file " + file.trace_path + ": the trace could not be written";
    ran.outcome = Outcome::kWriteError;
  }
  if (!ran.write_error.empty()) ran.outcome = Outcome::kWriteError;
  check_fingerprint(sc, ran);
  return ran;
}

Ran first_instant(const RunStageOptions& opt, const Scenario& sc, Session& s) {
  Ran ran;
  size_t seen = 0;
  bool bad_input = time_zero(opt, sc, s, &seen, ran);
  // The end time is 0: this ends the run where it stands.
  ran.report = s.sim.finish();
  judge(opt, sc, s, bad_input, ran);
  return ran;
}

}  // namespace ksrun::stage
