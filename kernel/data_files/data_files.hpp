// Data files: the model directories, the generic data files (*.gdf) that
// models read from them, and the names of the kernel's typed files.
#ifndef KESTROM_DATA_FILES_HPP
#define KESTROM_DATA_FILES_HPP

#include <string>
#include <vector>

namespace kestrom {

class DataFiles {
 public:
  void add_dir(const std::string& dir) { dirs_.push_back(dir); }
  const std::vector<std::string>& dirs() const { return dirs_; }
  // The path of the first file of that name on the directories, or "".
  std::string find(const std::string& file) const;

  // The data files asked for in the invocation under way and not found,
  // for its fault records.
  void begin_invocation() { invocation_missing_.clear(); }
  void note_missing(const std::string& name) { invocation_missing_ = name; }
  const std::string& invocation_missing() const { return invocation_missing_; }
  // The paths of the data files read in this run, first read first.
  void note_read(const std::string& path);
  const std::vector<std::string>& read() const { return read_; }

 private:
  std::vector<std::string> dirs_;
  std::string invocation_missing_;
  std::vector<std::string> read_;
};

}  // namespace kestrom

#endif  // KESTROM_DATA_FILES_HPP
