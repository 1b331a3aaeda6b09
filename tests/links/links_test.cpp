// Point-to-point links through the kernel: arrival times, queueing, both
// directions of a duplex link, refused packets, failing stages, statistics
// and bad link definitions.
#include <functional>
#include <string>
#include <vector>

#include "kestrom/links.hpp"
#include "link_net.hpp"

using kestrom::kDistanceBasedDelay;
using kestrom::LinkIds;
using kestrom::LinkSpec;
using kestrom::Outcome;
using kestrom::Sample;
using kstest::LinkNet;

namespace {

// A missing statistic is recorded as a failure but gives an empty vector, so the calling test goes
// on without touching a null pointer. EXPECT is needed here because ASSERT macros work only in
// functions that return void. The result is a copy of the recorded samples.
std::vector<Sample> samples(LinkNet& n, const std::string& stat, const std::string& module = "") {
  const kestrom::StatView* v = n.sim->find_stat(stat, module);
  EXPECT_NE(v, nullptr) << stat;
  return v ? *v->samples : std::vector<Sample>{};
}

// As with samples(), an unknown statistic fails the test and yields a default-constructed summary
// instead of a null dereference.
kestrom::StatSummary summary(LinkNet& n, const std::string& stat) {
  const kestrom::StatView* v = n.sim->find_stat(stat);
  EXPECT_NE(v, nullptr) << stat;
  return v ? v->summary : kestrom::StatSummary{};
}

std::vector<double> times(const std::vector<Sample>& s) {
  std::vector<double> out;
  for (const Sample& x : s) out.push_back(x.time);
  return out;
}

std::vector<double> values(const std::vector<Sample>& s) {
  std::vector<double> out;
  for (const Sample& x : s) out.push_back(x.value);
  return out;
}

// The sizes must match before anything is indexed, since the loop runs over got and reads want at
// the same positions. The ASSERT leaves this helper only, not the calling test. The tolerance is
// absolute, in the unit of the values compared.
void expect_near(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "at " << i;
}

}  // namespace

TEST(PointToPoint, ArrivalIsTransmissionPlusPropagationLater) {
  struct Case {
    const char* what;
    int64_t bits;
    double delay;
    double arrival;  // sent at 1
  };
  // The expected arrival is the sending time 1 plus bits / 64000 plus the delay. 12000 bits take
  // 0.1875 s and 6400 bits take 0.1 s; an empty packet takes no transmission time but still
  // propagates. The distance-based row has 5000 m between the nodes, so 5000 / 2e8 = 2.5e-5 s.
  const Case cases[] = {
      {"fixed delay", 12000, 0.01, 1 + 0.1875 + 0.01},
      {"empty packet", 0, 0.01, 1.01},
      {"no delay", 6400, 0, 1.1},
      {"distance-based delay", 12000, kDistanceBasedDelay, 1 + 0.1875 + 2.5e-5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkNet n;
    // Node B is moved in all the rows, so those with a plain delay also show that the distance
    // does not enter into it. Node A has no position set and counts as the origin.
    n.place(n.node_b, 3e3, 4e3, 0);
    n.link({.data_rate = 64000, .delay = c.delay, .propagation_speed = 2e8});
    // The "send" attribute holds entries of the form time:bits, here one packet at time 1.
    n.sim->set_attr(n.a, "send", "1:" + std::to_string(c.bits));
    auto r = n.sim->run(5);
    ASSERT_EQ(r.outcome, Outcome::kSuccess) << n.console.str();
    auto got = samples(n, "arrival.delay", "b");
    // A fatal check, because got[0] is read next.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0].time, c.arrival, 1e-12);
    // The statistic's value is the packet's age on arrival, so the sending time is taken off.
    EXPECT_NEAR(got[0].value, c.arrival - 1, 1e-12);
    EXPECT_EQ(values(samples(n, "arrival.size", "b")), std::vector<double>{double(c.bits)});
    EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
  }
}

TEST(PointToPoint, BackToBackPacketsQueueInOrderAndTheStatisticsShowIt) {
  LinkNet n;
  LinkIds ids = n.link({.data_rate = 64000, .delay = 0.01});
  // Three packets are sent at the same instant to make the channel queue, and one at 0.6, after
  // the backlog has cleared at 0.475.
  n.sim->set_attr(n.a, "send", std::string("0:12000,0:6400,0:12000,0.6:6400"));
  auto r = n.sim->run(1);
  ASSERT_EQ(r.outcome, Outcome::kSuccess) << n.console.str();

  // Transmissions [0, 0.1875], [0.1875, 0.2875], [0.2875, 0.475], and the
  // late packet on an idle channel [0.6, 0.7].
  auto arrivals = samples(n, "arrival.size", "b");
  // Each arrival is the end of that packet's transmission plus the 0.01 s propagation delay, for
  // example 0.1875 + 0.01 = 0.1975. Propagation does not hold up the channel: the second packet
  // starts at 0.1875, before the first has arrived.
  expect_near(times(arrivals), {0.1975, 0.2975, 0.485, 0.71});
  EXPECT_EQ(values(arrivals), (std::vector<double>{12000, 6400, 12000, 6400}));

  // The statistic's name is built from the link, the direction index and the measure; direction 0
  // is the way from source to destination.
  auto stat = [&](const char* measure) { return kestrom::link_stat_name(*n.sim, ids, 0, measure); };
  EXPECT_EQ(stat("utilisation"), "L [A -> B] utilisation");
  // The queueing delay is the wait before transmission starts. The third packet waits for 12000 +
  // 6400 bits, which is 0.2875 s, while the first and last find the channel idle.
  expect_near(values(samples(n, stat("queueing delay (sec)"))), {0, 0.1875, 0.2875, 0});
  auto queue = samples(n, stat("queue length (packets)"));
  // The leading 0 is the starting level. A packet that begins transmission at once never counts as
  // waiting, so neither the first packet nor the one at 0.6 adds a sample. The other two raise the
  // length to 1 and 2, and it falls as each of them starts.
  expect_near(times(queue), {0, 0, 0, 0.1875, 0.2875});
  expect_near(values(queue), {0, 1, 2, 1, 0});
  // The channel stays at 1 across back-to-back transmissions: there is no dip at 0.1875 or 0.2875,
  // only the drop at 0.475 when the queue is empty.
  auto busy = samples(n, stat("utilisation"));
  expect_near(times(busy), {0, 0, 0.475, 0.6, 0.7});
  expect_near(values(busy), {0, 1, 0, 1, 0});
  // Busy for 0.475 s and then 0.1 s of a run of 1 s. The average weights each level by how long it
  // lasted, not by the number of samples.
  EXPECT_NEAR(summary(n, stat("utilisation")).time_average, 0.575, 1e-12);
  // Two packets wait during the first 0.1875 s and one during the next 0.1 s, which gives 0.475
  // over the run of 1 s.
  EXPECT_NEAR(summary(n, stat("queue length (packets)")).time_average, (2 * 0.1875 + 1 * 0.1) / 1.0,
              1e-12);
  auto thr = summary(n, stat("throughput (bits/sec)"));
  // The sum counts bits: 12000 + 6400 + 12000 + 6400. The per-second figure is the same because
  // the run lasts exactly 1 s.
  EXPECT_EQ(thr.sum, 36800);
  EXPECT_NEAR(thr.sum_per_second, 36800, 1e-9);
  // Throughput is sampled when a transmission ends, so these times lie 0.01 s before the arrivals.
  expect_near(times(samples(n, stat("throughput (bits/sec)"))), {0.1875, 0.2875, 0.475, 0.7});
  // The statistic exists even when nothing was dropped; it merely has no samples.
  EXPECT_EQ(summary(n, stat("packets dropped")).count, 0u);
}

TEST(PointToPoint, DuplexLinkCarriesBothWaysOnItsOwnChannels) {
  LinkNet n;
  n.place(n.node_b, 3e3, 4e3, 0);
  LinkIds ids = n.link(
      {.duplex = true, .data_rate = 64000, .delay = kDistanceBasedDelay, .propagation_speed = 2e8});
  // Only the reverse channel is made faster. If both directions shared a rate, the times at A
  // below would differ: 12000 bits take 0.1875 s at 64000 bits/sec but 0.09375 s at 128000.
  n.sim->set_attr(ids.channel[1], "data rate", 128000.0);
  n.sim->set_attr(n.a, "send", std::string("0:12000"));
  // B returns the packet on its output 0, which the duplex link carries back to A. Echo is set on
  // B alone, so the packet makes a single round trip.
  n.sim->set_attr(n.b, "echo", int64_t{1});
  auto r = n.sim->run(1);
  ASSERT_EQ(r.outcome, Outcome::kSuccess) << n.console.str();

  auto at_b = samples(n, "arrival.delay", "b");
  ASSERT_EQ(at_b.size(), 1u);
  // The age at B is also the time, since the packet was sent at 0.
  EXPECT_NEAR(at_b[0].time, 0.1875 + 2.5e-5, 1e-12);
  auto at_a = samples(n, "arrival.delay", "a");
  ASSERT_EQ(at_a.size(), 1u);
  // Back over the faster channel, and over the same distance.
  EXPECT_NEAR(at_a[0].time, 0.1875 + 2.5e-5 + 0.09375 + 2.5e-5, 1e-12);
  // The packet comes in on A's input 1, the reverse stream that LinkNet::link() chooses for duplex
  // links.
  EXPECT_EQ(values(samples(n, "arrival.stream", "a")), std::vector<double>{1});

  // Direction 1 names the nodes the other way round, which keeps the statistics of the two
  // channels apart.
  EXPECT_EQ(kestrom::link_stat_name(*n.sim, ids, 1, "utilisation"), "L [B -> A] utilisation");
  // Each direction has carried the one packet once. Statistics shared between them would show
  // 24000.
  for (int d : {0, 1}) {
    EXPECT_EQ(summary(n, kestrom::link_stat_name(*n.sim, ids, d, "throughput (bits/sec)")).sum,
              12000)
        << d;
  }
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

TEST(PointToPoint, RefusedPacketsAreDroppedAndCounted) {
  LinkNet n;
  // At 1000 bits/sec one bit takes 1 ms, so the times of the drops can be read straight from the
  // packet sizes. The error stage marks odd sizes for refusal, which the ecc stage then acts on.
  LinkIds ids = n.link({.data_rate = 1000, .error_stage = "tst_reject_odd_err"});
  n.sim->set_attr(n.a, "send", std::string("0:1001,2:1000,4:999"));
  auto r = n.sim->run(10);
  ASSERT_EQ(r.outcome, Outcome::kSuccess) << n.console.str();
  EXPECT_EQ(values(samples(n, "arrival.size", "b")), std::vector<double>{1000});
  // The value is a running count, 1 and then 2, and not a 1 for each drop. The times are 0 + 1.001
  // for the 1001 bits and 4 + 0.999 for the 999 bits; the even packet in between leaves no sample.
  auto dropped = samples(n, kestrom::link_stat_name(*n.sim, ids, 0, "packets dropped"));
  expect_near(times(dropped), {1.001, 4.999});
  expect_near(values(dropped), {1, 2});
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

TEST(PointToPoint, TransmissionDataOfAnEarlierLinkAreCleared) {
  LinkNet n;
  // A third node is needed because a link may not have both ends in one node.
  auto node_c = n.sim->add_node("C");
  auto c = n.sim->add_module("c", "tst_link_end", node_c);
  // The first link marks the packet for refusal but accepts it anyway; the
  // second must not see that mark.
  n.link({.error_stage = "tst_reject_odd_err", .ecc_stage = "tst_accept_all"});
  // The first link is simplex, so B's output 0 is still free to carry the echoed packet on to C. M
  // keeps the default stages, with nothing in place to accept a marked packet regardless.
  kestrom::add_link(*n.sim, {.name = "M", .src_module = n.b, .dst_module = c});
  n.sim->set_attr(n.b, "echo", int64_t{1});
  // The size is odd on purpose, so that the first link's error stage really sets its mark.
  n.sim->set_attr(n.a, "send", std::string("0:1001"));
  auto r = n.sim->run(1);
  ASSERT_EQ(r.outcome, Outcome::kSuccess) << n.console.str();
  // Were the mark carried over, M would drop the packet and C would record no arrival.
  EXPECT_EQ(values(samples(n, "arrival.size", "c")), std::vector<double>{1001});
}

TEST(PointToPoint, FailingStagesEndTheRunWithTheirLines) {
  struct Case {
    const char* attr;
    bool on_link;  // else on the channel
    const char* function;
    const char* line1;
    const char* line2;
  };
  const Case cases[] = {
      {"data rate", false, "dpt_txdel (pkptr)",
       "Error in point-to-point transmission delay pipeline stage (dpt_txdel):",
       "Unable to get transmission rate from channel attribute."},
      {"delay", true, "dpt_propdel (pkptr)",
       "Error in point-to-point propagation delay pipeline stage (dpt_propdel):",
       "Unable to get propagation delay from link attribute."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    LinkNet n;
    LinkIds ids = n.link();
    // Text in place of a number makes the stage's attribute read fail. The link and its channel
    // are separate objects, and each of the two stages reads from a different one.
    n.sim->set_attr(c.on_link ? ids.link : ids.channel[0], c.attr, std::string("unknown"));
    // The second packet would meet the same failure at time 2. The run has to end at the first
    // one, or the message count below would be higher.
    n.sim->set_attr(n.a, "send", std::string("1:100,2:100"));
    auto r = n.sim->run(5);
    EXPECT_EQ(r.outcome, Outcome::kEndedByModel);
    ASSERT_EQ(r.messages.size(), 3u);  // the kernel's head line and exactly two lines
    EXPECT_NE(r.messages[0].find(std::string("in ") + c.function), std::string::npos)
        << r.messages[0];
    // The kernel prints the lines of the model under its own head line, indented by two spaces.
    EXPECT_EQ(r.messages[1], std::string("  ") + c.line1);
    EXPECT_EQ(r.messages[2], std::string("  ") + c.line2);
    EXPECT_TRUE(samples(n, "arrival.size", "b").empty());
    // The packet that was in the link when the run stopped must not be reported as leaked.
    EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
  }
}

TEST(PointToPoint, NegativeDelayFromAStageIsAModelError) {
  LinkNet n;
  // The stage returns without complaint; it is the kernel that checks the delay before using it to
  // schedule anything.
  n.link({.txdel_stage = "tst_negative_txdel"});
  n.sim->set_attr(n.a, "send", std::string("1:100"));
  auto r = n.sim->run(5);
  EXPECT_EQ(r.outcome, Outcome::kModelError);
  ASSERT_FALSE(r.messages.empty());
  // The message is searched for inside the line, because the kernel puts the kind of error and the
  // time in front of it.
  EXPECT_NE(r.messages[0].find("link L [A -> B]: transmission-delay stage \"tst_negative_txdel\" "
                               "gave the delay -0.5 s, which is not a time >= 0"),
            std::string::npos)
      << r.messages[0];
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

TEST(PointToPoint, KernelCallsTheDelayProcedureBeforeTheFirstPacket) {
  // Both procedures must give the same delay; they differ in whether they also report a length.
  for (bool xdsl : {false, true}) {
    LinkNet n;
    n.place(n.node_b, 3e3, 4e3, 0);
    LinkIds ids = n.link({.delay = kDistanceBasedDelay,
                          .propagation_speed = 2e8,
                          .delay_procedure = xdsl ? "xdsl_link_delay" : "link_delay",
                          .delay_procedure_reports_length = xdsl});
    // No packet is sent in this test, so a delay found on the link after start() can only come
    // from the kernel's own call.
    n.sim->start(1);
    // The distance marker has been replaced by 5000 m / 2e8 m/s.
    EXPECT_DOUBLE_EQ(n.attr(ids.link, "delay"), 2.5e-5);
    double length = -1;
    // The "length" attribute can be read only when the procedure reports a length. With link_delay
    // the read fails, which is why length is not looked at in that case.
    EXPECT_EQ(prim_ima_obj_attr_get(ids.link, "length", &length),
              xdsl ? KSC_COMPCODE_SUCCESS : KSC_COMPCODE_FAILURE);
    if (xdsl) {
      EXPECT_DOUBLE_EQ(length, 5e3);
    }
    // A run opened with start() is closed with finish(), which takes the place of run() here.
    EXPECT_EQ(n.sim->finish().outcome, Outcome::kSuccess);
  }
}

TEST(PointToPoint, BadLinksAreRefused) {
  struct Case {
    const char* what;
    // A case may change the model, the link definition or both before the link is added.
    std::function<void(LinkNet&, LinkSpec&)> change;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no name", [](LinkNet&, LinkSpec& s) { s.name = ""; }, "a link needs a name"},
      {"one node",
       [](LinkNet& n, LinkSpec& s) {
         // Module a already lies in node A, so placing c there puts both ends in the same node.
         s.dst_module = n.sim->add_module("c", "tst_link_end", n.node_a);
       },
       "link \"L\": both ends lie in node \"A\""},
      {"module without node",
       [](LinkNet& n, LinkSpec& s) { s.dst_module = n.sim->add_module("c", "tst_link_end"); },
       "link \"L\": module \"c\" belongs to no node"},
      {"not a module", [](LinkNet& n, LinkSpec& s) { s.dst_module = n.node_b; },
       "link \"L\": the destination is not a module"},
      {"stream taken", [](LinkNet& n, LinkSpec&) { n.sim->connect(n.a, 0, n.b, 3); },
       "link \"L\": output stream 0 of module \"a\" is already connected"},
      {"reverse stream taken",
       [](LinkNet& n, LinkSpec& s) {
         // The reverse direction starts at b's output 0, so a duplex link needs that stream as
         // well.
         s.duplex = true;
         // A different input of a is used, which leaves b's output as the only clash.
         n.sim->connect(n.b, 0, n.a, 3);
       },
       "link \"L\": output stream 0 of module \"b\" is already connected"},
      {"negative stream", [](LinkNet&, LinkSpec& s) { s.dst_stream = -1; },
       "link \"L\": stream numbers must not be negative"},
      {"name taken",
       [](LinkNet& n, LinkSpec& s) {
         // The first add succeeds and takes the name and output 0. Moving the second attempt to
         // output 1 leaves the name as the only thing to object to; otherwise the stream check
         // could answer instead.
         kestrom::add_link(*n.sim, s);
         s.src_stream = 1;
       },
       "link \"L\" defined twice"},
      {"rate 0", [](LinkNet&, LinkSpec& s) { s.data_rate = 0; },
       "link \"L\": data rate must be a number of bits/sec > 0"},
      {"negative delay", [](LinkNet&, LinkSpec& s) { s.delay = -1; },
       "link \"L\": delay must be a time >= 0 or the distance marker"},
      {"speed 0", [](LinkNet&, LinkSpec& s) { s.propagation_speed = 0; },
       "link \"L\": propagation speed must be > 0"},
      {"no stage", [](LinkNet&, LinkSpec& s) { s.ecc_stage = ""; },
       "link \"L\": the error-correction stage needs a name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkNet n;
    // The definition is built by hand, because LinkNet::link() would fill in an empty name and
    // overwrite the end modules, undoing several of the cases.
    LinkSpec s{.name = "L", .src_module = n.a, .dst_module = n.b};
    // This runs outside the try block, so an error while preparing a case is not mistaken for the
    // refusal under test.
    c.change(n, s);
    try {
      kestrom::add_link(*n.sim, s);
      // ADD_FAILURE does not throw; it records that no exception came and lets the remaining cases
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const kestrom::ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Nor can a link's stream be connected afterwards.
  LinkNet n;
  n.link();
  // b's input 2 is unused, so the refusal is due to a's output 0, which the link occupies.
  EXPECT_THROW(n.sim->connect(n.a, 0, n.b, 2), kestrom::ConfigError);
}

// Node names are noted as nodes are added, not looked for among them.
TEST(Topology, ANodeNameIsTakenOnce) {
  // The set-up has already added nodes A and B, so adding either again must fail.
  LinkNet n;
  for (const char* name : {"A", "B"}) {
    try {
      n.sim->add_node(name);
      ADD_FAILURE() << name << " accepted";
    } catch (const kestrom::ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), "node \"" + std::string(name) + "\" defined twice");
    }
  }
  // A module's or a link's name is not a node's.
  n.link();
  // Module a, like link L below, exists at this point, and a node may still take the name. Names
  // are unique within a kind of object.
  EXPECT_NE(n.sim->add_node("a"), kestrom::kNoObject);
  EXPECT_NE(n.sim->add_node("L"), kestrom::kNoObject);
  // L is refused now because the line above made it a node's name too.
  EXPECT_THROW(n.sim->add_node("L"), kestrom::ConfigError);
}

namespace {

// A stage or a delay procedure is bound only to what a library declares for
// that role: a name no library exports, any other name, a C library
// function, a process model or a stage of another role, is refused before
// anything could call it.
TEST(PointToPoint, NamesAreBoundOnlyToDeclarationsOfTheirRole) {
  struct Case {
    // Only the fields under test are set; LinkNet::link() supplies the name and the end modules.
    LinkSpec desc;
    const char* message;
  };
  const Case cases[] = {
      {{.propdel_stage = "no_such_stage"},
       "link \"L\": propagation-delay stage \"no_such_stage\" is not exported by any loaded model "
       "library"},
      {{.delay_procedure = "no_such_delay"},
       "link \"L\": delay procedure \"no_such_delay\" is not exported by any loaded model library"},
      {{.error_stage = "free"},
       "link \"L\": error stage \"free\" is not declared as an error stage by any loaded model "
       "library (the error stages declared: error_zero_err_mt, tst_reject_odd_err)"},
      {{.txdel_stage = "tst_link_end"},
       "link \"L\": transmission-delay stage \"tst_link_end\" is not declared as a "
       "transmission-delay stage by any loaded model library (the transmission-delay stages "
       "declared: dpt_txdel_mt, tst_negative_txdel)"},
      {{.propdel_stage = "tst_reject_odd_err"},
       "link \"L\": propagation-delay stage \"tst_reject_odd_err\" is not declared as a "
       "propagation-delay stage by any loaded model library (the propagation-delay stages "
       "declared: dpt_propdel_mt)"},
      {{.ecc_stage = "generic_earth_LOS_closure"},
       "link \"L\": error-correction stage \"generic_earth_LOS_closure\" is not declared as an "
       "error-correction stage by any loaded model library (the error-correction stages declared: "
       "ecc_zero_err_mt, tst_accept_all)"},
      {{.delay_procedure = "free"},
       "link \"L\": delay procedure \"free\" is not declared as a delay procedure by any loaded "
       "model library (the delay procedures declared: link_delay, xdsl_link_delay)"},
      {{.delay_procedure = "tst_accept_all"},
       "link \"L\": delay procedure \"tst_accept_all\" is not declared as a delay procedure by "
       "any loaded model library (the delay procedures declared: link_delay, xdsl_link_delay)"},
      {{.delay_procedure = "link_delay", .delay_procedure_reports_length = true},
       "link \"L\": delay procedure \"link_delay\" reports no length (the delay procedures "
       "declared that do: xdsl_link_delay)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LinkNet n;
    // Adding the link succeeds whatever the stages are called, and the call stands outside the try
    // block to show it. The names are resolved later, in start().
    n.link(c.desc);
    n.sim->set_attr(n.a, "send", std::string("0.5:100"));
    try {
      // The exception must come from here, before the packet due at 0.5 could reach a stage.
      n.sim->start(1);
      ADD_FAILURE() << "started";
    } catch (const kestrom::ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Nor do the calls by name take anything else.
  LinkNet n;
  // A plain delay of 0.25 lets the one accepted call at the end return a known value without any
  // positions.
  LinkIds ids = n.link({.delay = 0.25});
  Packet* pk = prim_pk_create(8);
  // The same unknown name throws from run_stage() but gives a null pointer from find_procedure(),
  // so users of the latter have to check the result.
  EXPECT_THROW(kestrom::run_stage(*n.sim, "no_such_stage", pk), kestrom::ConfigError);
  EXPECT_EQ(kestrom::find_procedure(*n.sim, "no_such_stage"), nullptr);
  EXPECT_THROW(kestrom::run_stage(*n.sim, "free", pk), kestrom::ConfigError);
  EXPECT_THROW(kestrom::run_stage(*n.sim, "tst_link_end", pk), kestrom::ConfigError);
  EXPECT_THROW(kestrom::call_delay_procedure(*n.sim, "free", ids.link), kestrom::ConfigError);
  double length = -1;
  // link_delay is a declared procedure and is refused only because a length is asked for. The
  // reverse is allowed: xdsl_link_delay may be called without one.
  EXPECT_THROW(kestrom::call_delay_procedure(*n.sim, "link_delay", ids.link, &length),
               kestrom::ConfigError);
  EXPECT_EQ(kestrom::call_delay_procedure(*n.sim, "xdsl_link_delay", ids.link), 0.25);
  // The packet was created outside any run and none of the refused calls took it over, so the test
  // destroys it.
  prim_pk_destroy(pk);
}

// What the loaded libraries declare, by kind, for the runner's messages.

TEST(Declarations, ListEachKindByName) {
  using kestrom::Declared;
  using Names = std::vector<std::string>;
  LinkNet n;
  // The lists merge the declarations of both loaded libraries and are sorted by name. They are
  // compared in full, so a new declaration in either library has to be added here.
  EXPECT_EQ(n.sim->declared(Declared::kTxdelStage), (Names{"dpt_txdel_mt", "tst_negative_txdel"}));
  EXPECT_EQ(n.sim->declared(Declared::kPropdelStage), (Names{"dpt_propdel_mt"}));
  EXPECT_EQ(n.sim->declared(Declared::kErrorStage),
            (Names{"error_zero_err_mt", "tst_reject_odd_err"}));
  EXPECT_EQ(n.sim->declared(Declared::kEccStage), (Names{"ecc_zero_err_mt", "tst_accept_all"}));
  EXPECT_EQ(n.sim->declared(Declared::kClosureStage), (Names{"generic_earth_LOS_closure"}));
  // The two sorts of delay procedure are separate kinds, although the messages for an unknown
  // procedure list them together.
  EXPECT_EQ(n.sim->declared(Declared::kDelayProcedure), (Names{"link_delay"}));
  EXPECT_EQ(n.sim->declared(Declared::kDelayLengthProcedure), (Names{"xdsl_link_delay"}));
  EXPECT_EQ(n.sim->declared(Declared::kProcessModel),
            (Names{"abcGateWaySink", "ggsnProc", "internalHLRProc", "msProcedure",
                   "sgsnSignallingProcedure2", "simple_source", "tst_link_end"}));
  EXPECT_TRUE(n.sim->declares(Declared::kProcessModel, "tst_link_end"));
  // A function the process can resolve is still no declaration, and a stage declared for one role
  // does not count for another.
  EXPECT_FALSE(n.sim->declares(Declared::kProcessModel, "free"));
  EXPECT_FALSE(n.sim->declares(Declared::kErrorStage, "dpt_txdel_mt"));
}

// Two modules that echo a packet to each other over direct streams never
// let the clock move: after the limit of events in a row at one time the run
// ends as a model error naming them.

TEST(Livelock, EndsAsAModelErrorNamingTheModulesAtThatInstant) {
  LinkNet n;
  // The default is checked first; the test then lowers it to 5000 so that the loop ends quickly.
  EXPECT_EQ(n.sim->stall_limit(), 10000000u);
  // Streams connected directly, without a link, add no transmission or propagation time, so the
  // echoes stay at the instant of the first packet.
  n.sim->connect(n.a, 0, n.b, 0);
  n.sim->connect(n.b, 0, n.a, 0);
  n.sim->set_attr(n.a, "send", std::string("1.5:8"));
  n.sim->set_attr(n.a, "echo", int64_t{1});
  n.sim->set_attr(n.b, "echo", int64_t{1});
  n.sim->set_stall_limit(5000);
  auto r = n.sim->run(10);
  EXPECT_EQ(r.outcome, Outcome::kModelError);
  ASSERT_FALSE(r.messages.empty());
  // The text is compared in full, including the limit that was set and the order of the two
  // modules.
  EXPECT_EQ(r.messages[0],
            "model error at time 1.5: no progress in simulated time: 5000 events in a row at time "
            "1.5; the modules scheduling at that instant: a, b");
  // The clock stands where the loop began and has not been moved on to the end of the run at 10.
  EXPECT_EQ(r.sim_time, 1.5);
  // The packet still going round when the run is stopped is cleaned up as well.
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

}  // namespace
