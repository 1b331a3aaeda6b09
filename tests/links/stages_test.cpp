// The point-to-point stages, the link delay procedures, the transmission-data
// store and the earth line-of-sight closure, each run by name on a packet or
// a link outside any run.
#include <dlfcn.h>

#include <cmath>
#include <limits>
#include <string>

#include "kestrom/links.hpp"
#include "ks_links.h"
#include "link_net.hpp"

using kestrom::kDistanceBasedDelay;
using kestrom::LinkIds;
using kestrom::LinkSpec;
using kstest::LinkNet;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A packet as a link's pipeline sees it: values 15 and 16 name the link and
// the sending channel.
Packet* in_transit(const LinkIds& ids, int64_t bits, int direction = 0) {
  // The caller owns the packet and must destroy it. Direction 1 is meaningful only for a duplex
  // link, which has a second channel.
  Packet* pk = prim_pk_create(bits);
  prim_td_set_int(pk, KSC_TDA_PTP_LINK_OBJID, ids.link);
  prim_td_set_int(pk, KSC_TDA_PTP_TX_CH_OBJID, ids.channel[direction]);
  return pk;
}

}  // namespace

TEST(TxdelStage, DelayIsPacketSizeOverChannelRate) {
  struct Case {
    int64_t bits;
    double rate;
    double delay;
  };
  // The delay is a plain quotient: 12000 / 64000 = 0.1875, and 0 bits give 0. A rate of 0 gives 8
  // / 0, which is infinity in IEEE arithmetic and not an error.
  const Case cases[] = {
      {12000, 64000, 0.1875},
      {0, 64000, 0},
      {1, 3, 1.0 / 3},
      {8, 0, kInf},  // the rate is not checked
  };
  for (const Case& c : cases) {
    LinkNet n;
    LinkIds ids = n.link();
    // The rate is written to the channel after the link exists, because add_link() refuses a data
    // rate of 0.
    n.sim->set_attr(ids.channel[0], "data rate", c.rate);
    Packet* pk = in_transit(ids, c.bits);
    kestrom::run_stage(*n.sim, "dpt_txdel_mt", pk);
    EXPECT_TRUE(prim_td_is_set(pk, KSC_TDA_PTP_TX_DELAY));
    // Exact comparison holds because the stage and the table perform the same single division.
    EXPECT_EQ(prim_td_get_dbl(pk, KSC_TDA_PTP_TX_DELAY), c.delay) << c.bits << " / " << c.rate;
    // The stage fills in its own result and leaves the propagation delay unset for the stage after
    // it.
    EXPECT_FALSE(prim_td_is_set(pk, KSC_TDA_PTP_PROP_DELAY));
    prim_pk_destroy(pk);
  }
}

TEST(TxdelStage, ReadsTheChannelOfItsDirection) {
  LinkNet n;
  LinkIds ids = n.link({.duplex = true});
  // Only channel 1 is changed, so a stage that always read the first channel would give a
  // different delay.
  n.sim->set_attr(ids.channel[1], "data rate", 128000.0);
  // The direction 1 puts the reverse channel's id into the packet, which is how the stage finds
  // its rate. 12000 / 128000 is 0.09375, a value a double holds exactly.
  Packet* pk = in_transit(ids, 12000, 1);
  kestrom::run_stage(*n.sim, "dpt_txdel_mt", pk);
  EXPECT_EQ(prim_td_get_dbl(pk, KSC_TDA_PTP_TX_DELAY), 0.09375);
  prim_pk_destroy(pk);
}

TEST(PropdelStage, PlainDelayIsPassedOnAndLeftInPlace) {
  LinkNet n;
  LinkIds ids = n.link({.delay = 0.005});
  // The nodes lie 5 km apart, so a result derived from the distance would differ from the 0.005
  // that is stored.
  n.place(n.node_b, 3e3, 4e3, 0);
  // The second pass checks that the first has not altered the delay on the link.
  for (int i = 0; i < 2; ++i) {
    Packet* pk = in_transit(ids, 100);
    kestrom::run_stage(*n.sim, "dpt_propdel_mt", pk);
    // No arithmetic is done on a plain delay, hence the exact comparison.
    EXPECT_EQ(prim_td_get_dbl(pk, KSC_TDA_PTP_PROP_DELAY), 0.005);
    prim_pk_destroy(pk);
  }
  EXPECT_EQ(n.attr(ids.link, "delay"), 0.005);
}

TEST(PropdelStage, DistanceBasedDelayIsComputedOnceAndStoredOnTheLink) {
  LinkNet n;
  // The marker in the delay asks for distance over speed: sqrt(3000² + 4000²) = 5000 m, and 5000 /
  // 2e8 = 2.5e-5 s.
  LinkIds ids = n.link({.delay = kDistanceBasedDelay, .propagation_speed = 2e8});
  n.place(n.node_a, 0, 0, 0);
  n.place(n.node_b, 3e3, 4e3, 0);
  Packet* first = in_transit(ids, 100);
  kestrom::run_stage(*n.sim, "dpt_propdel_mt", first);
  EXPECT_DOUBLE_EQ(prim_td_get_dbl(first, KSC_TDA_PTP_PROP_DELAY), 2.5e-5);
  // The result has replaced the marker on the link, so later packets find a plain delay.
  EXPECT_DOUBLE_EQ(n.attr(ids.link, "delay"), 2.5e-5);
  // Moving a node afterwards changes nothing: the stored delay is used.
  n.place(n.node_b, 6e3, 8e3, 0);
  // At the new position the distance is 10 km, which would give 5e-5 if it were worked out again.
  Packet* second = in_transit(ids, 100);
  kestrom::run_stage(*n.sim, "dpt_propdel_mt", second);
  EXPECT_DOUBLE_EQ(prim_td_get_dbl(second, KSC_TDA_PTP_PROP_DELAY), 2.5e-5);
  prim_pk_destroy(first);
  prim_pk_destroy(second);
}

TEST(LinkDelay, TopologyOfSimplexAndDuplexLinks) {
  LinkNet n;
  LinkIds simplex = n.link({.name = "S"});
  // The second argument picks the side of the object: from a link, 0 leads to its transmitters and
  // 1 to its receivers, while from a transmitter 1 leads to the link. The last argument counts the
  // matches on that side.
  EXPECT_EQ(prim_topo_assoc(simplex.link, 0, KSC_OBJTYPE_TRANSMITTER, 0), simplex.transmitter[0]);
  EXPECT_EQ(prim_topo_assoc(simplex.link, 1, KSC_OBJTYPE_RECEIVER, 0), simplex.receiver[0]);
  // Asking past the last match, or for a type that does not occur on that side, gives
  // KSC_OBJID_INVALID, so a caller can probe for a second receiver to tell duplex from simplex.
  EXPECT_EQ(prim_topo_assoc(simplex.link, 1, KSC_OBJTYPE_RECEIVER, 1), KSC_OBJID_INVALID);
  EXPECT_EQ(prim_topo_assoc(simplex.link, 1, KSC_OBJTYPE_TRANSMITTER, 0), KSC_OBJID_INVALID);
  EXPECT_EQ(prim_topo_parent(simplex.transmitter[0]), n.node_a);
  EXPECT_EQ(prim_topo_parent(simplex.receiver[0]), n.node_b);
  // The channel hangs below the transmitter and the transmitter below the node, so going from a
  // channel to its node takes two steps up.
  EXPECT_EQ(prim_topo_parent(simplex.channel[0]), simplex.transmitter[0]);
  EXPECT_EQ(prim_topo_assoc(simplex.transmitter[0], 1, KSC_OBJTYPE_LINK, 0), simplex.link);

  // A duplex link's first receiver lies in the first transmitter's node.
  auto m = n.sim->add_module("m", "tst_link_end", n.node_a);
  // New modules are used because S already occupies output 0 of module a.
  auto o = n.sim->add_module("o", "tst_link_end", n.node_b);
  LinkIds duplex = kestrom::add_link(
      *n.sim,
      {.name = "D", .src_module = m, .dst_module = o, .duplex = true, .reverse_dst_stream = 1});
  // This order matters to anything that measures a link's length: the first transmitter and the
  // first receiver of a duplex link share a node, so the distance between those two would be 0.
  Objid first_rx = prim_topo_assoc(duplex.link, 1, KSC_OBJTYPE_RECEIVER, 0);
  EXPECT_EQ(prim_topo_parent(prim_topo_assoc(duplex.link, 0, KSC_OBJTYPE_TRANSMITTER, 0)),
            n.node_a);
  EXPECT_EQ(prim_topo_parent(first_rx), n.node_a);
  // The ids in LinkIds go by direction, and receiver[1] ends the way from B back to A. The
  // topology lists the receivers in the opposite order.
  EXPECT_EQ(first_rx, duplex.receiver[1]);
  EXPECT_EQ(prim_topo_assoc(duplex.link, 1, KSC_OBJTYPE_RECEIVER, 1), duplex.receiver[0]);
}

TEST(LinkDelay, DistanceOverSpeedForEachLinkKind) {
  struct Case {
    const char* what;
    bool duplex;
    double bx, by, bz;
    double speed;
    bool b_has_position;
    double delay;
    double length;
  };
  // In the three-axis row sqrt(4 + 9 + 36) = 7 m at speed 7 gives 1 s. A speed of 0 makes the
  // delay infinite but leaves the length at 5000 m. The duplex row would give 0 if the first
  // receiver were used.
  const Case cases[] = {
      {"3-4-5 triangle", false, 3e3, 4e3, 0, 2e8, true, 2.5e-5, 5e3},
      {"duplex uses its second receiver", true, 3e3, 4e3, 0, 2e8, true, 2.5e-5, 5e3},
      {"all three axes", false, -2, 3, -6, 7, true, 1, 7},
      {"same position", false, 0, 0, 0, 2e8, true, 0, 0},
      {"speed 0", false, 3e3, 4e3, 0, 0, true, kInf, 5e3},
      {"no position counts as the origin", false, 0, 0, 0, 1, false, 1, 1},
  };
  for (const Case& c : cases) {
    // Both procedures are run on every row, since they have to agree on the delay and on what they
    // store.
    for (bool xdsl : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (xdsl ? " (xdsl)" : ""));
      LinkNet n;
      LinkIds ids = n.link({.duplex = c.duplex, .delay = kDistanceBasedDelay});
      // The speed is set on the finished link because add_link() refuses a speed of 0.
      n.sim->set_attr(ids.link, "Propagation Speed", c.speed);
      // In the row without a position for B, A is put at x = 1. The distance is then 1 only if B
      // counts as the origin.
      n.place(n.node_a, c.b_has_position ? 0 : 1, 0, 0);
      if (c.b_has_position) n.place(n.node_b, c.bx, c.by, c.bz);
      double length = -1;
      // The length is requested from xdsl_link_delay alone; link_delay reports none and the call
      // would throw.
      double d = xdsl ? kestrom::call_delay_procedure(*n.sim, "xdsl_link_delay", ids.link, &length)
                      : kestrom::call_delay_procedure(*n.sim, "link_delay", ids.link);
      EXPECT_DOUBLE_EQ(d, c.delay);
      // The computed delay is also written back to the link, even when it is infinite.
      EXPECT_DOUBLE_EQ(n.attr(ids.link, "delay"), c.delay);
      if (xdsl) {
        EXPECT_DOUBLE_EQ(length, c.length);
      }
    }
  }
}

TEST(LinkDelay, StoredDelayIsReturnedWithoutLookupAndZeroLength) {
  LinkNet n;
  LinkIds ids = n.link({.delay = kDistanceBasedDelay, .propagation_speed = 2e8});
  n.place(n.node_b, 3e3, 4e3, 0);
  double length = -1;
  // The first call meets the marker, computes both results and stores the delay.
  EXPECT_DOUBLE_EQ(kestrom::call_delay_procedure(*n.sim, "xdsl_link_delay", ids.link, &length),
                   2.5e-5);
  EXPECT_DOUBLE_EQ(length, 5e3);
  // The second call finds a plain value: moved nodes and a new speed are not
  // looked at, and no length is reported.
  n.place(n.node_b, 30e3, 40e3, 0);
  // With these values a fresh computation would give 50000 m / 1 m/s = 50000 s, far from the
  // stored 2.5e-5.
  n.sim->set_attr(ids.link, "Propagation Speed", 1.0);
  EXPECT_DOUBLE_EQ(kestrom::call_delay_procedure(*n.sim, "link_delay", ids.link), 2.5e-5);
  // Set back to -1 so that the 0 checked below is known to have been written by the second call
  // and not left over.
  length = -1;
  EXPECT_DOUBLE_EQ(kestrom::call_delay_procedure(*n.sim, "xdsl_link_delay", ids.link, &length),
                   2.5e-5);
  EXPECT_EQ(length, 0);
}

TEST(LinkDelay, PlainDelayIsReturnedUnchanged) {
  LinkNet n;
  // The link starts with a plain delay, so the distance marker is never involved and the positions
  // play no part.
  LinkIds ids = n.link({.delay = 0.002});
  n.place(n.node_b, 3e3, 4e3, 0);
  EXPECT_EQ(kestrom::call_delay_procedure(*n.sim, "link_delay", ids.link), 0.002);
  double length = -1;
  EXPECT_EQ(kestrom::call_delay_procedure(*n.sim, "xdsl_link_delay", ids.link, &length), 0.002);
  // The 0 replaces the -1: the length is always written when asked for, even though none was
  // worked out. A 0 therefore does not mean that the ends coincide.
  EXPECT_EQ(length, 0);
  EXPECT_EQ(n.attr(ids.link, "delay"), 0.002);
  // A caller that does not want the length may pass none.
  using Xdsl = double (*)(Objid, double*);
  // find_procedure() returns an untyped pointer, so the cast has to match the procedure's real
  // signature. Calling it directly allows the length argument to be null.
  auto xdsl = reinterpret_cast<Xdsl>(kestrom::find_procedure(*n.sim, "xdsl_link_delay"));
  ASSERT_NE(xdsl, nullptr);
  EXPECT_EQ(xdsl(ids.link, nullptr), 0.002);
}

TEST(ZeroErrorStages, FlagsWithAndWithoutTheRejectionMarker) {
  struct Case {
    bool marker;
    int64_t errors_before_ecc;  // -1: run the error stage first
    int64_t accepted;
  };
  const Case cases[] = {
      {false, -1, 1},
      {true, -1, 0},
      {false, 7, 1},  // errors counted by another stage are not looked at
  };
  // One set-up serves all the rows, and no link is added: these two stages work on the packet's
  // own values alone.
  LinkNet n;
  for (const Case& c : cases) {
    Packet* pk = prim_pk_create(100);
    // The value 0.0 is stored deliberately. The ecc stage asks whether the marker is set, not what
    // it holds.
    if (c.marker) prim_td_set_dbl(pk, KSC_TDA_PTP_PK_REJECT, 0.0);  // presence is what counts
    // A negative count selects the usual order, error stage before ecc stage. Otherwise the count
    // is written by hand, as if some other error stage had run.
    if (c.errors_before_ecc < 0) {
      kestrom::run_stage(*n.sim, "error_zero_err_mt", pk);
      EXPECT_TRUE(prim_td_is_set(pk, KSC_TDA_PTP_NUM_ERRORS));
      // The count is set explicitly to 0; an unset value would also read as 0, which is why its
      // presence is checked separately.
      EXPECT_EQ(prim_td_get_int(pk, KSC_TDA_PTP_NUM_ERRORS), 0);
    } else {
      prim_td_set_int(pk, KSC_TDA_PTP_NUM_ERRORS, c.errors_before_ecc);
    }
    kestrom::run_stage(*n.sim, "ecc_zero_err_mt", pk);
    EXPECT_TRUE(prim_td_is_set(pk, KSC_TDA_PTP_PK_ACCEPT));
    // The verdict depends on the marker only: 7 errors without it are accepted, and no errors with
    // it are refused.
    EXPECT_EQ(prim_td_get_int(pk, KSC_TDA_PTP_PK_ACCEPT), c.accepted) << c.marker;
    prim_pk_destroy(pk);
  }
}

TEST(TransmissionData, UnsetTypedAndOutOfRangeValues) {
  LinkNet n;
  Packet* pk = prim_pk_create(8);
  EXPECT_FALSE(prim_td_is_set(pk, 0));
  // Reading an index that was never set gives 0 in either type and prints nothing, so is_set is
  // the way to tell a stored 0 from no value.
  EXPECT_EQ(prim_td_get_int(pk, 5), 0);
  EXPECT_EQ(prim_td_get_dbl(pk, 5), 0);
  // 63 and 0 are the last and first valid indices, so both ends of the range are covered.
  prim_td_set_dbl(pk, 63, 2.75);
  prim_td_set_int(pk, 0, -3);
  EXPECT_TRUE(prim_td_is_set(pk, 63));
  // A write at the edge must not touch its neighbour.
  EXPECT_FALSE(prim_td_is_set(pk, 62));
  EXPECT_EQ(prim_td_get_dbl(pk, 63), 2.75);
  EXPECT_EQ(prim_td_get_int(pk, 63), 2);  // converted, not reinterpreted
  // Conversion works in both directions: the integer -3 reads back as -3.0, as 2.75 reads back as
  // 2.
  EXPECT_EQ(prim_td_get_dbl(pk, 0), -3.0);
  prim_td_set_int(pk, 63, 9);  // retyped by a later write
  EXPECT_EQ(prim_td_get_dbl(pk, 63), 9.0);

  // A copy carries its own values.
  Packet* copy = prim_pk_copy(pk);
  // A write to the copy after copying must not reach the original, while index 63, set before the
  // copy was made, is present in both.
  prim_td_set_int(copy, 0, 1);
  EXPECT_EQ(prim_td_get_int(pk, 0), -3);
  EXPECT_EQ(prim_td_get_int(copy, 63), 9);

  // This has to come before the loop below, which prints messages; it shows that none of the valid
  // accesses above did.
  EXPECT_TRUE(n.console.str().empty());
  // One index below the range and one above it. The write is ignored and reads give 0 or unset,
  // each with a message and without ending the program.
  for (int bad : {-1, KSC_TD_MAX_INDEX + 1}) {
    prim_td_set_int(pk, bad, 1);
    EXPECT_EQ(prim_td_get_int(pk, bad), 0);
    EXPECT_FALSE(prim_td_is_set(pk, bad));
  }
  EXPECT_NE(n.console.str().find("prim_td_set_int: transmission-data index 64 lies outside 0..63"),
            std::string::npos)
      << n.console.str();
  // Both packets belong to the test; destroying one leaves the other intact.
  prim_pk_destroy(pk);
  prim_pk_destroy(copy);
}

// ------------------------------------------------------------- the closure

namespace {

// Coordinates in metres, measured from the centre of the earth.
struct Point {
  double x, y, z;
};

struct LosCase {
  const char* what;
  Point tx;
  // The altitude is given apart from the coordinates and may contradict them. The cases below
  // ground use this: an altitude of -1 with a point that lies well outside the earth.
  double tx_alt;
  Point rx;
  double rx_alt;
  // Blocked corresponds to a closure value of 0, and a clear path to 1.
  bool blocked;
};

// The closure stage's verdict (transmission-data value 2) for one case.
int64_t closure(LinkNet& n, const LosCase& c) {
  // The stage takes its whole input from these eight values, so a bare packet without any link is
  // enough.
  Packet* pk = prim_pk_create(8);
  prim_td_set_dbl(pk, KSC_TDA_RA_TX_GEO_X, c.tx.x);
  prim_td_set_dbl(pk, KSC_TDA_RA_TX_GEO_Y, c.tx.y);
  prim_td_set_dbl(pk, KSC_TDA_RA_TX_GEO_Z, c.tx.z);
  prim_td_set_dbl(pk, KSC_TDA_RA_TX_ALT, c.tx_alt);
  prim_td_set_dbl(pk, KSC_TDA_RA_RX_GEO_X, c.rx.x);
  prim_td_set_dbl(pk, KSC_TDA_RA_RX_GEO_Y, c.rx.y);
  prim_td_set_dbl(pk, KSC_TDA_RA_RX_GEO_Z, c.rx.z);
  prim_td_set_dbl(pk, KSC_TDA_RA_RX_ALT, c.rx_alt);
  kestrom::run_stage(*n.sim, "generic_earth_LOS_closure", pk);
  // Checked apart from the value, since an unset value would read as 0 and pass for a blocked
  // path.
  EXPECT_TRUE(prim_td_is_set(pk, KSC_TDA_RA_CLOSURE));
  int64_t v = prim_td_get_int(pk, KSC_TDA_RA_CLOSURE);
  prim_pk_destroy(pk);
  return v;
}

void expect_cases(const char* reference, std::initializer_list<LosCase> cases,
                  const char* polar_radius = nullptr) {
  // Each case gets its own simulation, with the attributes set before the stage first runs in it.
  for (const LosCase& c : cases) {
    SCOPED_TRACE(std::string(reference) + ": " + c.what);
    LinkNet n;
    n.sim->set_sim_attr(kestrom::kGeocentricReferenceAttr, std::string(reference));
    // A null radius leaves the attribute unset, so the default polar radius applies.
    if (polar_radius) {
      n.sim->set_sim_attr(kestrom::kEarthPolarRadiusAttr, std::string(polar_radius));
    }
    EXPECT_EQ(closure(n, c), c.blocked ? 0 : 1);
    // The settings are valid, so any text on the console points to a reference or a radius that
    // was not understood.
    EXPECT_TRUE(n.console.str().empty()) << n.console.str();
  }
}

// Passes 6.37e6 m from the centre above the pole: inside the sphere, clear
// of the flattened ellipsoid.
constexpr Point kNearPoleA{-1e6, 0, 6.37e6};
// The two ends lie about 6.448e6 m from the centre, outside either shape. Only the middle of the
// segment, right above the pole, tells the sphere from the ellipsoid.
constexpr Point kNearPoleB{1e6, 0, 6.37e6};

}  // namespace

TEST(LosClosure, SphereReferences) {
  // The two sphere references must give the same verdict in all the cases.
  for (const char* ref : {"right sphere", "left sphere"}) {
    // The first line runs between two axes at 7e6 m, so its nearest point is 7e6 / sqrt(2) =
    // 4.95e6 m out. In the nearest-point rows the angle at one end is 90 degrees, so that end
    // decides. The below-ground rows repeat this clear geometry and are blocked by the altitude
    // alone.
    expect_cases(ref,
                 {
                     {"passes 4.95e6 m from the centre", {7e6, 0, 0}, 0, {0, 7e6, 0}, 0, true},
                     {"nearest point is the transmitter", {7e6, 0, 0}, 0, {7e6, 1e5, 0}, 0, false},
                     {"nearest point is the receiver", {7e6, 1e5, 0}, 0, {7e6, 0, 0}, 0, false},
                     {"receiver below ground", {7e6, 0, 0}, 0, {7e6, 1e5, 0}, -1, true},
                     {"transmitter below ground", {7e6, 0, 0}, -1, {7e6, 1e5, 0}, 0, true},
                     {"coincident end points", {7e6, 0, 0}, 0, {7e6, 0, 0}, 0, false},
                     {"above the pole", kNearPoleA, 0, kNearPoleB, 0, true},
                     // Rounding puts the cosine just above 1 on this line.
                     {"through the centre", {-5e6, -5e6, -5e6}, 0, {5e6, 5e6, 5e6}, 0, true},
                 });
  }
}

TEST(LosClosure, Ellipsoid) {
  // 6378137 is the equatorial radius, so points at that distance on the x or y axis lie exactly on
  // the surface. The row ending at 6.5e6 is clear although its line, carried further, would enter
  // the earth: crossings count only within the segment.
  expect_cases(
      "ellipsoid",
      {
          {"through the centre", {7e6, 0, 0}, 0, {-7e6, 0, 0}, 0, true},
          {"well above the pole", {0, 0, 7e6}, 0, {7e6, 0, 7e6}, 0, false},
          {"just above the flattened pole", kNearPoleA, 0, kNearPoleB, 0, false},
          {"ends before the surface", {7e6, 0, 0}, 0, {6.5e6, 0, 0}, 0, false},
          {"starts at the far side", {-7e6, 0, 0}, 0, {-7e6, 1e6, 0}, 0, false},
          {"receiver below ground", {0, 0, 7e6}, 0, {7e6, 0, 7e6}, -1, true},
          {"coincident end points", {7e6, 0, 0}, 0, {7e6, 0, 0}, 0, false},
          // An end point on the surface touches it without passing through.
          {"ends on the surface below", {7e6, 0, 0}, 0, {6378137, 0, 0}, 0, false},
          {"starts on the surface below", {6378137, 0, 0}, 0, {7e6, 0, 0}, 0, false},
          {"from the surface through the earth", {6378137, 0, 0}, 0, {0, 6378137, 0}, 0, true},
      });
  // With the polar radius equal to the equatorial one the pole is no longer
  // flattened.
  expect_cases("ellipsoid", {{"above a round pole", kNearPoleA, 0, kNearPoleB, 0, true}},
               "6378137");
}

TEST(LosClosure, PolarRadiusIsReadForEachSimulation) {
  // The same segment in three simulations of one process, with the library
  // kept loaded in between: the cached ellipsoid constants follow each
  // simulation's polar radius.
  void* keep = dlopen(kstest::lib_path("gprs_models").c_str(), RTLD_NOW | RTLD_LOCAL);
  // The extra handle keeps the library's static data alive from one simulation to the next. If the
  // library were unloaded in between, the cached constants would start afresh and the test could
  // not show a stale value.
  ASSERT_NE(keep, nullptr) << dlerror();
  // Going back to the first radius checks that the constants are refreshed in both directions and
  // not just on the first change.
  for (const char* radius : {"6378137", "6356752.3", "6378137"}) {
    LinkNet n;
    n.sim->set_sim_attr(kestrom::kEarthPolarRadiusAttr, std::string(radius));
    bool round = std::string(radius) == "6378137";
    // closure() does not read the blocked field, so the false in the case has no effect. The
    // reference is left at its default, the ellipsoid; with the larger polar radius the segment at
    // 6.37e6 m passes below the pole's surface and is blocked.
    EXPECT_EQ(closure(n, {"", kNearPoleA, 0, kNearPoleB, 0, false}), round ? 0 : 1) << radius;
  }
  dlclose(keep);
}

TEST(LosClosure, ComputeIsExportedOnItsOwn) {
  LinkNet n;
  using Compute = Boolean (*)(double, double, double, double, double, double, double, double);
  // The cast must match the exported signature: position and altitude of the transmitter, then the
  // same for the receiver.
  auto compute = reinterpret_cast<Compute>(
      kestrom::find_procedure(*n.sim, "generic_earth_LOS_closure_compute"));
  ASSERT_NE(compute, nullptr);
  // The end points' altitudes are the caller's: compute believes them, so a
  // segment can lie inside the earth. One that crosses the surface nowhere
  // (no root in [0, 1]) is clear, inside as outside; one that crosses it is
  // blocked, unless it only touches it at an end point.
  const LosCase cases[] = {
      {"through the centre", {7e6, 0, 0}, 0, {-7e6, 0, 0}, 0, true},
      {"well above the pole", {0, 0, 7e6}, 0, {7e6, 0, 7e6}, 0, false},
      {"wholly inside", {1e6, 0, 0}, 0, {-1e6, 2e6, 0}, 0, false},
      {"wholly inside, through the centre", {-3e6, 0, 0}, 0, {3e6, 0, 0}, 0, false},
      {"from inside out", {1e6, 0, 0}, 0, {7e6, 0, 0}, 0, true},
      {"from outside in", {0, 7e6, 0}, 0, {0, 1e6, 0}, 0, true},
      {"from the surface outwards", {6378137, 0, 0}, 0, {7e6, 0, 0}, 0, false},
      {"from the surface inwards", {6378137, 0, 0}, 0, {1e6, 0, 0}, 0, true},
      {"below ground", {7e6, 0, 0}, -1, {7e6, 1e5, 0}, 0, true},
  };
  // A crossing is a root t between 0 and 1 along the segment. From x = 1e6 to 7e6 the surface is
  // met at t = 5378137 / 6e6, about 0.896, so the path is blocked. From -3e6 to 3e6 the roots are
  // about -0.563 and 1.563, so it is clear.
  for (const LosCase& c : cases) {
    // KSC_TRUE stands for blocked here, the opposite sense of the closure value, where 1 means
    // clear.
    EXPECT_EQ(compute(c.tx.x, c.tx.y, c.tx.z, c.tx_alt, c.rx.x, c.rx.y, c.rx.z, c.rx_alt),
              c.blocked ? KSC_TRUE : KSC_FALSE)
        << c.what;
  }
}

TEST(EarthSettings, ReferenceAndPolarRadius) {
  struct Case {
    kestrom::AttrValue value;
    int reference;
  };
  // The reference may be given by name, as an integer or as text holding a number; 0, 1 and 2
  // stand for right sphere, left sphere and ellipsoid.
  const Case cases[] = {
      {std::string("right sphere"), PrgC_Geocentric_Right_Sphere},
      {std::string("left sphere"), PrgC_Geocentric_Left_Sphere},
      {std::string("ellipsoid"), PrgC_Geocentric_Ellipsoid},
      {int64_t{0}, PrgC_Geocentric_Right_Sphere},
      {int64_t{1}, PrgC_Geocentric_Left_Sphere},
      {std::string("2"), PrgC_Geocentric_Ellipsoid},
  };
  for (const Case& c : cases) {
    LinkNet n;
    n.sim->set_sim_attr(kestrom::kGeocentricReferenceAttr, c.value);
    // The getter takes no simulation argument; it answers for the one that is current, so each row
    // needs its own.
    EXPECT_EQ(prg_geo_geocentric_reference_get(), c.reference);
    EXPECT_TRUE(n.console.str().empty());
  }
  {
    // With no attribute set the defaults apply silently. A valid radius set afterwards is seen by
    // the next call, although the default was read before it.
    LinkNet n;
    EXPECT_EQ(prg_geo_geocentric_reference_get(), PrgC_Geocentric_Ellipsoid);
    EXPECT_EQ(prg_geo_earth_polar_radius(), kestrom::kDefaultEarthPolarRadius);
    n.sim->set_sim_attr(kestrom::kEarthPolarRadiusAttr, 6.4e6);
    EXPECT_EQ(prg_geo_earth_polar_radius(), 6.4e6);
  }
  // Settings that make no earth are model errors; the defaults stand in.
  for (kestrom::AttrValue bad :
       {kestrom::AttrValue{int64_t{3}}, kestrom::AttrValue{std::string("flat")}}) {
    LinkNet n;
    n.sim->set_sim_attr(kestrom::kGeocentricReferenceAttr, bad);
    // Both a number beyond the known references and an unknown name fall back to the ellipsoid,
    // and the call still returns.
    EXPECT_EQ(prg_geo_geocentric_reference_get(), PrgC_Geocentric_Ellipsoid);
    EXPECT_NE(n.console.str().find("simulation attribute \"Geocentric Reference\" is"),
              std::string::npos);
  }
  // Zero, a negative number and text that is no number are all refused as a radius.
  for (kestrom::AttrValue bad : {kestrom::AttrValue{0.0}, kestrom::AttrValue{-1.0},
                                 kestrom::AttrValue{std::string("round")}}) {
    LinkNet n;
    n.sim->set_sim_attr(kestrom::kEarthPolarRadiusAttr, bad);
    EXPECT_EQ(prg_geo_earth_polar_radius(), kestrom::kDefaultEarthPolarRadius);
    // Just the start of the message is compared, up to the point where it goes on to describe the
    // setting.
    EXPECT_NE(n.console.str().find("simulation attribute \"Earth Polar Radius\" is"),
              std::string::npos);
  }
}
