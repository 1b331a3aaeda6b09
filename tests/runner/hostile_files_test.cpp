// Result files that someone else could send: a small real run's file,
// damaged one way per case. Every reader (the summary, the exports, plot,
// compare and the Python reader) answers a clear error or a correct
// result, in bounded time and memory, and the two decoders word their
// errors alike.
#include <sqlite3.h>
#include <zstd.h>

#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "results/chunk_codec.hpp"
#include "results/reader_checks.hpp"
#include "results/run_outcome.hpp"
#include "results/schema.hpp"
#include "runner_fixture.hpp"

namespace {

using namespace kstest;
using kestrom::Sample;

// The damage is aimed at this statistic: Db::target() looks it up by name and the plot command
// draws it. It stands between single quotes in an SQL text, so it must not hold one itself.
const char* const kStat = "Sink.Fast Receiver Packet End-to-End Delay (seconds)";

// ---------------------------------------------------------------- frames

std::string u32(uint32_t v) {
  // Shifts take the low byte first, so the result is little-endian whatever the host's byte order:
  // 258 gives the bytes 2, 1, 0, 0.
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

std::string le64(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// One frame made in a single call, so zstd knows the length and writes it in the header, where
// unpack() looks for it. With `checksum` the frame also ends in a checksum of the content, which
// lets a decoder notice changed bytes.
std::string pack(const std::string& raw, bool checksum) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  std::string frame(ZSTD_compressBound(raw.size()), '\0');
  size_t n = ZSTD_compress2(c, frame.data(), frame.size(), raw.data(), raw.size());
  ZSTD_freeCCtx(c);
  EXPECT_FALSE(ZSTD_isError(n));
  frame.resize(n);
  return frame;
}

// Takes only a frame whose header gives the content size, as those of pack() do: the buffer is
// sized from it before anything is decoded, and the decoder must then return that same length.
std::string unpack(const std::string& frame) {
  unsigned long long n = ZSTD_getFrameContentSize(frame.data(), frame.size());
  std::string raw(static_cast<size_t>(n), '\0');
  EXPECT_EQ(ZSTD_decompress(raw.data(), raw.size(), frame.data(), frame.size()), n);
  return raw;
}

// A frame whose header says `size` bytes, with one empty block.
std::string declaring(uint64_t size) {
  // The explicit lengths matter: the last literal has zero bytes in it, and a string built from
  // the bare pointer would stop at the first.
  return std::string("\x28\xb5\x2f\xfd\xe0", 5) + le64(size) + std::string("\x01\x00\x00", 3);
}

// A frame that does hold `size` zero bytes, in a few KiB.
std::string bomb(size_t size) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  // The pledge puts the size in the frame's header, although the content is streamed. What is fed
  // must come to just that much, so `size` has to be a multiple of the 1 MiB that each round
  // feeds.
  ZSTD_CCtx_setPledgedSrcSize(c, size);
  std::string zeros(size_t{1} << 20, '\0'), out, buf(ZSTD_CStreamOutSize(), '\0');
  for (size_t done = 0; done < size; done += zeros.size()) {
    ZSTD_inBuffer in{zeros.data(), zeros.size(), 0};
    bool last = done + zeros.size() >= size;
    size_t left;
    // A round before the last is over once its input is taken. The last one goes on until zstd
    // reports nothing left to flush, or the end of the frame would be missing.
    do {
      ZSTD_outBuffer o{buf.data(), buf.size(), 0};
      left = ZSTD_compressStream2(c, &o, &in, last ? ZSTD_e_end : ZSTD_e_continue);
      out.append(buf.data(), o.pos);
    } while (last ? left != 0 : in.pos < in.size);
  }
  ZSTD_freeCCtx(c);
  return out;
}

// A chunk of n samples in columns of no width: 23 bytes that claim n.
std::string claiming(uint32_t n) {
  // The raw bytes are 1 + 4 + 8 + 1 + 8 + 1 = 23, whatever n is. The frame is well formed and has
  // a valid checksum, so a reader can refuse it only for the count it claims.
  return pack(std::string(1, '\x08') + u32(n) + le64(0) + std::string(1, '\0') + le64(0) +
                  std::string(1, '\0'),
              true);
}

// ---------------------------------------------------------------- files

// The statistic the damage is done to, and the rows of its first chunk.
struct Target {
  // Zeros mean that target() found no such chunk; the test of every reader asserts that `chunk` is
  // above 0 before it does any damage.
  int64_t stat = 0, chunk = 0, block = 0;
  std::string data;  // the chunk's frame
};

// A read-write connection to one case's copy, closed by the destructor. No transaction is opened
// around the statements, so each change is in the file when its call returns. The tests let the
// object go before a reader opens the file.
class Db {
 public:
  explicit Db(const fs::path& p) { EXPECT_EQ(sqlite3_open(p.c_str(), &db_), SQLITE_OK); }
  ~Db() { sqlite3_close(db_); }
  // `sql` may hold several statements separated by semicolons; they run in order up to the first
  // that fails. The error text belongs to SQLite's allocator and is freed here, where a null
  // pointer does no harm.
  void exec(const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << sql << ": " << (err ? err : "");
    sqlite3_free(err);
  }
  // Runs `sql` with a blob as its one parameter.
  void with_blob(const std::string& sql, const std::string& blob) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    // An empty string still has a non-null data(), so it is bound as a blob of length 0 and not as
    // NULL; the case of the empty blob needs that. SQLITE_TRANSIENT makes SQLite take its own
    // copy.
    sqlite3_bind_blob(st, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(st);
  }
  // Finds the statistic's chunk with the lowest chunkId. It has to run before the damage, which
  // may delete or rename what it reads. With no matching row the Target comes back with its zeros.
  Target target() {
    Target t;
    sqlite3_stmt* st = nullptr;
    std::string sql =
        "SELECT c.vectorId, c.chunkId, c.blockId, c.data FROM vectorChunk c JOIN vector v "
        "USING (vectorId) WHERE v.vectorName = '" +
        std::string(kStat) + "' ORDER BY c.chunkId LIMIT 1";
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    if (sqlite3_step(st) == SQLITE_ROW) {
      t.stat = sqlite3_column_int64(st, 0);
      t.chunk = sqlite3_column_int64(st, 1);
      t.block = sqlite3_column_int64(st, 2);
      // Copied out here because SQLite's pointer to the blob ends with the statement.
      t.data.assign(static_cast<const char*>(sqlite3_column_blob(st, 3)),
                    static_cast<size_t>(sqlite3_column_bytes(st, 3)));
    }
    sqlite3_finalize(st);
    return t;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The readers, each as a command line on the file.
enum Reader : unsigned {
  // Each reader is a bit of its own, so that a set of them fits in one unsigned: Case::fails is
  // such a set, tested with &. The value also goes into the names of the reader's output files.
  kSummary = 1,
  kCsv = 2,
  kJson = 4,
  kLong = 8,
  kCsvDir = 16,
  kPlot = 32,
  kCompare = 64,
  kPython = 128,
  kPythonTables = 256,
};
// All nine bits: 1 + 2 + 4 + ... + 256 = 511. A tenth reader needs this number raised too.
constexpr unsigned kEvery = 511;
constexpr unsigned kPythons = kPython | kPythonTables;
// The readers that decode the statistic's samples.
constexpr unsigned kSamples = kCsv | kJson | kLong | kCsvDir | kPlot | kPython;
// The readers of the statistic table.
constexpr unsigned kStatistics = kSummary | kCsv | kJson | kLong | kCsvDir | kPlot | kCompare;
// The readers of the bucket, scalar and message tables.
constexpr unsigned kBuckets = kCsv | kJson | kLong | kCsvDir;
// Of the two Python commands only the one for the tables calls scalars(), so only its bit is here.
constexpr unsigned kScalars = kJson | kLong | kCsvDir | kPythonTables;
// No Python bit: neither command is expected to refuse a file over its messages or its log.
constexpr unsigned kMessages = kSummary | kJson | kCsvDir;  // and of the log

// Ties a reader's bit to the words that name it in a failure's trace.
struct ReaderRun {
  Reader reader;
  const char* name;
};
constexpr ReaderRun kReaders[] = {
    {kSummary, "results summary"}, {kCsv, "export csv"},       {kJson, "export json"},
    {kLong, "export long"},        {kCsvDir, "export --csv"},  {kPlot, "plot"},
    {kCompare, "compare"},         {kPython, "python reader"}, {kPythonTables, "python tables"},
};

// Each reader under limits that the faults overran by far: 1 GiB of
// address space (none under the sanitizers, which map their shadows) and
// 30 s.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kLimit = "";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Asked in an inner #if, because a preprocessor that lacks __has_feature could not parse the call
// even behind a defined() on the same line.
constexpr const char* kLimit = "";
#else
// The shell counts in KiB: 1048576 KiB is 1 GiB. The text is put straight before `exec` in the
// shell's command, hence the semicolon and space at its end.
constexpr const char* kLimit = "ulimit -v 1048576; ";
#endif
#else
constexpr const char* kLimit = "ulimit -v 1048576; ";
#endif

// `out` is a stem to which each reader's own ending is added. The test opens the results again by
// these endings (.csv, .long.csv, .json and plot.gp in .plot), so a change here has to be made
// there as well.
std::vector<std::string> command_of(Reader r, const fs::path& db, const fs::path& out) {
  std::string f = db.string(), o = out.string();
  switch (r) {
    case kSummary:
      return {KS_RUNNER_EXE, "results", "summary", f};
    case kCsv:
      return {KS_RUNNER_EXE, "results", "export", f, "--format", "csv", "-o", o + ".csv"};
    case kJson:
      return {KS_RUNNER_EXE, "results", "export", f, "--format", "json", "-o", o + ".json"};
    case kLong:
      return {KS_RUNNER_EXE, "results", "export", f, "--format", "long", "-o", o + ".long.csv"};
    case kCsvDir:
      return {KS_RUNNER_EXE, "export", f, "--csv", o + ".dir"};
    case kPlot:
      return {KS_RUNNER_EXE, "plot", f,          "--stat", kStat,      "--bucket",
              "6",           "-o",   o + ".png", "--keep", o + ".plot"};
    case kCompare:
      // The file against itself: when it can be read there is no difference to report, and the
      // exit code must be 0.
      return {KS_RUNNER_EXE, "compare", f, f};
    case kPython:
      return kstest::python_reader_command(f);
    case kPythonTables:
      // Its runs(), statistics() and scalars(), which the command line does not read.
      return {KS_PYTHON, "-c",
              "import sys; sys.path.insert(0, sys.argv[1]); import kestrom_results as kr\n"
              "try:\n  kr.runs(sys.argv[2]); kr.statistics(sys.argv[2]); kr.scalars(sys.argv[2])\n"
              "except ValueError as e:\n"
              "  sys.stderr.write('kestrom_results: %s\\n' % e); sys.exit(2)",
              source_path("python"), f};
  }
  // Reached only with a value that is no single enumerator, such as two bits joined; each case
  // above returns.
  return {};
}

// Starts `args` under the limits, its output in files named after `out`.
pid_t start_limited(const std::vector<std::string>& args, const fs::path& out,
                    const fs::path& bin) {
  // The shell sets the limit and then becomes `timeout`, which keeps both the limit and the
  // process id. The last "sh" fills $0, so the reader's command starts at $1 and "$@" passes it on
  // word for word, with no quoting of paths or SQL-like names needed.
  std::vector<std::string> all = {"/bin/sh", "-c",
                                  std::string(kLimit) + "exec /usr/bin/timeout 30 \"$@\"", "sh"};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of `all`, which must not grow or change from here until
  // the spawn.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // gnuplot is `true`: the script is kept and read.
  std::string path = "PATH=" + bin.string() + ":/usr/bin:/bin";
  // Python's byte code is not left in the source tree's scripts/.
  std::string no_cache = "PYTHONDONTWRITEBYTECODE=1";
  // This is the child's whole environment; nothing is inherited from the test. Since `bin` comes
  // first in PATH, its gnuplot is found before an installed one.
  std::vector<char*> env = {path.data(), no_cache.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string o = out.string() + ".stdout", e = out.string() + ".stderr";
  // Output goes to files and not to pipes: several readers run at once and are waited for in turn,
  // and one that filled a pipe nobody was reading would hang until its time ran out.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // Returns as soon as the child is started; the caller has to collect the process id with
  // waitpid.
  EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The message after the program's own prefix.
std::string message_of(const std::string& err) {
  // Takes off the prefix, which differs between the two programs, and the newlines at the end, so
  // that the rest can be compared word for word.
  std::string m = err;
  for (const char* prefix : {"kestrom: ", "kestrom_results: "}) {
    if (m.rfind(prefix, 0) == 0) m = m.substr(std::strlen(prefix));
  }
  while (!m.empty() && m.back() == '\n') m.pop_back();
  return m;
}

bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The length of a sequence from its first byte: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14,
    // so three; 0xF0 >> 3 is 30, so four. A continuation byte such as 0x80, or 0xFF, matches none
    // and gives 0, which is refused below.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The second test catches a sequence cut off by the end of the text, and keeps the loop below
    // inside the string.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n;
  }
  return true;
}

struct Case {
  const char* name;
  // Gets the open copy and the target as it was before any change.
  std::function<void(Db&, const Target&)> damage;
  unsigned fails;         // the readers that must refuse the file; the rest read it
  std::string expected;   // in each refusal; "{chunk}" stands for the target's chunkId
  std::string also = "";  // on plot's stderr, when it reads the file
};

// Puts the number in place of the first mark; 7 is the length of "{chunk}". With chunk 12,
// "vectorChunk {chunk} (vector" becomes "vectorChunk 12 (vector". A text without the mark comes
// back as it was.
std::string with_chunk(std::string s, const Target& t) {
  size_t p = s.find("{chunk}");
  if (p != std::string::npos) s.replace(p, 7, std::to_string(t.chunk));
  return s;
}

const std::vector<Case>& cases() {
  // Builds the damage that swaps the target chunk's blob for `frame`. The frame is captured by
  // value, since the table below outlives this call.
  auto set_data = [](std::string frame) {
    return [frame](Db& db, const Target& t) {
      db.with_blob("UPDATE vectorChunk SET data = ? WHERE chunkId = " + std::to_string(t.chunk),
                   frame);
    };
  };
  // Static, so that the frames, among them the one of 1 GiB of zeros, are built once, on the first
  // call.
  static const std::vector<Case> all = {
      {"a chunk says 2^24 samples", set_data(claiming(1u << 24)), kSamples,
       "vectorChunk {chunk} (vector", ""},
      {"256 chunks say 2^24 samples each",
       [](Db& db, const Target& t) {
         // Together 256 x 16777216 = 2^32 samples, in rows whose sampleCount agrees with their
         // frames. The target chunk stays, so these come on top of sound data.
         for (int i = 0; i < 256; ++i) {
           db.with_blob(
               "INSERT INTO vectorChunk (vectorId, blockId, sampleCount, startTime, "
               "endTime, data) VALUES (" +
                   std::to_string(t.stat) + ", " + std::to_string(t.block) + ", 16777216, 0, 0, ?)",
               claiming(1u << 24));
         }
       },
       kSamples, "says it holds 16777216 samples, more than a chunk can (4096)"},
      {"a frame says 2 GiB", set_data(declaring(uint64_t{2} << 30)), kSamples,
       "says it holds 2147483648 bytes"},
      {"a frame says 16 GiB", set_data(declaring(uint64_t{16} << 30)), kSamples,
       "says it holds 17179869184 bytes"},
      {"a chunk inflates to 1 GiB", set_data(bomb(size_t{1} << 30)), kSamples,
       "says it holds 1073741824 bytes"},
      {"a byte of a chunk flipped",
       [](Db& db, const Target& t) {
         // One bit in the middle of the frame; the length and the sampleCount stay as they were.
         std::string d = t.data;
         d[d.size() / 2] = static_cast<char>(d[d.size() / 2] ^ 0x10);
         db.with_blob("UPDATE vectorChunk SET data = ? WHERE chunkId = " + std::to_string(t.chunk),
                      d);
       },
       kSamples, "vectorChunk {chunk} (vector"},
      {"a chunk without a checksum, as files before had",
       [](Db& db, const Target& t) {
         // The same content packed again without a checksum: no reader may refuse it.
         db.with_blob("UPDATE vectorChunk SET data = ? WHERE chunkId = " + std::to_string(t.chunk),
                      pack(unpack(t.data), false));
       },
       0, ""},
      {"an empty blob", set_data(""), kSamples, "vectorChunk {chunk} (vector"},
      {"a text in place of the blob",
       [](Db& db, const Target& t) {
         // The value is stored as text, so the reader meets another type than the blob it wants.
         db.exec("UPDATE vectorChunk SET data = 'not a frame' WHERE chunkId = " +
                 std::to_string(t.chunk));
       },
       kSamples, "is not a zstd frame"},
      {"its block missing",
       [](Db& db, const Target& t) {
         // The chunk keeps its blockId, which now names no row.
         db.exec("DELETE FROM vectorBlock WHERE blockId = " + std::to_string(t.block));
       },
       kSamples, "has no time table"},
      {"positions past the time table",
       [](Db& db, const Target& t) {
         // Encoded by the real codec, with sampleCount set to match, so that the frame and the
         // count are in order and only position 1000000 is wrong.
         ksrun::Codec c;
         const uint32_t at[] = {0, 1000000};
         const double v[] = {1, 2};
         std::string frame;
         c.encode_chunk(at, v, 2, frame);
         db.with_blob("UPDATE vectorChunk SET data = ?, sampleCount = 2 WHERE chunkId = " +
                          std::to_string(t.chunk),
                      frame);
       },
       kSamples, "points past its time table"},
      {"samples far outside the run",
       [](Db& db, const Target& t) {
         // These samples carry their own times, one far before the run and one far after it. No
         // reader may refuse them, but plot has to mention them.
         ksrun::Codec c;
         const Sample s[] = {{-1e9, 1}, {1e12, 2}};
         std::string frame;
         c.encode_chunk(s, 2, frame);
         db.with_blob(
             "INSERT INTO vectorPending VALUES (" + std::to_string(t.stat) + ", 2, -1e9, 1e12, ?)",
             frame);
         // Counted, as a run that wrote them would have.
         db.exec("UPDATE vector SET vectorCount = vectorCount + 2 WHERE vectorId = " +
                 std::to_string(t.stat));
       },
       0, "", "2 samples lie outside the run"},
      {"a text as a bucket's count",
       [](Db& db, const Target&) {
         db.exec("UPDATE bucket SET count = 'many' WHERE rowid = (SELECT min(rowid) FROM bucket)");
       },
       kBuckets, "table bucket, column count, rowid "},
      {"NULL as a histogram bin's count",
       [](Db& db, const Target&) {
         // A table of the same columns, without NOT NULL.
         db.exec(
             "CREATE TABLE h AS SELECT * FROM histogramBin; DROP VIEW histBin; "
             "DROP TABLE histogramBin; ALTER TABLE h RENAME TO histogramBin; "
             "CREATE VIEW histBin AS SELECT statId, lowerEdge, binValue FROM histogramBin; "
             "UPDATE histogramBin SET binValue = NULL WHERE rowid = (SELECT min(rowid) FROM "
             "histogramBin)");
       },
       kLong, "table histogramBin, column binValue, rowid 1: NULL is not a number"},
      {"a text as a scalar's value",
       [](Db& db, const Target&) {
         db.exec(
             "UPDATE scalar SET scalarValue = 'lots' WHERE scalarId = (SELECT min(scalarId) "
             "FROM scalar)");
       },
       kScalars, "table scalar, column scalarValue, scalarId "},
      {"a text as a log entry's time",
       [](Db& db, const Target&) {
         db.exec("INSERT INTO log VALUES (1, 1, 'soon', 'Sink', 'c', 's', 'text')");
       },
       kMessages, "table log, column time, rowid 1: \"soon\" is not a number"},
      {"a text as a message's place",
       [](Db& db, const Target&) {
         db.exec("INSERT INTO message VALUES (1, 'first', 'Sink', 'text')");
       },
       kMessages, "table message, column seq, rowid 1: \"first\" is not a number"},
      {"a vector's chunks more than its vectorCount",
       [](Db& db, const Target& t) {
         // The chunks are untouched and now hold one sample more than the vector admits to.
         db.exec("UPDATE vector SET vectorCount = vectorCount - 1 WHERE vectorId = " +
                 std::to_string(t.stat));
       },
       kSamples, "its chunks hold more than "},
      {"a vector's chunks fewer than its vectorCount",
       [](Db& db, const Target& t) {
         db.exec("DELETE FROM vectorChunk WHERE chunkId = " + std::to_string(t.chunk));
       },
       kSamples, "where its vectorCount, written as its run ended (success), says "},
      {"a layout newer than the readers",
       [](Db& db, const Target&) { db.exec("PRAGMA user_version = 4"); }, kEvery,
       "has layout 4, newer than this kestrom understands (layout 3 and older)"},
      {"the layout of one row per sample",
       [](Db& db, const Target&) { db.exec("PRAGMA user_version = 0"); }, kEvery,
       "has layout 0 (one row per sample"},
      {"a text as a count",
       [](Db& db, const Target& t) {
         // The number that target() read as a vectorId serves as the statId here: the two tables
         // share it for one statistic.
         db.exec("UPDATE statistic SET statCount = 'many' WHERE statId = " +
                 std::to_string(t.stat));
       },
       kStatistics | kPythonTables, "statistic, column statCount, statId "},
      {"a text as a bucket width",
       [](Db& db, const Target& t) {
         db.exec("INSERT INTO statisticAttr VALUES (" + std::to_string(t.stat) +
                 ", 'bucketWidth', 'wide')");
       },
       kStatistics, "statisticAttr, attribute bucketWidth, statId "},
      {"a text as the exit code",
       [](Db& db, const Target&) { db.exec("UPDATE run SET exitCode = 'zero'"); },
       kSummary | kCompare | kPythonTables, "run, column exitCode, runId 1"},
      {"+inf as the time reached",
       [](Db& db, const Target&) { db.exec("UPDATE run SET simTime = 9e999"); },
       kPlot | kPythonTables, "run, column simTime, runId 1"},
      {"a duration below 0", [](Db& db, const Target&) { db.exec("UPDATE run SET duration = -1"); },
       kPlot | kPythonTables, "run, column duration, runId 1: \"-1.0\" is not a time in seconds"},
      {"a name that is not UTF-8",
       [](Db& db, const Target& t) {
         // 0xFF occurs in no UTF-8 text. Every reader must still read the file, and the test then
         // checks that the CSV they wrote is valid UTF-8.
         db.exec("UPDATE statistic SET moduleName = CAST(X'53FF6B' AS TEXT) WHERE statId = " +
                 std::to_string(t.stat));
       },
       0, ""},
      {"a NUL in a module's name",
       [](Db& db, const Target& t) {
         // The zero byte stands inside the name, where code that treats it as a C string would
         // stop; it must not turn up in the CSV or in the plot script.
         db.exec("UPDATE statistic SET moduleName = CAST(X'53006B' AS TEXT) WHERE statId = " +
                 std::to_string(t.stat));
       },
       0, ""},
      {"statistic a view of endless rows",
       [](Db& db, const Target&) {
         // The recursion has no end, so a reader that started to fetch rows would run into its
         // limits. The view has the column names of a statistic table, so the reader must notice
         // that it is a view before it reads from it.
         db.exec(
             "DROP TABLE statistic; CREATE VIEW statistic AS WITH RECURSIVE k(i) AS (SELECT 1 "
             "UNION ALL SELECT i + 1 FROM k) SELECT i AS statId, 1 AS runId, 'm' AS moduleName, "
             "'s' AS statName, 0 AS isHistogram, 0 AS isWeighted, 1 AS statCount, 0 AS "
             "statMean, 0 AS statStddev, 0 AS statSum, 0 AS statSqrsum, 0 AS statMin, 0 AS "
             "statMax, 0 AS statTimeAverage, 0 AS statSumPerSecond FROM k");
       },
       kEvery, "statistic is a view"},
      {"vector a view of endless rows",
       [](Db& db, const Target&) {
         db.exec(
             "DROP TABLE vector; CREATE VIEW vector AS WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL "
             "SELECT i + 1 FROM k) SELECT i AS vectorId, 1 AS runId, 'm' AS moduleName, 'v' AS "
             "vectorName, 0 AS vectorCount FROM k");
       },
       kEvery, "vector is a view"},
      {"a column missing",
       [](Db& db, const Target&) { db.exec("ALTER TABLE vectorChunk DROP COLUMN sampleCount"); },
       kEvery, "vectorChunk has no column sampleCount"},
  };
  return all;
}

// The run is simulated once for the suite. Tests copy base() and damage the copy, so base() itself
// must stay unchanged or later tests would start from a damaged file.
class HostileFiles : public testing::Test {
 protected:
  // One run's file for every case, made once.
  static void SetUpTestSuite() {
    // The process id keeps test processes running side by side out of each other's directory.
    dir_ = fs::path(testing::TempDir()) / ("kestrom_hostile_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    Exec r = run_kestrom({"run", "--duration", "120", "--out", base().string()}, dir_);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  static void TearDownTestSuite() {
    // With an error code remove_all does not throw, so a directory that cannot be removed does not
    // fail the suite.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static fs::path base() { return dir_ / "base.db"; }
  static fs::path dir_;
};
fs::path HostileFiles::dir_;

// Each case damages a fresh copy, starts all readers on it at once, then collects them in order
// and checks exit code, message and output against the case's mask.
TEST_F(HostileFiles, EveryReaderAnswersAnErrorOrTheRightResult) {
  Scratch s;
  fs::path bin = s / "bin";
  fs::create_directories(bin);
  fs::create_symlink("/bin/true", bin / "gnuplot");
  // Without these two modules the Python readers are left out, and the C++ readers are still
  // tested.
  bool python = run_command({KS_PYTHON, "-c", "import pandas, zstandard"}, s.dir()).code == 0;
  int n = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    fs::path db = s / ("case" + std::to_string(++n) + ".db");
    fs::copy_file(base(), db);
    Target t;
    {
      // The block closes the connection before the readers start, so that none of them meets a
      // file still open for writing.
      Db d(db);
      t = d.target();
      ASSERT_GT(t.chunk, 0);
      c.damage(d, t);
    }
    const std::string expected = with_chunk(c.expected, t);
    // Side by side: each reader of the file at once.
    std::vector<std::pair<const ReaderRun*, pid_t>> started;
    for (const ReaderRun& r : kReaders) {
      if ((r.reader & kPythons) && !python) continue;
      // The name carries the case and the reader's bit, for example case1_8 for the long export of
      // the first case, so readers running together do not write over each other.
      fs::path out = s / (db.stem().string() + "_" + std::to_string(r.reader));
      started.emplace_back(&r, start_limited(command_of(r.reader, db, out), out, bin));
    }
    std::map<Reader, std::string> said;
    for (auto& [r, pid] : started) {
      SCOPED_TRACE(r->name);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      // A death by signal is reported as a shell would: signal 11 gives 139, which is neither 0
      // nor 2 and so fails either check below.
      int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      fs::path out = s / (db.stem().string() + "_" + std::to_string(r->reader));
      std::string err = read_file(out.string() + ".stderr");
      // 124 is what `timeout` returns when the time ran out.
      if (code == 124) {
        ADD_FAILURE() << "did not end within 30 s";
        continue;
      }
      if (c.fails & r->reader) {
        EXPECT_EQ(code, 2) << err;
        EXPECT_NE(err.find(expected), std::string::npos) << err;
        EXPECT_NE(err.find(db.string()), std::string::npos) << "the file is not named: " << err;
        // Only refusals are kept, for the comparison of wording after the loop.
        said[r->reader] = message_of(err);
        continue;
      }
      EXPECT_EQ(code, 0) << err;
      if (code != 0) continue;
      if (r->reader == kJson) {
        std::string text = read_file(out.string() + ".json");
        EXPECT_TRUE(nlohmann::json::accept(text)) << "not valid JSON";
      }
      if (r->reader == kCsv || r->reader == kLong) {
        std::string text = read_file(out.string() + (r->reader == kCsv ? ".csv" : ".long.csv"));
        EXPECT_TRUE(valid_utf8(text)) << "not UTF-8";
        EXPECT_EQ(text.find('\0'), std::string::npos) << "a NUL in the CSV";
      }
      if (r->reader == kPlot) {
        std::string script = read_file(fs::path(out.string() + ".plot") / "plot.gp");
        EXPECT_EQ(script.find('\0'), std::string::npos) << "a NUL in the script";
        EXPECT_EQ(script.find("inf"), std::string::npos) << script;
        if (!c.also.empty()) {
          EXPECT_NE(err.find(c.also), std::string::npos) << err;
        }
      }
    }
    // The Python reader says what the C++ reader says.
    auto cpp = std::find_if(said.begin(), said.end(),
                            [](const auto& p) { return (p.first & kPythons) == 0; });
    // `said` is ordered by the reader's bit, so the C++ message is that of the lowest one that
    // refused; for a damaged chunk that is the CSV export. The whole message must be equal, not
    // just the expected part. If either side has no refusal there is nothing to compare.
    for (Reader py : {kPython, kPythonTables}) {
      if (said.count(py) && cpp != said.end()) {
        EXPECT_EQ(said[py], cpp->second) << "the C++ reader's words, from " << cpp->first;
      }
    }
  }
}

// Each byte of a compressed chunk flipped in turn: the chunk is named as
// damaged, or it reads as it was (a byte zstd does not need, say).
TEST_F(HostileFiles, EveryFlippedByteOfAChunkIsCaught) {
  Scratch s;
  fs::path db = s / "flip.db";
  fs::copy_file(base(), db);
  // The temporary Db closes at the end of this statement, before the file is opened for reading.
  Target t = Db(db).target();
  // Opens the file anew each time, so that nothing kept from an earlier read can hide the change.
  auto read_all = [&] {
    std::vector<Sample> got;
    ksrun::ResultReader r(db.string());
    r.samples(t.stat, [&](double time, double v) { got.push_back({time, v}); });
    return got;
  };
  const std::vector<Sample> want = read_all();
  ASSERT_GT(want.size(), 10u);
  int caught = 0, silent = 0;
  // Flips at most the first 64 bytes, one per round.
  for (size_t i = 0; i < t.data.size() && i < 64; ++i) {
    // Starts from the sound frame each time, so just one byte is ever wrong.
    std::string d = t.data;
    d[i] = static_cast<char>(d[i] ^ 0x04);
    Db(db).with_blob("UPDATE vectorChunk SET data = ? WHERE chunkId = " + std::to_string(t.chunk),
                     d);
    try {
      std::vector<Sample> got = read_all();
      bool same = got.size() == want.size();
      for (size_t k = 0; same && k < got.size(); ++k) {
        // Compares the bits and not the numbers: equal NaNs count as the same, and 0.0 and -0.0 as
        // different.
        same = std::memcmp(&got[k], &want[k], sizeof(Sample)) == 0;
      }
      if (!same) ++silent;
      EXPECT_TRUE(same) << "byte " << i << " flipped gave other samples without a word";
    } catch (const ksrun::ResultError& e) {
      ++caught;
      EXPECT_NE(std::string(e.what()).find("vectorChunk " + std::to_string(t.chunk)),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(silent, 0) << caught << " flips caught";
}

// What the Python reader knows only from the table of checks is what the
// C++ reader knows from its own code.
TEST(HostileFilesChecks, TheTableSaysWhatTheCxxReaderDoes) {
  const ksrun::ReaderChecks& c = ksrun::reader_checks();
  EXPECT_EQ(c.oldest_layout, static_cast<size_t>(ksrun::kOldestReadLayout));
  EXPECT_EQ(c.newest_layout, static_cast<size_t>(ksrun::kLayoutVersion));
  // The two outcomes that are not in the enumeration: none written, and a crash.
  std::vector<std::string> outcomes = {"", ksrun::kCrashed};
  // Counts on the enumerators running from 0 without gaps and on kWriteError being the last; one
  // added after it would not be tested.
  for (int o = 0; o <= static_cast<int>(kestrom::Outcome::kWriteError); ++o) {
    outcomes.push_back(kestrom::outcome_name(static_cast<kestrom::Outcome>(o)));
  }
  for (const std::string& o : outcomes) {
    SCOPED_TRACE(o);
    bool listed = std::find(c.unchecked_outcomes.begin(), c.unchecked_outcomes.end(), o) !=
                  c.unchecked_outcomes.end();
    // Checked both ways: an outcome missing from the table fails, and so does one listed there
    // that the C++ code does not accept.
    EXPECT_EQ(listed, ksrun::ended_by_surroundings(o));
  }
}

// A path with nothing there: every reader says so, and leaves nothing there.
TEST(HostileFilesAbsent, ANameWithNoFileIsNotMadeOne) {
  Scratch s;
  bool python = run_command({KS_PYTHON, "-c", "import pandas, zstandard"}, s.dir()).code == 0;
  fs::path db = s / "nothing.db";
  for (const ReaderRun& r : kReaders) {
    if ((r.reader & kPythons) && !python) continue;
    SCOPED_TRACE(r.name);
    // Run one after another and without the limits; they can share one output stem.
    Exec e = run_command(command_of(r.reader, db, s / "out"), s.dir());
    EXPECT_EQ(e.code, 2) << e.err;
    EXPECT_NE(e.err.find(db.string() + ": no such result file"), std::string::npos) << e.err;
    // SQLite creates a missing file when it opens it for writing in the default way. Looking after
    // each reader shows which one did so.
    EXPECT_FALSE(fs::exists(db));
  }
}

}  // namespace
