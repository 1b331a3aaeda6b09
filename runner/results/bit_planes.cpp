#include "results/bit_planes.hpp"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ksrun {

// A plane's eight bytes are moved as one 64-bit word, its first byte the
// lowest.
static_assert(std::endian::native == std::endian::little, "planes are built little-endian");

namespace {

// Swaps the k-byte pieces of a and b that the mask leaves out of a and
// takes from b: one round of transpose8.
inline void swap_pieces(uint64_t& a, uint64_t& b, uint64_t mask, int k) {
  uint64_t x = a, y = b;
  a = (x & mask) | ((y & mask) << (8 * k));
  b = ((x >> (8 * k)) & mask) | (y & ~mask);
}

// Eight numbers' bytes turned about, as an 8 x 8 matrix of bytes: after
// it, x[b] holds byte b of each, number j's as its byte j. Its own inverse.
// Three rounds of swaps, of 4, 2 and 1 bytes, in place of 64 single bytes.
inline void transpose8(uint64_t* x) {
  constexpr uint64_t m32 = 0x00000000ffffffffull, m16 = 0x0000ffff0000ffffull,
                     m8 = 0x00ff00ff00ff00ffull;
  swap_pieces(x[0], x[4], m32, 4);
  swap_pieces(x[1], x[5], m32, 4);
  swap_pieces(x[2], x[6], m32, 4);
  swap_pieces(x[3], x[7], m32, 4);
  swap_pieces(x[0], x[2], m16, 2);
  swap_pieces(x[1], x[3], m16, 2);
  swap_pieces(x[4], x[6], m16, 2);
  swap_pieces(x[5], x[7], m16, 2);
  swap_pieces(x[0], x[1], m8, 1);
  swap_pieces(x[2], x[3], m8, 1);
  swap_pieces(x[4], x[5], m8, 1);
  swap_pieces(x[6], x[7], m8, 1);
}

#ifdef __SSE2__
// Interleaves the bytes of a and b: the lower halves into a, the upper
// into b.
inline void interleave(__m128i& a, __m128i& b) {
  __m128i x = a;
  a = _mm_unpacklo_epi8(x, b);
  b = _mm_unpackhi_epi8(x, b);
}

// Sixteen numbers' bytes turned about in SSE registers: four rounds of
// byte interleaves, each moving one bit of a byte's register number into
// its place in the register. Afterwards plane b is in r[kPlaneAt[b]].
inline void transpose16(const uint64_t* v, __m128i* r) {
  __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
  __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 2));
  __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4));
  __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 6));
  __m128i r4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 8));
  __m128i r5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 10));
  __m128i r6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 12));
  __m128i r7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 14));
  // Pairs of registers whose numbers differ in bit 4, 2, 1, then 4 again.
  interleave(r0, r4), interleave(r1, r5), interleave(r2, r6), interleave(r3, r7);
  interleave(r0, r2), interleave(r1, r3), interleave(r4, r6), interleave(r5, r7);
  interleave(r0, r1), interleave(r2, r3), interleave(r4, r5), interleave(r6, r7);
  interleave(r0, r4), interleave(r1, r5), interleave(r2, r6), interleave(r3, r7);
  r[0] = r0, r[1] = r1, r[2] = r2, r[3] = r3, r[4] = r4, r[5] = r5, r[6] = r6, r[7] = r7;
}
constexpr int kPlaneAt[8] = {0, 4, 1, 5, 2, 6, 3, 7};
#endif

}  // namespace

// The OR of n numbers, four at a time where it can.
uint64_t or_of(const uint64_t* v, size_t n) {
  uint64_t any = 0;
  size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    a = _mm_or_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)));
    b = _mm_or_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i + 2)));
  }
  a = _mm_or_si128(a, b);
  any = static_cast<uint64_t>(_mm_cvtsi128_si64(a)) |
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(a, a)));
#endif
  for (; i < n; ++i) any |= v[i];
  return any;
}

// The differences of n positions, zigzagged, the first from 0; two at a
// time where it can.
void position_column(const uint32_t* p, size_t n, uint64_t* col) {
  if (n == 0) return;
  col[0] = zigzag(p[0], 0);
  size_t i = 1;
#if defined(__SSE2__) && defined(__x86_64__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 2 <= n; i += 2) {
    // p[i - 1], p[i], p[i + 1] as 64-bit numbers: each pair's and the one before.
    __m128i now =
        _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i)), zero);
    __m128i before =
        _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i - 1)), zero);
    __m128i d = _mm_sub_epi64(now, before);
    __m128i sign = _mm_srai_epi32(_mm_shuffle_epi32(d, 0xF5), 31);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(col + i),
                     _mm_xor_si128(_mm_slli_epi64(d, 1), sign));
  }
#endif
  for (; i < n; ++i) col[i] = zigzag(p[i], p[i - 1]);
}

// n numbers as w planes of n bytes, the lowest byte's plane first; the
// planes above w are zeros and left out.
void put_planes(unsigned char* p, const uint64_t* v, size_t n, size_t w) {
  size_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= n; i += 16) {
    __m128i r[8];
    transpose16(v + i, r);
    for (size_t b = 0; b < w; ++b) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + b * n + i), r[kPlaneAt[b]]);
    }
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t x[8];
    std::memcpy(x, v + i, sizeof x);
    transpose8(x);
    for (size_t b = 0; b < w; ++b) std::memcpy(p + b * n + i, &x[b], 8);
  }
  for (; i < n; ++i) {
    for (size_t b = 0; b < w; ++b) p[b * n + i] = static_cast<unsigned char>(v[i] >> (8 * b));
  }
}

void get_planes(const unsigned char* p, size_t n, size_t w, uint64_t* v) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x[8] = {};
    for (size_t b = 0; b < w; ++b) std::memcpy(&x[b], p + b * n + i, 8);
    transpose8(x);
    std::memcpy(v + i, x, sizeof x);
  }
  for (; i < n; ++i) {
    uint64_t x = 0;
    for (size_t b = 0; b < w; ++b) x |= uint64_t{p[b * n + i]} << (8 * b);
    v[i] = x;
  }
}

}  // namespace ksrun
