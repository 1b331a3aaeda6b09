/*
 * Packs a block's time table and chunks of samples into zstd frames, and unpacks them with checks
 * on their sizes. Encoding turns a column into 64-bit numbers, zigzag differences or plain bits,
 * cuts them into byte planes and hands the raw bytes to compress. Decoding runs the same steps
 * backwards, so each decoder must keep to its encoder's order and widths. The raw, packed and
 * column buffers belong to the Codec and are overwritten by later calls, so two threads must not
 * encode with one Codec at once.
 */
#include "chunk_codec.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_initStaticCCtx, ZSTD_estimateCCtxSize
#include <zstd.h>

#include <cmath>
#include <cstring>

#include "result_file.hpp"

namespace ksrun {

namespace {

uint64_t bits_of(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

double double_of(uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// The subtraction wraps modulo 2^64, so any two bit patterns give a difference that unzigzag and a
// wrapping addition undo. The sign moves into the lowest bit, which keeps small steps down small
// too: 5 after 7 is -2, written as 3.
uint64_t zigzag(uint64_t now, uint64_t before) {
  auto d = static_cast<int64_t>(now - before);
  return (static_cast<uint64_t>(d) << 1) ^ static_cast<uint64_t>(d >> 63);
}

// An odd z makes the mask all ones, an even z makes it zero: 3 gives 1 xor all ones, the 64-bit
// pattern of -2.
uint64_t unzigzag(uint64_t z) {
  return (z >> 1) ^ (~(z & 1) + 1);
}

// Lowest byte first whatever the host's byte order, as get_u32 reads it.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t get_u32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// n 64-bit values as eight planes of n bytes, the lowest byte's plane
// first: the high planes of small numbers are runs of zeros.
void put_planes(std::string& out, const uint64_t* v, size_t n) {
  size_t at = out.size();
  out.resize(at + 8 * n);
  auto* p = reinterpret_cast<unsigned char*>(out.data() + at);
  for (size_t i = 0; i < n; ++i) {
    uint64_t x = v[i];
    for (size_t b = 0; b < 8; ++b) p[b * n + i] = static_cast<unsigned char>(x >> (8 * b));
  }
}

void get_planes(const unsigned char* p, size_t n, uint64_t* v) {
  // Cleared first, because the planes are ORed in one byte at a time.
  for (size_t i = 0; i < n; ++i) v[i] = 0;
  for (size_t b = 0; b < 8; ++b) {
    const unsigned char* plane = p + b * n;
    for (size_t i = 0; i < n; ++i) v[i] |= uint64_t{plane[i]} << (8 * b);
  }
}

// Values that are integers read back the same from an int64: then their
// differences are small numbers.
bool integral(const kestrom::Sample* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    double v = s[i].value;
    // The bound is 2^53, up to which a double holds every integer exactly. The comparison is
    // negated so that NaN fails it as well, and -0 is refused because an int64 would bring back
    // +0.
    if (!(std::fabs(v) <= 9007199254740992.0) || v != std::trunc(v) ||
        (v == 0 && std::signbit(v))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The compressor in room of its own, as large as the level needs for any
// input: one that allocates for itself resizes its room as frames of
// different sizes come, and each large block it maps and unmaps stalls
// every thread of the process (the simulation's too).
Codec::Codec(int level)
    : cctx_room_(ZSTD_estimateCCtxSize(level) / sizeof(uint64_t) + 1),
      cctx_(ZSTD_initStaticCCtx(cctx_room_.data(), cctx_room_.size() * sizeof(uint64_t))),
      dctx_(ZSTD_createDCtx()),
      level_(level) {
  // cctx_room_ is declared before cctx_, so the room exists when the context is placed in it.
  // ZSTD_initStaticCCtx returns null when the room is too small.
  if (cctx_ == nullptr) throw ResultError("zstd: no room for a compressor");
}

// Just the decompressor is freed here: the compressor is memory of cctx_room_ and goes with that
// vector.
Codec::~Codec() {
  ZSTD_freeDCtx(static_cast<ZSTD_DCtx*>(dctx_));
}

std::string Codec::compress(const std::string& raw) {
  // Into a buffer kept for the next frame: the frame itself gets a string
  // of its own size, as many wait together to be written.
  packed_.resize(ZSTD_compressBound(raw.size()));
  size_t n = ZSTD_compressCCtx(static_cast<ZSTD_CCtx*>(cctx_), packed_.data(), packed_.size(),
                               raw.data(), raw.size(), level_);
  if (ZSTD_isError(n)) throw ResultError(std::string("zstd: ") + ZSTD_getErrorName(n));
  return std::string(packed_.data(), n);
}

std::string Codec::decompress(const void* data, size_t size) {
  unsigned long long n = ZSTD_getFrameContentSize(data, size);
  // The size comes from the frame's own header and decides the allocation below, so a frame
  // without one, or one that claims more than 2^34 bytes, is refused first.
  if (n == ZSTD_CONTENTSIZE_ERROR || n == ZSTD_CONTENTSIZE_UNKNOWN || n > (1ull << 34)) {
    throw ResultError("a chunk of vector data is damaged (no zstd frame)");
  }
  std::string out(static_cast<size_t>(n), '\0');
  size_t got =
      ZSTD_decompressDCtx(static_cast<ZSTD_DCtx*>(dctx_), out.data(), out.size(), data, size);
  if (ZSTD_isError(got) || got != n) {
    throw ResultError(std::string("a chunk of vector data is damaged: ") +
                      (ZSTD_isError(got) ? ZSTD_getErrorName(got) : "short frame"));
  }
  return out;
}

std::string Codec::encode_times(const std::vector<double>& times) {
  raw_.clear();
  put_u32(raw_, static_cast<uint32_t>(times.size()));
  col_.resize(times.size());
  // The first time is taken against 0 and so stored as its whole bit pattern; decode_times starts
  // from 0 as well.
  uint64_t before = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    uint64_t b = bits_of(times[i]);
    col_[i] = zigzag(b, before);
    before = b;
  }
  put_planes(raw_, col_.data(), times.size());
  return compress(raw_);
}

std::vector<double> Codec::decode_times(const void* data, size_t size) {
  std::string raw = decompress(data, size);
  auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  if (raw.size() < 4) throw ResultError("a time table of vector data is damaged");
  size_t n = get_u32(p);
  // The count must account for every byte: 3 times need 4 + 24 = 28.
  if (raw.size() != 4 + 8 * n) throw ResultError("a time table of vector data is damaged");
  std::vector<uint64_t> col(n);
  get_planes(p + 4, n, col.data());
  std::vector<double> out(n);
  uint64_t b = 0;
  for (size_t i = 0; i < n; ++i) {
    b += unzigzag(col[i]);
    out[i] = double_of(b);
  }
  return out;
}

std::string Codec::encode_chunk(const kestrom::Sample* s, size_t n,
                                const std::vector<double>* table, const uint32_t* positions) {
  bool ints = integral(s, n);
  uint8_t layout = (table ? 0 : kTimesInline) | (ints ? 0 : kValuesAsBits);
  raw_.clear();
  raw_.push_back(static_cast<char>(layout));
  put_u32(raw_, static_cast<uint32_t>(n));
  col_.resize(n);
  std::vector<uint64_t>& col = col_;
  uint64_t before = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t x = table ? uint64_t{positions[i]} : bits_of(s[i].time);
    col[i] = zigzag(x, before);
    before = x;
  }
  put_planes(raw_, col.data(), n);
  before = 0;
  for (size_t i = 0; i < n; ++i) {
    // Integers are stored as differences: 100, 103, 101 become 200, 6, 3. Other values keep their
    // plain bits, with no difference taken, and the layout byte tells decode_chunk which it was.
    if (ints) {
      auto x = static_cast<uint64_t>(static_cast<int64_t>(s[i].value));
      col[i] = zigzag(x, before);
      before = x;
    } else {
      col[i] = bits_of(s[i].value);
    }
  }
  put_planes(raw_, col.data(), n);
  return compress(raw_);
}

void Codec::decode_chunk(const void* data, size_t size, const std::vector<double>* table,
                         std::vector<kestrom::Sample>* out) {
  std::string raw = decompress(data, size);
  auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  if (raw.size() < 5) throw ResultError("a chunk of vector data is damaged");
  uint8_t layout = p[0];
  size_t n = get_u32(p + 1);
  // One layout byte, four of count, then two columns of 8 bytes per sample: 3 samples need 5 + 48
  // = 53.
  if (raw.size() != 5 + 16 * n) throw ResultError("a chunk of vector data is damaged");
  bool inline_times = layout & kTimesInline;
  if (!inline_times && table == nullptr) {
    throw ResultError("a chunk of vector data has no time table");
  }
  std::vector<uint64_t> t(n), v(n);
  get_planes(p + 5, n, t.data());
  get_planes(p + 5 + 8 * n, n, v.data());
  // The samples are appended: what the caller already has in out stays in front of them.
  size_t at = out->size();
  out->resize(at + n);
  uint64_t x = 0;
  for (size_t i = 0; i < n; ++i) {
    x += unzigzag(t[i]);
    if (inline_times) {
      (*out)[at + i].time = double_of(x);
    } else {
      // The position is unsigned, so a damaged difference that leads below zero wraps to a huge
      // number and is caught here too.
      if (x >= table->size()) throw ResultError("a chunk of vector data points past its times");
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

}  // namespace ksrun
