#include "run.hpp"

#include "generation.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>

#include "attribute_check.hpp"
#include "config_record.hpp"
#include "console_tee.hpp"
#include "embedded.hpp"
#include "hints.hpp"
#include "kestrom/simulation.hpp"
#include "library.hpp"
#include "network.hpp"
#include "number_text.hpp"
#include "overrides.hpp"
#include "results.hpp"
#include "scenario.hpp"
#include "scenario_parse.hpp"
#include "stat_table.hpp"
#include "status_line.hpp"
#include "stop_signals.hpp"

#ifndef KS_VERSION
#define KS_VERSION "unknown"
#endif

namespace fs = std::filesystem;
using kestrom::Outcome;
using Clock = std::chrono::steady_clock;

namespace ksrun {

const char* version() {
  return KS_VERSION;
}

namespace {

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

}  // namespace

int run_command(const RunOptions& opt, std::ostream& out, std::ostream& err) {
  // From the start, so that a stop asked for while the network is built
  // still ends the run in order, with its result file.
  StopSignals signals;
  // The embedded default network lives in a temporary tree for the run.
  std::unique_ptr<EmbeddedTree> embedded;
  std::string scenario_path = opt.scenario;
  std::string scenario_name = opt.scenario;
  std::string load_error;
  if (scenario_path.empty()) {
    // The default network names the current library; only --library can
    // send it to the other generation, before its tree is unpacked.
    if (!opt.library.empty())
      hand_over_if_other_generation(resolve_library(opt.library, "."), opt.argv);
    try {
      embedded = std::make_unique<EmbeddedTree>();
    } catch (const std::exception& e) {
      err << "kestrom: " << e.what() << "\n";
      return static_cast<int>(Outcome::kBadInput);
    }
    scenario_path = embedded->scenario_path();
    scenario_name = EmbeddedTree::scenario_name();
  }

  Scenario sc;
  try {
    sc = load_scenario(scenario_path);
    for (const std::string& s : opt.sets) apply_override(sc, s);
    if (opt.seed) sc.seed = *opt.seed;
    if (opt.duration) {
      auto d = parse_seconds(*opt.duration);
      if (!d || *d < 0) {
        throw kestrom::ConfigError(
            "--duration " + *opt.duration +
            ": expected a time in seconds >= 0 (e.g. 600, \"10 min\", \"1h\")");
      }
      sc.duration = *d;
    }
  } catch (const kestrom::ConfigError& e) {
    load_error = e.what();
  }
  if (!opt.scenario.empty() && load_error.empty()) {
    // A library of the other kernel generation runs under that generation's
    // runner.
    hand_over_if_other_generation(opt.library.empty() ? resolve_library(sc.library, sc.dir)
                                                      : resolve_library(opt.library, "."),
                                  opt.argv);
  }
  if (embedded && !load_error.empty()) {
    // Name the embedded file as it stands in the source tree.
    size_t p = load_error.find(scenario_path);
    if (p != std::string::npos) load_error.replace(p, scenario_path.size(), scenario_name);
  }

  std::string out_path = opt.out.empty() ? default_out(scenario_name) : opt.out;
  RunInfo info;
  info.run_name = fs::path(scenario_name).stem().string() + "-seed" + std::to_string(sc.seed);
  info.scenario = embedded ? "(embedded) " + scenario_name : scenario_name;
  info.seed = sc.seed;
  info.duration = sc.duration;
  info.version = version();
  info.library = opt.library.empty() ? sc.library : opt.library;
  info.started_at = utc_now();
  std::unique_ptr<ResultWriter> results;
  try {
    results = std::make_unique<ResultWriter>(out_path, info);
    results->run_attr("scenarioText", sc.text);
    if (!sc.description.empty()) results->run_attr("description", sc.description);
  } catch (const std::exception& e) {
    err << "kestrom: --out " << out_path << ": " << e.what() << "\n";
    return static_cast<int>(Outcome::kBadInput);
  }

  // Bad input found before the run: the file says so, and holds the settings.
  auto finish_bad_input = [&](const std::string& text) {
    err << "kestrom: bad input: " << text << "\n";
    results->message("runner", text);
    RunEnd e;
    e.ended_at = utc_now();
    e.outcome = kestrom::outcome_name(Outcome::kBadInput);
    e.exit_code = static_cast<int>(Outcome::kBadInput);
    results->end(e);
    err << "results: " << results->path() << "\n";
    return static_cast<int>(Outcome::kBadInput);
  };
  if (!load_error.empty()) return finish_bad_input(load_error);

  ConsoleTee tee(std::cout);
  std::ostream console(&tee);
  kestrom::Simulation sim;
  sim.set_console(&console);
  sim.set_trace_output(&std::cout);
  Built built;
  try {
    BuildOptions bo;
    bo.library = opt.library;
    bo.trace_all = opt.trace;
    bo.trace_modules = opt.trace_modules;
    built = build_network(sim, sc, bo);
    store_config(*results, sc, built);
    sim.set_interrupt_flag(signals.flag());
    sim.start(sc.duration);
  } catch (const std::exception& e) {
    std::string text = e.what();
    if (embedded) {
      for (size_t p; (p = text.find(scenario_path)) != std::string::npos;) {
        text.replace(p, scenario_path.size(), scenario_name);
      }
    }
    store_console(*results, tee);
    return finish_bad_input(text);
  }

  bool terminal = isatty(STDERR_FILENO) != 0;
  StatusLine progress(err, opt.progress.value_or(terminal), terminal, sc.duration);

  std::vector<std::string> problems;
  bool bad_input = false;
  std::string write_error;
  try {
    // Time 0 first: by then every process has started and read its
    // attributes, unless the run ended on the way.
    sim.advance(0);
    bool all_started = !sim.ended() || sim.now() > 0;
    problems = attribute_problems(sim, sc, built, all_started);
    if (!problems.empty()) {
      bad_input = true;
      signals.request();
    }
    results->flush(sim, false);
    // Then in slices of about a tenth of a second of wall time, for the
    // status line and so that samples reach the file as the run goes.
    double slice = sc.duration > 0 ? sc.duration / 1000 : 1;
    while (!sim.ended() && !signals.asked() && sim.now() < sc.duration) {
      auto t0 = Clock::now();
      sim.advance(std::min(sc.duration, sim.now() + slice));
      double took = std::chrono::duration<double>(Clock::now() - t0).count();
      if (took < 0.05) slice *= 2;
      if (took > 0.2) slice /= 2;
      results->flush(sim, false);
      store_console(*results, tee);
      progress.update(sim.now(), sim.events());
    }
  } catch (const std::exception& e) {
    // The file can no longer be written: finish the run, report, and say so.
    write_error = e.what();
    signals.request();
  }
  progress.update(sim.now(), sim.events(), true);
  progress.clear();
  std::cout.flush();

  kestrom::RunReport report = sim.finish();
  std::fflush(stdout);
  Outcome outcome = report.outcome;
  std::vector<std::string> hints;
  if (problems.empty() && (outcome == Outcome::kModelError || outcome == Outcome::kEndedByModel)) {
    hints = hints_for(report.messages, sc, built, &bad_input);
  }
  if (bad_input) outcome = Outcome::kBadInput;

  std::vector<std::string> warnings;
  for (const StatRule& r : sc.stat_rules) {
    // Statistics register as models start; a run cut short proves nothing.
    if (r.name == "*" || outcome != Outcome::kSuccess) continue;
    bool found = false;
    for (const auto& v : sim.stats()) found = found || v.name == r.name;
    if (!found) warnings.push_back(r.at.str() + ": no statistic \"" + r.name + "\" was registered");
  }

  if (write_error.empty()) {
    try {
      results->flush(sim, true);
      results->log(sim.log());
      store_console(*results, tee);
      for (const std::string& m : report.messages) results->message("kernel", m);
      for (const std::string& p : problems) results->message("runner", p);
      for (const std::string& h : hints) results->message("runner", h);
      for (const std::string& w : warnings) results->message("runner", "warning: " + w);
      if (!report.leaks.empty()) {
        std::string t = report.leaks.text();
        while (!t.empty() && t.back() == '\n') t.pop_back();
        results->message("leaks", t);
      }
      RunEnd e;
      e.ended_at = utc_now();
      e.wall_seconds = report.wall_seconds;
      e.sim_time = report.sim_time;
      e.events = report.events;
      e.fingerprint = fingerprint_text(report.fingerprint);
      e.outcome = kestrom::outcome_name(outcome);
      e.exit_code = static_cast<int>(outcome);
      results->end(e);
    } catch (const std::exception& e) {
      write_error = e.what();
    }
  }

  // The summary.
  double eps =
      report.wall_seconds > 0 ? static_cast<double>(report.events) / report.wall_seconds : 0;
  out << "\n== " << (sc.description.empty() ? info.scenario : sc.description) << "\n";
  out << fmt::format("outcome          {} (exit code {})\n", kestrom::outcome_name(outcome),
                     static_cast<int>(outcome));
  out << fmt::format("events           {}\n", grouped(report.events));
  out << fmt::format("simulated time   {} s of {} s\n", number_text(report.sim_time),
                     number_text(sc.duration));
  out << fmt::format("wall time        {:.3f} s\n", report.wall_seconds);
  out << fmt::format("events/second    {}\n", grouped(static_cast<uint64_t>(eps)));
  out << fmt::format("seed             {}\n", sc.seed);
  out << fmt::format("model library    {} (kernel release {})\n", built.library_path,
                     runner_release());
  out << fmt::format("fingerprint      {}\n", fingerprint_text(report.fingerprint));
  out << fmt::format("results          {}\n\n", results->path());
  print_stat_table(out, sim, sc);
  out << "\n" << report.leaks.text();
  out.flush();
  if (outcome == Outcome::kModelError || outcome == Outcome::kEndedByModel) {
    err << "kestrom: " << kestrom::outcome_name(outcome) << ":\n";
    for (const std::string& m : report.messages) err << "  " << m << "\n";
  }
  for (const std::string& p : problems) err << "kestrom: bad input: " << p << "\n";
  for (const std::string& h : hints) err << "kestrom: see " << h << "\n";
  for (const std::string& w : warnings) err << "kestrom: warning: " << w << "\n";
  if (outcome == Outcome::kInterrupted)
    err << "kestrom: interrupted; results so far are in the file\n";
  if (!write_error.empty()) {
    err << "kestrom: the result file " << results->path() << " is incomplete: " << write_error
        << "\n";
  }
  return static_cast<int>(outcome);
}

}  // namespace ksrun
