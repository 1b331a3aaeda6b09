// The event list, alone and through the kernel's self interrupts.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "event_list.hpp"
#include "fixture.hpp"
#include "kestrom.h"

using kestrom::EventList;
using kstest::Net;

TEST(EventList, OrdersByTimeThenBySchedulingOrder) {
  EventList<int> ev;
  ev.schedule(2.0, 1);
  ev.schedule(1.0, 2);
  ev.schedule(1.0, 3);
  ev.schedule(0.5, 4);
  ev.schedule(1.0, 5);
  std::vector<int> order;
  while (!ev.empty()) order.push_back(ev.pop().second);
  EXPECT_EQ(order, (std::vector<int>{4, 2, 3, 5, 1}));
}

// The heap orders times as integers: every double must keep its place,
// signs, zeros of either sign and infinities included.
TEST(EventList, OrdersExtremeTimesAsTheirValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> times = {3.0,    -1.5, -0.0, inf,  0.25,    -1e300, 0.0,
                                     1e-300, 3.0,  -0.0, -inf, -1e-300, 1e300,  -1.5};
  EventList<int> ev;
  std::vector<std::pair<double, int>> expected;
  for (int i = 0; i < static_cast<int>(times.size()); ++i) {
    ev.schedule(times[i], i);
    expected.push_back({times[i], i});
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [time, id] : expected) {
    const auto [t, got] = ev.pop();
    EXPECT_EQ(got, id);
    EXPECT_EQ(t, time);
  }
  EXPECT_TRUE(ev.empty());
}

TEST(EventList, HandlesStaySafeAfterRunAndCancel) {
  EventList<int> ev;
  auto a = ev.schedule(1.0, 1);
  auto b = ev.schedule(2.0, 2);
  EXPECT_TRUE(ev.valid(a));
  EXPECT_TRUE(ev.cancel(b));
  EXPECT_FALSE(ev.valid(b));
  EXPECT_FALSE(ev.cancel(b));  // a second cancel is refused
  EXPECT_EQ(ev.pop().second, 1);
  EXPECT_FALSE(ev.valid(a));  // ran
  EXPECT_TRUE(ev.empty());
  // The slot of `a` is reused; the old handle must not see the new event.
  auto c = ev.schedule(3.0, 3);
  EXPECT_EQ(c.slot, a.slot);
  EXPECT_FALSE(ev.valid(a));
  EXPECT_TRUE(ev.valid(c));
  EXPECT_FALSE(ev.valid(EventList<int>::Handle{}));
}

// Against a reference ordering, with many cancellations that force the
// heap to compact.
TEST(EventList, MatchesReferenceUnderRandomScheduleAndCancel) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> t(0, 100);
  EventList<int> ev;
  std::vector<std::pair<std::pair<double, int>, EventList<int>::Handle>> all;
  for (int i = 0; i < 20000; ++i) {
    double when = std::floor(t(rng));  // many equal times
    all.push_back({{when, i}, ev.schedule(when, i)});
  }
  std::vector<std::pair<double, int>> expected;
  for (auto& [key, h] : all) {
    if (key.second % 3 != 0) {
      ASSERT_TRUE(ev.cancel(h));
    } else {
      expected.push_back(key);
    }
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(ev.size(), expected.size());
  for (const auto& e : expected) {
    auto [time, id] = ev.pop();
    ASSERT_EQ(time, e.first);
    ASSERT_EQ(id, e.second);
  }
  EXPECT_TRUE(ev.empty());
}

// A list of 8 slots and 5-bit sequences reaches both limits at once.
using SmallList = EventList<int, 3, 5>;

TEST(EventList, AFullListRefusesAndTakesAgainOnceAnEventRan) {
  SmallList ev;
  for (int i = 0; i < 8; ++i) ASSERT_NE(ev.schedule(1.0, i).generation, 0u) << i;
  EXPECT_EQ(ev.schedule(1.0, 8).generation, 0u);  // full: refused, not dropped silently
  EXPECT_EQ(ev.size(), 8u);
  EXPECT_EQ(ev.pop().second, 0);
  EXPECT_NE(ev.schedule(0.5, 9).generation, 0u);
  EXPECT_EQ(ev.pop().second, 9);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(ev.pop().second, i);
  EXPECT_TRUE(ev.empty());
}

// Many more schedules than the sequence numbers can count: renumbering
// keeps the order of equal times, with cancelled events among them.
TEST(EventList, RenumberingKeepsSchedulingOrder) {
  SmallList ev;
  std::vector<int> order;
  int next = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<SmallList::Handle> hs;
    for (int i = 0; i < 6; ++i) hs.push_back(ev.schedule(round, next++));
    ev.cancel(hs[2]);
    for (int i = 0; i < 5; ++i) order.push_back(ev.pop().second);
  }
  std::vector<int> expected;
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 6; ++i) {
      if (i != 2) expected.push_back(round * 6 + i);
    }
  }
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(ev.empty());
}

TEST(Events, SelfInterruptsRunByTimeThenSchedulingOrder) {
  Net n;
  // Two events at time 1 (codes 1 then 2), one at time 2 (code 2).
  auto m = n.fsm("m", "2:2,1:1,1:2");
  n.sim->start(10);
  n.sim->advance(1);
  EXPECT_STREQ(&n.var<char>(m, "marks"), "i1x2");
  n.sim->advance(2);
  EXPECT_STREQ(&n.var<char>(m, "marks"), "i1x22");
  n.sim->finish();
}

TEST(Events, EventsAtTheEndTimeRunAndLaterOnesDoNot) {
  Net n;
  auto m = n.fsm("m", "10:1,10.5:2");
  n.sim->start(10);
  n.sim->advance(100);
  EXPECT_STREQ(&n.var<char>(m, "marks"), "i1x");
  auto r = n.sim->finish();
  EXPECT_EQ(r.sim_time, 10.0);
  EXPECT_EQ(r.events, 2u);  // the time-0 invocation and the event at 10
}

// Schedules, runs and cancels in random order against a reference ordered
// by (time, scheduling order): re-scheduling from a running event takes the
// running entry's place in the heap, and runs of equal times, negative
// times, heaps of every depth and cancelled entries must all keep the order.
TEST(EventList, MatchesReferenceWhileEventsRunAndReschedule) {
  struct Case {
    const char* name;
    int pending;        // scheduled before the first run
    int steps;          // runs, each followed by 0-2 schedules
    double grid;        // times are multiples of it: equal times are common
    double start;       // the clock before the first run
    int cancel_in_100;  // chance that a step also cancels a pending event
    bool grow_shrink;
  };
  const Case cases[] = {
      {"hold, one level", 3, 2000, 0, 0, 0, false},
      {"hold, deep heap", 5000, 20000, 0, 0, 0, false},
      {"equal times", 300, 5000, 1, 0, 0, false},
      {"negative times", 200, 3000, 0.25, -50, 0, false},
      {"growing and shrinking", 10, 20000, 0.5, 0, 0, true},
      {"with cancels", 2000, 20000, 0.125, 0, 30, false},
      // Past the size where the sifts stop choosing by selects.
      {"beyond the caches", 140000, 20000, 0.001, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    EventList<int> ev;
    // Reference: (time, sequence) -> id, and the handle of each pending id.
    std::map<std::pair<double, int>, int> ref;
    std::map<int, std::pair<EventList<int>::Handle, std::pair<double, int>>> pending;
    double now = c.start;
    int seq = 0;
    auto add = [&] {
      double dt = 10 * u(rng);
      if (c.grid > 0) dt = std::floor(dt / c.grid) * c.grid;
      const double when = now + dt;
      const int id = seq++;
      pending[id] = {ev.schedule(when, id), {when, id}};
      ref[{when, id}] = id;
    };
    for (int i = 0; i < c.pending; ++i) add();
    for (int step = 0; step < c.steps && !ref.empty(); ++step) {
      const auto [time, id] = ev.pop();
      ASSERT_EQ(time, ref.begin()->first.first) << "step " << step;
      ASSERT_EQ(id, ref.begin()->second) << "step " << step;
      ref.erase(ref.begin());
      pending.erase(id);
      now = time;
      // One new event (the hold pattern); where the case grows and
      // shrinks, sometimes two in the first half and none in the second.
      const bool two = c.grow_shrink && step < c.steps / 2 && u(rng) < 0.3;
      const bool none = c.grow_shrink && step >= c.steps / 2 && u(rng) < 0.3;
      const int adds = two ? 2 : none ? 0 : 1;
      for (int a = 0; a < adds; ++a) add();
      if (static_cast<int>(u(rng) * 100) < c.cancel_in_100 && !pending.empty()) {
        auto it = pending.lower_bound(static_cast<int>(u(rng) * seq));
        if (it == pending.end()) it = pending.begin();
        ASSERT_TRUE(ev.cancel(it->second.first));
        ref.erase(it->second.second);
        pending.erase(it);
      }
      ASSERT_EQ(ev.size(), ref.size());
    }
    while (!ref.empty()) {
      ASSERT_EQ(ev.pop().second, ref.begin()->second);
      ref.erase(ref.begin());
    }
    EXPECT_TRUE(ev.empty());
  }
}
