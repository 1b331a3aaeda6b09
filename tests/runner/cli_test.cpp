// The command line as a newcomer meets it: the closest word for a misspelt
// one, `kestrom check`, --strict, the help and the shell completion.
#include <algorithm>
#include <string>
#include <vector>

#include "cli/exit_codes.hpp"
#include "runner_fixture.hpp"
#include "text/suggest.hpp"

namespace {

using namespace kstest;

// The expected text is the whole tail that did_you_mean returns, from "; did you mean" to the
// question mark, so a caller can append it to its own message, and an empty string adds nothing.
// "Stat Time" is one inserted letter away from "Start Time" but two changed letters from "Stop
// Time", so just the first is named. "--sed" is one edit from both "--set" and "--seed", so both
// are.
TEST(Suggest, TheClosestNameOrNone) {
  const std::vector<std::string> options = {"--set", "--seed", "--duration", "--out", "-o"};
  const std::vector<std::string> attrs = {"Start Time", "Stop Time", "Packet Size"};
  const struct {
    const char* name;
    // Points at one of the two local lists above, which must outlive the cases.
    const std::vector<std::string>* among;
    const char* expected;  // "" for no suggestion
  } cases[] = {
      {"--sed", &options, "; did you mean \"--set\" or \"--seed\"?"},  // as near as each other
      {"--duratoin", &options, "; did you mean \"--duration\"?"},
      {"--outt", &options, "; did you mean \"--out\"?"},
      {"--colour", &options, ""},                                // near nothing
      {"start time", &attrs, "; did you mean \"Start Time\"?"},  // case counts for little
      {"Stat Time", &attrs, "; did you mean \"Start Time\"?"},   // not "Stop Time"
      {"Start Time", &attrs, ""},                                // the name itself
      {"x", &options, ""},                                       // one letter: no help
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares for equality, not for a substring, so a second, more distant suggestion would fail
    // the case too.
    EXPECT_EQ(ksrun::did_you_mean(c.name, *c.among), c.expected);
  }
}

// One command line that must be refused, with a piece of the message it must print.
struct WordCase {
  std::vector<std::string> args;
  // Searched for as a substring, so it may stop in the middle of a list. The first case ends at
  // "check, ", which leaves the commands after it free to change.
  std::string message;  // in stderr
};

// A command or option that is not one says which is meant, exits 2 and
// writes nothing.
TEST(CommandLine, AMisspeltWordGetsTheClosest) {
  // The cases cover each level at which a word can be wrong: the command, the subcommand of
  // results, and the options of both. A scenario file in the place of a command gets a whole
  // command line as its suggestion, and "--duratoin=5" is named without its value. None of the
  // files named here is created, so the word has to be refused before a file is looked for.
  const std::vector<WordCase> cases = {
      {{"rn"}, "kestrom: unknown command \"rn\"; did you mean \"run\"? (commands: run, check, "},
      {{"chek", "net.toml"}, "unknown command \"chek\"; did you mean \"check\"?"},
      {{"net.toml"}, "unknown command \"net.toml\"; did you mean \"kestrom run net.toml\"?"},
      {{"results", "sumary", "x.db"},
       "kestrom results: unknown command \"sumary\"; did you mean \"summary\"? (commands: "
       "summary, export;"},
      {{"run", "--sed", "5"},
       "kestrom run: unknown option \"--sed\"; did you mean \"--set\" or \"--seed\"?"},
      {{"run", "--duratoin=5"}, "unknown option \"--duratoin\"; did you mean \"--duration\"?"},
      {{"check", "--strct"},
       "kestrom check: unknown option \"--strct\"; did you mean \"--strict\"?"},
      {{"results", "export", "x.db", "--fromat", "csv"},
       "kestrom results export: unknown option \"--fromat\"; did you mean \"--format\"?"},
      {{"plot", "x.db", "--stats", "a", "-o", "a.png"},
       "unknown option \"--stats\"; did you mean \"--stat\"?"},
  };
  for (const WordCase& c : cases) {
    // The first and last words label the case, so args must not be empty.
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    Scratch s;
    Exec r = run_kestrom_in(c.args, s.dir());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The help gives results/<scenario>.db as the default output, so a run that had started would
    // leave this folder behind.
    EXPECT_FALSE(fs::exists(s / "results")) << "a result file for a command that did not run";
  }
}

// The help of every command shows the defaults and the exit codes, from
// the one table of them, and a flag's names without CLI11's "{false}".
// `kestrom` alone shows it too, as bad input on stderr.
TEST(CommandLine, HelpShowsDefaultsAndExitCodes) {
  // Empty args stand for `kestrom` alone, which the loop below treats apart from the explicit
  // --help cases.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  } cases[] = {
      {{}, {"Subcommands:", "run", "check", "completion"}},
      {{"--help"}, {"run", "check", "completion"}},
      {{"run", "--help"},
       {"-o, --out FILE.db", "[default: results/<scenario>.db]", "--progress, --no-progress",
        "[default: on when stderr is a terminal]", "--strict", "[default: the scenario's, else 1]",
        "[default: the default GPRS network]"}},
      {{"check", "--help"}, {"--set TARGET=VALUE", "--strict", "--library LIBRARY"}},
      {{"results", "export", "--help"}, {"--format csv|json|long", "[default: csv]"}},
      {{"plot", "--help"}, {"--style auto|steps|points|lines"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "kestrom" : c.args.front());
    Scratch s;
    Exec r = run_kestrom(c.args, s.dir());
    if (c.args.empty()) {
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      // Help for a bare `kestrom` arrives on stderr. Moving it into r.out lets the checks below
      // serve both kinds of case, and it must come after the check that stdout was empty.
      r.out = r.err;
    } else {
      EXPECT_EQ(r.code, 0) << r.err;
    }
    for (const std::string& text : c.shown) {
      EXPECT_NE(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
    }
    EXPECT_NE(r.out.find("Exit codes:\n"), std::string::npos) << r.out;
    // Walks the program's own table rather than a list kept here, so a code added to the table
    // must show up in every help text tested. Each line is two spaces, the number, two spaces and
    // the name.
    for (const ksrun::ExitCode& code : ksrun::exit_codes()) {
      std::string line = "  " + std::to_string(code.code) + "  " + code.name;
      EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
    }
    EXPECT_EQ(r.out.find("{false}"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("{true}"), std::string::npos) << r.out;
  }
}

// Where a check or a run of a variant of the default network names a
// place: "{net}" the scenario file, "{src}" the source tree.
std::string placed(std::string text, const fs::path& net) {
  // Each pass replaces one marker and searches again from the start, so the loop ends only because
  // the path put in does not itself contain the marker. The 5 is the length of "{net}" and of
  // "{src}" alike; a marker of another length needs its own count. "{net}:103: " becomes the
  // scenario's path followed by ":103: ".
  for (size_t p; (p = text.find("{net}")) != std::string::npos;) text.replace(p, 5, net.string());
  for (size_t p; (p = text.find("{src}")) != std::string::npos;) {
    text.replace(p, 5, KS_SOURCE_DIR);
  }
  return text;
}

// One variant of the default scenario, or one set of extra options on it, with what `check` must
// answer. Cases with a text in err are also run with `kestrom run`.
struct CheckCase {
  const char* name;
  // An empty text leaves the scenario as it is; the loop looks at the first character to tell.
  const char* from;  // replaced in the default scenario...
  const char* to;    // ...by this
  std::vector<std::string> extra_args;
  int code;
  // An empty text is found in any output, so it checks nothing.
  std::string out;      // in stdout ("{net}", "{src}" as above)
  // An empty text also skips the run that follows the check.
  std::string err;      // in stderr, and in the stderr of a run of the same
  // Must be text of the scenario after the replacement, not before it. Null leaves the line
  // unchecked.
  const char* line_of;  // the message names the line holding this text of the variant, if set
};

// `kestrom check` finds what a run would refuse, with the run's own
// messages, and writes no result file.
TEST(Check, FindsWhatARunWouldRefuseAndWritesNoFile) {
  // The directory as the default scenario lists it, with its quotes and the comma after it, so
  // that cutting it out leaves a well-formed list and the failure is the unreadable data file, not
  // bad TOML. It is a named variable because a case below keeps its c_str().
  const std::string hlr_dir = "\"" + source_path("scenarios/gprs") + "\", ";
  // The cases with code 0 look for pieces of the report or for a warning, those with code 2 for
  // the reason of the refusal. The distribution "nosuch (4, 5)" appears twice: it passes with a
  // warning, and with --strict the same text is bad input. The 103 in those messages is the line
  // of the detach source's interarrival time in the default scenario, so adding or removing lines
  // above it there means changing the number here and in the Strict test.
  const std::vector<CheckCase> cases = {
      {"the default network",
       "",
       "",
       {},
       0,
       "kestrom check: {net}: ready to run\n"
       "  scenario         4 nodes, 10 modules, 7 streams, 6 links\n",
       "",
       nullptr},
      {"what it read",
       "",
       "",
       {"--set", "duration=600"},
       0,
       "  settings         duration 600 s, seed 1, 1 from --set\n",
       "",
       nullptr},
      {"the data file it read",
       "",
       "",
       {},
       0,
       "  data files       {src}/scenarios/gprs/InternalHLR.gdf\n",
       "",
       nullptr},
      {"malformed TOML", "seed = 1", "seed = = 1", {}, 2, "", "not valid TOML", "seed = = 1"},
      {"misspelt model",
       "model = \"ggsnProc\"",
       "model = \"ggsnProcc\"",
       {},
       2,
       "",
       "unknown process model \"ggsnProcc\"",
       "model = \"ggsnProcc\""},
      {"the closest model",
       "model = \"ggsnProc\"",
       "model = \"ggsnProcc\"",
       {},
       2,
       "",
       "; did you mean \"ggsnProc\"?",
       nullptr},
      {"misspelt stage",
       "delay = 0.002",
       "delay = 0.002\nstages = { error = \"error_zero_err\" }",
       {},
       2,
       "",
       "unknown error stage \"error_zero_err\" (the error stages the model library declares: "
       "error_zero_err_mt); did you mean \"error_zero_err_mt\"?",
       "stages = { error"},
      {"misspelt attribute",
       "\"Start Time\" = 30.0",
       "\"Start Tme\" = 30.0",
       {},
       2,
       "",
       "needs the attribute \"Start Time\" (a number), which the scenario does not set; did you "
       "mean the \"Start Tme\"",
       nullptr},
      {"attribute of the wrong type",
       "\"Start Time\" = 30.0",
       "\"Start Time\" = \"soon\"",
       {},
       2,
       "",
       "attribute \"Start Time\" = \"soon\" (text): process model \"simple_source\" reads it as a "
       "number",
       "\"Start Time\" = \"soon\""},
      {"data file not on the model directories",
       hlr_dir.c_str(),
       "",
       {},
       2,
       "",
       "the subscriber data file \"InternalHLR\" cannot be read",
       nullptr},
      {"data file a distribution names, not on the model directories",
       "\"exponential (40)\"",
       "\"scripted (nofile)\"",
       {},
       2,
       "",
       "Error loading distribution \"scripted (nofile)\"",
       "\"scripted (nofile)\""},
      {"link to an input the model does not have",
       "to = \"sink.0\"",
       "to = \"sink.3\"",
       {},
       2,
       "",
       "link \"fast_link\": process model \"abcGateWaySink\" of module \"sink\" has no input "
       "stream 3 (its input streams: 0, 1)",
       "to = \"sink.3\""},
      {"--set of a link out of range",
       "",
       "",
       {"--set", "fast_link.delay=-1"},
       2,
       "",
       "--set fast_link.delay=-1: link \"fast_link\": \"delay\" must be a finite time >= 0",
       nullptr},
      {"--set of a misspelt module",
       "",
       "",
       {"--set", "atach_src.Start Time=1"},
       2,
       "",
       "no module \"atach_src\" in the scenario",
       nullptr},
      {"--set of a pattern that matches nothing",
       "",
       "",
       {"--set", "*_sr.Start Time=1"},
       2,
       "",
       "--set *_sr.Start Time=1: the pattern \"*_sr\" matches no module and no link",
       nullptr},
      {"distribution that does not load",
       "\"exponential (40)\"",
       "\"nosuch (4, 5)\"",
       {},
       0,
       "ready to run",
       "kestrom: warning: {net}:103: module \"detach_src\", attribute \"Packet Interarrival "
       "Time\" = \"nosuch (4, 5)\": the distribution does not load (read as \"nosuch (4.00, "
       "5.00)\"), and \"constant (4.00)\" is drawn instead",
       nullptr},
      {"misspelt distribution",
       "\"exponential (40)\"",
       "\"exponental (40)\"",
       {},
       0,
       "ready to run",
       "the distribution does not load (read as \"exponental (40.00, 0.00)\"), and \"constant "
       "(40.00)\" is drawn instead; did you mean \"exponential\"?",
       nullptr},
      {"misspelt library",
       "library = \"gprs_models\"",
       "library = \"gprs_model\"",
       {},
       2,
       "",
       "/lib/libgprs_model.so\" not found; did you mean \"gprs_models\"?",
       "library = "},
      {"misspelt library on the command line",
       "",
       "",
       {"--library", "gprs_model"},
       2,
       "",
       "--library gprs_model: model library \"" + std::string(KS_TEST_LIB_DIR) +
           "/libgprs_model.so\" not found; did you mean \"gprs_models\"?",
       nullptr},
      {"the same, --strict",
       "\"exponential (40)\"",
       "\"nosuch (4, 5)\"",
       {"--strict"},
       2,
       "",
       "kestrom: bad input: {net}:103: module \"detach_src\", attribute \"Packet Interarrival "
       "Time\" = \"nosuch (4, 5)\": the distribution does not load",
       nullptr},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    std::string text = default_scenario();
    if (*c.from) text = replaced(text, c.from, c.to);
    fs::path net = s / "net.toml";
    write_file(net, text);
    std::vector<std::string> args = {"check", net.string()};
    // The extra options follow the scenario, and the run further down reuses the same vector, so
    // both commands get the same ones.
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    Exec r = run_kestrom_in(args, s.dir());
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.out.find(placed(c.out, net)), std::string::npos) << r.out;
    if (c.code == 0) {
      // The sink model's own start-up line must not be mixed into the report on stdout.
      EXPECT_EQ(r.out.find("SINK: init performed"), std::string::npos) << "the models' output";
    } else {
      // The heading ends its line, so the reasons for the refusal stand on lines of their own.
      EXPECT_NE(r.err.find("kestrom check: " + net.string() + ": not ready to run\n"),
                std::string::npos)
          << r.err;
    }
    std::string err = placed(c.err, net);
    EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
    if (c.line_of) {
      // The line is looked up in the edited text, so it stays right when a replacement adds lines.
      // In "misspelt stage" the stages entry goes in on a new line below the delay, and the
      // message must name that new line.
      std::string where = net.string() + ":" + std::to_string(line_of(text, c.line_of)) + ":";
      EXPECT_NE(r.err.find(where), std::string::npos) << "expected " << where << " in " << r.err;
    }
    // Lists folders as well as files, at every depth, so even an empty results folder would show.
    // The two .txt files hold the captured output of the command.
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(s.dir())) {
      files.push_back(e.path().filename().string());
    }
    // Directory iteration has no set order, and the comparison below depends on one.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"net.toml", "stderr.txt", "stdout.txt"}));

    // Nothing was expected on stderr, so there is no message for a run to repeat.
    if (err.empty()) continue;
    // A run of the same says the same.
    args[0] = "run";
    // The run may write net.db into the same folder, so it has to come after the list of files was
    // compared. The short duration bounds the variants that merely warn and therefore do run.
    args.insert(args.end(), {"--out", (s / "net.db").string(), "--duration", "20"});
    Exec run = run_kestrom(args, s.dir());
    // Looks for the very text expected of the check, so a message reworded in one command but not
    // the other fails here.
    EXPECT_NE(run.err.find(err), std::string::npos) << run.err;
  }
}

// The embedded default network is checked like any other scenario.
TEST(Check, TheEmbeddedNetwork) {
  Scratch s;
  Exec r = run_kestrom_in({"check"}, s.dir());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // rfind with position 0 can match only at the start, so this asks whether the output begins with
  // the text. The scenario goes by its path in the source tree although the scratch folder holds
  // no such file.
  EXPECT_EQ(r.out.rfind("kestrom check: scenarios/gprs/default.toml: ready to run\n", 0), 0u)
      << r.out;
  // The data file is named without the source directory, unlike in the check of a scenario on disk
  // above, where the path starts with "{src}".
  EXPECT_NE(r.out.find("  data files       scenarios/gprs/InternalHLR.gdf\n"), std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(s / "results"));
}

// A repeatable option takes one value each time: the scenario after it is
// the scenario, wherever the options stand.
TEST(CommandLine, RepeatableOptionsTakeOneValueEach) {
  Scratch s;
  write_file(s / "net.toml", default_scenario());
  // In the first two orders the scenario directly follows a --set value. An option that took as
  // many words as it could would swallow the path as one more TARGET=VALUE.
  const std::vector<std::vector<std::string>> orders = {
      {"check", "--set", "attach_src.Start Time=2", (s / "net.toml").string()},
      {"check", "--set", "attach_src.Start Time=2", "--set", "detach_src.Start Time=3",
       (s / "net.toml").string()},
      {"check", (s / "net.toml").string(), "--set", "attach_src.Start Time=2"},
  };
  for (const std::vector<std::string>& args : orders) {
    SCOPED_TRACE(args.size());
    Exec r = run_kestrom(args, s.dir());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(": ready to run"), std::string::npos) << r.out;
  }
}

// One text for the detach source's interarrival time, with the exit code and the message a run
// must give.
struct StrictCase {
  const char* name;
  // The quotes belong to it because the text it replaces in the scenario is matched with its
  // quotes.
  const char* to;  // the detach source's interarrival text, quoted
  std::vector<std::string> extra_args;
  int code;
  std::string err;  // in stderr, after "kestrom: " and the scenario line "{net}:103: "; "" for none
};

// A distribution text that does not load runs as a constant with a
// warning at its line; with --strict it is bad input there.
TEST(Strict, ADistributionThatDoesNotLoad) {
  // Shared by the warning and the --strict case, which differ just in what stands around it. Both
  // arguments are read, 4.00 and 5.00, and the constant takes the first.
  const std::string attr =
      "module \"detach_src\", attribute \"Packet Interarrival Time\" = \"nosuch (4, 5)\": the "
      "distribution does not load (read as \"nosuch (4.00, 5.00)\"), and \"constant (4.00)\" is "
      "drawn instead";
  // The newline after the warning pins its end: without --strict nothing may follow the text, and
  // with it " (--strict)" must.
  const std::vector<StrictCase> cases = {
      {"a warning", "\"nosuch (4, 5)\"", {}, 0, "warning: {net}:103: " + attr + "\n"},
      {"bad input with --strict",
       "\"nosuch (4, 5)\"",
       {"--strict"},
       2,
       "bad input: {net}:103: " + attr + " (--strict)\n"},
      {"a text that loads", "\"exponential (20)\"", {"--strict"}, 0, ""},
      // Out of range falls back to 0 between packets: a livelock without
      // --strict, bad input with it.
      {"out of range",
       "\"exponential (-1)\"",
       {"--strict"},
       2,
       "bad input: {net}:103: module \"detach_src\", attribute \"Packet Interarrival Time\" = "
       "\"exponential (-1)\": the distribution does not load"},
  };
  for (const StrictCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    fs::path net = s / "net.toml";
    write_file(net, replaced(default_scenario(), "\"exponential (40)\"", c.to));
    fs::path db = s / "net.db";
    std::vector<std::string> args = {"run", net.string(), "--out", db.string(), "--duration", "50"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    Exec r = run_kestrom(args, s.dir());
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.err.empty()) {
      // Other output on stderr is allowed here; only the complaint about a distribution must be
      // absent.
      EXPECT_EQ(r.err.find("distribution does not load"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find("kestrom: " + placed(c.err, net)), std::string::npos) << r.err;
    }
    // Unlike a check, a run leaves a result file even when it refuses its input, and the exit code
    // stored there must equal the one the process returned: "2" for the --strict refusals.
    EXPECT_EQ(run_field(db, "exitCode"), std::to_string(c.code));
  }
}

// One command line being completed, and what may and may not be offered for its last word.
struct CompletionCase {
  std::vector<std::string> words;  // COMP_WORDS; the last is the word being completed
  // Each of these must be offered, and further words may be too unless not_offered lists them. An
  // empty list is stricter: then nothing at all may be offered.
  std::vector<std::string> offered;
  std::vector<std::string> not_offered;
};

// The scripts complete commands, options, their values and the files each
// takes, in a folder of scenario, result and other files: bash's sourced in
// bash, zsh's in zsh with compadd and _files standing in for the
// completion system's (as it does, they offer the words that start as the
// word being completed does).
TEST(Completion, CompletesCommandsOptionsAndFiles) {
  // The folder holds a.toml, b.db, c.png and the folder sub. Where a scenario is due, a.toml and
  // sub are offered; --out offers b.db and sub; --csv offers folders alone; the picture of a plot
  // may be any file; and --seed, which takes a number, offers nothing.
  const std::vector<CompletionCase> cases = {
      {{"kestrom", ""}, {"run", "check", "results", "completion"}, {"--help", "a.toml"}},
      {{"kestrom", "r"}, {"run", "results"}, {"check", "plot"}},
      {{"kestrom", "run", "--s"}, {"--set", "--seed", "--strict"}, {"--out", "--duration"}},
      {{"kestrom", "check", "--"}, {"--set", "--strict"}, {"--out", "--trace"}},
      {{"kestrom", "run", ""}, {"a.toml", "sub"}, {"b.db", "c.png"}},
      {{"kestrom", "check", "--strict", ""}, {"a.toml"}, {"b.db"}},
      {{"kestrom", "run", "a.toml", "--out", ""}, {"b.db", "sub"}, {"a.toml"}},
      {{"kestrom", "results", "s"}, {"summary"}, {"export"}},
      {{"kestrom", "results", "summary", ""}, {"b.db"}, {"a.toml", "c.png"}},
      {{"kestrom", "results", "export", "b.db", "--format", ""}, {"csv", "json", "long"}, {"b.db"}},
      {{"kestrom", "export", "b.db", "--csv", ""}, {"sub"}, {"b.db"}},
      {{"kestrom", "plot", "b.db", "-o", ""}, {"c.png", "a.toml"}, {}},
      {{"kestrom", "run", "--seed", ""}, {}, {"a.toml", "--set"}},
      {{"kestrom", "completion", ""}, {"bash", "zsh"}, {}},
  };
  const struct {
    const char* shell;
    // Both drivers drop their first three arguments with shift 3, which leaves the words. zsh
    // counts words from 1 and bash from 0, hence the + 1: for "kestrom run --s" the index passed
    // is 2, and CURRENT becomes 3. The closing ":" makes zsh exit with 0 even when the last word
    // tried in compadd did not match.
    const char* driver;  // $1 the script, $2 the folder, $3 the word's index, then the words
  } shells[] = {
      {"bash",
       "source \"$1\"; cd \"$2\"; COMP_CWORD=$3; shift 3; COMP_WORDS=(\"$@\"); _kestrom; "
       "printf '%s\\n' \"${COMPREPLY[@]}\""},
      {"zsh",
       "source \"$1\" 2>/dev/null; cd \"$2\"; CURRENT=$(($3 + 1)); shift 3; words=(\"$@\"); "
       "compadd() { [[ $1 == -- ]] && shift; local w; for w in \"$@\"; do "
       "[[ $w == ${words[CURRENT]}* ]] && print -r -- $w; done; }; "
       "_files() { local -a f; if [[ $1 == -g ]]; then f=(${~2}(N) *(N/)); "
       "elif [[ $1 == -/ ]]; then f=(*(N/)); else f=(*(N)); fi; compadd -- $f; }; "
       "_kestrom; :"},
  };
  for (const auto& sh : shells) {
    SCOPED_TRACE(sh.shell);
    // A shell that is not installed fails the test instead of skipping it quietly, and the other
    // shell is still tried.
    if (system((std::string("command -v ") + sh.shell + " > /dev/null 2>&1").c_str()) != 0) {
      ADD_FAILURE() << "no " << sh.shell << " (scripts/install-deps.sh installs it)";
      continue;
    }
    Scratch s;
    Exec script = run_kestrom({"completion", sh.shell}, s.dir());
    ASSERT_EQ(script.code, 0) << script.err;
    // A folder apart from the script and the captured output, which would otherwise be offered as
    // files.
    fs::path work = s / "work";
    write_file(s / "script", script.out);
    for (const char* f : {"a.toml", "b.db", "c.png"}) write_file(work / f, "");
    fs::create_directories(work / "sub");
    for (const CompletionCase& c : cases) {
      std::string line;
      for (const std::string& w : c.words) line += w + " ";
      SCOPED_TRACE(line);
      // After -c and the driver comes the shell's name once more, because the first argument
      // behind the driver becomes $0. The script is then $1, the folder $2 and the index of the
      // last word $3, as the drivers expect.
      std::vector<std::string> args = {sh.shell,
                                       "-c",
                                       sh.driver,
                                       sh.shell,
                                       (s / "script").string(),
                                       work.string(),
                                       std::to_string(c.words.size() - 1)};
      args.insert(args.end(), c.words.begin(), c.words.end());
      Exec r = run_command(args, s.dir());
      ASSERT_EQ(r.code, 0) << r.err;
      // Anything a completion printed on stderr would land in the middle of the line the user is
      // typing.
      EXPECT_EQ(r.err, "");
      std::vector<std::string> got;
      std::istringstream in(r.out);
      for (std::string w; std::getline(in, w);) {
        // With nothing to offer, bash's printf still prints one bare newline, which must not count
        // as an offered word.
        if (!w.empty()) got.push_back(w);
      }
      // Compares whole lines, since a search in r.out would also accept a word that is merely part
      // of a longer one.
      auto has = [&](const std::string& w) {
        return std::find(got.begin(), got.end(), w) != got.end();
      };
      for (const std::string& w : c.offered) EXPECT_TRUE(has(w)) << w << " not in\n" << r.out;
      for (const std::string& w : c.not_offered) EXPECT_FALSE(has(w)) << w << " in\n" << r.out;
      if (c.offered.empty()) {
        EXPECT_TRUE(got.empty()) << r.out;
      }
    }
  }
}

TEST(Completion, ScriptsForBashAndZshOnly) {
  Scratch s;
  const struct {
    const char* shell;
    int code;
    // Matched at the very start of stdout for a script and of stderr for a refusal. zsh's
    // completion system looks for #compdef on the first line.
    const char* starts;  // the script's first line, or the message
  } cases[] = {
      {"bash", 0, "# bash completion for kestrom"},
      {"zsh", 0, "#compdef kestrom\n"},
      {"fish", 2, "kestrom completion: unknown shell \"fish\" (bash or zsh)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    Exec r = run_kestrom({"completion", c.shell}, s.dir());
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ((c.code == 0 ? r.out : r.err).rfind(c.starts, 0), 0u) << r.out << r.err;
    const std::string have = "command -v " + std::string(c.shell) + " > /dev/null 2>&1";
    // Here a shell that is missing just skips the syntax check; the test above is the one that
    // reports it. The refused shell has no script to parse.
    if (c.code != 0 || system(have.c_str()) != 0) continue;
    // The shell reads the script without a syntax error.
    write_file(s / "script", r.out);
    // With -n the shell parses the script without running any of it, so this needs no completion
    // system around it.
    Exec parsed = run_command({c.shell, "-n", (s / "script").string()}, s.dir());
    EXPECT_EQ(parsed.code, 0) << parsed.err;
  }
}

}  // namespace
