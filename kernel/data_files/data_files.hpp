// Data files: the model directories, the generic data files (*.gdf) that
// models read from them, and the names of the kernel's typed files.
#ifndef KESTROM_DATA_FILES_HPP
#define KESTROM_DATA_FILES_HPP

#include <map>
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

  // A data file's lines, read once per run: every module that reads it
  // (a network of many copies of one model, say) shares the one reading.
  struct Text {
    std::string path;
    std::vector<std::string> items;  // its data lines, in file order
    std::vector<int> lines;          // the line number of each
  };
  // The text of data file `name` (NAME.gdf on the directories), or null
  // when there is none; `why` says so for a path that is a directory.
  const Text* text(const std::string& name, std::string* why);

 private:
  std::vector<std::string> dirs_;
  std::string invocation_missing_;
  std::vector<std::string> read_;
  std::map<std::string, Text, std::less<>> texts_;  // by name, those found
};

}  // namespace kestrom

#endif  // KESTROM_DATA_FILES_HPP
