/*
 * Turns a library's name or path into the path of a shared object, looking next to the running
 * executable.
 */
#include "library.hpp"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace ksrun {

namespace {

std::string exe_dir() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : p.parent_path().string();
}

}  // namespace

std::string resolve_library(const std::string& name_or_path, const std::string& base_dir) {
  if (name_or_path.find('/') != std::string::npos) {
    // With base "/a/b", "../x.so" gives "/a/x.so"; this is done on the text alone, without asking
    // the file system.
    fs::path p(name_or_path);
    if (p.is_relative()) p = fs::path(base_dir) / p;
    return p.lexically_normal().string();
  }
  std::string file = "lib" + name_or_path + ".so";
  fs::path bin(exe_dir());
  for (const fs::path& cand : {bin.parent_path() / "lib" / file, bin / file}) {
    std::error_code ec;
    if (fs::exists(cand, ec)) return cand.string();
  }
  // Neither place has it: the first one is returned anyway.
  return (bin.parent_path() / "lib" / file).string();
}

}  // namespace ksrun
