#include "build/library.hpp"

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
  // Always an absolute path: dlopen searches the system for a bare file name.
  auto absolute = [](const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return (ec ? p : a).lexically_normal().string();
  };
  if (name_or_path.find('/') != std::string::npos) {
    fs::path p(name_or_path);
    if (p.is_relative()) p = fs::path(base_dir) / p;
    return absolute(p);
  }
  fs::path bin(exe_dir());
  // A file name ("libmine.so"): beside the scenario, then where the
  // shipped libraries are.
  if (name_or_path.size() > 3 &&
      (name_or_path.ends_with(".so") || name_or_path.find(".so.") != std::string::npos)) {
    for (const fs::path& cand : {fs::path(base_dir) / name_or_path,
                                 bin.parent_path() / "lib" / name_or_path, bin / name_or_path}) {
      std::error_code ec;
      if (fs::exists(cand, ec)) return absolute(cand);
    }
    return absolute(fs::path(base_dir) / name_or_path);
  }
  std::string file = "lib" + name_or_path + ".so";
  for (const fs::path& cand : {bin.parent_path() / "lib" / file, bin / file}) {
    std::error_code ec;
    if (fs::exists(cand, ec)) return cand.string();
  }
  return (bin.parent_path() / "lib" / file).string();
}

}  // namespace ksrun
