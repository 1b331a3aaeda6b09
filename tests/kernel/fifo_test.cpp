// The queue behind input streams and link queues, against std::deque.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "base/fifo.hpp"

using kestrom::Fifo;

namespace {

std::vector<int> contents(const Fifo<int>& q) {
  return std::vector<int>(q.begin(), q.end());
}

}  // namespace

// Random pushes and pops, with the ring wrapping before it grows, copies
// and moves taken in between, and clears: the queue holds what a deque
// holds, in the same order.
TEST(Fifo, HoldsWhatADequeHolds) {
  struct Case {
    const char* name;
    int steps;
    int push_in_100;  // the rest pop (when not empty)
    int clear_in_1000;
    int prefill;
  };
  const Case cases[] = {
      {"steady: one in, one out", 5000, 50, 0, 0},
      {"growing", 5000, 70, 0, 0},
      {"shrinking after growing", 5000, 35, 0, 3000},
      {"with clears", 5000, 60, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pct(0, 99), per_mille(0, 999);
    Fifo<int> q;
    std::deque<int> ref;
    int next = 0;
    for (int i = 0; i < c.prefill; ++i) {
      q.push_back(next);
      ref.push_back(next++);
    }
    for (int step = 0; step < c.steps; ++step) {
      if (per_mille(rng) < c.clear_in_1000) {
        q.clear();
        ref.clear();
      } else if (pct(rng) < c.push_in_100 || ref.empty()) {
        q.push_back(next);
        ref.push_back(next++);
      } else {
        ASSERT_EQ(q.front(), ref.front()) << "step " << step;
        q.pop_front();
        ref.pop_front();
      }
      ASSERT_EQ(q.size(), ref.size()) << "step " << step;
      ASSERT_EQ(q.empty(), ref.empty());
      if (step % 997 == 0) {
        const std::vector<int> want(ref.begin(), ref.end());
        EXPECT_EQ(contents(q), want) << "step " << step;
        Fifo<int> copy = q;  // a copy is its own queue
        EXPECT_EQ(contents(copy), want);
        copy.push_back(-1);
        EXPECT_EQ(q.size(), ref.size());
        Fifo<int> moved = std::move(copy);
        EXPECT_EQ(moved.size(), ref.size() + 1);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
        copy = moved;
        EXPECT_EQ(contents(copy), contents(moved));
      }
    }
    EXPECT_EQ(contents(q), std::vector<int>(ref.begin(), ref.end()));
  }
}

// Values kept across a growth whose ring had wrapped: the head's part and
// the part at the start of the ring stay in order.
TEST(Fifo, GrowsAWrappedRingInOrder) {
  Fifo<int> q;
  for (int i = 0; i < 4; ++i) q.push_back(i);  // full at 4
  q.pop_front();
  q.pop_front();
  q.push_back(4);
  q.push_back(5);  // wrapped: 2 3 | 4 5
  q.push_back(6);  // grows
  EXPECT_EQ(contents(q), (std::vector<int>{2, 3, 4, 5, 6}));
}
