// What reading a result file costs in memory: one decoder serves a reader,
// and reading builds no compressor. A compressor is some 550 KB; one per
// statistic made exporting a file of 1e5 modules take 18 s.
#include <gtest/gtest.h>

#include <string>

#include "runner_fixture.hpp"

namespace fs = std::filesystem;

namespace {

// `pairs` copies of a source sending into a sink over a link.
std::string many_pairs(int pairs) {
  std::string s = "library = \"gprs_models\"\n[simulation]\nduration = 3\n";
  for (int i = 0; i < pairs; ++i) {
    std::string n = std::to_string(i);
    s += "[[node]]\nname = \"a" + n + "\"\n[[node]]\nname = \"b" + n + "\"\n";
    s += "[[module]]\nname = \"src" + n + "\"\nnode = \"a" + n +
         "\"\nmodel = \"simple_source\"\n[module.attributes]\n"
         "\"Packet Interarrival Time\" = \"exponential (0.05)\"\n"
         "\"Packet Size\" = \"constant (1000)\"\n\"Packet Format\" = \"NONE\"\n"
         "\"Start Time\" = 0.0\n\"Stop Time\" = -1.0\n";
    s +=
        "[[module]]\nname = \"sink" + n + "\"\nnode = \"b" + n + "\"\nmodel = \"abcGateWaySink\"\n";
    s += "[[link]]\nname = \"l" + n + "\"\nfrom = \"src" + n + ".0\"\nto = \"sink" + n +
         ".0\"\n\"data rate\" = 64000.0\ndelay = 0.001\n";
  }
  return s;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// The export of a file of some hundreds of statistics allocates, in all,
// far less than one compressor per statistic would take. Counted by the
// test shim preloaded into the export, which sums what malloc, calloc and
// realloc hand out; skipped under the sanitizers, whose runtime owns malloc.
TEST(ReaderMemory, AnExportBuildsNoCompressorPerStatistic) {
  if (sanitized()) GTEST_SKIP() << "AddressSanitizer owns malloc; the shim cannot count it";
  kstest::Scratch s;
  fs::path sc = s / "pairs.toml", db = s / "pairs.db", total = s / "total";
  kstest::write_file(sc, many_pairs(100));
  kstest::Exec run =
      kstest::run_kestrom({"run", sc.string(), "--out", db.string(), "--no-progress"}, s.dir());
  ASSERT_EQ(run.code, 0) << run.err;
  const int64_t vectors = kstest::count_rows(db, "SELECT count(*) FROM vector");
  ASSERT_GE(vectors, 200) << "too few statistics to tell";

  kstest::Exec e = kstest::run_command(
      {"env", std::string("LD_PRELOAD=") + KS_ALLOC_SHIM, "KSTEST_ALLOC_TOTAL=" + total.string(),
       KS_RUNNER_EXE, "export", db.string(), "--csv", (s / "csv").string()},
      s.dir());
  ASSERT_EQ(e.code, 0) << e.err;
  const std::string said = kstest::read_file(total);
  ASSERT_FALSE(said.empty()) << "the shim wrote no total";
  const unsigned long long bytes = std::stoull(said);
  // A floor, so that a shim that counts nothing cannot pass.
  EXPECT_GT(bytes, 100000u);
  EXPECT_LT(bytes, static_cast<unsigned long long>(vectors) * 550000 / 3)
      << vectors << " statistics";
}

}  // namespace
