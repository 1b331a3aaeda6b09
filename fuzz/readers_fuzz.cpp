// The readers of result files take any bytes. The first byte says what the
// rest is: a chunk or a block's time table as a zstd frame as the file
// holds it, the same as a frame's content (compressed here, so that the
// fuzzer reaches past the checksum), a journal block's content (its top
// bit set), or a whole SQLite file, which the schema check and then the
// readers read from end to end. A ResultError
// naming what is amiss is the answer to bad input; anything else that
// escapes, a crash or an allocation past the fuzzer's limit is a fault.
#include <unistd.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "results/chunk_codec.hpp"
#include "results/journal_reader.hpp"
#include "results/journal_store.hpp"
#include "results/result_reader.hpp"
#include "results/schema.hpp"

namespace {

std::string packed(const uint8_t* data, size_t size) {
  std::vector<char> frame(ZSTD_compressBound(size));
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  size_t n = ZSTD_compress2(c, frame.data(), frame.size(), data, size);
  ZSTD_freeCCtx(c);
  return ZSTD_isError(n) ? std::string() : std::string(frame.data(), n);
}

void read_everything(const std::string& path) {
  ksrun::ResultReader r(path);
  for (const ksrun::RunSummary& run : r.runs()) {
    r.select_run(std::to_string(run.id));
    r.run_fields();
    r.run_attrs();
    r.itervars();
    r.config();
    r.scalars();
    r.log();
    r.messages();
    r.sim_time();
    for (const ksrun::StatRow& s : r.statistics()) {
      r.samples(s.id, [](double, double) {});
      r.buckets(s.id, [](const ksrun::BucketRow&) {});
      r.histogram(s.id);
    }
    ksrun::JournalReader j(path, std::to_string(run.id));
    j.each({}, [](const ksrun::JournalEntry&) { return true; });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data, --size;
  static ksrun::Codec codec;
  static const std::vector<double> table = {0, 0.5, 1, 2, 3, 5, 8, 13};
  std::vector<kestrom::Sample> got;
  try {
    if (mode & 0x80) {
      // A journal block's content, its entry count in the next two bytes,
      // for formats of every field kind.
      if (size < 2) return 0;
      using K = kestrom::FieldKind;
      static const ksrun::FieldKinds kinds = {
          {}, {K::kInteger, K::kInteger}, {K::kInteger, K::kStructure, K::kPacket}};
      size_t count = data[0] | size_t{data[1]} << 8;
      std::string frame = packed(data + 2, size - 2);
      kestrom::JournalBatch b;
      ksrun::decode_journal_block(frame.data(), frame.size(), count, kinds, codec, &b);
      return 0;
    }
    switch (mode % 5) {
      case 0:  // a chunk as the file holds it
        codec.decode_chunk(data, size, (mode & 8) ? nullptr : &table, &got);
        break;
      case 1: {  // a chunk's content
        std::string frame = packed(data, size);
        codec.decode_chunk(frame.data(), frame.size(), (mode & 8) ? nullptr : &table, &got);
        break;
      }
      case 2:  // a time table, with its block's count in the next two bytes
      case 3: {
        if (size < 2) return 0;
        size_t count = data[0] | size_t{data[1]} << 8;
        int layout = (mode & 8) ? 1 : ksrun::kLayoutVersion;
        std::string frame = mode % 5 == 2
                                ? std::string(reinterpret_cast<const char*>(data + 2), size - 2)
                                : packed(data + 2, size - 2);
        codec.decode_times(frame.data(), frame.size(), layout, count);
        break;
      }
      case 4: {  // a whole file
        static const std::string path =
            (std::filesystem::temp_directory_path() /
             ("kestrom-fuzz-readers-" + std::to_string(getpid()) + ".db"))
                .string();
        // Gone after each input, read or refused: libFuzzer's exit runs no
        // clean-up of ours.
        struct Removed {
          ~Removed() { std::remove(path.c_str()); }
        } removed;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        read_everything(path);
        break;
      }
    }
  } catch (const ksrun::ResultError&) {
  }
  return 0;
}
