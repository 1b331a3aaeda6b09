// kestrom: the command-line runner.
//   kestrom run [SCENARIO] [options]           run a scenario, or the default network
//   kestrom check [SCENARIO] [options]         what a run would refuse, without running it
//   kestrom results summary FILE               what a result file holds
//   kestrom results export FILE --format F     CSV or JSON of a run, or the long form
//   kestrom export FILE --csv DIR | --json F | --long F | --study F   the same, into files
//   kestrom export FILE --format omnetpp|sca-vec OUT   OMNeT++'s own result layout
//   kestrom export FILE --pcap OUT.pcapng       the messages as a capture for Wireshark
//   kestrom flow FILE --imsi N [--svg OUT]      one subscriber's signalling ladder
//   kestrom plot FILE --stat NAME... -o OUT    statistics against time, --hist, --cdf,
//                                              or a study's means against an axis (--x)
//   kestrom compare A [B] [--a G] [--b G]      two sets of runs, statistic by statistic
//   kestrom models [--library L] [MODEL]       the models' attributes and streams
//   kestrom view FILE [--port N]               the inspector's page of a result file
//   kestrom completion bash|zsh                the shell's completion script
#include <malloc.h>
#include <CLI/CLI.hpp>
#include <iostream>

#include "answers/capture_export.hpp"
#include "answers/compare.hpp"
#include "answers/export.hpp"
#include "answers/journal_list.hpp"
#include "answers/ladder.hpp"
#include "answers/omnetpp_db.hpp"
#include "answers/omnetpp_text.hpp"
#include "answers/plot.hpp"
#include "cli/command_line.hpp"
#include "cli/exit_codes.hpp"
#include "cli/run.hpp"
#include "pipeline/version.hpp"
#include "reference/models_reference.hpp"
#include "view/view_command.hpp"

namespace {

// Returned when main refuses the command line itself, before any command's function is called. The
// help of check promises the same number.
constexpr int kBadInput = 2;

// One value per option given: `--set a=1 SCENARIO` must not take SCENARIO.
template <class T>
CLI::Option* repeatable(CLI::App* app, const std::string& name, std::vector<T>& into,
                        const std::string& help) {
  // Two settings together keep the option to one word: expected(1) and no extra arguments. TakeAll
  // then collects the repeats, so "--set a=1 --set b=2" leaves two entries in into. The vector is
  // bound by reference and filled during the parse, so it must outlive app.
  return app->add_option(name, into, help)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace

// Defines every command and option, parses once, then calls the function of the command that was
// parsed and returns its result as the exit code. The options are bound by reference to variables
// of main, which is why those stand at this level and not in inner blocks. A new command needs
// both its definition above the parse and a branch below it.
int main(int argc, char** argv) {
  // The result writer's buffers of samples go back to the system when
  // freed, rather than stay in the heap of the thread that freed them: the
  // memory of a long run then stays that of a short one.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // ...and the heap keeps a little free room, rather than give it back and
  // fault it in again at every chunk.
  mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
  CLI::App app{"kestrom: discrete-event simulation of GPRS core networks"};
  app.name("kestrom");
  // Set before any subcommand is added: CLI11 hands the parent's formatter to a subcommand when it
  // is created, so a later call would leave the commands with the standard help.
  app.formatter(std::make_shared<ksrun::HelpFormatter>());
  app.footer(ksrun::exit_code_help());
  app.set_version_flag("--version", ksrun::version());
  // Exactly one command must be given. unknown_command reads this minimum to tell a misspelt
  // command from a positional argument, so a command that only groups others needs the same call.
  app.require_subcommand(1);

  // Shared by run and check: a command line holds just one of the two, so binding both commands to
  // the same fields cannot mix their values.
  ksrun::RunCommand ro;
  bool progress = false;
  // The app owns its subcommands; the pointers are kept to ask after the parse which of them was
  // given.
  CLI::App* run =
      app.add_subcommand("run", "Run a scenario (without one: the default GPRS network)");
  CLI::App* check = app.add_subcommand(
      "check",
      "Check a scenario as a run would, up to the processes' start at time 0, and write no "
      "result file; exit code 0 or 2");
  // A check takes the options of a run that change what is checked.
  for (CLI::App* c : {run, check}) {
    // default_str only sets the text shown in the help and stores nothing in ro. When the argument
    // is absent, the field keeps the value that RunCommand starts with. The type name also drives
    // completion: SCENARIO.toml offers files ending in .toml.
    c->add_option("scenario", ro.scenario, "Scenario file (TOML)")
        ->type_name("SCENARIO.toml")
        ->default_str("the default GPRS network");
    repeatable(c, "--set", ro.sets,
               "Change a setting (repeatable): MODULE.ATTRIBUTE=VALUE, LINK.SETTING=VALUE, "
               "simulation.SETTING=VALUE (duration, warmup, seed, fingerprint, stall_limit, "
               "memory_limit, attributes.NAME); a "
               "glob "
               "such as \"*_src.Start Time=5\" sets every module it matches")
        ->type_name("TARGET=VALUE");
    c->add_option("--seed", ro.seed, "Seed of the random number generator: 0 to 2^63-1")
        ->type_name("N")
        ->default_str("the scenario's, else 1");
    c->add_option("--duration", ro.duration, "Simulated time, e.g. 600, \"10 min\", \"1h\"")
        ->type_name("TIME")
        ->default_str("the scenario's, else 100 s");
    c->add_option("--warmup", ro.warmup,
                  "Time before which samples reach no summary, histogram or vector, and after "
                  "which counters count again, e.g. \"10 min\"")
        ->type_name("TIME")
        ->default_str("the scenario's, else 0");
    c->add_option("--fingerprint", ro.fingerprint,
                  "The fingerprint the run must end with (16 hex digits); another fails the "
                  "run with exit code 7, its results kept")
        ->type_name("HEX")
        ->default_str("the scenario's, else not checked");
    // The type name LIBRARY makes completion offer any file, which serves the path form; library
    // names are not offered.
    c->add_option("--library", ro.library, "Model library: a name (gprs_models) or a path")
        ->type_name("LIBRARY")
        ->default_str("the scenario's, else gprs_models");
    // A flag takes no value, so its help shows no type, and "off" stands there as its default.
    c->add_flag("--strict", ro.strict,
                "A distribution text that does not load is bad input, rather than a warning "
                "and a constant")
        ->default_str("off");
  }
  // The options from here on belong to run alone. Given to check, --out is an argument CLI11 does
  // not expect, and unknown_options reports it.
  run->add_option("--out,-o", ro.out,
                  "Result file; a study's, by default: results/<scenario>-study-<hash>.db, the "
                  "hash of its runs and of the command line's changes")
      ->type_name("FILE.db")
      ->default_str("results/<scenario>.db");
  run->add_flag("--trace", ro.trace, "Trace every module")->default_str("off");
  // Goes through repeatable for the same reason as --set: the word after the module's name may be
  // the scenario.
  repeatable(run, "--trace-module", ro.trace_modules, "Trace one module (repeatable)")
      ->type_name("MODULE");
  run->add_flag("--list", ro.list_runs,
                "A scenario with a [study] table: print the runs of the study, and run none")
      ->default_str("off");
  run->add_option("-r,--runs", ro.runs_filter,
                  "A study's runs to run: indices and ranges (\"0-5,8\"), or an expression "
                  "over its axes, repetition and index (\"iat >= 20 && repetition == 0\")")
      ->type_name("FILTER")
      ->default_str("every run");
  run->add_option("-j,--jobs", ro.jobs,
                  "A study's runs at a time, each in a process of its own (a crash ends only "
                  "its run)")
      ->type_name("N")
      ->default_str("one after another in this process");
  run->add_flag("--verbose", ro.verbose,
                "A study: each run's own output (its report, the models' dumps) as it ends, "
                "rather than one status line and, at the end, a table of its points")
      ->default_str("off");
  run->add_flag("--resume", ro.resume,
                "A study: skip the runs already complete in its result file (--out, or the "
                "study's default), and add the others to it")
      ->default_str("off");
  // How a study hands one run to a process of its own; not for users.
  run->add_option("--study-run", ro.study_run, "")->group("");
  // The empty group hides both of these options from the help, and collect leaves them out of
  // completion for the same reason. They still parse like any other option.
  run->add_option("--side-by-side", ro.side_by_side, "")->group("");
  run->add_flag("--trace-packets", ro.trace_packets,
                "Trace each packet's path (sent, queued, transmitted, delivered); every trace "
                "line with its event number and packet id")
      ->default_str("off");
  run->add_flag("--journal", ro.journal,
                "Record the packet journal into the result file: every step of every packet "
                "(made, sent, queued, transmitted, delivered, arrived, nested, destroyed) with "
                "its event, cause and field values; as a scenario's [journal] table does")
      ->default_str("off, unless the scenario's [journal] table asks for it");
  run->add_option("--journal-module", ro.journal_modules,
                  "Journal only the steps at this module (and the links and radios at its ends); "
                  "may be given again")
      ->type_name("MODULE")
      ->default_str("every module");
  run->add_option("--journal-format", ro.journal_formats,
                  "Journal only the packets of this format; may be given again")
      ->type_name("FORMAT")
      ->default_str("every format");
  run->add_option("--journal-from", ro.journal_from, "Journal from this simulated time on")
      ->type_name("TIME")
      ->default_str("0");
  run->add_option("--journal-to", ro.journal_to, "Journal up to this simulated time")
      ->type_name("TIME")
      ->default_str("the end");
  run->add_option("--trace-file", ro.trace_file,
                  "Write the trace into this file rather than standard output")
      ->type_name("FILE")
      ->default_str("standard output");
  run->add_flag("--view", ro.view,
                "Serve the inspector's page on 127.0.0.1 while the run goes on; the page "
                "follows the run as it records, and stays up after it until Ctrl-C")
      ->default_str("off");
  run->add_option("--view-port", ro.view_port, "The port of --view's page")
      ->type_name("PORT")
      ->default_str("a free one");
  // The exclamation mark makes --no-progress store false in the same variable. The option is kept
  // because the variable alone cannot tell "not given" from "switched off"; its count can.
  CLI::Option* progress_opt =
      run->add_flag("--progress,!--no-progress", progress, "Live status line on stderr")
          ->default_str("on when stderr is a terminal");

  CLI::App* results = app.add_subcommand("results", "Read a result file");
  // With this, "kestrom results" alone is an error of the parse, and a misspelt word after it is
  // caught by unknown_command.
  results->require_subcommand(1);
  // Used by results summary, results export and export alike, since one command line parses just
  // one of them. The initial "csv" is the real default of --format; the default_str further down
  // only describes it, so the two must be changed together. An empty run_sel means that no run was
  // named.
  std::string file, format = "csv", out_path, run_sel;
  const std::string run_help = "The run to read: its runId or runName";
  CLI::App* summary =
      results->add_subcommand("summary", "Runs, statistics and messages of a result file");
  summary->add_option("file", file, "Result file")->required()->type_name("FILE.db");
  // Shares run_sel with the export commands, but here its absence stands for every run, as the
  // default text says.
  summary->add_option("--run", run_sel, "One run: its runId or runName")
      ->type_name("RUN")
      ->default_str("every run");
  // Kept as text during the parse and turned into a StatField afterwards, so that a wrong name
  // gets a message that lists the valid ones.
  std::string summary_field;
  summary
      ->add_option("--field", summary_field,
                   "The value that stands for each statistic, first in its row and in a "
                   "study's means: mean, last, sum, sumPerSecond, timeAverage, count, min or "
                   "max")
      ->type_name("FIELD")
      ->default_str(
          "by kind: a counter's last, a state's timeAverage, a rate's sumPerSecond, "
          "an event's mean");
  // The name export is used twice, here under results and once at the top level; the two do not
  // clash because they have different parents.
  CLI::App* rexport = results->add_subcommand(
      "export",
      "Export one run, one row per value (csv, json), every run in OMNeT++'s long "
      "form (long), or a study, one row per run and statistic with its axis values (study)");
  rexport->add_option("file", file, "Result file")->required()->type_name("FILE.db");
  // The empty description stops CLI11 from adding the check's own list to the type name, which
  // already shows the choices. Completion splits that type name at the bars, so a new format has
  // to be added to both the set and the type name.
  rexport->add_option("--format", format, "What to write")
      ->check(CLI::IsMember({"csv", "json", "long", "study"}).description(""))
      ->type_name("csv|json|long|study")
      ->default_str("csv");
  rexport->add_option("--out,-o", out_path, "Output file")
      ->type_name("FILE")
      ->default_str("standard output");
  rexport->add_option("--run", run_sel, run_help)->type_name("RUN")->default_str("the only one");

  // One string for each kind of output. After the parse, the one that is not empty selects the
  // export, which works because the options exclude each other below.
  std::string csv_dir, json_file, long_file, study_file, omnet_format, omnet_out;
  CLI::App* exp = app.add_subcommand(
      "export", "Export a result file as CSV files or JSON, or in OMNeT++'s own result layout");
  exp->add_option("file", file, "Result file")->required()->type_name("FILE.db");
  // Optional for CLI11, as just --format uses it; the branch for export checks that the two come
  // together. Being the second positional, it takes the second free word: in "export run.db
  // --format omnetpp o.db" that is o.db.
  exp->add_option("out", omnet_out, "Output file, for --format")->type_name("OUT");
  // This pointer and those that follow are kept for the exclusions below, not for reading values.
  CLI::Option* omnet_opt =
      exp->add_option("--format", omnet_format,
                      "OMNeT++'s own result layout: its SQLite file (omnetpp, OUT.db) or its "
                      "text files (sca-vec, OUT.sca and OUT.vec)")
          ->check(CLI::IsMember({"omnetpp", "sca-vec"}).description(""))
          ->type_name("omnetpp|sca-vec");
  // The type name DIR makes completion offer directories, while the FILE of the options after it
  // offers any file.
  CLI::Option* csv_opt =
      exp->add_option("--csv", csv_dir, "Directory for the CSV files")->type_name("DIR");
  CLI::Option* json_opt = exp->add_option("--json", json_file, "JSON file")->type_name("FILE");
  CLI::Option* long_opt =
      exp->add_option("--long", long_file, "CSV file in OMNeT++'s long form")->type_name("FILE");
  CLI::Option* study_opt =
      exp->add_option("--study", study_file,
                      "CSV file of every run, one row per run and statistic, the run's axis "
                      "values as columns (for pandas or R)")
          ->type_name("FILE");
  std::string journal_out;
  CLI::Option* journal_opt =
      exp->add_option("--journal", journal_out,
                      "The run's packet journal, every entry with its fields: CSV (OUT.csv) or "
                      "JSON (OUT.json)")
          ->type_name("OUT");
  std::string pcap_out;
  // The real default of --snaplen; its default_str repeats the number for the help and has to
  // follow a change made here.
  uint32_t snaplen = 256;
  CLI::Option* pcap_opt =
      exp->add_option("--pcap", pcap_out,
                      "The run's messages as a capture that Wireshark decodes (GMM, SM and "
                      "SNDCP over NS/BSSGP, GTP v0, user datagrams; docs/journal.md maps them)")
          ->type_name("OUT.pcapng");
  // Not tied to --pcap in the parse: with any other output the value is accepted and not used.
  exp->add_option("--snaplen", snaplen,
                  "With --pcap: octets kept of each frame (the user data's are long); 0 keeps "
                  "them whole")
      ->type_name("OCTETS")
      ->default_str("256");
  exp->add_option("--run", run_sel, run_help)->type_name("RUN")->default_str("the only one");
  // CLI11 records an exclusion on both options, so naming each pair once is enough. The seven
  // outputs make 21 pairs: 5 here for --journal, 6 for --pcap, 3 + 2 + 1 among --csv, --json,
  // --long and --study, and 4 for --format. A new output must be paired with all of these, or two
  // could be given and just the first one tested would be written.
  for (CLI::Option* o : {csv_opt, json_opt, long_opt, study_opt, omnet_opt})
    journal_opt->excludes(o);
  for (CLI::Option* o : {csv_opt, json_opt, long_opt, study_opt, omnet_opt, journal_opt})
    pcap_opt->excludes(o);
  // excludes returns the option it was called on, so the whole chain adds to csv_opt.
  csv_opt->excludes(json_opt)->excludes(long_opt)->excludes(study_opt);
  json_opt->excludes(long_opt)->excludes(study_opt);
  long_opt->excludes(study_opt);
  for (CLI::Option* o : {csv_opt, json_opt, long_opt, study_opt}) omnet_opt->excludes(o);

  // Filled by the options of the journal command, and used once more by export --journal, which
  // sets its file and run by hand.
  ksrun::JournalListOptions jo;
  CLI::App* journal = app.add_subcommand(
      "journal",
      "List a run's packet journal: one line per step of a packet (made, sent, queued, "
      "transmitted, delivered, arrived, nested, destroyed), with its event, cause and fields");
  journal->add_option("file", jo.file, "Result file")->required()->type_name("FILE.db");
  journal->add_option("--imsi", jo.imsi, "The packets of this subscriber")->type_name("N");
  journal->add_option("--tlli", jo.tlli, "The same, by TLLI")->type_name("N");
  journal->add_option("--ptmsi", jo.ptmsi, "The same, by P-TMSI")->type_name("N");
  // Modules, formats and packets may each be given several times; the helper keeps each of them to
  // one word per use.
  repeatable(journal, "--module", jo.modules,
             "Entries at this module, or on the links and radios at its ends (repeatable)")
      ->type_name("MODULE");
  repeatable(journal, "--format", jo.formats, "Entries of packets of this format (repeatable)")
      ->type_name("FORMAT");
  repeatable(journal, "--packet", jo.packets, "Entries of this packet (repeatable)")
      ->type_name("ID");
  journal->add_option("--from", jo.from, "From this simulated time")->type_name("SECONDS");
  journal->add_option("--to", jo.to, "Up to this simulated time")->type_name("SECONDS");
  journal->add_option("--run", jo.run, run_help)->type_name("RUN")->default_str("the first");

  ksrun::PlotOptions po;
  // Positional names get a vector of their own: CLI11 replaces the contents of a bound vector when
  // it stores an option's values, so sharing po.stats with --stat would lose one of the two lists.
  // They are joined after the parse.
  std::vector<std::string> stat_positional;
  CLI::App* plot = app.add_subcommand("plot", "Plot statistics against time with gnuplot");
  plot->add_option("file", po.file, "Result file")->required()->type_name("FILE.db");
  plot->add_option("stats", stat_positional, "Statistics to plot (NAME or MODULE:NAME)")
      ->type_name("STAT");
  repeatable(plot, "--stat", po.stats, "A statistic to plot (repeatable)")->type_name("STAT");
  // IMAGE is one of the type names for which completion offers any file, as the help allows two
  // endings and a glob holds just one.
  plot->add_option("--out,-o", po.out, "Image file: .png or .svg")->required()->type_name("IMAGE");
  // The bars in the type name give completion its words. No check is attached, so plot_command
  // receives the text as typed.
  plot->add_option("--style", po.style, "How samples are drawn")
      ->type_name("auto|steps|points|lines")
      ->default_str("auto: states as steps, events as points");
  plot->add_option("--bucket", po.bucket,
                   "Average in time buckets of this many seconds (states: over time)")
      ->type_name("SECONDS")
      ->default_str("a hundredth of the run, for rates");
  // Kept so that --cdf can exclude it; the exclusion works both ways, whichever of the two comes
  // first.
  CLI::Option* hist_opt =
      plot->add_flag("--hist", po.hist, "A histogram of the values")->default_str("off");
  plot->add_flag("--cdf", po.cdf, "The empirical distribution of the values")
      ->excludes(hist_opt)
      ->default_str("off");
  plot->add_option("--layout", po.layout,
                   "Several statistics: panels (one plot each), overlay (one plot) or y2 (two "
                   "statistics, the second on the right-hand axis)")
      ->type_name("panels|overlay|y2")
      ->default_str("panels");
  plot->add_option("--keep", po.keep, "Keep the gnuplot script and data files in this folder")
      ->type_name("DIR");
  plot->add_option("--title", po.title, "Plot title")->type_name("TEXT");
  plot->add_option("--run", po.run, run_help)->type_name("RUN")->default_str("the only one");
  plot->add_option("--x", po.x,
                   "A study: each point's mean over its replications against this axis, with "
                   "95% confidence intervals as error bars")
      ->type_name("AXIS");
  plot->add_option("--by", po.by, "With --x: a line per value of this axis")
      ->type_name("AXIS")
      ->default_str("the one other axis that varies");
  plot->add_option("--where", po.where, "With --x: only the runs of these axis values")
      ->type_name("AXIS=VALUE,...")
      ->default_str("every run");
  // Written to stand alone for compare; plot reuses it after a few words of its own.
  const std::string field_help =
      "The value of a statistic that stands for a run: mean, timeAverage (of a state such as a "
      "utilisation), last (of a running count), sumPerSecond (of a rate), count, sum, min, max";
  plot->add_flag("--log-x", po.log_x, "With --x: the axis on a logarithmic scale")
      ->default_str("off");
  // Drops the capital T and puts a small one in its place, so the help reads "With --x, the value
  // of a statistic ...". The text of field_help must therefore go on starting with a T.
  plot->add_option("--field", po.field, "With --x, t" + field_help.substr(1))
      ->type_name("FIELD")
      ->default_str("mean");

  ksrun::CompareOptions co;
  CLI::App* compare = app.add_subcommand(
      "compare",
      "Compare two sets of runs statistic by statistic: the difference of their means with its "
      "95% confidence interval and a t-test's p-value (Welch's, or paired on common random "
      "numbers), marked when significant after Holm's correction");
  // Takes one word or two into the same vector; a third is refused by CLI11 as unexpected.
  compare->add_option("files", co.files, "Two result files (A and B), or one with --a and --b")
      ->required()
      ->expected(1, 2)
      ->type_name("FILE.db");
  compare->add_option("--a", co.a, "The runs of side A: AXIS=VALUE, several joined by commas")
      ->type_name("AXIS=VALUE,...")
      ->default_str("every run of the first file");
  compare->add_option("--b", co.b, "The runs of side B, of the second file if there is one")
      ->type_name("AXIS=VALUE,...")
      ->default_str("every run of the second file");
  compare->add_option("--alpha", co.alpha, "Significance level of the whole family of statistics")
      ->type_name("LEVEL")
      ->default_str("0.05");
  compare->add_option("--field", co.field, field_help)->type_name("FIELD")->default_str("mean");

  ksrun::FlowOptions fo;
  CLI::App* flow = app.add_subcommand(
      "flow",
      "The signalling ladder of one subscriber from a run's packet journal: a lifeline per "
      "module, an arrow per message with its name, time and key fields");
  flow->add_option("file", fo.file, "Result file")->required()->type_name("FILE.db");
  flow->add_option("--imsi", fo.imsi, "The subscriber (its IMSI, TLLI and P-TMSI are one number)")
      ->required()
      ->type_name("N");
  flow->add_option("--svg", fo.svg, "Also write the ladder as SVG")->type_name("OUT.svg");
  flow->add_option("--width", fo.width, "Columns of the terminal ladder")
      ->type_name("COLUMNS")
      ->default_str("the terminal's");
  flow->add_option("--run", fo.run, run_help)->type_name("RUN")->default_str("the first");

  ksrun::ModelsOptions mo;
  CLI::App* models = app.add_subcommand(
      "models",
      "What model libraries declare: each model's attributes and streams, each link "
      "stage's and delay procedure's link settings");
  // A single optional name, so --library beside it must not take more than one word, or "models
  // --library L MODEL" would lose its MODEL.
  models->add_option("model", mo.model, "Just this process model, stage or delay procedure")
      ->type_name("MODEL")
      ->default_str("every one");
  // One value each (CLI11 2.1 takes every word after a vector option else).
  repeatable(models, "--library", mo.libraries,
             "Model library: a name (gprs_models) or a path (repeatable; default: the libraries "
             "`kestrom run` loads)")
      ->allow_extra_args(false)
      ->type_name("LIBRARY")
      ->default_str("those of the default network");
  models->add_flag("--markdown", mo.markdown, "As Markdown (docs/models.md is made so)");

  ksrun::ViewOptions vo;
  CLI::App* view = app.add_subcommand(
      "view",
      "Serve the inspector's page of a result file (topology, timeline, ladder, statistics, "
      "study) on 127.0.0.1, at an address with a token of its own, until Ctrl-C");
  view->add_option("file", vo.file, "Result file")->required()->type_name("FILE.db");
  // The range check adds its own text to the type name after a colon; value_kind cuts that off, so
  // completion sees just PORT and offers nothing. A number outside 0 to 65535 already fails in the
  // parse.
  view->add_option("--port", vo.port, "The port to listen on")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535))
      ->default_str("a free one");

  // Any word is accepted by the parse. An unknown shell is found later, by the empty script, and
  // gets a message of its own.
  std::string shell;
  CLI::App* completion =
      app.add_subcommand("completion", "Print the shell's completion script for kestrom");
  completion->add_option("shell", shell, "The shell")->required()->type_name("bash|zsh");
  // Every command's help ends with the exit codes.
  for (CLI::App* c : app.get_subcommands([](CLI::App*) { return true; })) {
    c->footer(ksrun::exit_code_help());
  }

  // Runs before the parse so that a misspelt command gets its hint instead of CLI11's general
  // message, and after all definitions, because it compares the words with the commands defined so
  // far.
  if (ksrun::unknown_command(app, argc, argv, std::cerr)) return kBadInput;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // The requests for help and version reach main as exceptions derived from ParseError, so they
    // must be caught before it. app.exit prints what was asked for and returns 0.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ExtrasError& e) {
    // CLI11's own message is printed just when no unknown option was named, as with a surplus
    // positional, so the user does not read two messages about one mistake.
    if (!ksrun::unknown_options(app, argc, argv, std::cerr)) app.exit(e);
    return kBadInput;
  } catch (const CLI::ParseError& e) {
    // `kestrom` alone: what there is to do.
    if (argc == 1) {
      // Goes to standard error and counts as bad input, since no help was asked for. An empty
      // command line gets here because a subcommand is required.
      std::cerr << app.help();
      return kBadInput;
    }
    // Called for its message. Its return value is dropped, because CLI11 has error numbers of its
    // own that are not in the table of exit codes.
    app.exit(e);
    return kBadInput;
  }

  if (run->parsed()) {
    // Set just when one of the two flags was given; otherwise ro.progress keeps its initial state,
    // which leaves the choice to the run.
    if (progress_opt->count() > 0) ro.progress = progress;
    // The whole command line is copied, with the program's name first.
    ro.argv.assign(argv, argv + argc);
    return ksrun::run_command(ro, std::cout, std::cerr);
  }
  if (check->parsed()) {
    ro.argv.assign(argv, argv + argc);
    return ksrun::check_command(ro, std::cout, std::cerr);
  }
  if (completion->parsed()) {
    // Made from the same app that was just parsed, so the script covers every command and option
    // defined above.
    std::string script = ksrun::completion_script(app, shell);
    if (script.empty()) {
      std::cerr << "kestrom completion: unknown shell \"" << shell << "\" (bash or zsh)\n";
      return kBadInput;
    }
    // The script alone goes to standard output, so it can be redirected into a file or evaluated
    // by the shell.
    std::cout << script;
    return 0;
  }
  if (summary->parsed()) {
    std::optional<ksrun::StatField> field;
    // An empty text leaves field without a value, which stands for the choice by kind that the
    // help describes. An unknown name ends here, before the result file is touched.
    if (!summary_field.empty()) {
      field = ksrun::stat_field(summary_field);
      if (!field) {
        std::cerr << "kestrom results summary: --field " << summary_field << ": expected "
                  << ksrun::stat_field_names() << "\n";
        return 2;
      }
    }
    return ksrun::results_summary(file, run_sel, field, std::cout, std::cerr);
  }
  if (rexport->parsed()) {
    return ksrun::results_export(file, format, out_path, run_sel, std::cout, std::cerr);
  }
  if (exp->parsed()) {
    // Either half alone leads here, so "export run.db o.db" without --format is told what is
    // lacking instead of having its second file ignored. This test comes before those of the other
    // outputs, and so an output name beside --csv is refused as well.
    if (!omnet_format.empty() || !omnet_out.empty()) {
      if (omnet_format.empty() || omnet_out.empty()) {
        std::cerr << "kestrom export: write OMNeT++'s layout with FILE --format omnetpp OUT.db "
                     "or FILE --format sca-vec OUT\n";
        return kBadInput;
      }
      // The check on --format lets just two values through, so whatever is not omnetpp is sca-vec.
      if (omnet_format == "omnetpp")
        return ksrun::export_omnetpp_db(file, omnet_out, run_sel, std::cerr);
      return ksrun::export_sca_vec(file, omnet_out, run_sel, std::cerr);
    }
    if (!pcap_out.empty()) return ksrun::export_pcap(file, pcap_out, run_sel, snaplen, std::cerr);
    // Reuses the journal command's options with just the file and the run set. The filters keep
    // their initial values, because export has no options for them.
    if (!journal_out.empty()) {
      jo.file = file;
      jo.run = run_sel;
      return ksrun::export_journal(jo, journal_out, std::cerr);
    }
    if (!csv_dir.empty()) return ksrun::export_csv_dir(file, csv_dir, run_sel, std::cerr);
    // The same function that serves results export, with the format fixed and the file named by
    // the option; --long below does likewise.
    if (!json_file.empty())
      return ksrun::results_export(file, "json", json_file, run_sel, std::cout, std::cerr);
    if (!long_file.empty())
      return ksrun::results_export(file, "long", long_file, run_sel, std::cout, std::cerr);
    if (!study_file.empty()) {
      // Refused rather than ignored: a user who named one run would otherwise get a file with all
      // of them.
      if (!run_sel.empty()) {
        std::cerr << "kestrom export: --study writes every run of the file; it takes no --run\n";
        return kBadInput;
      }
      return ksrun::export_study(file, study_file, std::cout, std::cerr);
    }
    // Reached when every output name is empty, which includes one given as an empty text.
    std::cerr << "kestrom export: give --csv DIR, --json FILE, --long FILE, --study FILE or "
                 "--format omnetpp|sca-vec OUT\n";
    return kBadInput;
  }
  if (flow->parsed()) return ksrun::flow_command(fo, std::cout, std::cerr);
  if (models->parsed()) {
    // Like run and check, models is handed the command line as it was typed.
    mo.argv.assign(argv, argv + argc);
    return ksrun::models_command(mo, std::cout, std::cerr);
  }
  if (journal->parsed()) return ksrun::journal_command(jo, std::cout, std::cerr);
  if (view->parsed()) return ksrun::view_command(vo, std::cout, std::cerr);
  if (compare->parsed()) return ksrun::compare_command(co, std::cout, std::cerr);
  if (plot->parsed()) {
    // The positional names go in front of those from --stat, so "plot r.db a -o p.png --stat b"
    // plots a, then b. The order counts, for example with the layout y2, which puts the second
    // statistic on the right-hand axis.
    po.stats.insert(po.stats.begin(), stat_positional.begin(), stat_positional.end());
    return ksrun::plot_command(po, std::cout, std::cerr);
  }
  // The parse guarantees one command, so this is reached just by a command that is defined above
  // and has no branch here.
  return kBadInput;
}
