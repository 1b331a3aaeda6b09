/*
 * Writes the files built into the program to a fresh temporary directory and deletes it with the
 * object, so the paths are good only while the object lives.
 */
#include "scenario/embedded.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace ksrun {

EmbeddedTree::EmbeddedTree() {
  const char* tmp = std::getenv("TMPDIR");
  // Normalised, so that a TMPDIR given with a trailing slash still names
  // the files as the report strips them.
  std::string pattern =
      (fs::path(tmp && *tmp ? tmp : "/tmp") / "kestrom-XXXXXX").lexically_normal().string();
  // mkdtemp replaces the X's in place, so afterwards the pattern holds the real directory name.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory from " + pattern);
  }
  root_ = pattern;
  for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
    fs::path p = fs::path(root_) / kEmbeddedFiles[i].path;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(kEmbeddedFiles[i].data),
              static_cast<std::streamsize>(kEmbeddedFiles[i].size));
    if (!out) throw std::runtime_error("cannot write " + p.string());
  }
}

EmbeddedTree::~EmbeddedTree() {
  std::error_code ec;
  // The error code keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ec);
}

// The scenario must be the first entry of the embedded table.
std::string EmbeddedTree::scenario_path() const {
  return (fs::path(root_) / kEmbeddedFiles[0].path).string();
}

}  // namespace ksrun
