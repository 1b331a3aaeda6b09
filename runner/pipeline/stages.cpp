#include "pipeline/stages.hpp"
#include "pipeline/version.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <unordered_set>

#include "build/attribute_check.hpp"
#include "build/generation.hpp"
#include "build/hints.hpp"
#include "build/library.hpp"
#include "pipeline/config_record.hpp"
#include "pipeline/stat_table.hpp"
#include "pipeline/status_line.hpp"
#include "scenario/overrides.hpp"
#include "scenario/scenario_parse.hpp"
#include "text/number_text.hpp"

namespace fs = std::filesystem;
using kestrom::Outcome;

namespace ksrun::stage {

namespace {

constexpr int kBadInputCode = static_cast<int>(Outcome::kBadInput);
constexpr int kWriteErrorCode = static_cast<int>(Outcome::kWriteError);
// How often the run hands the samples it holds to the writer, whether or
// not its buffer is full.
constexpr auto kFlushEvery = std::chrono::milliseconds(250);

std::string default_out(const std::string& scenario_name) {
  return "results/" + fs::path(scenario_name).stem().string() + ".db";
}

// Where the run's results are, or that the file there was left alone.
std::string results_text(const ResultWriter& results) {
  if (results.kept()) return results.path();
  return results.path() + " is left as it was; this run is not in it";
}

// Bad input found before the run: the file, if there is one, says so, and
// holds the settings, unless it would replace a result file, which then
// stays as it was. The exit code: bad input, or a write error when the file
// could not take it.
int end_with_bad_input(ResultWriter* file, const std::vector<std::string>& texts,
                       std::ostream& err) {
  for (const std::string& text : texts) err << "kestrom: bad input: " << text << "\n";
  if (file == nullptr) return kBadInputCode;
  ResultWriter& results = *file;
  for (const std::string& text : texts) results.message("runner", text);
  RunEnd e;
  e.ended_at = utc_now();
  e.outcome = kestrom::outcome_name(Outcome::kBadInput);
  e.exit_code = kBadInputCode;
  results.settle(false);
  try {
    results.end(e);
  } catch (const std::exception& x) {
    err << "kestrom: write error: " << x.what() << "\n";
    return kWriteErrorCode;
  }
  err << "results: " << results_text(results) << "\n";
  return kBadInputCode;
}

// A message about the embedded network names its file as it stands in the
// source tree: the temporary copy's name would differ from run to run.
std::string shown_as_in_tree(const Loaded& in, std::string text) {
  if (!in.embedded) return text;
  for (size_t p; (p = text.find(in.path)) != std::string::npos;) {
    text.replace(p, in.path.size(), in.name);
  }
  return text;
}

// Who holds a result file's lock, for the message of a run that finds it.
std::string lock_holder(const std::string& scenario) {
  return "kestrom run " + scenario + ", process " + std::to_string(getpid()) + ", since " +
         utc_now();
}

// The verdict once the kernel has reported: a model's fault may lie in the
// scenario, and a statistic the scenario names may never have registered.
void judge(const RunOptions& opt, const Scenario& sc, const Session& s, bool bad_input, Ran& ran) {
  ran.outcome = ran.report.outcome;
  if (ran.problems.empty() &&
      (ran.outcome == Outcome::kModelError || ran.outcome == Outcome::kEndedByModel)) {
    ran.hints = hints_for(s.sim.faults(), sc, s.built, &bad_input);
  }
  if (bad_input) ran.outcome = Outcome::kBadInput;
  for (const std::string& w : sc.warnings) ran.warnings.push_back(w);
  for (const std::string& w : s.sim.warnings()) ran.warnings.push_back(w);
  if (!opt.strict) {
    for (std::string& w : distribution_fallbacks(s.sim.model_messages(), sc)) {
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

// With --strict, a distribution text that did not load (since the last
// look, at message `*seen`) is bad input.
bool strict_fallbacks(const RunOptions& opt, const Scenario& sc, const Session& s, size_t* seen,
                      Ran& ran) {
  if (!opt.strict) return false;
  const std::vector<kestrom::ModelMessage>& messages = s.sim.model_messages();
  std::vector<std::string> found = distribution_fallbacks(messages, sc, *seen);
  *seen = messages.size();
  for (const std::string& f : found) ran.problems.push_back(f + " (--strict)");
  return !found.empty();
}

// Time 0: by then every process has started and read its attributes, unless
// the run ended on the way. True when the scenario is at fault.
bool time_zero(const RunOptions& opt, const Scenario& sc, Session& s, size_t* seen, Ran& ran) {
  s.sim.advance(0);
  bool all_started = !s.sim.ended() || s.sim.now() > 0;
  ran.problems = attribute_problems(s.sim, sc, s.built, all_started);
  bool fallback = strict_fallbacks(opt, sc, s, seen, ran);
  return fallback || !ran.problems.empty();
}

}  // namespace

std::string utc_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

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
    in.sc.replication = opt.replication;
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

std::optional<Checked> check(const RunOptions& opt, const Loaded& in, std::ostream& err,
                             int* exit_code) {
  const Scenario& sc = in.sc;
  std::string out_path = opt.out.empty() ? default_out(in.name) : opt.out;
  Checked file;
  RunInfo& info = file.info;
  info.run_name = opt.run_name.empty()
                      ? fs::path(in.name).stem().string() + "-seed" + std::to_string(sc.seed)
                      : opt.run_name;
  info.scenario = in.embedded ? "(embedded) " + in.name : in.name;
  info.seed = sc.seed;
  info.duration = sc.duration;
  info.version = version();
  info.library = opt.library.empty() ? sc.library : opt.library;
  info.started_at = utc_now();
  info.itervars = opt.itervars;
  info.repetition = opt.repetition;
  info.replication = opt.replication;
  info.run_number = opt.run_number;
  *exit_code = kBadInputCode;
  if (opt.check_only) {
    if (!in.error.empty()) {
      end_with_bad_input(nullptr, {in.error}, err);
      return std::nullopt;
    }
    return file;
  }
  try {
    file.lock = std::make_unique<OutputLock>(out_path, lock_holder(info.scenario));
    std::error_code ec;
    if (!in.embedded && fs::equivalent(out_path, in.path, ec)) {
      throw OutputRefused(out_path + ": is the scenario itself");
    }
    check_replaceable(out_path);
    file.results = std::make_unique<ResultWriter>(
        out_path, info, opt.append ? OpenMode::kAppend : OpenMode::kReplace,
        ResultWriter::encoders_for(opt.side_by_side));
    file.results->run_attr("scenarioText", sc.text);
    if (!sc.description.empty()) file.results->run_attr("description", sc.description);
  } catch (const OutputRefused& e) {
    err << "kestrom: bad input: --out " << e.what() << "\n";
    return std::nullopt;
  } catch (const std::exception& e) {
    // The bad input is said too: it is why the run could not go on.
    if (!in.error.empty()) err << "kestrom: bad input: " << in.error << "\n";
    std::string what = e.what();
    if (what.rfind(out_path + ": ", 0) != 0) what = out_path + ": " + what;
    err << "kestrom: write error: --out " << what << "\n";
    *exit_code = kWriteErrorCode;
    return std::nullopt;
  }
  if (!in.error.empty()) {
    *exit_code = end_with_bad_input(file.results.get(), {in.error}, err);
    return std::nullopt;
  }
  if (!opt.trace_file.empty()) {
    // The trace replaces what is at its path; never the run's own input.
    std::error_code ec;
    if (!in.embedded && fs::equivalent(opt.trace_file, in.path, ec)) {
      *exit_code = end_with_bad_input(
          file.results.get(), {"--trace-file " + opt.trace_file + ": is the scenario itself"}, err);
      return std::nullopt;
    }
    file.trace = std::make_unique<std::ofstream>(opt.trace_file, std::ios::trunc);
    if (!*file.trace) {
      *exit_code = end_with_bad_input(
          file.results.get(),
          {"--trace-file " + opt.trace_file + ": cannot be written (" + std::strerror(errno) + ")"},
          err);
      return std::nullopt;
    }
  }
  return file;
}

bool build(const RunOptions& opt, const Loaded& in, const StopSignals& stop, Checked& file,
           Session& s, std::ostream& err, int* exit_code) {
  s.sim.set_console(&s.console);
  s.sim.set_trace_output(file.trace ? static_cast<std::ostream*>(file.trace.get()) : &std::cout);
  s.sim.set_trace_packets(opt.trace_packets);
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
    if (file.results) store_config(*file.results, in.sc, shown);
    // What the models declare, checked before anything runs.
    std::vector<std::string> problems = declared_attribute_problems(s.sim, in.sc);
    if (!problems.empty()) {
      for (std::string& p : problems) p = shown_as_in_tree(in, p);
      if (file.results) store_console(*file.results, s.tee);
      *exit_code = end_with_bad_input(file.results.get(), problems, err);
      return false;
    }
    if (file.results) s.sim.set_stat_sink(file.results->sink(), ResultWriter::kKernelBatch);
    s.sim.set_interrupt_flag(stop.flag());
    // A check ends where the processes have started.
    s.sim.start(opt.check_only ? 0 : in.sc.duration);
  } catch (const std::exception& e) {
    if (file.results) store_console(*file.results, s.tee);
    *exit_code = end_with_bad_input(file.results.get(), {shown_as_in_tree(in, e.what())}, err);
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
  judge(opt, sc, s, bad_input, ran);
  // A trace that could not be written to its end (a full disk, say): the
  // results are kept all the same.
  if (file.trace && !file.trace->flush()) {
    ran.trace_error = "--trace-file " + opt.trace_file + ": the trace could not be written";
    ran.outcome = Outcome::kWriteError;
  }
  if (!ran.write_error.empty()) ran.outcome = Outcome::kWriteError;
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
    if (ran.write_error.empty()) ran.write_error = x.what();
    ran.outcome = Outcome::kWriteError;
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
  out << fmt::format("results          {}\n\n", results_text(*file.results));
  print_stat_table(out, s.sim, sc);
  out << "\n" << report.leaks.text();
  out.flush();
  if (outcome == Outcome::kModelError || outcome == Outcome::kEndedByModel) {
    err << "kestrom: " << kestrom::outcome_name(outcome) << ":\n";
    for (const std::string& m : report.messages) err << "  " << m << "\n";
  }
  for (const std::string& p : ran.problems) err << "kestrom: bad input: " << p << "\n";
  if (!ran.trace_error.empty()) err << "kestrom: write error: " << ran.trace_error << "\n";
  for (const std::string& h : ran.hints) err << "kestrom: see " << h << "\n";
  for (const std::string& w : ran.warnings) err << "kestrom: warning: " << w << "\n";
  if (!file.results->kept()) err << "results: " << results_text(*file.results) << "\n";
  if (outcome == Outcome::kInterrupted)
    err << "kestrom: interrupted; results so far are in the file\n";
  if (!ran.write_error.empty()) {
    err << "kestrom: write error: " << ran.write_error << "\n"
        << "kestrom: the run was ended there; the result file " << file.results->path()
        << " holds what was committed before\n";
  }
  if (!out.good()) {
    // The outcome is in the result file; the report of it was lost.
    err << "kestrom: write error: the report could not be written to standard output (a full "
           "disk?); the run's outcome is in "
        << file.results->path() << "\n";
    return kWriteErrorCode;
  }
  return static_cast<int>(outcome);
}

Ran first_instant(const RunOptions& opt, const Scenario& sc, Session& s) {
  Ran ran;
  size_t seen = 0;
  bool bad_input = time_zero(opt, sc, s, &seen, ran);
  // The end time is 0: this ends the run where it stands.
  ran.report = s.sim.finish();
  judge(opt, sc, s, bad_input, ran);
  return ran;
}

int check_report(const RunOptions& opt, const Loaded& in, const Session& s, const Ran& ran,
                 std::ostream& out, std::ostream& err) {
  const Scenario& sc = in.sc;
  const kestrom::Simulation& sim = s.sim;
  const std::string& name = in.embedded ? in.name : in.path;
  if (ran.outcome != Outcome::kSuccess) {
    if (ran.outcome == Outcome::kModelError || ran.outcome == Outcome::kEndedByModel) {
      err << "kestrom: " << kestrom::outcome_name(ran.outcome) << " at time 0:\n";
      for (const std::string& m : ran.report.messages) err << "  " << m << "\n";
    }
    for (const std::string& p : ran.problems) err << "kestrom: bad input: " << p << "\n";
    for (const std::string& h : ran.hints) err << "kestrom: see " << h << "\n";
    for (const std::string& w : ran.warnings) err << "kestrom: warning: " << w << "\n";
    return kBadInputCode;
  }
  size_t set = 0, read = 0;
  std::vector<std::string> models;
  for (const ModuleDef& m : sc.modules) {
    set += m.attrs.size();
    read += sim.attr_reads(s.built.modules.at(m.name)).size();
    if (std::find(models.begin(), models.end(), m.model) == models.end()) models.push_back(m.model);
  }
  size_t stages = 0, procedures = 0;
  for (const LinkDef& l : sc.links) {
    stages += 4;
    procedures += l.delay_procedure.empty() ? 0 : 1;
  }
  out << fmt::format("kestrom check: {}: ready to run\n", name);
  out << fmt::format("  scenario         {} nodes, {} modules, {} streams, {} links\n",
                     sc.nodes.size(), sc.modules.size(), sc.streams.size(), sc.links.size());
  out << fmt::format("  settings         duration {} s, seed {}, {} from --set\n",
                     number_text(sc.duration), sc.seed, opt.sets.size());
  out << fmt::format("  model library    {} (kernel release {})\n", s.built.library_path,
                     runner_release());
  for (const std::string& p : s.built.more_library_paths) {
    out << fmt::format("                   {}\n", p);
  }
  out << fmt::format("  model dirs       {}, with {} packet formats\n", s.built.mod_dirs.size(),
                     sim.format_names().size());
  out << fmt::format("  process models   {} for {} modules, each declared by the library\n",
                     models.size(), sc.modules.size());
  out << fmt::format("  links            {} stages and {} delay procedures, each declared\n",
                     stages, procedures);
  if (!sc.radios.empty()) {
    size_t ends = 0;
    for (const RadioDef& r : sc.radios) ends += r.transmitters.size() + r.receivers.size();
    out << fmt::format(
        "  radio            {} channel{} with {} transmitters and receivers, their "
        "stages each declared and every end node placed\n",
        sc.radios.size(), sc.radios.size() == 1 ? "" : "s", ends);
  }
  out << fmt::format(
      "  attributes       {} set, each read by its process model as its type; {} read at "
      "time 0\n",
      set, read);
  std::string files;
  for (const std::string& f : sim.data_files_read()) {
    std::string shown = fs::path(f).lexically_normal().string();
    if (in.embedded) {
      std::string root = in.path.substr(0, in.path.size() - in.name.size());
      if (shown.rfind(root, 0) == 0) shown = shown.substr(root.size());
    }
    out << fmt::format("  {}  {}\n", files.empty() ? "data files     " : "               ", shown);
    files += shown;
  }
  if (files.empty()) out << "  data files       none read at time 0\n";
  for (const std::string& w : ran.warnings) err << "kestrom: warning: " << w << "\n";
  return 0;
}

}  // namespace ksrun::stage
