// The compact form of vector data: a block's time table and a vector's
// chunks of samples, each one zstd frame. docs/results.md gives the
// layout byte by byte.
#ifndef KESTROM_RUNNER_CHUNK_CODEC_HPP
#define KESTROM_RUNNER_CHUNK_CODEC_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrom/simulation.hpp"

namespace ksrun {

// The first byte of a chunk, and from file layout 2 on of a time table:
// how its columns are written.
enum ChunkLayout : uint8_t {
  kTimesInline = 1,    // else: positions in the block's time table
  kValuesAsBits = 4,   // else: integers, as differences
  kTrimmedPlanes = 8,  // a column's first number whole, then only the planes the rest need
};

// Samples in one chunk of one vector, at the most.
constexpr size_t kChunkSamples = 4096;

// The zstd level of what a run writes: one of zstd's fast ones. On the
// default network level 1 made 2.20 bytes per sample, level -3 2.69, and
// spent 20% more of the writer's and encoders' instructions (3: 2.16 and
// a third more); a study is short of CPU, not of disk.
constexpr int kChunkLevel = -3;
// A time table's: the differences of the times a run's events fall at are
// close to random below their top bytes. On the default network (10 h)
// level -3 made its tables 6% smaller than this level, and cost a run
// pinned to one core a tenth more time.
constexpr int kTimesLevel = -10;

// A zstd context, kept for the many frames one thread writes or reads.
class Codec {
 public:
  explicit Codec(int level = kChunkLevel);
  ~Codec();
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  // Each frame is appended to `out`: the frames of a block go into one
  // buffer, kept from block to block, rather than a string each.
  // A block's time table: n distinct times, ascending. Written in the
  // current layout; read in the layout of the file that holds it, and
  // refused unless it holds `count` times (its block's timeCount).
  void encode_times(const double* times, size_t n, std::string& out);
  std::vector<double> decode_times(const void* data, size_t size, int file_layout, size_t count);

  // Samples whose times are positions in their block's time table.
  void encode_chunk(const uint32_t* positions, const double* values, size_t n, std::string& out);
  // Samples that carry their own times.
  void encode_chunk(const kestrom::Sample* samples, size_t n, std::string& out);
  // `table` is the chunk's block's time table, or null for one that
  // carries its times. A frame is refused, with a ResultError, before
  // anything is allocated for it when it says more than a chunk holds
  // (reader_checks().chunk_samples), and when its checksum fails.
  void decode_chunk(const void* data, size_t size, const std::vector<double>* table,
                    std::vector<kestrom::Sample>* out);

  // A frame of columns of whole numbers, each of its own length, written
  // as the differences of its numbers in the planes they need, and then a
  // tail of bytes as they are: the journal's blocks. Read back refused,
  // with a ResultError, when its content says more than `most` bytes, its
  // columns more than `most_numbers` numbers in all, or its columns and
  // tail do not add up to it.
  void encode_columns(const std::vector<std::vector<uint64_t>>& cols, const std::string& tail,
                      std::string& out);
  void decode_columns(const void* data, size_t size, size_t most, size_t most_numbers,
                      std::vector<std::vector<uint64_t>>* cols, std::string* tail);

 private:
  // raw_ from `used_` on, room for `more` bytes, taken.
  unsigned char* room(size_t more);
  uint64_t* column(size_t n);  // col_, room for n numbers
  void put_head(uint8_t layout, size_t n);
  void put_column(const uint64_t* col, size_t n);
  void put_values(const double* values, size_t n);
  void* compressor();  // made on first use
  void compress(std::string& out, int level);
  // A frame's content, refused when it says more than `most` bytes.
  const std::string& decompress(const void* data, size_t size, size_t most,
                                const std::string& what);
  std::vector<uint64_t> cctx_room_;  // the compressor's, 8-byte aligned
  void* cctx_ = nullptr;             // lives in cctx_room_
  void* dctx_;
  int level_;
  int cctx_level_ = 0;  // the compressor's level now
  // Kept between calls, and only ever grown: one allocation per thread,
  // and no page is cleared for bytes about to be written.
  std::vector<unsigned char> raw_;
  size_t used_ = 0;
  std::vector<unsigned char> packed_;  // the same, compressed
  std::string unpacked_;               // a frame read back
  std::vector<uint64_t> col_;          // a column before it is cut into planes
  std::vector<uint64_t> cols_[2];      // the columns of a frame read back
  std::vector<double> values_;         // the values of samples with their times
};

// A double's bit pattern, and back: how times and values are stored.
inline uint64_t bits_of(double v) {
  uint64_t b;
  __builtin_memcpy(&b, &v, sizeof b);
  return b;
}
inline double double_of(uint64_t b) {
  double v;
  __builtin_memcpy(&v, &b, sizeof v);
  return v;
}

// The times of `t` in the order a block's table keeps them: by value, and
// -0 before +0, as a 64-bit key that sorts as unsigned.
inline uint64_t time_key(double t) {
  uint64_t b;
  __builtin_memcpy(&b, &t, sizeof b);
  return (b >> 63) ? ~b : b | (uint64_t{1} << 63);
}

}  // namespace ksrun

#endif
