// The event list, alone and through the kernel's self interrupts.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "events/event_list.hpp"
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
struct ReferenceCase {
  const char* name;
  int pending;              // scheduled before the first run
  int steps;                // runs, each followed by 0-2 schedules
  double grid;              // times are multiples of it: equal times are common
  double start;             // the clock before the first run
  int cancel_in_100;        // chance that a step also cancels a pending event
  bool grow_shrink;         // two schedules a step in the first half, none in the second
  int burst_in_1000 = 0;    // chance that a step schedules a burst of 400 in a short span
  bool heavy_tail = false;  // now and then a time far beyond the others
};

// What the list was seen to be while the case ran.
struct ReferenceSeen {
  bool calendar = false;
  bool heap_after_calendar = false;
};

template <class List>
ReferenceSeen run_against_reference(const ReferenceCase& c) {
  SCOPED_TRACE(c.name);
  ReferenceSeen seen;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0, 1);
  List ev;
  // Reference: (time, sequence) -> id, and the handle of each pending id.
  std::map<std::pair<double, int>, int> ref;
  std::map<int, std::pair<typename List::Handle, std::pair<double, int>>> pending;
  double now = c.start;
  int seq = 0;
  auto add_at = [&](double when) {
    const int id = seq++;
    pending[id] = {ev.schedule(when, id), {when, id}};
    ref[{when, id}] = id;
  };
  auto add = [&] {
    double dt = 10 * u(rng);
    if (c.heavy_tail && u(rng) < 0.02) dt = 1e4 / (u(rng) + 1e-3);
    if (c.grid > 0) dt = std::floor(dt / c.grid) * c.grid;
    add_at(now + dt);
  };
  auto note = [&] {
    if (ev.uses_calendar()) seen.calendar = true;
    if (!ev.uses_calendar() && seen.calendar) seen.heap_after_calendar = true;
  };
  for (int i = 0; i < c.pending; ++i) add();
  for (int step = 0; step < c.steps && !ref.empty(); ++step) {
    const auto [time, id] = ev.pop();
    if (time != ref.begin()->first.first || id != ref.begin()->second) {
      ADD_FAILURE() << "step " << step << ": got " << id << " at " << time << ", expected "
                    << ref.begin()->second << " at " << ref.begin()->first.first;
      return seen;
    }
    ref.erase(ref.begin());
    pending.erase(id);
    now = time;
    // One new event (the hold pattern); where the case grows and
    // shrinks, sometimes two in the first half and none in the second.
    const bool two = c.grow_shrink && step < c.steps / 2 && u(rng) < 0.3;
    const bool none = c.grow_shrink && step >= c.steps / 2 && u(rng) < 0.3;
    const int adds = two ? 2 : none ? 0 : 1;
    for (int a = 0; a < adds; ++a) add();
    if (static_cast<int>(u(rng) * 1000) < c.burst_in_1000) {
      // Many events in a span far shorter than the others': crowded days.
      const double at = now + 5 * u(rng);
      for (int b = 0; b < 400; ++b) add_at(at + (b % 7 == 0 ? 0 : 1e-6 * u(rng)));
    }
    if (static_cast<int>(u(rng) * 100) < c.cancel_in_100 && !pending.empty()) {
      auto it = pending.lower_bound(static_cast<int>(u(rng) * seq));
      if (it == pending.end()) it = pending.begin();
      EXPECT_TRUE(ev.cancel(it->second.first));
      ref.erase(it->second.second);
      pending.erase(it);
    }
    note();
    if (ev.size() != ref.size()) {
      ADD_FAILURE() << "step " << step << ": size " << ev.size() << ", expected " << ref.size();
      return seen;
    }
  }
  while (!ref.empty()) {
    const int id = ev.pop().second;
    if (id != ref.begin()->second) {
      ADD_FAILURE() << "draining: got " << id << ", expected " << ref.begin()->second;
      return seen;
    }
    ref.erase(ref.begin());
    note();
  }
  EXPECT_TRUE(ev.empty());
  return seen;
}

TEST(EventList, MatchesReferenceWhileEventsRunAndReschedule) {
  const ReferenceCase cases[] = {
      {"hold, one level", 3, 2000, 0, 0, 0, false},
      {"hold, deep heap", 5000, 20000, 0, 0, 0, false},
      {"equal times", 300, 5000, 1, 0, 0, false},
      {"negative times", 200, 3000, 0.25, -50, 0, false},
      {"growing and shrinking", 10, 20000, 0.5, 0, 0, true},
      {"with cancels", 2000, 20000, 0.125, 0, 30, false},
  };
  // A list that stays one heap at these sizes, and the kernel's, which
  // turns into a calendar on the way.
  for (const ReferenceCase& c : cases) {
    EXPECT_FALSE((run_against_reference<EventList<int, 24, 40, 16>>(c).calendar)) << c.name;
    run_against_reference<EventList<int>>(c);
  }
  // Past the size where the sifts stop choosing by selects, and where the
  // list turns into a calendar.
  const ReferenceCase large = {"beyond the caches", 140000, 20000, 0.001, 0, 0, false};
  EXPECT_TRUE(run_against_reference<EventList<int>>(large).calendar);
}

// The calendar, in a list that turns into one from 256 pending events, with
// days of about four: ties within a day and across chunks of a bucket,
// equal times scheduled thousands of events apart, cancellation and
// compaction, bursts that crowd days until the calendar is shaped anew,
// times so far off that the ring is empty and the far list's first day is
// jumped to, and the list turning into a calendar and back.
TEST(EventList, CalendarMatchesReference) {
  using CalendarList = EventList<int, 24, 40, 8, 4>;
  struct Expect {
    ReferenceCase c;
    bool back_to_heap;
  };
  const Expect cases[] = {
      {{"hold", 3000, 30000, 0, 0, 0, false}, false},
      {{"equal times far apart in scheduling", 3000, 30000, 1, 0, 0, false}, false},
      {{"ties on a fine grid", 3000, 30000, 0.01, 0, 0, false}, false},
      {{"negative times", 2000, 20000, 0.25, -50, 0, false}, false},
      {{"with cancels", 3000, 30000, 0.125, 0, 40, false}, false},
      {{"bursts", 300, 30000, 0, 0, 0, false, 5}, false},
      {{"far future", 3000, 30000, 0, 0, 0, false, 0, true}, false},
      {{"into the calendar and back", 10, 40000, 0, 0, 0, true}, true},
      {{"bursts, then draining", 10, 40000, 0.5, 0, 10, true, 3, true}, true},
  };
  for (const Expect& x : cases) {
    const ReferenceSeen seen = run_against_reference<CalendarList>(x.c);
    EXPECT_TRUE(seen.calendar) << x.c.name;
    if (x.back_to_heap) {
      EXPECT_TRUE(seen.heap_after_calendar) << x.c.name;
    }
  }
  // Sequences of 10 bits wrap every 1024 schedules: renumbering in the
  // calendar keeps the order of equal times.
  const ReferenceCase renumber = {"renumbering", 600, 20000, 1, 0, 10, false};
  EXPECT_TRUE((run_against_reference<EventList<int, 14, 10, 8, 4>>(renumber).calendar));
}

// Extreme times in the calendar keep their places: zeros of either sign,
// tiny and huge magnitudes, infinity, and NaNs (which the kernel refuses,
// but the list orders as the heap does: after every time, or with the sign
// bit before every time). Times that no width of day can tell apart (all
// equal) leave the list a heap, in scheduling order.
TEST(EventList, CalendarOrdersExtremeTimesAsTheirValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> extremes = {-0.0, 0.0, 1e-300, 5e-324, 1e300, inf, 1e15, -1e-300};
  for (const bool all_equal : {false, true}) {
    SCOPED_TRACE(all_equal ? "all equal" : "extremes");
    EventList<int, 24, 40, 8, 4> ev;
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(0, 100);
    std::vector<std::pair<double, int>> expected, first, last;
    for (int i = 0; i < 1000; ++i) {
      const double t = all_equal    ? 7.0
                       : i % 5 == 0 ? extremes[(i / 5) % extremes.size()]
                                    : std::floor(u(rng) * 8) / 8;
      ev.schedule(t, i);
      expected.push_back({t, i});
    }
    EXPECT_EQ(ev.uses_calendar(), !all_equal);
    for (int i = 1000; i < 1006 && !all_equal; ++i) {
      const double t = i % 2 == 0 ? nan : -nan;
      ev.schedule(t, i);
      (i % 2 == 0 ? last : first).push_back({t, i});
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    expected.insert(expected.begin(), first.begin(), first.end());
    expected.insert(expected.end(), last.begin(), last.end());
    for (const auto& [time, id] : expected) {
      const auto [t, got] = ev.pop();
      ASSERT_EQ(got, id);
      if (std::isnan(time)) {
        ASSERT_TRUE(std::isnan(t));
      } else {
        ASSERT_EQ(t, time);
      }
    }
    EXPECT_TRUE(ev.empty());
  }
}

// A calendar emptied by one crowded day (its events were loaded at once,
// too many to turn the list back into a heap) takes new events, and the
// next one is found wherever it is filed.
TEST(EventList, EmptiedCalendarTakesNewEvents) {
  EventList<int, 24, 40, 8, 4> ev;
  for (int i = 0; i < 260; ++i) ev.schedule(0.01 * i, i);
  for (int i = 0; i < 40; ++i) ev.schedule(100 + 1e-9 * i, 260 + i);
  ASSERT_TRUE(ev.uses_calendar());
  for (int i = 0; i < 300; ++i) ASSERT_EQ(ev.pop().second, i);
  ASSERT_TRUE(ev.empty());
  ASSERT_TRUE(ev.uses_calendar());
  ev.schedule(3000, 1);
  ev.schedule(2000, 2);
  ev.schedule(1000, 3);
  EXPECT_EQ(ev.next_time(), 1000);
  EXPECT_EQ(ev.pop().second, 3);
  EXPECT_EQ(ev.pop().second, 2);
  EXPECT_EQ(ev.pop().second, 1);
  EXPECT_TRUE(ev.empty());
}
