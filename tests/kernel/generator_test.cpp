// The generator behind every module's random stream.
#include <gtest/gtest.h>

#include <cstdint>

#include "distributions/distributions.hpp"

// The first outputs from the state {1, 2, 3, 4}, as the generator's authors'
// reference implementation gives them: a constant or a shift written wrong
// would still pass the moment tests, not these.
TEST(Generator, MatchesTheReferenceSequence) {
  kestrom::Xoshiro256 g{{1, 2, 3, 4}};
  const uint64_t want[] = {11520u,
                           0u,
                           1509978240u,
                           1215971899390074240u,
                           1216172134540287360u,
                           607988272756665600u,
                           16172922978634559625u,
                           8476171486693032832u,
                           10595114339597558777u,
                           2904607092377533576u};
  for (uint64_t w : want) EXPECT_EQ(g.next(), w);
}
