// The runner is a layer over the kernel's embedding API: its sources include
// their own headers and the public kestrom/ headers, and never reach the
// kernel's internals, by a header or through Simulation::kernel().
#include "runner_fixture.hpp"

namespace {

using namespace kstest;

bool is_source(const fs::path& p) {
  return p.extension() == ".cpp" || p.extension() == ".hpp";
}

TEST(RunnerLayer, UsesOnlyTheEmbeddingApi) {
  const fs::path runner = source_path("runner");
  const fs::path api = source_path("kernel/include");
  static const char* const kInternalUses[] = {".kernel()", "->kernel()", "kestrom::Kernel"};
  int files = 0;
  int api_includes = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(runner)) {
    if (!is_source(e.path())) continue;
    ++files;
    std::istringstream in(read_file(e.path()));
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      std::string where = e.path().filename().string() + ":" + std::to_string(++n);
      for (const char* use : kInternalUses) {
        EXPECT_EQ(line.find(use), std::string::npos) << where << ": " << line;
      }
      const std::string head = "#include \"";
      if (line.rfind(head, 0) != 0) continue;
      std::string name = line.substr(head.size(), line.find('"', head.size()) - head.size());
      bool own = name.find('/') == std::string::npos && fs::exists(runner / name);
      bool public_api = name.rfind("kestrom/", 0) == 0 && fs::exists(api / name);
      api_includes += public_api ? 1 : 0;
      EXPECT_TRUE(own || public_api) << where << ": " << line;
    }
  }
  EXPECT_GT(files, 10);
  EXPECT_GT(api_includes, 0);
}

}  // namespace
