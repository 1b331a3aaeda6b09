#include "results/chunk_codec.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_initStaticCCtx, ZSTD_estimateCCtxSize
#include <zstd.h>
#include <zstd_errors.h>  // ZSTD_getErrorCode

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "results/bit_planes.hpp"
#include "results/reader_checks.hpp"
#include "results/result_error.hpp"

namespace ksrun {

namespace {

// Where a frame's columns are read from, with every read checked against
// its end.
struct Reader {
  const unsigned char* p;
  size_t left;
  const std::string& what;
  const unsigned char* take(size_t n) {
    if (n > left) throw ResultError(check_message("cut_short", {{"what", what}}));
    const unsigned char* at = p;
    p += n;
    left -= n;
    return at;
  }
  struct Column {
    const unsigned char* first;  // null: the first number is in the planes
    const unsigned char* planes;
    size_t width, count;  // of the planes
    void read(uint64_t* out) const {
      if (first != nullptr) std::memcpy(out++, first, 8);
      get_planes(planes, count, width, out);
    }
  };
  // A column of n numbers: eight planes, or with `trimmed` (and n > 0) the
  // first number in eight bytes, the width of the rest, and their planes.
  Column column(size_t n, bool trimmed) {
    Column c{nullptr, nullptr, 8, n};
    if (trimmed && n > 0) {
      c.first = take(8);
      c.width = *take(1);
      c.count = n - 1;
      if (c.width > 8) {
        throw ResultError(
            check_message("too_wide", {{"what", what}, {"width", std::to_string(c.width)}}));
      }
    }
    if (c.count > 0 && c.width > left / c.count) take(left + 1);
    c.planes = take(c.width * c.count);
    return c;
  }
  void end() const {
    if (left != 0) {
      throw ResultError(
          check_message("too_long", {{"what", what}, {"extra", std::to_string(left)}}));
    }
  }
};

// The most bytes that a chunk's content, or a time table's of `count`
// times, can take, in either layout: its head, and every column whole.
size_t most_chunk_bytes() {
  return 5 + 2 * (9 + 8 * reader_checks().chunk_samples);
}
size_t most_times_bytes(size_t count) {
  return 14 + 8 * count;
}

}  // namespace

// The compressor in room of its own, as large as the level needs for any
// input: one that allocates for itself resizes its room as frames of
// different sizes come, and each large block it maps and unmaps stalls
// every thread of the process (the simulation's too). It is made on the
// first frame written: a reader needs none, and its room is half a MiB.
Codec::Codec(int level) : dctx_(ZSTD_createDCtx()), level_(level) {}

Codec::~Codec() {
  ZSTD_freeDCtx(static_cast<ZSTD_DCtx*>(dctx_));
}

void* Codec::compressor() {
  if (cctx_ != nullptr) return cctx_;
  cctx_room_.resize(ZSTD_estimateCCtxSize(level_) / sizeof(uint64_t) + 1);
  auto* c = ZSTD_initStaticCCtx(cctx_room_.data(), cctx_room_.size() * sizeof(uint64_t));
  if (c == nullptr) throw ResultError("zstd: no room for a compressor");
  // Every frame carries the checksum of its content, which the decoder
  // verifies: a byte changed in the file is then an error, not another
  // sample.
  // A static context starts with every parameter 0, the size of the
  // content unwritten among them: readers need it.
  ZSTD_CCtx_reset(c, ZSTD_reset_parameters);
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level_);
  cctx_level_ = level_;
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  cctx_ = c;
  return cctx_;
}

uint64_t* Codec::column(size_t n) {
  // Grown only: a column shorter than the one before leaves the rest be.
  if (col_.size() < n) col_.resize(n);
  return col_.data();
}

unsigned char* Codec::room(size_t more) {
  if (raw_.size() < used_ + more) raw_.resize(std::max(used_ + more, 2 * raw_.size()));
  unsigned char* p = raw_.data() + used_;
  used_ += more;
  return p;
}

void Codec::compress(std::string& out, int level) {
  // Into a buffer kept for the next frame, then onto `out`: `out` grows by
  // what the frame takes, not by zstd's bound.
  size_t bound = ZSTD_compressBound(used_);
  if (packed_.size() < bound) packed_.resize(bound);
  auto* c = static_cast<ZSTD_CCtx*>(compressor());
  // No stronger than the level the compressor's room was made for, which
  // a stronger one could outgrow.
  level = std::min(level, level_);
  if (level != cctx_level_) {
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    cctx_level_ = level;
  }
  size_t n = ZSTD_compress2(c, packed_.data(), packed_.size(), raw_.data(), used_);
  if (ZSTD_isError(n)) throw ResultError(std::string("zstd: ") + ZSTD_getErrorName(n));
  out.append(reinterpret_cast<const char*>(packed_.data()), n);
}

const std::string& Codec::decompress(const void* data, size_t size, size_t most,
                                     const std::string& what) {
  // The size a frame says is checked before a byte is given to it.
  unsigned long long n = ZSTD_getFrameContentSize(data, size);
  if (n == ZSTD_CONTENTSIZE_ERROR || n == ZSTD_CONTENTSIZE_UNKNOWN) {
    throw ResultError(check_message("not_frame", {{"what", what}}));
  }
  if (n > most) {
    throw ResultError(check_message(
        "frame_too_large",
        {{"what", what}, {"size", std::to_string(n)}, {"most", std::to_string(most)}}));
  }
  unpacked_.resize(static_cast<size_t>(n));
  size_t got = ZSTD_decompressDCtx(static_cast<ZSTD_DCtx*>(dctx_), unpacked_.data(),
                                   unpacked_.size(), data, size);
  if (ZSTD_isError(got) && ZSTD_getErrorCode(got) == ZSTD_error_checksum_wrong) {
    throw ResultError(check_message("checksum", {{"what", what}}));
  }
  if (ZSTD_isError(got) || got != n) {
    throw ResultError(check_message("frame_damaged", {{"what", what}}));
  }
  return unpacked_;
}

void Codec::put_head(uint8_t layout, size_t n) {
  unsigned char* p = room(5);
  p[0] = layout;
  put_u32(p + 1, static_cast<uint32_t>(n));
}

// The first number whole, and the rest in the planes they need: the first
// of a column of differences is its first number itself, often the one
// large one (a time's bit pattern).
void Codec::put_column(const uint64_t* col, size_t n) {
  if (n == 0) return;
  uint64_t any = or_of(col + 1, n - 1);
  size_t w = width_of(any);
  unsigned char* p = room(9 + w * (n - 1));
  std::memcpy(p, col, 8);
  p[8] = static_cast<unsigned char>(w);
  put_planes(p + 9, col + 1, n - 1, w);
}

void Codec::encode_times(const double* times, size_t n, std::string& out) {
  used_ = 0;
  put_head(kTrimmedPlanes, n);
  uint64_t* col = column(n);
  uint64_t before = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t b = bits_of(times[i]);
    col[i] = zigzag(b, before);
    before = b;
  }
  put_column(col, n);
  compress(out, kTimesLevel);
}

std::vector<double> Codec::decode_times(const void* data, size_t size, int file_layout,
                                        size_t count) {
  static const std::string what = check_message("times", {});
  const std::string& raw = decompress(data, size, most_times_bytes(count), what);
  Reader in{reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), what};
  // Layout 1 wrote the count first and eight planes; later ones a layout
  // byte as chunks have.
  bool trimmed = false;
  if (file_layout >= 2) trimmed = *in.take(1) & kTrimmedPlanes;
  size_t n = get_u32(in.take(4));
  if (n != count) {
    throw ResultError(check_message(
        "too_many_times",
        {{"what", what}, {"n", std::to_string(n)}, {"count", std::to_string(count)}}));
  }
  Reader::Column c = in.column(n, trimmed);
  in.end();
  std::vector<uint64_t>& col = cols_[0];
  if (col.size() < n) col.resize(n);
  c.read(col.data());
  std::vector<double> out(n);
  uint64_t b = 0;
  for (size_t i = 0; i < n; ++i) {
    b += unzigzag(col[i]);
    out[i] = double_of(b);
  }
  return out;
}

namespace {

// Whether every value is an integer that an int64 gives back the same
// (|v| <= 2^53, no -0); if so, col holds their differences, zigzagged.
bool int_column(const double* v, size_t n, uint64_t* col) {
  uint64_t before = 0;
  for (size_t i = 0; i < n; ++i) {
    double x = v[i];
    if (!(std::fabs(x) <= 9007199254740992.0)) return false;
    auto k = static_cast<int64_t>(x);
    if (static_cast<double>(k) != x || bits_of(x) == (uint64_t{1} << 63)) return false;
    auto u = static_cast<uint64_t>(k);
    col[i] = zigzag(u, before);
    before = u;
  }
  return true;
}

#if defined(__SSE2__) && defined(__x86_64__)
// int_column for integers below 2^51 in magnitude, two at a time, with no
// conversion: x + 1.5 * 2^52 holds x, rounded to an integer, in its low
// bits, and gives x back only when x was one. False when a value is not
// such an integer (or is -0): int_column then decides. The columns are
// the same either way; most of a run's vectors count things, and this
// takes a third of int_column's instructions.
bool small_int_column(const double* v, size_t n, uint64_t* col) {
  const __m128d magic = _mm_set1_pd(0x1.8p52);
  const __m128i magic_bits = _mm_castpd_si128(magic);
  const __m128d limit = _mm_set1_pd(0x1p51);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
  const __m128d zero = _mm_setzero_pd();
  __m128d ok = _mm_cmpeq_pd(zero, zero);
  __m128i before = _mm_setzero_si128();  // its upper lane: the integer before
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    __m128d x = _mm_loadu_pd(v + i);
    __m128d y = _mm_add_pd(x, magic);
    ok = _mm_and_pd(ok, _mm_cmpeq_pd(_mm_sub_pd(y, magic), x));
    ok = _mm_and_pd(ok, _mm_cmplt_pd(_mm_and_pd(x, magnitude), limit));
    // -0 passes both: a zero with its sign bit set.
    __m128i negative = _mm_srai_epi32(_mm_shuffle_epi32(_mm_castpd_si128(x), 0xF5), 31);
    ok = _mm_andnot_pd(_mm_and_pd(_mm_cmpeq_pd(x, zero), _mm_castsi128_pd(negative)), ok);
    __m128i k = _mm_sub_epi64(_mm_castpd_si128(y), magic_bits);
    __m128i prev =
        _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(before), _mm_castsi128_pd(k), 1));
    __m128i d = _mm_sub_epi64(k, prev);
    __m128i sign = _mm_srai_epi32(_mm_shuffle_epi32(d, 0xF5), 31);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(col + i),
                     _mm_xor_si128(_mm_slli_epi64(d, 1), sign));
    before = k;
    // A column of fractions stops within its first sixteen values.
    if ((i & 14) == 14 && _mm_movemask_pd(ok) != 3) return false;
  }
  if (_mm_movemask_pd(ok) != 3) return false;
  if (i < n) {
    double x = v[i];
    if (!(std::fabs(x) < 0x1p51)) return false;
    auto k = static_cast<int64_t>(x);
    if (static_cast<double>(k) != x || bits_of(x) == (uint64_t{1} << 63)) return false;
    auto last = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(before, before)));
    col[i] = zigzag(static_cast<uint64_t>(k), i > 0 ? last : 0);
  }
  return true;
}
#else
bool small_int_column(const double*, size_t, uint64_t*) {
  return false;
}
#endif

}  // namespace

// The value column, as integers' differences when every value is an
// integer that an int64 gives back the same (|v| <= 2^53, no -0), else as
// the values' bit patterns; the layout bit says which.
void Codec::put_values(const double* v, size_t n) {
  uint64_t* col = column(n);
  bool ints = small_int_column(v, n, col) || int_column(v, n, col);
  if (!ints) {
    for (size_t i = 0; i < n; ++i) col[i] = bits_of(v[i]);
    raw_[0] |= kValuesAsBits;
  }
  put_column(col, n);
}

void Codec::encode_chunk(const uint32_t* positions, const double* values, size_t n,
                         std::string& out) {
  used_ = 0;
  put_head(kTrimmedPlanes, n);
  uint64_t* col = column(n);
  position_column(positions, n, col);
  put_column(col, n);
  put_values(values, n);
  compress(out, level_);
}

void Codec::encode_chunk(const kestrom::Sample* s, size_t n, std::string& out) {
  used_ = 0;
  put_head(kTrimmedPlanes | kTimesInline, n);
  uint64_t* col = column(n);
  uint64_t before = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t b = bits_of(s[i].time);
    col[i] = zigzag(b, before);
    before = b;
  }
  put_column(col, n);
  // The values apart from their times, for put_values.
  if (values_.size() < n) values_.resize(n);
  for (size_t i = 0; i < n; ++i) values_[i] = s[i].value;
  put_values(values_.data(), n);
  compress(out, level_);
}

void Codec::decode_chunk(const void* data, size_t size, const std::vector<double>* table,
                         std::vector<kestrom::Sample>* out) {
  static const std::string what = check_message("chunk", {});
  const std::string& raw = decompress(data, size, most_chunk_bytes(), what);
  Reader in{reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), what};
  uint8_t layout = *in.take(1);
  size_t n = get_u32(in.take(4));
  if (n > reader_checks().chunk_samples) {
    throw ResultError(check_message("too_many_samples",
                                    {{"what", what},
                                     {"n", std::to_string(n)},
                                     {"most", std::to_string(reader_checks().chunk_samples)}}));
  }
  bool inline_times = layout & kTimesInline;
  bool trimmed = layout & kTrimmedPlanes;
  if (!inline_times && table == nullptr) {
    throw ResultError(check_message("no_times", {{"what", what}}));
  }
  Reader::Column tc = in.column(n, trimmed);
  Reader::Column vc = in.column(n, trimmed);
  in.end();
  std::vector<uint64_t>&t = cols_[0], &v = cols_[1];
  if (t.size() < n) t.resize(n);
  if (v.size() < n) v.resize(n);
  tc.read(t.data());
  vc.read(v.data());
  size_t at = out->size();
  out->resize(at + n);
  uint64_t x = 0;
  for (size_t i = 0; i < n; ++i) {
    x += unzigzag(t[i]);
    if (inline_times) {
      (*out)[at + i].time = double_of(x);
    } else {
      if (x >= table->size()) {
        out->resize(at);
        throw ResultError(check_message(
            "past_times",
            {{"what", what}, {"at", std::to_string(x)}, {"size", std::to_string(table->size())}}));
      }
      (*out)[at + i].time = (*table)[x];
    }
  }
  x = 0;
  for (size_t i = 0; i < n; ++i) {
    if (layout & kValuesAsBits) {
      (*out)[at + i].value = double_of(v[i]);
    } else {
      x += unzigzag(v[i]);
      (*out)[at + i].value = static_cast<double>(static_cast<int64_t>(x));
    }
  }
}

// Its head: the layout byte and the number of columns; then each column's
// count and numbers; then the tail's size and bytes.
void Codec::encode_columns(const std::vector<std::vector<uint64_t>>& cols, const std::string& tail,
                           std::string& out) {
  used_ = 0;
  put_head(kTrimmedPlanes, cols.size());
  for (const std::vector<uint64_t>& c : cols) {
    put_u32(room(4), static_cast<uint32_t>(c.size()));
    uint64_t* col = column(c.size());
    uint64_t before = 0;
    for (size_t i = 0; i < c.size(); ++i) {
      col[i] = zigzag(c[i], before);
      before = c[i];
    }
    put_column(col, c.size());
  }
  put_u32(room(4), static_cast<uint32_t>(tail.size()));
  std::memcpy(room(tail.size()), tail.data(), tail.size());
  compress(out, level_);
}

void Codec::decode_columns(const void* data, size_t size, size_t most, size_t most_numbers,
                           std::vector<std::vector<uint64_t>>* cols, std::string* tail) {
  static const std::string what = "journal block";
  const std::string& raw = decompress(data, size, most, what);
  Reader in{reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), what};
  in.take(1);
  size_t ncols = get_u32(in.take(4));
  // Each column takes at least its four-byte count.
  if (ncols > in.left / 4) in.take(in.left + 1);
  cols->resize(ncols);
  for (std::vector<uint64_t>& c : *cols) {
    size_t n = get_u32(in.take(4));
    // Checked before its room is made: a column of zeros takes 9 bytes
    // however long it is.
    if (n > most_numbers) {
      throw ResultError(what + ": more numbers than its block holds (" + std::to_string(n) +
                        " past " + std::to_string(most_numbers) + ")");
    }
    most_numbers -= n;
    Reader::Column rc = in.column(n, true);
    c.resize(n);
    rc.read(c.data());
    uint64_t x = 0;
    for (uint64_t& v : c) v = x += unzigzag(v);
  }
  size_t t = get_u32(in.take(4));
  const unsigned char* p = in.take(t);
  tail->assign(reinterpret_cast<const char*>(p), t);
  in.end();
}

}  // namespace ksrun
