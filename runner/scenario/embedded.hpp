// Files built into the executable: the default network's scenario and the
// data it needs, under their paths in the source tree. The first file is
// the scenario.
#ifndef KESTROM_RUNNER_EMBEDDED_HPP
#define KESTROM_RUNNER_EMBEDDED_HPP

#include <cstddef>
#include <string>

namespace ksrun {

struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

// Writes the embedded files into a new temporary directory, keeping their
// relative paths, so the scenario finds its data as it would in the source
// tree; the directory goes with the object.
class EmbeddedTree {
 public:
  EmbeddedTree();
  ~EmbeddedTree();
  EmbeddedTree(const EmbeddedTree&) = delete;
  EmbeddedTree& operator=(const EmbeddedTree&) = delete;
  std::string scenario_path() const;
  static std::string scenario_name() { return kEmbeddedFiles[0].path; }

 private:
  std::string root_;
};

}  // namespace ksrun

#endif
