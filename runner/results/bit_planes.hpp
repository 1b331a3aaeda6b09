// The bit-level pieces of the chunk codec's columns: zigzagged
// differences, little-endian counts, and numbers as byte planes (SIMD where
// the machine has it). Only the results folder uses them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace ksrun {

inline uint64_t zigzag(uint64_t now, uint64_t before) {
  auto d = static_cast<int64_t>(now - before);
  return (static_cast<uint64_t>(d) << 1) ^ static_cast<uint64_t>(d >> 63);
}

inline uint64_t unzigzag(uint64_t z) {
  return (z >> 1) ^ (~(z & 1) + 1);
}

inline void put_u32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
}

inline uint32_t get_u32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The bytes that the largest of numbers whose OR is `any` needs.
inline size_t width_of(uint64_t any) {
  return any == 0 ? 0 : static_cast<size_t>(71 - std::countl_zero(any)) / 8;
}

// The OR of n numbers.
uint64_t or_of(const uint64_t* v, size_t n);

// The differences of n positions, zigzagged, the first from 0.
void position_column(const uint32_t* p, size_t n, uint64_t* col);

// n numbers as w planes of n bytes, the lowest byte's plane first; the
// planes above w are zeros and left out.
void put_planes(unsigned char* p, const uint64_t* v, size_t n, size_t w);

// The inverse of put_planes.
void get_planes(const unsigned char* p, size_t n, size_t w, uint64_t* v);

}  // namespace ksrun
