#include "stages.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <unordered_set>

#include "attribute_check.hpp"
#include "config_record.hpp"
#include "generation.hpp"
#include "hints.hpp"
#include "library.hpp"
#include "number_text.hpp"
#include "overrides.hpp"
#include "scenario_parse.hpp"
#include "stat_table.hpp"
#include "status_line.hpp"

namespace fs = std::filesystem;
using kestrom::Outcome;

namespace ksrun::stage {

namespace {

constexpr int kBadInputCode = static_cast<int>(Outcome::kBadInput);
// How often the run hands the samples it holds to the writer, whether or
// not its buffer is full.
constexpr auto kFlushEvery = std::chrono::milliseconds(250);

std::string utc_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string default_out(const std::string& scenario_name) {
  return "results/" + fs::path(scenario_name).stem().string() + ".db";
}

// Bad input found before the run: the file says so, and holds the settings.
void end_with_bad_input(ResultWriter& results, const std::string& text, std::ostream& err) {
  err << "kestrom: bad input: " << text << "\n";
  results.message("runner", text);
  RunEnd e;
  e.ended_at = utc_now();
  e.outcome = kestrom::outcome_name(Outcome::kBadInput);
  e.exit_code = kBadInputCode;
  try {
    results.end(e);
  } catch (const std::exception& x) {
    err << "kestrom: " << x.what() << "\n";
  }
  err << "results: " << results.path() << "\n";
}

// The verdict once the kernel has reported: a model's fault may lie in the
// scenario, and a statistic the scenario names may never have registered.
void judge(const Scenario& sc, const Session& s, bool bad_input, Ran& ran) {
  ran.outcome = ran.report.outcome;
  if (ran.problems.empty() &&
      (ran.outcome == Outcome::kModelError || ran.outcome == Outcome::kEndedByModel)) {
    ran.hints = hints_for(s.sim.faults(), sc, s.built, &bad_input);
  }
  if (bad_input) ran.outcome = Outcome::kBadInput;
  for (const std::string& w : sc.warnings) ran.warnings.push_back(w);
  for (const std::string& w : s.sim.warnings()) ran.warnings.push_back(w);

  // Statistics register as models start; a run cut short proves nothing.
  if (ran.outcome != Outcome::kSuccess) return;
  std::unordered_set<std::string> names;
  for (const StatRule& r : sc.stat_rules) {
    if (r.name == "*") continue;
    if (names.empty()) {
      // Once, however many rules: a network of many modules has many.
      for (const auto& v : s.sim.stats()) names.insert(v.name);
    }
    if (!names.count(r.name))
      ran.warnings.push_back(r.at.str() + ": no statistic \"" + r.name + "\" was registered");
  }
}

}  // namespace

std::optional<Loaded> load(const RunOptions& opt, std::ostream& err) {
  Loaded in;
  in.path = opt.scenario;
  in.name = opt.scenario;
  if (in.path.empty()) {
    // The default network names the current library; only --library can
    // send it to the other generation, before its tree is unpacked.
    if (!opt.library.empty())
      hand_over_if_other_generation(resolve_library(opt.library, "."), opt.argv);
    try {
      in.embedded = std::make_unique<EmbeddedTree>();
    } catch (const std::exception& e) {
      err << "kestrom: " << e.what() << "\n";
      return std::nullopt;
    }
    in.path = in.embedded->scenario_path();
    in.name = EmbeddedTree::scenario_name();
  }

  try {
    in.sc = load_scenario(in.path);
    for (const std::string& s : opt.sets) apply_override(in.sc, s);
    if (opt.seed) {
      std::optional<uint64_t> seed = parse_seed(*opt.seed);
      if (!seed) {
        throw kestrom::ConfigError("--seed " + *opt.seed +
                                   ": the seed must be an integer from 0 to " +
                                   std::to_string(kMaxSeed));
      }
      in.sc.seed = *seed;
    }
    if (opt.duration) {
      auto d = parse_seconds(*opt.duration);
      if (!d || *d < 0 || !std::isfinite(*d)) {
        throw kestrom::ConfigError(
            "--duration " + *opt.duration +
            ": expected a time in seconds >= 0 (e.g. 600, \"10 min\", \"1h\")");
      }
      in.sc.duration = *d;
    }
  } catch (const kestrom::ConfigError& e) {
    in.error = e.what();
  }
  if (!opt.scenario.empty() && in.error.empty()) {
    // A library of the other kernel generation runs under that generation's
    // runner.
    hand_over_if_other_generation(opt.library.empty() ? resolve_library(in.sc.library, in.sc.dir)
                                                      : resolve_library(opt.library, "."),
                                  opt.argv);
  }
  if (in.embedded && !in.error.empty()) {
    // Name the embedded file as it stands in the source tree.
    size_t p = in.error.find(in.path);
    if (p != std::string::npos) in.error.replace(p, in.path.size(), in.name);
  }
  return in;
}

std::optional<Checked> check(const RunOptions& opt, const Loaded& in, std::ostream& err) {
  const Scenario& sc = in.sc;
  std::string out_path = opt.out.empty() ? default_out(in.name) : opt.out;
  Checked file;
  RunInfo& info = file.info;
  info.run_name = fs::path(in.name).stem().string() + "-seed" + std::to_string(sc.seed);
  info.scenario = in.embedded ? "(embedded) " + in.name : in.name;
  info.seed = sc.seed;
  info.duration = sc.duration;
  info.version = version();
  info.library = opt.library.empty() ? sc.library : opt.library;
  info.started_at = utc_now();
  try {
    file.results = std::make_unique<ResultWriter>(out_path, info);
    file.results->run_attr("scenarioText", sc.text);
    if (!sc.description.empty()) file.results->run_attr("description", sc.description);
  } catch (const std::exception& e) {
    err << "kestrom: --out " << out_path << ": " << e.what() << "\n";
    return std::nullopt;
  }
  if (!in.error.empty()) {
    end_with_bad_input(*file.results, in.error, err);
    return std::nullopt;
  }
  return file;
}

bool build(const RunOptions& opt, const Loaded& in, const StopSignals& stop, Checked& file,
           Session& s, std::ostream& err) {
  s.sim.set_console(&s.console);
  s.sim.set_trace_output(&std::cout);
  try {
    BuildOptions bo;
    bo.library = opt.library;
    bo.trace_all = opt.trace;
    bo.trace_modules = opt.trace_modules;
    s.built = build_network(s.sim, in.sc, bo);
    // The embedded network's folders as they stand in the source tree: the
    // temporary copy's name would differ from run to run.
    Built shown = s.built;
    if (in.embedded) {
      std::string root = in.path.substr(0, in.path.size() - in.name.size());
      for (std::string& d : shown.mod_dirs) {
        if (d.rfind(root, 0) == 0) d = d.substr(root.size());
      }
    }
    store_config(*file.results, in.sc, shown);
    s.sim.set_stat_sink(file.results->sink(), ResultWriter::kKernelBatch);
    s.sim.set_interrupt_flag(stop.flag());
    s.sim.start(in.sc.duration);
  } catch (const std::exception& e) {
    std::string text = e.what();
    if (in.embedded) {
      for (size_t p; (p = text.find(in.path)) != std::string::npos;) {
        text.replace(p, in.path.size(), in.name);
      }
    }
    store_console(*file.results, s.tee);
    end_with_bad_input(*file.results, text, err);
    return false;
  }
  return true;
}

Ran run(const RunOptions& opt, const Scenario& sc, StopSignals& stop, Checked& file, Session& s,
        std::ostream& err) {
  using Clock = std::chrono::steady_clock;
  kestrom::Simulation& sim = s.sim;
  ResultWriter& results = *file.results;
  StatusStyle style = StatusStyle::for_stderr();
  StatusLine progress(err, opt.progress.value_or(style.terminal), style, sc.duration);

  Ran ran;
  bool bad_input = false;
  try {
    // Time 0 first: by then every process has started and read its
    // attributes, unless the run ended on the way.
    sim.advance(0);
    bool all_started = !sim.ended() || sim.now() > 0;
    ran.problems = attribute_problems(sim, sc, s.built, all_started);
    if (!ran.problems.empty()) {
      bad_input = true;
      stop.request();
    }
    // The kernel hands samples over as its buffer fills; a flush now and
    // then has the writer's commits, once a second, hold all but the last
    // moments of a run that is killed.
    auto flushed = Clock::now();
    auto hand_over = [&] {
      sim.flush_stats();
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
    double slice = sc.duration > 0 ? sc.duration / 1000 : 1;
    while (!sim.ended() && !stop.asked() && sim.now() < sc.duration) {
      auto t0 = Clock::now();
      sim.advance(std::min(sc.duration, sim.now() + slice));
      auto t1 = Clock::now();
      double took = std::chrono::duration<double>(t1 - t0).count();
      if (t1 - flushed >= kFlushEvery || results.failed()) hand_over();
      if (took < 0.02) slice *= 2;
      if (took > 0.05) slice /= 2;
      store_console(results, s.tee);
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
  judge(sc, s, bad_input, ran);
  // A result file that cannot be written is the --out setting at fault.
  if (!ran.write_error.empty()) ran.outcome = Outcome::kBadInput;
  return ran;
}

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
    if (ran.write_error.empty()) {
      s.sim.flush_stats();
      results.finish_statistics(s.sim.stats());
      results.log(s.sim.log());
      store_console(results, s.tee);
      for (const std::string& m : report.messages) results.message("kernel", m);
      for (const std::string& p : ran.problems) results.message("runner", p);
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
    if (ran.write_error.empty()) ran.write_error = x.what();
    ran.outcome = Outcome::kBadInput;
  }
}

int report(const Loaded& in, const Checked& file, const Session& s, const Ran& ran,
           std::ostream& out, std::ostream& err) {
  const Scenario& sc = in.sc;
  const kestrom::RunReport& report = ran.report;
  const Outcome outcome = ran.outcome;
  double eps =
      report.wall_seconds > 0 ? static_cast<double>(report.events) / report.wall_seconds : 0;
  out << "\n== " << (sc.description.empty() ? file.info.scenario : sc.description) << "\n";
  out << fmt::format("outcome          {} (exit code {})\n", kestrom::outcome_name(outcome),
                     static_cast<int>(outcome));
  out << fmt::format("events           {}\n", grouped(report.events));
  out << fmt::format("simulated time   {} s of {} s\n", number_text(report.sim_time),
                     number_text(sc.duration));
  out << fmt::format("wall time        {:.3f} s\n", report.wall_seconds);
  out << fmt::format("events/second    {}\n", grouped(static_cast<uint64_t>(eps)));
  out << fmt::format("seed             {}\n", sc.seed);
  out << fmt::format("model library    {} (kernel release {})\n", s.built.library_path,
                     runner_release());
  for (const std::string& p : s.built.more_library_paths) {
    out << fmt::format("                 {}\n", p);
  }
  out << fmt::format("fingerprint      {}\n", fingerprint_text(report.fingerprint));
  out << fmt::format("results          {}\n\n", file.results->path());
  print_stat_table(out, s.sim, sc);
  out << "\n" << report.leaks.text();
  out.flush();
  if (outcome == Outcome::kModelError || outcome == Outcome::kEndedByModel) {
    err << "kestrom: " << kestrom::outcome_name(outcome) << ":\n";
    for (const std::string& m : report.messages) err << "  " << m << "\n";
  }
  for (const std::string& p : ran.problems) err << "kestrom: bad input: " << p << "\n";
  for (const std::string& h : ran.hints) err << "kestrom: see " << h << "\n";
  for (const std::string& w : ran.warnings) err << "kestrom: warning: " << w << "\n";
  if (outcome == Outcome::kInterrupted)
    err << "kestrom: interrupted; results so far are in the file\n";
  if (!ran.write_error.empty()) {
    err << "kestrom: " << ran.write_error << "\n"
        << "kestrom: the run was ended there; the result file " << file.results->path()
        << " holds what was committed before\n";
  }
  return static_cast<int>(outcome);
}

}  // namespace ksrun::stage
