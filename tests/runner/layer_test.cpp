// The runner is a layer over the kernel's embedding API: its sources include
// their own headers and the public kestrom/ headers, and never reach the
// kernel's internals, by a header or through Simulation::kernel(). Inside
// it, each folder is a concept, and a folder includes only from the
// folders below it, so that no arrow runs back up.
#include <map>
#include <set>

#include "runner_fixture.hpp"

namespace {

using namespace kstest;

bool is_source(const fs::path& p) {
  return p.extension() == ".cpp" || p.extension() == ".hpp";
}

// What each folder may include besides itself, from the bottom up.
const std::map<std::string, std::set<std::string>>& layers() {
  static const std::map<std::string, std::set<std::string>> m = {
      {"text", {}},
      {"scenario", {"text"}},
      {"build", {"text", "scenario"}},
      {"results", {"text"}},
      {"answers", {"text", "results"}},
      {"reference", {"text", "scenario", "build"}},
      {"pipeline", {"text", "scenario", "build", "results"}},
      {"study", {"text", "scenario", "build", "results", "pipeline"}},
      {"view", {"text", "scenario", "results", "answers", "pipeline"}},
      {"cli",
       {"text", "scenario", "build", "results", "answers", "reference", "pipeline", "study",
        "view"}},
  };
  return m;
}

// Headers that only their own folder includes: the parts of a concept that
// its public headers are built from.
const std::set<std::string>& own_headers() {
  static const std::set<std::string> s = {
      "scenario/toml_table.hpp",   "scenario/sections.hpp",       "pipeline/stage_parts.hpp",
      "study/run_process.hpp",     "study/study_file.hpp",        "study/rank_runs.hpp",
      "study/study_jobs.hpp",      "results/writer_commands.hpp", "results/writer_intake.hpp",
      "results/writer_store.hpp",  "results/writer_rows.hpp",     "results/writer_blocks.hpp",
      "results/block_encoder.hpp", "answers/plot_values.hpp",     "answers/plot_curves.hpp",
      "answers/study_plot.hpp",    "answers/gnuplot.hpp",
  };
  return s;
}

TEST(RunnerLayer, FoldersIncludeOnlyTheEmbeddingApiAndTheLayersBelow) {
  const fs::path runner = source_path("runner");
  const fs::path api = source_path("kernel/include");
  static const char* const kInternalUses[] = {".kernel()", "->kernel()", "kestrom::Kernel"};
  int files = 0;
  int api_includes = 0;
  int own_includes = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(runner)) {
    if (!is_source(e.path())) continue;
    ++files;
    const fs::path rel = fs::relative(e.path(), runner);
    ASSERT_EQ(std::distance(rel.begin(), rel.end()), 2) << rel << ": a source outside a folder";
    const std::string folder = rel.begin()->string();
    ASSERT_TRUE(layers().count(folder)) << rel << ": a folder the layering does not know";
    const std::set<std::string>& below = layers().at(folder);
    std::istringstream in(read_file(e.path()));
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      std::string where = rel.string() + ":" + std::to_string(++n);
      for (const char* use : kInternalUses) {
        EXPECT_EQ(line.find(use), std::string::npos) << where << ": " << line;
      }
      const std::string head = "#include \"";
      if (line.rfind(head, 0) != 0) continue;
      std::string name = line.substr(head.size(), line.find('"', head.size()) - head.size());
      if (name.rfind("kestrom/", 0) == 0) {
        EXPECT_TRUE(fs::exists(api / name)) << where << ": " << line;
        ++api_includes;
        continue;
      }
      size_t slash = name.find('/');
      ASSERT_NE(slash, std::string::npos) << where << ": includes by folder and name";
      std::string to = name.substr(0, slash);
      EXPECT_TRUE(fs::exists(runner / name)) << where << ": " << line;
      EXPECT_TRUE(to == folder || below.count(to))
          << where << ": " << folder << " reaches up to " << to;
      EXPECT_TRUE(to == folder || !own_headers().count(name))
          << where << ": " << name << " is " << to << "'s own";
      own_includes += to == folder ? 0 : 1;
    }
  }
  for (const std::string& h : own_headers()) EXPECT_TRUE(fs::exists(runner / h)) << h;
  EXPECT_GT(files, 10);
  EXPECT_GT(api_includes, 0);
  EXPECT_GT(own_includes, 0);
}

}  // namespace
