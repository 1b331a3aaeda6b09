// What libraries declare beyond their functions, through the embedding API:
// the descriptions read at load, a scenario's module attributes checked
// against them before the run starts, faulty descriptions and a name that
// two libraries declare refused when the library loads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixture.hpp"
#include "kestrom/links.hpp"
#include "kestrom/simulation.hpp"

namespace {

using kestrom::AttrProblem;
using kestrom::AttrValue;
using kestrom::Declared;

std::string models_lib() {
  return kstest::lib_path("gprs_models");
}

// simple_source's five attributes as the default network sets them.
std::vector<std::pair<std::string, AttrValue>> source_attrs() {
  // Texts are wrapped in std::string so that the value holds text, while the two times are
  // doubles. The check depends on which kind of value is held.
  return {{"Packet Interarrival Time", std::string("exponential (2)")},
          {"Packet Size", std::string("constant (256)")},
          {"Packet Format", std::string("NONE")},
          {"Start Time", 1.0},
          {"Stop Time", -1.0}};
}

// One problem the check must report. An unknown attribute has no declared type, so `type` stays
// empty for it. The direction of `near` depends on the kind: for a missing attribute it lists
// similar names that were set, for an unknown one similar names that the model declares.
struct Expected {
  AttrProblem::Kind kind;
  std::string attribute;
  std::string type;               // kMissing, kWrongType
  std::vector<std::string> near;  // the names close to it
};

// An empty `problems` list also means that the run must start; a list with entries means that
// start() must throw.
struct CheckCase {
  const char* name;
  const char* model;
  std::vector<std::pair<std::string, AttrValue>> set;  // the module's attributes
  std::vector<Expected> problems;
};

// Returns a copy of the list with `name` replaced, added or, for an empty `value`, removed.
// Nesting two calls renames an attribute: the inner one drops "Stop Time", the outer one adds
// "Stop Tme".
std::vector<std::pair<std::string, AttrValue>> with(
    std::vector<std::pair<std::string, AttrValue>> attrs, const std::string& name,
    std::optional<AttrValue> value) {
  // Erasing first keeps a name from appearing twice. The new value goes to the end, so a replaced
  // attribute loses its place in the order.
  std::erase_if(attrs, [&](const auto& a) { return a.first == name; });
  if (value) attrs.emplace_back(name, *value);
  return attrs;
}

// The kernel's check of a module's attributes against its model's
// description, case by case.
TEST(Declarations, AttributesAreCheckedAgainstTheDescription) {
  // The cases mark where conversion ends. The text "12.5" passes as a number and the integer 7 as
  // a text, but the integer 256 is refused for a distribution, although that is read as text too.
  // 2.0 passes as an integer, and a toggle takes 1 but not 2. A misspelt name yields one problem,
  // the missing attribute with the near name, and no second one for the unknown name.
  const std::vector<CheckCase> cases = {
      {"all set", "simple_source", source_attrs(), {}},
      {"one missing",
       "simple_source",
       with(source_attrs(), "Packet Size", std::nullopt),
       {{AttrProblem::kMissing, "Packet Size", "distribution", {}}}},
      {"misspelt: missing, and the near name set",
       "simple_source",
       with(with(source_attrs(), "Stop Time", std::nullopt), "Stop Tme", -1.0),
       {{AttrProblem::kMissing, "Stop Time", "number", {"Stop Tme"}}}},
      {"in other capitals",
       "simple_source",
       with(with(source_attrs(), "Start Time", std::nullopt), "start time", 1.0),
       {{AttrProblem::kMissing, "Start Time", "number", {"start time"}}}},
      {"one too many",
       "simple_source",
       with(source_attrs(), "Start Times", 2.0),
       {{AttrProblem::kUnknown, "Start Times", "", {"Start Time"}}}},
      {"unknown and like nothing",
       "simple_source",
       with(source_attrs(), "jitter", 2.0),
       {{AttrProblem::kUnknown, "jitter", "", {}}}},
      {"a text for a number",
       "simple_source",
       with(source_attrs(), "Start Time", std::string("soon")),
       {{AttrProblem::kWrongType, "Start Time", "number", {}}}},
      {"digits in a text read as a number",
       "simple_source",
       with(source_attrs(), "Start Time", std::string("12.5")),
       {}},
      {"a number for a distribution",
       "simple_source",
       with(source_attrs(), "Packet Size", int64_t{256}),
       {{AttrProblem::kWrongType, "Packet Size", "distribution", {}}}},
      {"a number for a text reads as its digits",
       "simple_source",
       with(source_attrs(), "Packet Format", int64_t{7}),
       {}},
      {"nothing set",
       "simple_source",
       {},
       {{AttrProblem::kMissing, "Packet Interarrival Time", "distribution", {}},
        {AttrProblem::kMissing, "Packet Size", "distribution", {}},
        {AttrProblem::kMissing, "Packet Format", "text", {}},
        {AttrProblem::kMissing, "Start Time", "number", {}},
        {AttrProblem::kMissing, "Stop Time", "number", {}}}},
      {"a model that reads none",
       "ggsnProc",
       {{"fast limit", int64_t{8}}},
       {{AttrProblem::kUnknown, "fast limit", "", {}}}},
      {"defaults for all", "tst_fsm", {}, {}},
      {"a toggle", "tst_fsm", {{"forward", int64_t{1}}}, {}},
      {"a toggle that is neither",
       "tst_fsm",
       {{"forward", int64_t{2}}},
       {{AttrProblem::kWrongType, "forward", "toggle", {}}}},
      {"an integer as a number, as the model reads it", "tst_fsm", {{"throws", 2.0}}, {}},
      {"a word for an integer",
       "tst_fsm",
       {{"throws", std::string("many")}},
       {{AttrProblem::kWrongType, "throws", "integer", {}}}},
      {"a model without a description: left to its reads",
       "tst_link_end",
       {{"sendd", std::string("1:100")}},
       {}},
  };
  // Every case gets a new simulation, since attributes set or a run started in one would carry
  // over into the next.
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    kestrom::Simulation sim;
    sim.load_library(models_lib());
    sim.load_library(kstest::lib_path("ks_test_plain"));
    sim.load_library(kstest::lib_path("ks_test_links"));
    kestrom::ObjectId m = sim.add_module("m", c.model);
    // Setting a misspelt name or a value of the wrong type is accepted here; the mistake shows up
    // when the attributes are checked as a whole.
    for (const auto& [name, value] : c.set) sim.set_attr(m, name, value);
    std::vector<AttrProblem> got = sim.attribute_problems();
    // Fatal on purpose: the loop below indexes c.problems with the positions of `got`, which would
    // run past its end if the sizes differed.
    ASSERT_EQ(got.size(), c.problems.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // Problems are compared by position, so their order counts too. With nothing set, the
      // missing attributes must come in the order of the model's description.
      EXPECT_EQ(got[i].kind, c.problems[i].kind) << i;
      EXPECT_EQ(got[i].module, "m");
      EXPECT_EQ(got[i].model, c.model);
      EXPECT_EQ(got[i].attribute, c.problems[i].attribute);
      EXPECT_EQ(got[i].type, c.problems[i].type);
      EXPECT_EQ(got[i].near, c.problems[i].near);
    }
    // The run is refused before it starts, or starts.
    if (got.empty()) {
      EXPECT_NO_THROW(sim.start(1));
      sim.finish();
    } else {
      EXPECT_THROW(sim.start(1), kestrom::ConfigError);
      // No event was executed, which shows that the refusal comes before the simulation does any
      // work.
      EXPECT_EQ(sim.events(), 0u);
    }
  }
}

TEST(Declarations, ProblemsSayWhatIsWrongInOneLine) {
  kestrom::Simulation sim;
  sim.load_library(models_lib());
  kestrom::ObjectId src = sim.add_module("src", "simple_source");
  for (const auto& [name, value] : with(source_attrs(), "Start Time", std::string("soon")))
    sim.set_attr(src, name, value);
  // "Stop Time" itself is still set correctly, so the extra name is reported as unknown with a
  // suggestion, not as a missing attribute.
  sim.set_attr(src, "Stop Tim", 1.0);
  kestrom::ObjectId g = sim.add_module("g", "ggsnProc");
  sim.set_attr(g, "fast limit", int64_t{8});
  std::vector<std::string> texts;
  for (const AttrProblem& p : sim.attribute_problems()) texts.push_back(p.text());
  // The order is part of the expectation: both problems of "src" come before that of "g", which
  // was added later, and within "src" the unreadable value precedes the unknown name.
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                "module \"src\": process model \"simple_source\" reads its attribute \"Start "
                "Time\" as a number, and cannot read the value set so",
                "module \"src\": process model \"simple_source\" has no attribute \"Stop Tim\" (it "
                "reads \"Packet Interarrival Time\", \"Packet Size\", \"Packet Format\", \"Start "
                "Time\", \"Stop Time\"); did you mean \"Stop Time\"?",
                "module \"g\": process model \"ggsnProc\" has no attribute \"fast limit\" (it "
                "reads no attributes)",
            }));
  // A try block instead of EXPECT_THROW, because the text of the exception is checked as well. If
  // start() returns, the line after it records the failure.
  try {
    sim.start(1);
    ADD_FAILURE() << "started";
  } catch (const kestrom::ConfigError& e) {
    // The exception carries the first problem in full and counts the rest: three problems give the
    // first text and "(and 2 more)".
    EXPECT_EQ(std::string(e.what()), texts.front() + " (and 2 more)");
  }
}

// What one declaration must look like from outside. Streams are listed by index, not counted,
// since indices can have gaps: sgsnSignallingProcedure2 has outputs 0, 1, 2 and 4.
struct DescribedCase {
  Declared kind;
  const char* name;
  bool described;
  std::vector<std::string> attributes;  // names, in the description's order
  std::vector<int> inputs;
  std::vector<int> outputs;
};

// What the embedding API gives of each declaration, with its library.
TEST(Declarations, DescriptionsReachTheEmbeddingApi) {
  const std::vector<DescribedCase> cases = {
      {Declared::kProcessModel,
       "simple_source",
       true,
       {"Packet Interarrival Time", "Packet Size", "Packet Format", "Start Time", "Stop Time"},
       {},
       {0}},
      {Declared::kProcessModel, "msProcedure", true, {}, {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2}},
      {Declared::kProcessModel,
       "sgsnSignallingProcedure2",
       true,
       {},
       {0, 1, 2, 3, 4},
       {0, 1, 2, 4}},
      {Declared::kProcessModel, "internalHLRProc", true, {}, {0}, {0}},
      {Declared::kProcessModel, "ggsnProc", true, {}, {0}, {0, 1, 2}},
      {Declared::kProcessModel, "abcGateWaySink", true, {}, {0, 1}, {}},
      {Declared::kTxdelStage, "dpt_txdel_mt", true, {"data rate"}, {}, {}},
      {Declared::kPropdelStage,
       "dpt_propdel_mt",
       true,
       {"delay", "Propagation Speed", "geo_x", "geo_y", "geo_z"},
       {},
       {}},
      {Declared::kErrorStage, "error_zero_err_mt", true, {}, {}, {}},
      {Declared::kEccStage, "ecc_zero_err_mt", true, {}, {}, {}},
      {Declared::kClosureStage, "generic_earth_LOS_closure", true, {}, {}, {}},
      {Declared::kRadioPropdelStage, "radio_propdel_mt", true, {}, {}, {}},
      {Declared::kReceptionStage, "radio_reception_mt", true, {}, {}, {}},
      {Declared::kDelayProcedure,
       "link_delay",
       true,
       {"delay", "Propagation Speed", "geo_x", "geo_y", "geo_z"},
       {},
       {}},
      {Declared::kDelayLengthProcedure,
       "xdsl_link_delay",
       true,
       {"delay", "Propagation Speed", "geo_x", "geo_y", "geo_z"},
       {},
       {}},
      {Declared::kProcessModel, "tst_probe", true, {}, {-1}, {}},
      {Declared::kProcessModel, "tst_link_end", false, {}, {}, {}},
      {Declared::kErrorStage, "tst_reject_odd_err", false, {}, {}, {}},
  };
  kestrom::Simulation sim;
  sim.load_library(models_lib());
  sim.load_library(kstest::lib_path("ks_test_probe"));
  sim.load_library(kstest::lib_path("ks_test_links"));
  // The sum follows the load order: 15 declarations from the models library, 1 from the probe
  // library and 4 from the links library. The table names all of the first 16 but just two of the
  // last four, so a declaration added to a library changes this line even if it gets no case.
  EXPECT_EQ(sim.declarations().size(), 15u + 1u + 4u);
  for (const DescribedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<kestrom::DeclarationInfo> d = sim.declaration(c.kind, c.name);
    // Stops the test if the lookup found nothing, because the lines below dereference the
    // optional.
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind, c.kind);
    EXPECT_EQ(d->name, c.name);
    EXPECT_EQ(d->described, c.described);
    // Help text and description go together: a described declaration must have help, an
    // undescribed one must have none.
    EXPECT_EQ(d->help.empty(), !c.described);
    std::vector<std::string> names;
    for (const kestrom::AttributeInfo& a : d->attributes) {
      names.push_back(a.name);
      EXPECT_FALSE(a.help.empty()) << a.name;
      // `reads_as` is the coarser of the two type fields. A declared type such as "distribution"
      // maps to one of these three forms, in that case "text", as checked at the end of this test.
      EXPECT_TRUE(a.reads_as == "integer" || a.reads_as == "number" || a.reads_as == "text");
    }
    EXPECT_EQ(names, c.attributes);
    std::vector<int> in, out;
    for (const kestrom::StreamInfo& s : d->inputs) in.push_back(s.index);
    for (const kestrom::StreamInfo& s : d->outputs) out.push_back(s.index);
    EXPECT_EQ(in, c.inputs);
    EXPECT_EQ(out, c.outputs);
    for (const auto* list : {&d->inputs, &d->outputs}) {
      for (const kestrom::StreamInfo& s : *list) EXPECT_FALSE(s.help.empty()) << s.index;
    }
  }
  std::optional<kestrom::DeclarationInfo> src =
      sim.declaration(Declared::kProcessModel, "simple_source");
  ASSERT_TRUE(src);
  EXPECT_EQ(src->library, models_lib());
  // Attributes keep the order of the description, so index 3 is "Start Time" and index 0 is
  // "Packet Interarrival Time".
  EXPECT_EQ(src->attributes[3].type, "number");
  EXPECT_EQ(src->attributes[3].unit, "seconds");
  // Without a default the attribute has to be set, which is why the check above reports it as
  // missing when it is left out.
  EXPECT_FALSE(src->attributes[3].default_value);
  EXPECT_EQ(src->attributes[0].type, "distribution");
  EXPECT_EQ(src->attributes[0].reads_as, "text");
  // A lookup needs both the role and the name: the process model's name finds nothing among the
  // transmission delay stages.
  EXPECT_FALSE(sim.declaration(Declared::kTxdelStage, "simple_source"));
}

// A library built before descriptions existed loads, and what it declares
// binds and runs; it is just undescribed.
TEST(Declarations, LibrariesBuiltBeforeDescriptionsStillLoad) {
  kestrom::Simulation sim;
  sim.load_library(models_lib());
  sim.load_library(kstest::lib_path("ks_test_probe"));
  sim.load_library(kstest::lib_path("ks_test_old_records"));
  std::optional<kestrom::DeclarationInfo> d =
      sim.declaration(Declared::kDelayProcedure, "old_delay");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->described);
  EXPECT_EQ(d->library, kstest::lib_path("ks_test_old_records"));
  kestrom::ObjectId a = sim.add_node("a"), b = sim.add_node("b");
  kestrom::LinkSpec spec;
  spec.name = "ab";
  // The link needs a module at each end, and the probe model serves for both. They sit in two
  // different nodes.
  spec.src_module = sim.add_module("p", "tst_probe", a);
  spec.dst_module = sim.add_module("q", "tst_probe", b);
  spec.delay_procedure = "old_delay";
  kestrom::LinkIds ids = kestrom::add_link(sim, spec);
  // Calls the procedure directly on the new link, without starting the simulation, so the returned
  // 0.25 shows that the old library's function was really bound and run.
  EXPECT_EQ(kestrom::call_delay_procedure(sim, "old_delay", ids.link), 0.25);
}

// The last library is the one under test; those before it must load without error. `message` holds
// fragments, so the parts of the text between them stay unchecked.
struct LoadCase {
  const char* name;
  std::vector<std::string> libraries;  // loaded in order; the last one fails
  std::vector<std::string> message;    // what the error says, in part
};

// A library whose description is faulty, or that declares a name a library
// loaded before it declares too for the same role, does not load; the
// libraries loaded before it stay as they were.
TEST(Declarations, FaultyOrClashingLibrariesAreRefusedWhenTheyLoad) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes that run at the same time from sharing a
  // directory.
  const fs::path scratch =
      fs::path(testing::TempDir()) / ("kestrom_decl_" + std::to_string(getpid()));
  fs::create_directories(scratch);
  const std::string probe_copy = (scratch / "libprobe_copy.so").string();
  // The copy has the same contents under another path, so it gets past the check for a library
  // named twice and must be caught by the names it declares. Overwriting lets the test run even if
  // an earlier copy was left behind.
  fs::copy_file(kstest::lib_path("ks_test_probe"), probe_copy,
                fs::copy_options::overwrite_existing);
  // A clash names the first shared declaration and counts the others: both deliverables share 15
  // names, hence "and 14 more names". With a single shared name, as for the probe copy, the text
  // goes straight on to ": a name".
  const std::vector<LoadCase> cases = {
      {"a default that is not of its type",
       {kstest::lib_path("ks_test_bad_description")},
       {"declaration 1 of 1 is faulty (process model \"bad_described\": attribute 1 of its "
        "description (\"rate\") has the default \"fast\", which is not a number)"}},
      {"another deliverable: the same names",
       {models_lib(), kstest::lib_path("gprs_models_b")},
       {"model library \"" + kstest::lib_path("gprs_models_b") +
            "\" declares the process model \"abcGateWaySink\", which model library \"" +
            models_lib() + "\" declares too (and 14 more names",
        "a name can come from one library only"}},
      {"the same library twice",
       {models_lib(), models_lib()},
       {"model library \"" + models_lib() + "\" is named twice"}},
      {"a copy of a library under another name",
       {kstest::lib_path("ks_test_probe"), probe_copy},
       {"model library \"" + probe_copy + "\" declares the process model \"tst_probe\", which " +
        "model library \"" + kstest::lib_path("ks_test_probe") + "\" declares too: a name"}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    kestrom::Simulation sim;
    // Loads all but the last library. Writing i + 1 < size() avoids subtracting from an unsigned
    // size; a case with one library loads nothing here.
    for (size_t i = 0; i + 1 < c.libraries.size(); ++i) sim.load_library(c.libraries[i]);
    const size_t before = sim.declarations().size();
    try {
      sim.load_library(c.libraries.back());
      ADD_FAILURE() << "loaded";
    } catch (const kestrom::ConfigError& e) {
      for (const std::string& m : c.message) {
        EXPECT_NE(std::string(e.what()).find(m), std::string::npos) << e.what();
      }
    }
    // The count must be the same as before the failed load, so a refused library leaves none of
    // its declarations behind, not even those read before the fault was found.
    EXPECT_EQ(sim.declarations().size(), before);
  }
  // Libraries that declare different names load side by side.
  kestrom::Simulation sim;
  sim.load_library(models_lib());
  EXPECT_NO_THROW(sim.load_library(kstest::lib_path("ks_test_probe")));
  EXPECT_NO_THROW(sim.load_library(kstest::lib_path("ks_test_links")));
  std::error_code ec;
  // The overload with an error code does not throw for file system errors, so a failed cleanup
  // does not fail the test.
  fs::remove_all(scratch, ec);
}

}  // namespace
