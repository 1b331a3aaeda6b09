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

// The first byte of a chunk: how its two columns are written.
enum ChunkLayout : uint8_t {
  kTimesInline = 1,   // else: positions in the block's time table
  kValuesAsBits = 4,  // else: integers, as differences
};

// A zstd context, kept for the many frames one thread writes or reads.
class Codec {
 public:
  explicit Codec(int level = 3);
  ~Codec();
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  // A block's time table: distinct times, ascending.
  std::string encode_times(const std::vector<double>& times);
  std::vector<double> decode_times(const void* data, size_t size);

  // Samples whose times are positions in `table` (the times of their
  // block), or, when `table` is null, written in the chunk itself.
  std::string encode_chunk(const kestrom::Sample* samples, size_t n,
                           const std::vector<double>* table, const uint32_t* positions);
  void decode_chunk(const void* data, size_t size, const std::vector<double>* table,
                    std::vector<kestrom::Sample>* out);

 private:
  std::string compress(const std::string& raw);
  std::string decompress(const void* data, size_t size);
  std::vector<uint64_t> cctx_room_;  // the compressor's, 8-byte aligned
  void* cctx_;                       // lives in cctx_room_
  void* dctx_;
  int level_;
  std::string raw_;            // kept between calls: one allocation per thread
  std::string packed_;         // the same, compressed
  std::vector<uint64_t> col_;  // a column before it is cut into planes
};

// The times of `t` in the order a block's table keeps them: by value, and
// -0 before +0, as a 64-bit key that sorts as unsigned.
inline uint64_t time_key(double t) {
  uint64_t b;
  __builtin_memcpy(&b, &t, sizeof b);
  return (b >> 63) ? ~b : b | (uint64_t{1} << 63);
}

}  // namespace ksrun

#endif
