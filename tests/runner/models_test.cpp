// What models declare, end to end: `kestrom models` and docs/models.md made
// from it, the declarations held against what the default network's
// processes read, a name in two libraries, and a scenario's attributes
// checked before time 0.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "build/network.hpp"
#include "results/result_reader.hpp"
#include "runner_fixture.hpp"
#include "scenario/scenario_parse.hpp"

namespace {

using namespace kstest;
using kestrom::Declared;

// Full path of a library built for the tests: lib("gprs_models_b") gives KS_TEST_LIB_DIR followed
// by /libgprs_models_b.so. Messages and listings quote a library given by path with that same
// path, so the cases splice this result into the text they expect.
std::string lib(const std::string& name) {
  return std::string(KS_TEST_LIB_DIR) + "/lib" + name + ".so";
}

// The first line where two texts differ, for a failure that says where.
std::string first_difference(const std::string& a, const std::string& b) {
  // Both streams advance by one line each pass, so n is the line number in both texts. The two
  // reads are made before either result is tested; a short-circuited condition could leave one
  // stream a line behind. When one text ends first, its side of the report says (end). An empty
  // result means that no line differs.
  std::istringstream x(a), y(b);
  std::string la, lb;
  for (int n = 1;; ++n) {
    bool ga = static_cast<bool>(std::getline(x, la));
    bool gb = static_cast<bool>(std::getline(y, lb));
    if (!ga && !gb) return "";
    if (!ga || !gb || la != lb) {
      return "line " + std::to_string(n) + ":\n  generated: " + (ga ? la : "(end)") +
             "\n  committed: " + (gb ? lb : "(end)");
    }
  }
}

// docs/models.md is what `kestrom models --markdown` prints.
TEST(ModelsReference, TheCommittedDocIsWhatTheLibrariesDeclare) {
  Scratch s;
  Exec r = run_kestrom({"models", "--markdown"}, s.dir());
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string committed = read_file(source_path("docs/models.md"));
  // The texts are compared inside EXPECT_TRUE so that a failure prints the advice and the first
  // differing line; EXPECT_EQ would print the two whole documents.
  EXPECT_TRUE(r.out == committed)
      << "docs/models.md is out of step with the models' declarations; regenerate it with\n"
         "  make docs\n(or build/bin/kestrom models --markdown > docs/models.md) and commit it.\n"
         "First difference at "
      << first_difference(r.out, committed);
}

// One command line and the fragments its output must hold. Fragments are searched for one by one,
// so their order in the output is not checked, while a fragment that spans several lines does fix
// the order of those lines. A case with a code other than 0 can have nothing in out, since the
// loop demands an empty stdout for it.
struct CommandCase {
  const char* name;
  std::vector<std::string> args;  // after "models"
  int code;
  std::vector<std::string> out;      // in stdout, each
  std::vector<std::string> err;      // in stderr, each
  std::vector<std::string> not_out;  // not in stdout
};

TEST(ModelsReference, PrintsWhatTheLibrariesDeclare) {
  // The test libraries are passed by path and are then named by path in the listing, unlike
  // gprs_models, which is passed and shown by its bare name. Their expected texts therefore have
  // to be put together at run time.
  const std::string probe = lib("ks_test_probe");
  const std::string links = lib("ks_test_links");
  const std::vector<CommandCase> cases = {
      {"everything of the default libraries",
       {},
       0,
       {"process model abcGateWaySink  (gprs_models)\n",
        "process model simple_source  (gprs_models)",
        "transmission-delay stage dpt_txdel_mt  (gprs_models)",
        "delay procedure xdsl_link_delay, which also reports the link's length  (gprs_models)\n",
        "    \"Start Time\"                number        must be set  seconds  time of the first "
        "packet; -1 disables the generator\n",
        "  output streams:\n    0  the packets it generates\n",
        "  input streams:\n    0  GMM from the mobile stations: attach requests, attach completes, "
        "detach requests\n"},
       {},
       {}},
      {"one model",
       {"msProcedure"},
       0,
       {"process model msProcedure  (gprs_models)\n", "  attributes: none\n",
        "    1  attach requests (format attachRequest) from the attach source\n",
        "    2  SM to the SGSN: activate and deactivate PDP context requests\n"},
       {},
       {"simple_source", "ggsnProc"}},
      {"a stage and what it reads",
       {"dpt_txdel_mt"},
       0,
       {"  link settings it reads:\n", "\"data rate\"  number  must be set  bits/sec"},
       {},
       {"input streams"}},
      {"unknown: did you mean, and what there is",
       {"ggsnProcess"},
       2,
       {},
       {"kestrom models: gprs_models declares no process model, stage or delay procedure "
        "\"ggsnProcess\"; did you mean \"ggsnProc\"?\n",
        "  Process models: abcGateWaySink, ggsnProc, internalHLRProc, msProcedure, "
        "sgsnSignallingProcedure2, simple_source\n",
        "  Link stages: dpt_propdel_mt, dpt_txdel_mt, ecc_zero_err_mt, error_zero_err_mt\n"
        "  Radio stages: generic_earth_LOS_closure, radio_propdel_mt, radio_reception_mt\n",
        "  Delay procedures: link_delay, xdsl_link_delay\n"},
       {}},
      {"unknown in other capitals",
       {"Simple_Source"},
       2,
       {},
       {"did you mean \"simple_source\"?"},
       {}},
      {"unknown and like nothing", {"radio_tx"}, 2, {}, {"\"radio_tx\"\n  Process models:"}, {}},
      {"a library that is not there",
       {"--library", "no_such_models"},
       2,
       {},
       {"kestrom models: --library no_such_models: model library", "not found"},
       {}},
      {"the older generation: handed to its runner",
       {"--library", "gprs_models_legacy", "dpt_txdel"},
       0,
       {"transmission-delay stage dpt_txdel  (gprs_models_legacy)"},
       {},
       {"dpt_txdel_mt"}},
      {"two libraries",
       {"--library", "gprs_models", "--library", probe},
       0,
       {"process model tst_probe  (" + probe + ")", "  input streams:\n    any  whatever",
        "process model ggsnProc  (gprs_models)"},
       {},
       {}},
      {"two libraries that declare the same names",
       {"--library", "gprs_models", "--library", "gprs_models_a"},
       2,
       {},
       {"--library gprs_models_a: model library \"",
        "libgprs_models_a.so\" declares the process "
        "model \"abcGateWaySink\", which model library \"",
        "libgprs_models.so\" declares too"},
       {}},
      {"a library built without descriptions",
       {"--library", links, "tst_link_end"},
       0,
       {"process model tst_link_end  (" + links + ")\n  (its library describes it no further"},
       {},
       {}},
      {"one model as Markdown",
       {"--markdown", "simple_source"},
       0,
       {"## Process models\n\n### simple_source\n",
        "| \"Start Time\" | number | must be set | seconds; or a time with a unit: \"90 s\", "
        "\"5 min\", \"1 h\" | time of the first packet; -1 disables the generator |\n",
        "| Output | Carries |\n|---|---|\n| 0 | the packets it generates |\n"},
       {},
       {"# Model reference"}},
  };
  for (const CommandCase& c : cases) {
    // The trace names the case in each failure below, which otherwise would show only the fragment
    // and the output.
    SCOPED_TRACE(c.name);
    Scratch s;
    std::vector<std::string> args = {"models"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Exec r = run_kestrom(args, s.dir());
    EXPECT_EQ(r.code, c.code) << r.err;
    for (const std::string& t : c.out)
      EXPECT_NE(r.out.find(t), std::string::npos) << t << "\n" << r.out;
    for (const std::string& t : c.err)
      EXPECT_NE(r.err.find(t), std::string::npos) << t << "\n" << r.err;
    for (const std::string& t : c.not_out) EXPECT_EQ(r.out.find(t), std::string::npos) << t;
    // A refused command must leave stdout empty, so that its complaint is found on stderr alone
    // and output sent to a file does not mix a listing with an error.
    if (c.code != 0) {
      EXPECT_EQ(r.out, "");
    }
  }
}

// The test that keeps the declarations honest: every module of the default
// network, on each current deliverable, read exactly the attributes its
// model declares, each as the declared type reads, and the network connects
// exactly the streams its models declare.
TEST(ModelsReference, DeclarationsMatchWhatTheDefaultNetworkReads) {
  for (const char* deliverable : {"gprs_models", "gprs_models_b", "gprs_models_a"}) {
    SCOPED_TRACE(deliverable);
    ksrun::Scenario sc = ksrun::load_scenario(source_path("scenarios/gprs/default.toml"));
    kestrom::Simulation sim;
    std::ostringstream console;
    sim.set_console(&console);
    ksrun::BuildOptions bo;
    // The library is chosen by the build option, so one scenario file serves all three
    // deliverables.
    bo.library = lib(deliverable);
    ksrun::Built built = ksrun::build_network(sim, sc, bo);
    // The scenario has to be free of attribute problems before the start; otherwise a mismatch
    // found further down could come from the scenario rather than from a declaration.
    EXPECT_TRUE(sim.attribute_problems().empty());
    // attr_reads further down reports what a process has read, so the simulation has to run before
    // the comparison. Stopping short of a source's start could leave its reads incomplete.
    sim.start(100);
    sim.advance(100);  // every source has started by then

    // Ports each module's connections use, by direction.
    std::map<std::string, std::set<int>> used_in, used_out;
    for (const ksrun::StreamDef& st : sc.streams) {
      used_out[st.from.module].insert(st.from.stream);
      used_in[st.to.module].insert(st.to.stream);
    }
    // A link takes an output port at one end and an input port at the other, just as a stream
    // does. A duplex link also has a reverse direction with its own pair of ends, and leaving it
    // out would make those ports look declared but unconnected.
    for (const ksrun::LinkDef& l : sc.links) {
      used_out[l.from.module].insert(l.from.stream);
      used_in[l.to.module].insert(l.to.stream);
      if (l.duplex) {
        used_out[l.reverse_from.module].insert(l.reverse_from.stream);
        used_in[l.reverse_to.module].insert(l.reverse_to.stream);
      }
    }
    std::set<std::string> models;
    for (const ksrun::ModuleDef& m : sc.modules) {
      SCOPED_TRACE(m.name);
      models.insert(m.model);
      std::optional<kestrom::DeclarationInfo> d = sim.declaration(Declared::kProcessModel, m.model);
      // An assertion rather than an expectation, because the lines below dereference d. A model
      // that is declared but not described is refused too: it would offer no attributes or streams
      // to hold the reads against.
      ASSERT_TRUE(d && d->described) << m.model;
      // Both maps go from attribute name to the type it is read as. One comparison then catches an
      // attribute read but not declared, one declared but not read, and one read as another type.
      // Several reads of the same name collapse into one entry, the last one's type standing.
      std::map<std::string, std::string> declared, read;
      for (const kestrom::AttributeInfo& a : d->attributes) declared[a.name] = a.reads_as;
      for (const kestrom::AttrRead& r : sim.attr_reads(built.modules.at(m.name))) {
        EXPECT_TRUE(r.ok) << r.name;
        read[r.name] = r.as;
      }
      EXPECT_EQ(read, declared);
      std::set<int> in, out;
      for (const kestrom::StreamInfo& s : d->inputs) in.insert(s.index);
      for (const kestrom::StreamInfo& s : d->outputs) out.insert(s.index);
      // Indexing with [] gives an empty set for a module with no connection in that direction,
      // which is what a model that declares no such streams must match. With at() such a module
      // would throw instead.
      EXPECT_EQ(used_in[m.name], in);
      EXPECT_EQ(used_out[m.name], out);
    }
    // The set counts a model once however many modules use it. The six are the process models that
    // the unknown-name case above lists, from abcGateWaySink to simple_source; a new model that
    // the default network does not use would escape the comparison, so this number has to be kept
    // in step.
    EXPECT_EQ(models.size(), 6u);  // every process model of the deliverables
    sim.finish();
  }
}

// One edit of the default scenario and the complaints it must raise. messages and line_of run in
// parallel: entry i of one belongs to entry i of the other, so both need the same length.
struct BeforeTimeZeroCase {
  const char* name;
  const char* from;  // replaced in the default scenario...
  const char* to;    // ...by this
  std::vector<std::string> extra_args;
  std::vector<std::string> messages;  // each on stderr after "kestrom: bad input: FILE:LINE: "
  std::vector<const char*> line_of;   // the line each message names holds this text (null: --set)
};

// A scenario's attributes are checked against what the models declare
// before anything runs: no process has started (the sink prints its start
// line at time 0), the result file records the bad input, and every problem
// is told with its line.
TEST(Runner, DeclaredAttributesAreCheckedBeforeTimeZero) {
  // Messages are matched as fragments and may stop early: the one for the misspelt capitals ends
  // at "set at ", just before a location. That case expects the line of the module's header, since
  // an attribute that is not set has no line of its own. A problem that comes from --set has no
  // file line either and is told by its option, hence the null in the last case.
  const std::vector<BeforeTimeZeroCase> cases = {
      {"an attribute of a model that reads none",
       "model = \"ggsnProc\"",
       "model = \"ggsnProc\"\nattributes = { \"fast limit\" = 8 }",
       {},
       {"module \"ggsn\": process model \"ggsnProc\" has no attribute \"fast limit\" (it reads no "
        "attributes)"},
       {"\"fast limit\""}},
      {"one too many, near a declared one",
       "\"Start Time\" = 30.0",
       "\"Start Time\" = 30.0\n\"Start Times\" = 31.0",
       {},
       {"module \"detach_src\": process model \"simple_source\" has no attribute \"Start Times\" "
        "(it reads \"Packet Interarrival Time\", \"Packet Size\", \"Packet Format\", \"Start "
        "Time\", \"Stop Time\"); did you mean \"Start Time\"?"},
       {"\"Start Times\""}},
      {"misspelt in its capitals",
       "\"Start Time\" = 30.0",
       "\"start time\" = 30.0",
       {},
       {"module \"detach_src\": process model \"simple_source\" needs the attribute \"Start Time\" "
        "(a number), which the scenario does not set; did you mean the \"start time\" set at "},
       {"[[module]]\nname = \"detach_src\""}},
      {"a number for a distribution",
       "\"Packet Size\" = \"constant (1024)\"",
       "\"Packet Size\" = 1024",
       {},
       {"module \"user_data_src\", attribute \"Packet Size\" = 1024 (integer): process model "
        "\"simple_source\" reads it as a distribution, and cannot read this value so"},
       {"\"Packet Size\" = 1024"}},
      {"two at once, each with its line",
       "model = \"internalHLRProc\"",
       "model = \"internalHLRProc\"\nattributes = { file = \"mine.gdf\" }",
       {"--set", "sink.Slow=1"},
       {"module \"hlr\": process model \"internalHLRProc\" has no attribute \"file\"",
        "--set sink.Slow=1: module \"sink\": process model \"abcGateWaySink\" has no attribute "
        "\"Slow\" (it reads no attributes)"},
       {"file = \"mine.gdf\"", nullptr}},
  };
  for (const BeforeTimeZeroCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    std::string text = replaced(default_scenario(), c.from, c.to);
    fs::path sc = s / "net.toml";
    fs::path db = s / "net.db";
    write_file(sc, text);
    // The case's own arguments go last, after the options that all cases share.
    std::vector<std::string> args = {"run", sc.string(), "--out", db.string(), "--duration", "50"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    Exec r = run_kestrom(args, s.dir());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.out, "");  // nothing ran: not even the sink's start line at time 0
    // Each message is looked for separately in the whole of stderr, so a case with two problems
    // passes only if both are told in one run, in whichever order.
    for (size_t i = 0; i < c.messages.size(); ++i) {
      std::string where =
          c.line_of[i] == nullptr
              ? std::string()
              : sc.string() + ":" + std::to_string(line_of(text, c.line_of[i])) + ": ";
      // The whole prefix is part of the search, so a right message at a wrong line fails. For a
      // null line_of, where is empty and the message must follow "bad input: " directly.
      std::string line = "kestrom: bad input: " + where + c.messages[i];
      EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    }
    // The result file must exist even though the run was refused; checking that first keeps the
    // field query below from working on a missing file.
    ASSERT_TRUE(fs::exists(db));
    EXPECT_EQ(run_field(db, "exitCode"), "2");
  }
}

// A model whose library gives no description (one built before they
// existed) is checked as before: by the attributes its process has read at
// time 0, once the run has started.
TEST(Runner, ModelsWithoutDescriptionsAreCheckedByTheirReads) {
  Scratch s;
  // The scenario keeps its own library and gains a second one, the library whose models the
  // command cases above show as not described any further.
  std::string text = replaced(default_scenario(), "library = \"gprs_models\"",
                              "library = [\"gprs_models\", \"" + lib("ks_test_links") + "\"]");
  // The added module sets "sendd" where its process reads "send". With no declaration to compare
  // against, the slip can come to light only through the read that finds nothing.
  text +=
      "\n[[module]]\nname = \"odd\"\nmodel = \"tst_link_end\"\nnode = \"sink_node\"\n"
      "[module.attributes]\n\"sendd\" = \"1:100\"\n";
  fs::path sc = s / "net.toml";
  write_file(sc, text);
  Exec r = run_kestrom({"run", sc.string(), "--out", (s / "net.db").string(), "--duration", "50"},
                       s.dir());
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.out.find("SINK: init performed"), std::string::npos);  // time 0 ran
  // Two locations are expected: the module's header, because the missing attribute has no line,
  // and the line of the near miss "sendd". The message has the same form as the one for a
  // described model, though here it comes after time 0.
  std::string line =
      "kestrom: bad input: " + sc.string() + ":" +
      std::to_string(line_of(text, "[[module]]\nname = \"odd\"")) +
      ": module \"odd\": process model \"tst_link_end\" needs the attribute \"send\" "
      "(a text), which the scenario does not set; did you mean the \"sendd\" set at " +
      sc.string() + ":" + std::to_string(line_of(text, "\"sendd\"")) + "?";
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
}

// libraries is pasted between the brackets of the scenario's library list, so it carries its own
// quotes, commas and line breaks. The break before the second name is what gives that library a
// line of its own to be blamed at.
struct TwoLibrariesCase {
  const char* name;
  std::string libraries;  // the scenario's list, one a line after the first
  int code;
  std::vector<std::string> err;  // in stderr, each
};

// A name that two of a scenario's libraries declare for one role is bad
// input at the second library's line, naming both. Before, the first
// library's silently won.
TEST(Runner, ANameInTwoLibrariesIsAnErrorNamingBoth) {
  const std::vector<TwoLibrariesCase> cases = {
      {"the same models twice",
       "\"gprs_models\",\n  \"gprs_models_b\"",
       2,
       {"net.toml:12: model library \"" + lib("gprs_models_b") +
        "\" declares the process model \"abcGateWaySink\", which model library \"" +
        lib("gprs_models") +
        "\" declares too (and 14 more names declared by a library loaded "
        "before it): a name can come from one library only"}},
      {"one library named twice",
       "\"gprs_models\",\n  \"gprs_models\"",
       2,
       {"net.toml:12: model library \"" + lib("gprs_models") + "\" is named twice"}},
      {"names of their own", "\"gprs_models\",\n  \"" + lib("ks_test_probe") + "\"", 0, {}},
  };
  for (const TwoLibrariesCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    std::string text = replaced(default_scenario(), "library = \"gprs_models\"",
                                "library = [" + c.libraries + "]");
    // Guards the line number written into the cases: if the default scenario gains or loses a line
    // above its library, the test stops here with a plain reason instead of failing on the message
    // text.
    ASSERT_EQ(line_of(text, "library = ["), 11);
    fs::path sc = s / "net.toml";
    write_file(sc, text);
    Exec r = run_kestrom({"run", sc.string(), "--out", (s / "net.db").string(), "--duration", "10"},
                         s.dir());
    EXPECT_EQ(r.code, c.code) << r.err;
    for (const std::string& e : c.err)
      EXPECT_NE(r.err.find(e), std::string::npos) << e << "\n" << r.err;
  }
}

}  // namespace
