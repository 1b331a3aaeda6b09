// kestrom: the command-line runner.
//   kestrom run [SCENARIO] [options]           run a scenario, or the default network
//   kestrom results summary FILE               what a result file holds
//   kestrom results export FILE --format F     CSV or JSON of a run, or the long form
//   kestrom export FILE --csv DIR | --json F | --long F   the same, into files
//   kestrom plot FILE --stat NAME... -o OUT    statistics against time
//   kestrom models [--library L] [MODEL]       the models' attributes and streams
#include <malloc.h>
#include <CLI/CLI.hpp>
#include <iostream>

#include "export.hpp"
#include "models_reference.hpp"
#include "plot.hpp"
#include "run.hpp"

namespace {

// The exit code for a command line that cannot be used, whether the parser or one of the checks
// after it refuses it.
constexpr int kBadInput = 2;

// One value per option given: `--set a=1 SCENARIO` must not take SCENARIO.
template <class T>
CLI::Option* repeatable(CLI::App* app, const std::string& name, std::vector<T>& into,
                        const std::string& help) {
  return app->add_option(name, into, help)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace

int main(int argc, char** argv) {
  // The result writer's buffers of samples go back to the system when
  // freed, rather than stay in the heap of the thread that freed them: the
  // memory of a long run then stays that of a short one.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // ...and the heap keeps a little free room, rather than give it back and
  // fault it in again at every chunk.
  mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
  CLI::App app{"kestrom: discrete-event simulation of GPRS core networks"};
  app.set_version_flag("--version", ksrun::version());
  app.require_subcommand(1);

  ksrun::RunOptions ro;
  bool progress = false;
  CLI::App* run =
      app.add_subcommand("run", "Run a scenario (without one: the default GPRS network)");
  run->add_option("scenario", ro.scenario, "Scenario file (TOML)");
  repeatable(run, "--set", ro.sets, "Set a module attribute: MODULE.ATTRIBUTE=VALUE (repeatable)");
  run->add_option("--seed", ro.seed, "Seed of the random number generator: 0 to 2^63-1");
  run->add_option("--duration", ro.duration, "Simulated time, e.g. 600, \"10 min\", \"1h\"");
  run->add_option("--out,-o", ro.out, "Result file (default: results/<scenario>.db)");
  run->add_flag("--trace", ro.trace, "Trace every module");
  repeatable(run, "--trace-module", ro.trace_modules, "Trace one module (repeatable)");
  run->add_option("--library", ro.library, "Model library: a name (gprs_models) or a path");
  CLI::Option* progress_opt =
      run->add_flag("--progress,!--no-progress", progress,
                    "Live status line on stderr (default: on when stderr is a terminal)");

  CLI::App* results = app.add_subcommand("results", "Read a result file");
  results->require_subcommand(1);
  std::string file, format = "csv", out_path, run_sel;
  const std::string run_help = "The run to read: its runId or runName (default: the only one)";
  CLI::App* summary =
      results->add_subcommand("summary", "Runs, statistics and messages of a result file");
  summary->add_option("file", file, "Result file")->required();
  summary->add_option("--run", run_sel, "One run: its runId or runName (default: every run)");
  CLI::App* rexport = results->add_subcommand(
      "export",
      "Export one run, one row per value (csv, json), or every run in OMNeT++'s long "
      "form (long)");
  rexport->add_option("file", file, "Result file")->required();
  rexport->add_option("--format", format, "csv, json or long")
      ->check(CLI::IsMember({"csv", "json", "long"}));
  rexport->add_option("--out,-o", out_path, "Output file (default: standard output)");
  rexport->add_option("--run", run_sel, run_help);

  std::string csv_dir, json_file, long_file;
  CLI::App* exp = app.add_subcommand("export", "Export a result file as CSV files or JSON");
  exp->add_option("file", file, "Result file")->required();
  CLI::Option* csv_opt = exp->add_option("--csv", csv_dir, "Directory for the CSV files");
  CLI::Option* json_opt = exp->add_option("--json", json_file, "JSON file");
  CLI::Option* long_opt = exp->add_option("--long", long_file, "CSV file in OMNeT++'s long form");
  exp->add_option("--run", run_sel, run_help);
  csv_opt->excludes(json_opt)->excludes(long_opt);
  json_opt->excludes(long_opt);

  ksrun::PlotOptions po;
  std::vector<std::string> stat_positional;
  CLI::App* plot = app.add_subcommand("plot", "Plot statistics against time with gnuplot");
  plot->add_option("file", po.file, "Result file")->required();
  plot->add_option("stats", stat_positional, "Statistics to plot (NAME or MODULE:NAME)");
  repeatable(plot, "--stat", po.stats, "A statistic to plot (repeatable)");
  plot->add_option("--out,-o", po.out, "Image file: .png or .svg")->required();
  plot->add_option("--style", po.style, "auto, steps, points or lines");
  plot->add_option("--bucket", po.bucket, "Average in time buckets of this many seconds");
  plot->add_option("--title", po.title, "Plot title");
  plot->add_option("--run", po.run, run_help);

  ksrun::ModelsOptions mo;
  CLI::App* models = app.add_subcommand(
      "models",
      "What model libraries declare: each model's attributes and streams, each link "
      "stage's and delay procedure's link settings");
  models->add_option("model", mo.model, "Just this process model, stage or delay procedure");
  // One value each (CLI11 2.1 takes every word after a vector option else).
  repeatable(models, "--library", mo.libraries,
             "Model library: a name (gprs_models) or a path (repeatable; default: the libraries "
             "`kestrom run` loads)")
      ->allow_extra_args(false);
  models->add_flag("--markdown", mo.markdown, "As Markdown (docs/models.md is made so)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kBadInput;
  }

  if (run->parsed()) {
    if (progress_opt->count() > 0) ro.progress = progress;
    ro.argv.assign(argv, argv + argc);
    return ksrun::run_command(ro, std::cout, std::cerr);
  }
  if (summary->parsed()) return ksrun::results_summary(file, run_sel, std::cout, std::cerr);
  if (rexport->parsed()) {
    return ksrun::results_export(file, format, out_path, run_sel, std::cout, std::cerr);
  }
  if (exp->parsed()) {
    if (!csv_dir.empty()) return ksrun::export_csv_dir(file, csv_dir, run_sel, std::cerr);
    if (!json_file.empty())
      return ksrun::results_export(file, "json", json_file, run_sel, std::cout, std::cerr);
    if (!long_file.empty())
      return ksrun::results_export(file, "long", long_file, run_sel, std::cout, std::cerr);
    std::cerr << "kestrom export: give --csv DIR, --json FILE or --long FILE\n";
    return kBadInput;
  }
  if (models->parsed()) {
    mo.argv.assign(argv, argv + argc);
    return ksrun::models_command(mo, std::cout, std::cerr);
  }
  if (plot->parsed()) {
    po.stats.insert(po.stats.begin(), stat_positional.begin(), stat_positional.end());
    return ksrun::plot_command(po, std::cout, std::cerr);
  }
  return kBadInput;
}
