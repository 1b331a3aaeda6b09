// Statistics, attributes, lists, mappings, text, data files and logs.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "kestrom.hpp"

using kestrom::AttrValue;
using kstest::Net;

namespace {

// Takes over the list. The strings are copied out first because prg_list_free releases the
// elements; prg_mem_free then releases the list structure, which is an allocation of its own. The
// pointer is dead afterwards, so anything else a test wants from the list has to be asked before
// this call.
std::vector<std::string> texts(PrgT_List* list) {
  std::vector<std::string> out;
  for (int i = 0; i < prg_list_size(list); ++i) {
    out.emplace_back(static_cast<const char*>(prg_list_access(list, i)));
  }
  prg_list_free(list);
  prg_mem_free(list);
  return out;
}

}  // namespace

// Module a has events at 1 and 3 and module b one at 2. They add up to three samples in the shared
// statistic, while tst.count splits into two for a and one for b.
TEST(Statistics, GlobalIsSharedAndLocalIsPerModule) {
  Net n;
  n.fsm("a", "1:1,3:1");
  n.fsm("b", "2:1");
  auto r = n.sim->run(5);
  ASSERT_EQ(r.outcome, kestrom::Outcome::kSuccess);
  const auto* global = n.sim->find_stat("tst.global");
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->samples->size(), 3u);  // one statistic for both modules
  const auto* la = n.sim->find_stat("tst.count", "a");
  const auto* lb = n.sim->find_stat("tst.count", "b");
  ASSERT_NE(la, nullptr);
  ASSERT_NE(lb, nullptr);
  // Asking without a module name looks for a global statistic; it does not fall back to one of the
  // per-module statistics of that name.
  EXPECT_EQ(n.sim->find_stat("tst.count"), nullptr);  // no global of that name
  ASSERT_EQ(la->samples->size(), 2u);
  EXPECT_EQ((*la->samples)[1].time, 3.0);
  // The value is a running count kept per module: b's event at 2 lies between a's two events and
  // still does not push a's count to 3.
  EXPECT_EQ((*la->samples)[1].value, 2.0);
  EXPECT_EQ(lb->summary.count, 1u);
}

// Module a records 1 at t=1 and 2 at t=3, and the run ends at 5; the figures below follow from
// those two samples.
TEST(Statistics, SummaryOfARun) {
  Net n;
  n.fsm("a", "1:1,3:1");
  n.sim->run(5);
  const auto* s = n.sim->find_stat("tst.count", "a");
  ASSERT_NE(s, nullptr);
  const auto& m = s->summary;
  EXPECT_EQ(m.count, 2u);
  EXPECT_DOUBLE_EQ(m.sum, 3);
  EXPECT_DOUBLE_EQ(m.min, 1);
  EXPECT_DOUBLE_EQ(m.max, 2);
  EXPECT_DOUBLE_EQ(m.mean, 1.5);
  EXPECT_DOUBLE_EQ(m.last, 2);
  // Each value is held until the next sample or the end of the run: 1 over two seconds and 2 over
  // two seconds give 6, divided by the 4 seconds covered.
  EXPECT_DOUBLE_EQ(m.time_average, (1 * 2 + 2 * 2) / 4.0);  // from t=1 to the end at 5
  // Unlike the time average, this divides by the whole run from 0, so it is 3 over 5 seconds and
  // not over 4.
  EXPECT_DOUBLE_EQ(m.sum_per_second, 3 / 5.0);
}

// The sum of squares gives every statistic a spread, whatever it records.
TEST(Statistics, SummaryKeepsTheSumOfSquares) {
  // Both modes must give 1 + 4 = 5, so the sum has to be built up as values are written and cannot
  // be derived later from kept samples.
  for (bool record : {true, false}) {
    SCOPED_TRACE(record ? "recorded" : "summary only");
    Net n;
    n.fsm("a", "1:1,3:1");
    n.sim->set_record_samples(record);
    n.sim->run(5);
    const auto* s = n.sim->find_stat("tst.count", "a");
    ASSERT_NE(s, nullptr);
    EXPECT_DOUBLE_EQ(s->summary.sum_squares, 1 * 1 + 2 * 2);
  }
}

// Turning recording off drops the individual samples but not the statistic: it can still be found,
// and its summary counts both writes.
TEST(Statistics, SamplesAreNotKeptWhenRecordingIsOff) {
  Net n;
  n.fsm("a", "1:1,3:1");
  n.sim->set_record_samples(false);
  n.sim->run(5);
  const auto* s = n.sim->find_stat("tst.count", "a");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->samples->empty());
  EXPECT_EQ(s->summary.count, 2u);
}

// With a width of 2, the samples at 1 and 1.5 (values 1 and 2) fall in the bucket starting at 0,
// and the one at 3 (value 3) in the bucket starting at 2. The run goes on to 5, but no bucket
// appears for the stretch from 4, which has no samples.
TEST(Statistics, BucketsCollectSamplesPerInterval) {
  Net n;
  n.fsm("a", "1:1,1.5:1,3:1");
  // The mode is chosen by statistic name before the run, when the module has not yet written
  // anything.
  n.sim->set_stat_recording("tst.count", {kestrom::Recording::kBuckets, 2.0});
  n.sim->run(5);
  const auto* s = n.sim->find_stat("tst.count", "a");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->samples->empty());
  ASSERT_EQ(s->buckets->size(), 2u);
  const auto& b0 = (*s->buckets)[0];
  EXPECT_EQ(b0.start, 0.0);
  EXPECT_EQ(b0.count, 2u);
  EXPECT_EQ(b0.sum, 1 + 2);
  EXPECT_EQ((*s->buckets)[1].start, 2.0);
  EXPECT_EQ((*s->buckets)[1].last, 3);
  EXPECT_EQ(s->summary.count, 3u);
  // A bucket needs a width above zero; the setting is refused at once, even for a name no
  // statistic has.
  EXPECT_THROW(n.sim->set_stat_recording("x", {kestrom::Recording::kBuckets, 0}),
               kestrom::ConfigError);
}

// The type of the output argument picks the conversion, whatever type the attribute was stored
// with. Numbers convert to each other and to text, and text converts to a number when it reads as
// one.
TEST(Attributes, GettersConvertOrFail) {
  Net n;
  auto m = n.sim->add_module("m", "tst_fsm");
  n.sim->set_attr(m, "int", int64_t{12});
  n.sim->set_attr(m, "dbl", 2.5);
  n.sim->set_attr(m, "text int", std::string("34"));
  n.sim->set_attr(m, "text dbl", std::string("1e3"));
  n.sim->set_attr(m, "word", std::string("exponential (1.0)"));
  n.sim->set_attr(m, "big", int64_t{1} << 40);
  // Starting values that no attribute holds, so a getter that reports success without writing is
  // caught by the comparison beside it.
  int32_t i = -1;
  int64_t l = -1;
  double d = -1;
  char buf[32];
  char tiny[4];
  EXPECT_TRUE(prim_ima_obj_attr_get(m, "int", &i) && i == 12);
  EXPECT_TRUE(prim_ima_obj_attr_get(m, "int", &d) && d == 12.0);
  EXPECT_TRUE(prim_ima_obj_attr_get(m, "dbl", &d) && d == 2.5);
  // Converting to an integer drops the fraction: 2.5 becomes 2.
  EXPECT_TRUE(prim_ima_obj_attr_get(m, "dbl", &i) && i == 2);
  EXPECT_TRUE(prim_ima_obj_attr_get(m, "text int", &i) && i == 34);
  EXPECT_TRUE(prim_ima_obj_attr_get(m, "text dbl", &d) && d == 1000.0);
  // The text is read as a number in floating-point notation even for an integer target, so 1e3
  // gives 1000 and not 1.
  EXPECT_TRUE(prim_ima_obj_attr_get(m, "text dbl", &l) && l == 1000);
  EXPECT_TRUE(prim_ima_obj_attr_get(m, "word", buf) && std::string(buf) == "exponential (1.0)");
  EXPECT_TRUE(prim_ima_obj_attr_get(m, "int", buf) && std::string(buf) == "12");
  EXPECT_TRUE(prim_ima_obj_attr_get(m, "big", &l) && l == (int64_t{1} << 40));
  EXPECT_EQ(prim_ima_obj_attr_get(m, "word", &d), KSC_COMPCODE_FAILURE);
  EXPECT_EQ(prim_ima_obj_attr_get(m, "big", &i), KSC_COMPCODE_FAILURE);     // out of int range
  // The getter learns the capacity from the array type, as no size is passed. The text needs 18
  // bytes with its terminator and tiny has 4; the call fails rather than storing a shortened
  // string.
  EXPECT_EQ(prim_ima_obj_attr_get(m, "word", tiny), KSC_COMPCODE_FAILURE);  // would be cut
  EXPECT_EQ(prim_ima_obj_attr_get(m, "missing", &i), KSC_COMPCODE_FAILURE);
  EXPECT_EQ(prim_ima_obj_attr_get(999, "int", &i), KSC_COMPCODE_FAILURE);
  EXPECT_TRUE(prim_ima_obj_attr_set(m, "dbl", 4.0));
  EXPECT_TRUE(prim_ima_obj_attr_get(m, "dbl", &d) && d == 4.0);
}

// Names in a buffer the model fills again: the same address names another
// attribute, which the guess by address must not return.
TEST(Attributes, ReadWithABufferReusedForAnotherName) {
  Net n;
  auto m = n.sim->add_module("m", "tst_fsm");
  n.sim->set_attr(m, "rate", 2.5);
  n.sim->set_attr(m, "size", 7.0);
  char name[16];
  double d = 0;
  // The second round starts with the buffer last holding a name that failed, and with lookups from
  // this address already made, so neither a remembered hit nor a remembered miss may leak into the
  // next name.
  for (int round = 0; round < 2; ++round) {
    std::strcpy(name, "rate");
    EXPECT_TRUE(prim_ima_obj_attr_get(m, name, &d) && d == 2.5);
    std::strcpy(name, "size");
    EXPECT_TRUE(prim_ima_obj_attr_get(m, name, &d) && d == 7.0);
    // Has the existing name "size" as a prefix, so a match has to compare the whole name including
    // its end.
    std::strcpy(name, "sizes");
    EXPECT_EQ(prim_ima_obj_attr_get(m, name, &d), KSC_COMPCODE_FAILURE);
  }
}

TEST(Attributes, SimulationAttributes) {
  Net n;
  n.sim->set_sim_attr("Distribution Outcome Loop Limit", int64_t{5});
  EXPECT_TRUE(prim_ima_sim_attr_exists("Distribution Outcome Loop Limit"));
  // Names of simulation attributes are compared with case, with no folding.
  EXPECT_FALSE(prim_ima_sim_attr_exists("distribution outcome loop limit"));
  int32_t v = 0;
  EXPECT_TRUE(prim_ima_sim_attr_get("Distribution Outcome Loop Limit", &v) && v == 5);
}

TEST(Text, DecompositionDropsEmptyPieces) {
  Net n;
  // The second argument is a set of single separator characters, not one separator string. Spaces
  // are not in the set, so they stay in the pieces: "normal " keeps its trailing one and " 1" its
  // leading one.
  EXPECT_EQ(texts(prg_str_decomp("normal (0, 1)", "(,)")),
            (std::vector<std::string>{"normal ", "0", " 1"}));
  EXPECT_EQ(texts(prg_str_decomp(",,a,,b,", ",")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(texts(prg_str_decomp("", ",")).empty());
}

TEST(Text, ConstantStringsShareOneCopy) {
  Net n;
  // Two separate string objects with equal text, hence different addresses: getting the same
  // pointer back shows that the lookup goes by content.
  std::string a = "exponential";
  std::string b = "exponential";
  const char* pa = prg_string_const(a.c_str());
  EXPECT_EQ(pa, prg_string_const(b.c_str()));
  EXPECT_NE(pa, prg_string_const("normal"));
  EXPECT_STREQ(pa, "exponential");
}

TEST(Lists, InsertAccessRemove) {
  Net n;
  PrgT_List* l = prg_list_create();
  for (const char* s : {"b", "c"}) {
    // Two bytes are the letter and its terminator. The list keeps the pointer it is given, so the
    // element must be a heap block that can later be freed.
    prg_list_insert(l, prg_mem_copy_create(s, 2), PRGC_LISTPOS_TAIL);
  }
  prg_list_insert(l, prg_mem_copy_create("a", 2), PRGC_LISTPOS_HEAD);
  EXPECT_EQ(prg_list_size(l), 3);
  EXPECT_STREQ(static_cast<char*>(prg_list_access(l, PRGC_LISTPOS_TAIL)), "c");
  // Position 7 is beyond the three elements; access answers null instead of failing.
  EXPECT_EQ(prg_list_access(l, 7), nullptr);
  // Removal hands the element back to the caller, who must free it; the list no longer will.
  void* first = prg_list_remove(l, PRGC_LISTPOS_HEAD);
  EXPECT_STREQ(static_cast<char*>(first), "a");
  prg_mem_free(first);
  EXPECT_EQ(texts(l), (std::vector<std::string>{"b", "c"}));
  // A run of zero length serves to get the leak report. It is empty because "a" was freed by hand,
  // and the other two elements and the list itself by texts.
  EXPECT_TRUE(n.sim->run(0).leaks.empty());
}

namespace {
struct Item {
  int key;
  const char* name;
};
// The item is its own key, so a lookup needs a probe item with just the key field filled in.
const void* item_key(const void* v) {
  return v;
}
// A yes-or-no "comes before", not a three-way comparison. Two items count as equal when neither
// comes before the other, which is why names play no part.
int item_less(const void* a, const void* b) {
  return static_cast<const Item*>(a)->key < static_cast<const Item*>(b)->key;
}
}  // namespace

TEST(Mappings, UseTheCallersOrdering) {
  Net n;
  PrgT_Mapping* map = prg_mapping_create(item_key, item_less, 0);
  Item one{1, "one"}, two{2, "two"}, dup{1, "dup"};
  EXPECT_TRUE(prg_mapping_value_add(map, &two));
  EXPECT_TRUE(prg_mapping_value_add(map, &one));
  EXPECT_FALSE(prg_mapping_value_add(map, &dup));  // equal key already present
  Item probe{2, nullptr};
  // The mapping stores the caller's pointers, so the answer is the address of the item added, not
  // of the probe.
  EXPECT_EQ(prg_mapping_value_get(map, &probe), &two);
  EXPECT_EQ(prg_mapping_key_remove(map, &probe), &two);
  EXPECT_EQ(prg_mapping_value_get(map, &probe), nullptr);
  EXPECT_EQ(prg_mapping_size(map), 1);
  // One item is still in the mapping here and lives on the stack, so destroying the mapping must
  // not free its values.
  prg_mapping_destroy(map);
}

TEST(DataFiles, ReadsDataLinesFromTheModelDirectories) {
  std::string dir = ::testing::TempDir() + "/gdf_dir";
  std::string cmd = "mkdir -p '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The stream is a temporary, closed at the end of the statement, so the content is on disk
  // before the reads. The lines are: 1 comment, 2 data, 3 empty, 4 spaces, 5 data, 6 comment; the
  // carriage returns must not end up in the data.
  std::ofstream(dir + "/Subs.gdf") << "# imsi,apn\r\n0,internet\r\n\n   \n1,ims\n# end\n";
  std::ofstream(dir + "/Empty.gdf") << "";
  Net n;
  // A directory that does not exist is passed over and the search goes on to the next one.
  n.sim->add_model_dir("/nonexistent");
  n.sim->add_model_dir(dir);
  PrgT_List* subs = prim_prg_gdf_read("Subs");
  ASSERT_NE(subs, nullptr);
  // Path and line numbers are looked up through the list, so these checks come before texts frees
  // it.
  EXPECT_EQ(std::string(prim_prg_gdf_path(subs)), dir + "/Subs.gdf");
  EXPECT_EQ(prim_prg_gdf_line(subs, 0), 2);  // after the comment
  EXPECT_EQ(prim_prg_gdf_line(subs, 1), 5);  // after two blank lines
  EXPECT_EQ(prim_prg_gdf_line(subs, 2), -1);
  EXPECT_EQ(texts(subs), (std::vector<std::string>{"0,internet", "1,ims"}));
  PrgT_List* empty = prim_prg_gdf_read("Empty");
  ASSERT_NE(empty, nullptr);  // a file with no data lines is not an error
  EXPECT_TRUE(texts(empty).empty());
  EXPECT_EQ(prim_prg_gdf_read("Missing"), nullptr);
  // Taken as a path from the model directory this would reach the existing Subs.gdf, so null shows
  // that the name itself is refused.
  EXPECT_EQ(prim_prg_gdf_read("../gdf_dir/Subs"), nullptr);  // names, not paths
  // What was read, for the runner to show; not what was missing.
  EXPECT_EQ(n.sim->data_files_read(),
            (std::vector<std::string>{dir + "/Subs.gdf", dir + "/Empty.gdf"}));
  // Read once per run: later readers (other modules of the model) get the
  // same lines even when the file changed since, each in a list of its own.
  std::ofstream(dir + "/Subs.gdf") << "7,other\n";
  // Both lists are held at once and freed separately below; sharing elements between them would
  // free the same memory twice.
  PrgT_List* first = prim_prg_gdf_read("Subs");
  PrgT_List* second = prim_prg_gdf_read("Subs");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(prim_prg_gdf_line(second, 1), 5);
  EXPECT_EQ(texts(first), (std::vector<std::string>{"0,internet", "1,ims"}));
  EXPECT_EQ(texts(second), (std::vector<std::string>{"0,internet", "1,ims"}));
}

// The last argument of the handle is the limit. With 2, the entries "one" and "two" stay and
// "three" is dropped: the oldest are kept, not the newest.
TEST(Logs, EntriesAreKeptWithTheirCategoryUpToTheLimit) {
  Net n;
  Log_Handle h = prim_prg_log_handle_create(3, "Distributions", "Results", 2);
  for (const char* t : {"one", "two", "three"}) prim_prg_log_entry_write(h, t);
  const auto& log = n.sim->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].category, "Distributions");
  EXPECT_EQ(log[0].subcategory, "Results");
  EXPECT_EQ(log[1].text, "two");
}

TEST(Console, MessagesAndDebuggerPrintsAreAlwaysShown) {
  Net n;
  prim_sim_message("first", "second");
  // The null pointer ends the variable list of lines and must be there.
  prim_prg_odb_print_major("Debug message for SGSN", "GGSN messages received", nullptr);
  const std::string out = n.console.str();
  EXPECT_NE(out.find("  first\n  second\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Debug message for SGSN\n  GGSN messages received\n"), std::string::npos);
  // A model's message is also kept as a record, for the runner to judge.
  const auto& messages = n.sim->model_messages();
  // One record holds both lines of the message; the debugger print goes to the console but adds no
  // record.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].lines, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(messages[0].module, "");  // no module was being invoked
}

TEST(RunControl, SimEndStopsAfterTheCurrentEventAndKeepsResults) {
  Net n;
  n.fsm("a", "1:1,2:1");
  n.sim->start(10);
  // Handles the event at 1 and leaves the one at 2 pending, so the end is requested between the
  // two.
  n.sim->advance(1);
  prim_sim_end("Error loading distribution \"bad\"", "Please check the input string .....", nullptr,
               nullptr);
  auto r = n.sim->finish();
  EXPECT_EQ(r.outcome, kestrom::Outcome::kEndedByModel);
  EXPECT_EQ(r.sim_time, 1.0);
  ASSERT_GE(r.messages.size(), 3u);
  // The model's own lines start at index 1, indented by two spaces.
  EXPECT_EQ(r.messages[1], "  Error loading distribution \"bad\"");
  const auto* s = n.sim->find_stat("tst.count", "a");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->summary.count, 1u);  // what was recorded before the end stays
}

TEST(Memory, PoolsAndTypedObjectsAreZeroFilledAndCounted) {
  Net n;
  Pmohandle pool = prg_pmo_define("KSM Distribution Handles", 24, 64);
  // Defining a pool again with the same name and sizes gives back the existing handle instead of a
  // second pool.
  EXPECT_EQ(pool, prg_pmo_define("KSM Distribution Handles", 24, 64));
  auto* p = static_cast<unsigned char*>(prg_pmo_alloc(pool));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(p[i], 0);
  // Dirties the object so that the zero check after reuse, further down, means something.
  std::memset(p, 0xff, 24);
  VosT_Obtype t = Vos_Define_Object_Prstate("proc state vars (x)", 16);
  void* rec = Vos_Alloc_Object(t);
  auto r = n.sim->run(0);
  // One entry per pool that still has a live object: the named pool and the typed object's. The
  // objects remain valid after the report and are freed below.
  ASSERT_EQ(r.leaks.pool_objects.size(), 2u);
  prg_mem_free(p);
  Vos_Poolmem_Dealloc(rec);
  // A reused pool object comes back zero-filled too.
  auto* again = static_cast<unsigned char*>(prg_pmo_alloc(pool));
  EXPECT_EQ(again[23], 0);
  prg_mem_free(again);
}

TEST(Memory, ObjectsOfAPoolKeptForTheProcessAreNotLeaks) {
  Net n;
  Pmohandle cache = prg_pmo_define("shared cache", 8, 16);
  // Marks the pool before anything is taken from it. Its live objects are then listed under
  // kept_objects, with their number, and do not make the leak report non-empty.
  prg_pmo_keep_for_process(cache);
  void* kept = prg_pmo_alloc(cache);
  auto r = n.sim->run(0);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
  ASSERT_EQ(r.leaks.kept_objects.size(), 1u);
  EXPECT_EQ(r.leaks.kept_objects[0].second, 1);
  prg_mem_free(kept);
}

TEST(Memory, EachRunCountsOnlyItsOwnAllocations) {
  void* from_first = nullptr;
  {
    // The inner scope ends this simulation before the next is created, while its 32-byte block
    // stays allocated.
    Net n;
    from_first = prg_mem_alloc(32);  // outlives its simulation
    EXPECT_EQ(n.sim->run(0).leaks.memory_blocks, 1);
  }
  Net n;
  void* lost = prg_mem_alloc(8);
  // If a run just took the difference in live memory, this free would cancel the new block: 1 - 1
  // = 0 blocks and 8 - 32 = -24 bytes. The expected result is 1 block of 8 bytes.
  prg_mem_free(from_first);  // the first run's block, freed now, hides nothing
  auto r = n.sim->run(0);
  EXPECT_EQ(r.leaks.memory_blocks, 1);
  EXPECT_EQ(r.leaks.memory_bytes, 8);
  prg_mem_free(lost);
}

// A sink gets every statistic once, the samples of all of them in batches
// in the order written, and each one's finished buckets.
struct CollectingSink : kestrom::StatSink {
  bool swap_in = false;  // hands the kernel a buffer of its own to fill
  std::vector<kestrom::StatInfo> infos;
  std::vector<size_t> batches;   // sizes
  std::vector<double> horizons;  // one per batch
  std::vector<kestrom::StatRecord> got;
  std::vector<double> bucket_starts;
  // The buffer to be swapped in; after the swap it holds the one the kernel had filled.
  std::vector<kestrom::StatRecord> own;
  std::vector<std::vector<kestrom::StatTally>> tallies;  // one list per batch
  void registered(const kestrom::StatInfo& info) override { infos.push_back(info); }
  void samples(std::vector<kestrom::StatRecord>& batch, const std::vector<kestrom::StatTally>& t,
               double horizon) override {
    tallies.push_back(t);
    batches.push_back(batch.size());
    horizons.push_back(horizon);
    // The records must be copied before the swap below, which takes them out of batch.
    got.insert(got.end(), batch.begin(), batch.end());
    if (swap_in) {
      // Five recognisable records, more than the batch limit of 3 used below. If the kernel
      // appended to them instead of clearing, the next batch would have the wrong size and start
      // with statistic 99.
      own.assign(5, kestrom::StatRecord{-1, -1, 99});  // what the kernel must clear
      batch.swap(own);
    }
  }
  void buckets(uint32_t, std::vector<kestrom::Bucket>&& finished) override {
    // The statistic's number is ignored because the test using this sink puts a single statistic
    // in buckets.
    for (const auto& b : finished) bucket_starts.push_back(b.start);
  }
};

// Follows three statistics through one run: a and c deliver samples, b only buckets. Records carry
// the statistic's number in order of registration, so a is 0, b is 1 and c is 2.
TEST(StatSink, TakesTheSamplesOfAllStatisticsInBatchesAndFinishedBuckets) {
  for (bool swap_in : {false, true}) {
    SCOPED_TRACE(swap_in ? "the sink swaps in buffers" : "the sink copies");
    Net n;
    CollectingSink sink;
    sink.swap_in = swap_in;
    n.sim->set_stat_recording("b", {kestrom::Recording::kBuckets, 1.0});
    // A batch is handed over as soon as three samples are waiting, counted over all statistics
    // together.
    n.sim->set_stat_sink(&sink, 3);
    n.sim->start(10);
    Stathandle a = prim_stat_reg("a", -1, KSC_STAT_GLOBAL);
    Stathandle b = prim_stat_reg("b", -1, KSC_STAT_GLOBAL);
    Stathandle c = prim_stat_reg("c", -1, KSC_STAT_GLOBAL);
    std::vector<kestrom::StatRecord> want;
    for (int i = 0; i < 4; ++i) {
      // The values 0, 1 and 2 fill the first batch at time 0; the 3 stays waiting and opens the
      // second one.
      prim_stat_write(a, i);
      want.push_back({0, double(i), 0});
    }
    prim_stat_write(b, 1);  // in buckets only: no sample
    n.sim->advance(1.5);
    prim_stat_write(c, 10);
    want.push_back({1.5, 10, 2});
    prim_stat_write(b, 2);
    prim_stat_write(a, 4);
    want.push_back({1.5, 4, 0});
    // The second batch is made of a's leftover 3 from time 0, c's 10 and a's 4. The writes to b do
    // not count towards the limit.
    EXPECT_EQ(sink.batches, (std::vector<size_t>{3, 3}));
    // The horizon is the simulation time at the handover, not the time of the oldest sample: the
    // second batch starts with a sample from 0 but reports 1.5.
    EXPECT_EQ(sink.horizons, (std::vector<double>{0, 1.5}));
    n.sim->advance(2.5);
    prim_stat_write(b, 3);
    // The write at 2.5 falls in the bucket starting at 2, so those starting at 0 and 1 are
    // finished and delivered; the new one is held back while it can still change.
    EXPECT_EQ(sink.bucket_starts, (std::vector<double>{0, 1}));
    n.sim->flush_stats();  // none kept: no batch
    EXPECT_EQ(sink.batches.size(), 2u);
    prim_stat_write(c, 11);
    want.push_back({2.5, 11, 2});
    n.sim->flush_stats();  // a batch before it is full
    EXPECT_EQ(sink.batches, (std::vector<size_t>{3, 3, 1}));
    EXPECT_EQ(sink.horizons.back(), 2.5);
    ASSERT_EQ(sink.got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(sink.got[i].time, want[i].time);
      EXPECT_EQ(sink.got[i].value, want[i].value);
      EXPECT_EQ(sink.got[i].stat, want[i].stat);
    }
    // Each batch brings the running summary of each statistic with samples
    // in it, as of its last one; a statistic in buckets has none.
    using T = kestrom::StatTally;
    // The tallies run on across batches. For a, the first has 0+1+2 = 3 with squares 5; the second
    // covers 0 to 4, sum 10 and squares 30. For c, 10 and 11 give 21 and 100+121 = 221. The third
    // batch has no sample of a, hence no tally for it.
    const std::vector<std::vector<T>> tallies = {
        {T{0, 3, 3, 5, 0, 2, 0, 0}},
        {T{0, 5, 10, 30, 0, 4, 0, 1.5}, T{2, 1, 10, 100, 10, 10, 1.5, 1.5}},
        {T{2, 2, 21, 221, 10, 11, 1.5, 2.5}},
    };
    ASSERT_EQ(sink.tallies.size(), tallies.size());
    // The names b and want hide the handle and the record list declared above.
    for (size_t b = 0; b < tallies.size(); ++b) {
      ASSERT_EQ(sink.tallies[b].size(), tallies[b].size()) << b;
      for (size_t i = 0; i < tallies[b].size(); ++i) {
        const T &got = sink.tallies[b][i], &want = tallies[b][i];
        SCOPED_TRACE(testing::Message() << "batch " << b << ", tally " << i);
        EXPECT_EQ(got.stat, want.stat);
        EXPECT_EQ(got.count, want.count);
        EXPECT_EQ(got.sum, want.sum);
        EXPECT_EQ(got.sum_squares, want.sum_squares);
        EXPECT_EQ(got.min, want.min);
        EXPECT_EQ(got.max, want.max);
        EXPECT_EQ(got.first_time, want.first_time);
        EXPECT_EQ(got.last_time, want.last_time);
      }
    }
    ASSERT_EQ(sink.infos.size(), 3u);
    EXPECT_EQ(sink.infos[1].name, "b");
    EXPECT_EQ(sink.infos[1].recording.mode, kestrom::Recording::kBuckets);
    EXPECT_EQ(n.sim->find_stat("b")->summary.count, 3u);   // summaries stay whole
    EXPECT_TRUE(n.sim->find_stat("a")->samples->empty());  // the sink has them
    // The kernel holds a plain pointer to the sink, which is declared after the simulation and so
    // destroyed before it; the run is finished while the sink still exists.
    n.sim->finish();
  }
}

// Without a sink the kernel keeps the samples for stats() until they are
// discarded, again and again.
TEST(Statistics, DiscardRecordedDropsWhatWasKeptEachTime) {
  Net n;
  n.sim->set_stat_recording("b", {kestrom::Recording::kBuckets, 1.0});
  n.sim->start(10);
  Stathandle a = prim_stat_reg("a", -1, KSC_STAT_GLOBAL);
  Stathandle b = prim_stat_reg("b", -1, KSC_STAT_GLOBAL);
  // The second round begins with b's open bucket left from the first, and its first write goes
  // there. Advancing by one bucket width then opens a new one, so both rounds see two buckets
  // before the discard.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    prim_stat_write(a, 1);
    prim_stat_write(a, 2);
    prim_stat_write(b, 1);
    n.sim->advance(n.sim->now() + 1);
    prim_stat_write(b, 2);  // a second bucket: the first one is finished
    EXPECT_EQ(n.sim->find_stat("a")->samples->size(), 2u);
    EXPECT_EQ(n.sim->find_stat("b")->buckets->size(), 2u);
    n.sim->discard_recorded();
    EXPECT_TRUE(n.sim->find_stat("a")->samples->empty());
    ASSERT_EQ(n.sim->find_stat("b")->buckets->size(), 1u);  // the one still filling
    // A sample exactly on a boundary belongs to the bucket that starts there: after advancing to
    // 1, the remaining bucket starts at 1.
    EXPECT_EQ(n.sim->find_stat("b")->buckets->front().start, n.sim->now());
  }
  // Two writes in each of two rounds: discarding drops what was recorded but leaves the summary
  // running.
  EXPECT_EQ(n.sim->find_stat("a")->summary.count, 4u);
  n.sim->finish();
}
