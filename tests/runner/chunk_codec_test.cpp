// The frames of vector data: every sample comes back bit for bit, each
// column takes only the byte planes its numbers need, the frames of the
// layout before still read, and damaged ones are refused.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "results/chunk_codec.hpp"
#include "results/result_file.hpp"
#include "results/schema.hpp"

namespace {

using kestrom::Sample;
using ksrun::Codec;

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

std::string unpack(const std::string& frame) {
  unsigned long long n = ZSTD_getFrameContentSize(frame.data(), frame.size());
  EXPECT_NE(n, ZSTD_CONTENTSIZE_ERROR);
  std::string raw(static_cast<size_t>(n), '\0');
  EXPECT_EQ(ZSTD_decompress(raw.data(), raw.size(), frame.data(), frame.size()), n);
  return raw;
}

std::string pack(const std::string& raw) {
  std::string frame(ZSTD_compressBound(raw.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), raw.data(), raw.size(), 1));
  return frame;
}

// Frames on their own: the codec appends each to a buffer.
std::string chunk_frame(Codec& c, const uint32_t* positions, const double* values, size_t n) {
  std::string out;
  c.encode_chunk(positions, values, n, out);
  return out;
}
std::string inline_frame(Codec& c, const Sample* samples, size_t n) {
  std::string out;
  c.encode_chunk(samples, n, out);
  return out;
}
std::string times_frame(Codec& c, const double* times, size_t n) {
  std::string out;
  c.encode_times(times, n, out);
  return out;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> counting(size_t n, double from, double step) {
  std::vector<double> out;
  for (size_t i = 0; i < n; ++i) out.push_back(from + step * static_cast<double>(i));
  return out;
}

struct ValuesCase {
  const char* name;
  std::vector<double> values;
  bool as_bits;  // how the chunk must write them
};

// Lengths on both sides of the eight numbers the planes are cut by.
std::vector<ValuesCase> value_cases() {
  std::vector<ValuesCase> out = {
      {"one integer", {-7}, false},
      {"zeros", std::vector<double>(9, 0.0), false},
      {"small integers", counting(17, -8, 1), false},
      {"integers at 2^53",
       {9007199254740992.0, -9007199254740992.0, 0, 9007199254740991.0, 3, -9007199254740991.0, 1,
        2, -5},
       false},
      // About 2^51, where the quick test of integers hands over to the
      // exact one; differences of both signs as wide as 2^52.
      {"integers about 2^51",
       {2251799813685247.0, -2251799813685247.0, 2251799813685248.0, -2251799813685248.0,
        2251799813685249.0, 1, -2251799813685249.0},
       false},
      {"a fraction among integers", {1, 2, 3, 4, 5, 6, 7, 8.5}, true},
      {"a fraction after many integers",
       [] {
         std::vector<double> v = counting(40, -20, 1);
         v[33] = 0.5;
         return v;
       }(),
       true},
      {"a fraction last of an odd count", {1, 2, 3.5}, true},
      {"-0 among integers", {1, 2, 3, -0.0, 5, 6, 7, 8, 9}, true},
      {"-0 last of an odd count", {1, 2, -0.0}, true},
      {"past 2^53", {1, 2, 18014398509481984.0}, true},
      {"odd values", {kNaN, kInf, -kInf, 4.9e-324, -0.0, 1e308, 0.1}, true},
      {"fractions", counting(4096, 0.001, 0.37), true},
  };
  return out;
}

TEST(ChunkCodec, EveryChunkComesBackBitForBit) {
  Codec codec;
  for (const ValuesCase& c : value_cases()) {
    SCOPED_TRACE(c.name);
    size_t n = c.values.size();
    // Positions that go back and forth by up to `jump`: differences of one
    // to three bytes.
    for (uint32_t jump : {0u, 300u, 70000u}) {
      SCOPED_TRACE(jump);
      std::vector<uint32_t> positions;
      for (size_t i = 0; i < n; ++i) positions.push_back(static_cast<uint32_t>(i + (i % 2) * jump));
      std::vector<double> table(n + jump);
      for (size_t i = 0; i < table.size(); ++i) table[i] = 0.5 * static_cast<double>(i);
      std::string frame = chunk_frame(codec, positions.data(), c.values.data(), n);
      std::string raw = unpack(frame);
      EXPECT_EQ((raw[0] & ksrun::kValuesAsBits) != 0, c.as_bits);
      EXPECT_NE(raw[0] & ksrun::kTrimmedPlanes, 0);
      std::vector<Sample> got;
      codec.decode_chunk(frame.data(), frame.size(), &table, &got);
      ASSERT_EQ(got.size(), n);
      for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(bits(got[i].time), bits(table[positions[i]])) << i;
        EXPECT_EQ(bits(got[i].value), bits(c.values[i])) << i;
      }
    }
    // With the times in the chunk, any doubles at all.
    std::vector<Sample> samples;
    for (size_t i = 0; i < n; ++i) {
      double t = i % 3 == 0 ? -static_cast<double>(i) : i % 3 == 1 ? 1e300 / (1.0 + i) : -0.0;
      samples.push_back({t, c.values[i]});
    }
    std::string frame = inline_frame(codec, samples.data(), n);
    std::vector<Sample> got;
    codec.decode_chunk(frame.data(), frame.size(), nullptr, &got);
    ASSERT_EQ(got.size(), n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(bits(got[i].time), bits(samples[i].time)) << i;
      EXPECT_EQ(bits(got[i].value), bits(samples[i].value)) << i;
    }
  }
}

TEST(ChunkCodec, EveryTimeTableComesBackBitForBit) {
  Codec codec;
  const std::vector<std::vector<double>> tables = {
      {0.0},
      {-1e300, -2.5, -0.0, 0.0, 4.9e-324, 1e-300, 0.25, 1.0, 3600.0},
      counting(1000, 0, 1.0 / 3),
      counting(13, 1e15, 1e-3),
  };
  std::string all;  // the frames back to back, as a block keeps them
  std::vector<size_t> at;
  for (const std::vector<double>& t : tables) {
    at.push_back(all.size());
    codec.encode_times(t.data(), t.size(), all);
  }
  at.push_back(all.size());
  for (size_t k = 0; k < tables.size(); ++k) {
    const std::vector<double>& t = tables[k];
    SCOPED_TRACE(t.size());
    std::string frame = all.substr(at[k], at[k + 1] - at[k]);
    EXPECT_EQ(frame, times_frame(codec, t.data(), t.size()));
    std::vector<double> got =
        codec.decode_times(frame.data(), frame.size(), ksrun::kLayoutVersion, t.size());
    ASSERT_EQ(got.size(), t.size());
    for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(bits(got[i]), bits(t[i])) << i;
  }
}

std::string le64(uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// The bytes as docs/results.md gives them: each column's first number
// whole, then the width of the rest and only that many planes, lowest
// first.
TEST(ChunkCodec, ColumnsTakeOnlyThePlanesTheirNumbersNeed) {
  Codec codec;
  // Positions 0, 2, 4: differences 0, 2, 2, zigzag 0, 4, 4: one byte after
  // the first. Values 5, 300, -1: differences 5, 295, -301, zigzag 10,
  // 590, 601: two.
  const uint32_t positions[] = {0, 2, 4};
  const double values[] = {5, 300, -1};
  std::string raw = unpack(chunk_frame(codec, positions, values, 3));
  const std::string want = std::string("\x08\x03\x00\x00\x00", 5) +     // layout, n
                           le64(0) + std::string("\x01\x04\x04", 3) +   // width 1, plane 0
                           le64(10) + std::string("\x02\x4e\x59", 3) +  // width 2, plane 0
                           std::string("\x02\x02", 2);                  // plane 1
  EXPECT_EQ(raw, want);

  // Times 1.0 and 2.0: the first's bit pattern whole; they differ by 2^52,
  // zigzag 2^53, seven bytes.
  const double times[] = {1.0, 2.0};
  raw = unpack(times_frame(codec, times, 2));
  EXPECT_EQ(raw, std::string("\x08\x02\x00\x00\x00", 5) + le64(bits(1.0) << 1) +
                     std::string("\x07\x00\x00\x00\x00\x00\x00\x20", 8));

  // Bit patterns of fractions need all eight planes: byte b of number
  // i > 0 is in plane b at place i - 1. Positions all 0: no plane.
  std::vector<double> fractions = counting(21, 0.1, 0.37);
  std::vector<uint32_t> at(fractions.size(), 0);
  raw = unpack(chunk_frame(codec, at.data(), fractions.data(), fractions.size()));
  std::string planes;
  for (int b = 0; b < 8; ++b) {
    for (size_t i = 1; i < fractions.size(); ++i) {
      planes.push_back(static_cast<char>(bits(fractions[i]) >> (8 * b)));
    }
  }
  EXPECT_EQ(raw, std::string("\x0c\x15\x00\x00\x00", 5) + le64(0) + std::string(1, '\0') +
                     le64(bits(fractions[0])) + std::string(1, '\x08') + planes);

  // Zeros after the first take no plane at all.
  const uint32_t zero_positions[8] = {};
  const double zeros[8] = {};
  raw = unpack(chunk_frame(codec, zero_positions, zeros, 8));
  EXPECT_EQ(raw, std::string("\x08\x08\x00\x00\x00", 5) + le64(0) + std::string(1, '\0') + le64(0) +
                     std::string(1, '\0'));
}

// Layout 1: a time table has no layout byte, and every column is eight
// planes with no width in front.
std::string eight_planes(const std::vector<uint64_t>& col) {
  std::string out;
  for (int b = 0; b < 8; ++b) {
    for (uint64_t x : col) out.push_back(static_cast<char>(x >> (8 * b)));
  }
  return out;
}

std::string u32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

uint64_t zigzag(int64_t d) {
  return (static_cast<uint64_t>(d) << 1) ^ static_cast<uint64_t>(d >> 63);
}

TEST(ChunkCodec, FramesOfTheLayoutBeforeStillRead) {
  Codec codec;
  // Eleven times: planes of more than eight numbers.
  const std::vector<double> times = {0.5, 1.5, 7.25, 8, 9, 10, 11, 12, 13, 1e6, 1e300};
  std::vector<uint64_t> tcol;
  for (size_t i = 0; i < times.size(); ++i) {
    tcol.push_back(zigzag(static_cast<int64_t>(bits(times[i]) - (i ? bits(times[i - 1]) : 0))));
  }
  std::string frame = pack(u32(11) + eight_planes(tcol));
  std::vector<double> table = codec.decode_times(frame.data(), frame.size(), 1, 11);
  EXPECT_EQ(table, times);

  // Integers at positions 0, 2, 2.
  std::string ints =
      pack(std::string(1, '\0') + u32(3) + eight_planes({zigzag(0), zigzag(2), zigzag(0)}) +
           eight_planes({zigzag(-4), zigzag(10), zigzag(-1)}));
  std::vector<Sample> got;
  codec.decode_chunk(ints.data(), ints.size(), &table, &got);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].time, 0.5);
  EXPECT_EQ(got[2].time, 7.25);
  EXPECT_EQ(got[0].value, -4);
  EXPECT_EQ(got[1].value, 6);
  EXPECT_EQ(got[2].value, 5);

  // Times in the chunk, values as bits.
  std::string inl = pack(std::string(1, '\x05') + u32(2) +
                         eight_planes({zigzag(static_cast<int64_t>(bits(-3.0))),
                                       zigzag(static_cast<int64_t>(bits(4.0) - bits(-3.0)))}) +
                         eight_planes({bits(0.1), bits(kNaN)}));
  got.clear();
  codec.decode_chunk(inl.data(), inl.size(), nullptr, &got);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].time, -3.0);
  EXPECT_EQ(got[1].time, 4.0);
  EXPECT_EQ(bits(got[0].value), bits(0.1));
  EXPECT_EQ(bits(got[1].value), bits(kNaN));
}

TEST(ChunkCodec, DamagedFramesAreRefused) {
  Codec codec;
  const std::vector<double> table = {1, 2, 3};
  const uint32_t positions[] = {0, 1, 2};
  const double values[] = {1, 2, 3};
  std::string good = unpack(chunk_frame(codec, positions, values, 3));
  struct Case {
    const char* name;
    std::string frame;
  };
  std::string wide = good;
  wide[13] = 9;  // the first column's width
  // One sample, at position 3 of a table of three.
  std::string head = std::string("\x08\x01\x00\x00\x00", 5);
  std::string past = head + le64(6) + std::string(1, '\0') + le64(2) + std::string(1, '\0');
  std::string none = std::string("\x08\xff\xff\xff\xff", 5) + le64(0) + std::string(1, '\0') +
                     le64(0) + std::string(1, '\0');
  std::vector<uint32_t> at(4097, 0);
  std::vector<double> ones(4097, 1.0);
  std::string more = chunk_frame(codec, at.data(), ones.data(), at.size());
  const std::vector<Case> cases = {
      {"not zstd", "not a frame at all"},
      {"cut short", pack(good.substr(0, good.size() - 1))},
      {"a byte too many", pack(good + "x")},
      {"nine planes", pack(wide)},
      {"past its table", pack(past)},
      {"only a head", pack(std::string("\x08\x01", 2))},
      {"many samples of no width", pack(none)},
      {"one sample more than a chunk holds", more},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Sample> got;
    EXPECT_THROW(codec.decode_chunk(c.frame.data(), c.frame.size(), &table, &got),
                 ksrun::ResultError);
  }
  std::string times = unpack(times_frame(codec, table.data(), 3));
  for (const std::string& bad : {times.substr(0, times.size() - 1), times + "x"}) {
    std::string frame = pack(bad);
    EXPECT_THROW(codec.decode_times(frame.data(), frame.size(), ksrun::kLayoutVersion, 3),
                 ksrun::ResultError);
  }
  // A time table of the current layout is not one of the layout before,
  // and one of other times than its block says is refused.
  std::string frame = pack(times);
  EXPECT_THROW(codec.decode_times(frame.data(), frame.size(), 1, 3), ksrun::ResultError);
  EXPECT_THROW(codec.decode_times(frame.data(), frame.size(), ksrun::kLayoutVersion, 4),
               ksrun::ResultError);
}

}  // namespace
