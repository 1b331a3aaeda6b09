#include "run.hpp"

#include "generation.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <streambuf>
#include <type_traits>

#include "embedded.hpp"
#include "kestrom/simulation.hpp"
#include "library.hpp"
#include "network.hpp"
#include "overrides.hpp"
#include "results.hpp"
#include "scenario.hpp"
#include "scenario_parse.hpp"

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

static_assert(std::is_same_v<std::sig_atomic_t, int>, "the kernel's stop flag is an int");
volatile std::sig_atomic_t g_stop = 0;

extern "C" void on_stop_signal(int) {
  g_stop = 1;
}

// SIGINT and SIGTERM end the run after the current event; a second one
// kills the process as usual (SA_RESETHAND).
class StopSignals {
 public:
  StopSignals() {
    g_stop = 0;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// The kernel's console: shown as it comes and kept for the result file.
class TeeBuf : public std::streambuf {
 public:
  explicit TeeBuf(std::ostream& shown) : shown_(shown) {}
  std::string take() { return std::exchange(kept_, {}); }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    char ch = static_cast<char>(c);
    shown_.put(ch);
    kept_.push_back(ch);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    shown_.write(s, n);
    kept_.append(s, static_cast<size_t>(n));
    return n;
  }
  int sync() override {
    shown_.flush();
    return 0;
  }

 private:
  std::ostream& shown_;
  std::string kept_;
};

std::string utc_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string grouped(uint64_t n) {
  std::string s = std::to_string(n);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
  return s;
}

std::string rate_text(double per_second) {
  if (per_second >= 1e6) return fmt::format("{:.2f} M", per_second / 1e6);
  if (per_second >= 1e3) return fmt::format("{:.1f} k", per_second / 1e3);
  return fmt::format("{:.0f} ", per_second);
}

// The live status line on stderr.
class Progress {
 public:
  Progress(std::ostream& err, bool on, bool terminal, double duration)
      : err_(err), on_(on), terminal_(terminal), duration_(duration), start_(Clock::now()) {}

  void update(double sim_time, uint64_t events, bool force = false) {
    if (!on_) return;
    auto now = Clock::now();
    double since = std::chrono::duration<double>(now - last_).count();
    if (!force && since < (terminal_ ? 0.1 : 2.0)) return;
    last_ = now;
    double wall = std::chrono::duration<double>(now - start_).count();
    double pct = duration_ > 0 ? 100.0 * sim_time / duration_ : 100.0;
    std::string line = fmt::format(
        "t = {:.6g} s ({:5.1f}%)  {} events  {}events/s  wall {:.1f} s", sim_time, pct,
        grouped(events), rate_text(wall > 0 ? static_cast<double>(events) / wall : 0), wall);
    if (terminal_) {
      err_ << "\r" << line << "\033[K" << std::flush;
      shown_ = true;
    } else {
      err_ << line << "\n" << std::flush;
    }
  }

  void clear() {
    if (shown_) err_ << "\r\033[K" << std::flush;
    shown_ = false;
  }

 private:
  std::ostream& err_;
  bool on_;
  bool terminal_;
  double duration_;
  Clock::time_point start_;
  Clock::time_point last_{};
  bool shown_ = false;
};

size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// Attributes that the scenario sets but no process read, or that a process
// could not read as it needed: checked once every process has started.
std::vector<std::string> attribute_problems(kestrom::Simulation& sim, const Scenario& sc,
                                            const Built& built, bool all_started) {
  std::vector<std::string> out;
  for (const ModuleDef& m : sc.modules) {
    kestrom::ObjectId id = built.modules.at(m.name);
    std::vector<kestrom::AttrRead> reads = sim.attr_reads(id);
    bool failed = false;
    for (const kestrom::AttrRead& r : reads) {
      if (r.ok) continue;
      failed = true;
      if (const Setting* s = m.find_attr(r.name)) {
        out.push_back(fmt::format(
            "{}: module \"{}\", attribute \"{}\" = {}{}{} ({}): process model \"{}\" reads it as "
            "{} {}, and cannot read this value so",
            s->at.str(), m.name, r.name, std::holds_alternative<std::string>(s->value) ? "\"" : "",
            value_text(s->value), std::holds_alternative<std::string>(s->value) ? "\"" : "",
            value_kind(s->value), m.model, r.as == "integer" ? "an" : "a", r.as));
      } else {
        // A misspelt name shows as a similar attribute set but never read.
        std::string unread;
        for (const Setting& a : m.attrs) {
          bool read = false;
          for (const kestrom::AttrRead& o : reads) read = read || o.name == a.name;
          if (!read && edit_distance(a.name, r.name) <= std::max<size_t>(2, r.name.size() / 4)) {
            unread += fmt::format("; did you mean the \"{}\" set at {}?", a.name, a.at.str());
          }
        }
        out.push_back(fmt::format(
            "{}: module \"{}\": process model \"{}\" needs the attribute \"{}\" ({} {}), which the "
            "scenario does not set{}",
            m.at.str(), m.name, m.model, r.name, r.as == "integer" ? "an" : "a", r.as, unread));
      }
    }
    // A process that stopped at a bad attribute has not read the rest.
    if (failed || !all_started) continue;
    for (const Setting& s : m.attrs) {
      bool read = false;
      for (const kestrom::AttrRead& r : reads) read = read || r.name == s.name;
      if (read) continue;
      std::string known;
      for (const kestrom::AttrRead& r : reads)
        known += (known.empty() ? "\"" : ", \"") + r.name + "\"";
      out.push_back(fmt::format(
          "{}: module \"{}\": process model \"{}\" has no attribute \"{}\" ({})", s.at.str(),
          m.name, m.model, s.name, known.empty() ? "it reads no attributes" : "it reads " + known));
    }
  }
  return out;
}

// Points from a model's message at the scenario lines it is about.
std::vector<std::string> hints_for(const std::vector<std::string>& messages, const Scenario& sc,
                                   const Built& built, bool* bad_input) {
  std::vector<std::string> out;
  static const std::regex unconnected(
      R"re(output stream (\d+) of module "([^"]*)" is not connected)re");
  static const std::regex module_at(R"re(module "([^"]*)")re");
  std::string all;
  for (const std::string& m : messages) all += m + "\n";
  std::smatch mt;
  if (std::regex_search(all, mt, unconnected)) {
    const ModuleDef* m = sc.find_module(mt[2]);
    if (m != nullptr) {
      *bad_input = true;
      out.push_back(fmt::format(
          "{}: module \"{}\" sends on its output stream {}, which no [[stream]] or [[link]] "
          "connects (expected one with from = \"{}.{}\")",
          m->at.str(), m->name, mt[1].str(), m->name, mt[1].str()));
    }
  }
  if (std::regex_search(all, mt, module_at)) {
    if (const ModuleDef* m = sc.find_module(mt[1])) {
      for (const Setting& s : m->attrs) {
        std::string v = value_text(s.value);
        bool named = all.find(s.name) != std::string::npos ||
                     (std::holds_alternative<std::string>(s.value) && v.size() > 1 &&
                      all.find(v) != std::string::npos);
        if (named) {
          out.push_back(fmt::format("{}: module \"{}\", attribute \"{}\" = \"{}\"", s.at.str(),
                                    m->name, s.name, v));
        }
      }
    }
  }
  if (all.find("file") != std::string::npos) {
    std::string dirs;
    for (const std::string& d : built.mod_dirs) dirs += "\n    " + d;
    out.push_back(sc.mod_dirs_at.str() + ": data files are looked up in the model directories" +
                  (dirs.empty() ? std::string(" (none given)") : dirs));
  }
  return out;
}

std::string fingerprint_text(uint64_t fp) {
  return fmt::format("{:016x}", fp);
}

std::string num(double v) {
  if (v == 0) return "0";
  return fmt::format("{:.6g}", v);
}

void print_stat_table(std::ostream& out, kestrom::Simulation& sim, const Scenario& sc) {
  std::vector<kestrom::StatView> views = sim.stats();
  std::vector<const kestrom::StatView*> shown;
  if (sc.report_stats.empty()) {
    for (const auto& v : views) {
      if (v.global) shown.push_back(&v);
    }
  } else {
    for (const std::string& name : sc.report_stats) {
      bool any = false;
      for (const auto& v : views) {
        if (v.name == name) {
          shown.push_back(&v);
          any = true;
        }
      }
      if (!any) out << "  (no statistic \"" << name << "\" was registered)\n";
    }
  }
  if (shown.empty()) return;
  auto label = [](const kestrom::StatView* v) {
    return v->module.empty() ? v->name : v->module + ": " + v->name;
  };
  size_t w = 10;
  for (const auto* v : shown) w = std::max(w, label(v).size());
  out << fmt::format("{:<{}}  {:>9} {:>11} {:>11} {:>11} {:>11} {:>11} {:>11}\n", "statistic", w,
                     "count", "mean", "min", "max", "last", "time avg", "sum/sec");
  for (const auto* v : shown) {
    const kestrom::StatSummary& s = v->summary;
    if (s.count == 0) {
      out << fmt::format("{:<{}}  {:>9}\n", label(v), w, 0);
      continue;
    }
    out << fmt::format("{:<{}}  {:>9} {:>11} {:>11} {:>11} {:>11} {:>11} {:>11}\n", label(v), w,
                       s.count, num(s.mean), num(s.min), num(s.max), num(s.last),
                       num(s.time_average), num(s.sum_per_second));
  }
}

void store_config(ResultWriter& w, const Scenario& sc, const Built& built) {
  w.config("library", built.library_path);
  for (const std::string& d : built.mod_dirs) w.config("mod_dirs", d);
  w.config("simulation.duration", num(sc.duration));
  w.config("simulation.seed", std::to_string(sc.seed));
  for (const Setting& a : sc.sim_attrs) w.config("simulation." + a.name, value_text(a.value));
  for (const StatRule& r : sc.stat_rules) {
    std::string v = r.recording.mode == kestrom::Recording::kAll ? "all"
                    : r.recording.mode == kestrom::Recording::kNone
                        ? "none"
                        : "buckets " + num(r.recording.bucket_width);
    w.config("statistics." + r.name, v);
  }
  for (const NodeDef& n : sc.nodes) {
    w.config("node." + n.name, "");
    for (const Setting& a : n.attrs) w.config("node." + n.name + "." + a.name, value_text(a.value));
  }
  for (const ModuleDef& m : sc.modules) {
    w.config("module." + m.name + ".model", m.model);
    if (!m.node.empty()) w.config("module." + m.name + ".node", m.node);
    w.config("module." + m.name + ".endsim interrupt", m.endsim_interrupt ? "true" : "false");
    for (const Setting& a : m.attrs) {
      w.config("module." + m.name + ".attribute." + a.name, value_text(a.value));
    }
  }
  for (const StreamDef& s : sc.streams) w.config("stream", s.from.str() + " -> " + s.to.str());
  for (const LinkDef& l : sc.links) {
    std::string k = "link." + l.name;
    w.config(k, l.from.str() + " -> " + l.to.str() +
                    (l.duplex ? ", " + l.reverse_from.str() + " -> " + l.reverse_to.str() : ""));
    w.config(k + ".data rate", num(l.data_rate));
    w.config(k + ".delay", l.delay == kestrom::kDistanceBasedDelay ? "distance" : num(l.delay));
    w.config(k + ".Propagation Speed", num(l.propagation_speed));
    w.config(k + ".stages",
             l.stages[0] + ", " + l.stages[1] + ", " + l.stages[2] + ", " + l.stages[3]);
    if (!l.delay_procedure.empty()) w.config(k + ".delay procedure", l.delay_procedure);
  }
}

void store_console(ResultWriter& w, TeeBuf& tee) {
  std::string text = tee.take();
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) w.message("console", line);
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

  TeeBuf tee(std::cout);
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
    sim.set_interrupt_flag(&g_stop);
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
  Progress progress(err, opt.progress.value_or(terminal), terminal, sc.duration);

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
      g_stop = 1;
    }
    results->flush(sim, false);
    // Then in slices of about a tenth of a second of wall time, for the
    // status line and so that samples reach the file as the run goes.
    double slice = sc.duration > 0 ? sc.duration / 1000 : 1;
    while (!sim.ended() && g_stop == 0 && sim.now() < sc.duration) {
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
    g_stop = 1;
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
  out << fmt::format("simulated time   {} s of {} s\n", num(report.sim_time), num(sc.duration));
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
