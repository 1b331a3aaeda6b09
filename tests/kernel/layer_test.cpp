// The kernel in folders by concept: each folder includes only from the
// folders below it, and the few arrows that run back up (a subsystem
// including the core) are the ones named here, with why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::set<std::string> kBelowCore = {
    "base",       "services",      "events",   "libraries", "memory", "packets",
    "statistics", "attributes",    "topology", "geo",       "radio",  "data_files",
    "logs",       "distributions", "hooks",    "journal",
};

// What each folder may include besides itself and the public kestrom/
// headers, from the bottom up.
const std::map<std::string, std::set<std::string>>& layers() {
  static const std::map<std::string, std::set<std::string>> m = [] {
    std::map<std::string, std::set<std::string>> l = {
        {"base", {}},
        {"services", {}},
        {"events", {}},
        {"libraries", {"attributes"}},
        {"memory", {"base"}},
        {"packets", {"base"}},
        {"statistics", {}},
        {"attributes", {"base"}},
        {"topology", {"attributes", "base", "events", "statistics"}},
        {"geo", {}},
        {"radio", {"base", "events", "geo", "statistics", "topology"}},
        {"data_files", {"services"}},
        {"logs", {}},
        {"distributions", {}},
        {"hooks", {}},
        {"journal", {"base", "packets"}},
        {"core", kBelowCore},
    };
    std::set<std::string> all = kBelowCore;
    all.insert("core");
    l["capi"] = all;
    l["embedding"] = all;
    return l;
  }();
  return m;
}

// The arrows back up. A link direction and a radio end are event clients of
// the core's loop: each event schedules the next, writes statistics,
// delivers to a module (which invokes it) and reports model errors, with
// the clock of the loop that fired it.
const std::map<std::string, std::string> kArrowsUp = {
    {"topology/links.cpp", "core"},
    {"radio/radio.cpp", "core"},
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(KernelLayer, FoldersIncludeOnlyTheLayersBelowAndTheNamedArrowsUp) {
  const fs::path kernel = fs::path(KS_SOURCE_DIR) / "kernel";
  std::set<std::string> arrows_seen;
  int files = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(kernel)) {
    const fs::path ext = e.path().extension();
    if (ext != ".cpp" && ext != ".hpp") continue;
    const fs::path rel = fs::relative(e.path(), kernel);
    if (*rel.begin() == "include") continue;  // the public headers
    ++files;
    ASSERT_EQ(std::distance(rel.begin(), rel.end()), 2) << rel << ": a source outside a folder";
    const std::string folder = rel.begin()->string();
    ASSERT_TRUE(layers().count(folder)) << rel << ": a folder the layering does not know";
    std::istringstream in(read_file(e.path()));
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      ++n;
      const std::string head = "#include \"";
      if (line.rfind(head, 0) != 0) continue;
      const std::string name = line.substr(head.size(), line.find('"', head.size()) - head.size());
      const size_t slash = name.find('/');
      if (slash == std::string::npos) continue;  // frame/ headers
      const std::string to = name.substr(0, slash);
      if (to == "kestrom" || to == folder) continue;
      const std::string where = rel.string() + ":" + std::to_string(n) + ": " + line;
      EXPECT_TRUE(fs::exists(kernel / name)) << where;
      if (layers().at(folder).count(to)) continue;
      auto arrow = kArrowsUp.find(rel.string());
      if (arrow != kArrowsUp.end() && arrow->second == to) {
        arrows_seen.insert(rel.string());
        continue;
      }
      ADD_FAILURE() << where << ": " << folder << " may not include " << to;
    }
  }
  EXPECT_GT(files, 40);
  // An arrow that is gone comes off the list.
  for (const auto& [file, to] : kArrowsUp) EXPECT_TRUE(arrows_seen.count(file)) << file;
}
