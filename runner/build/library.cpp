#include "build/library.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "text/suggest.hpp"

namespace fs = std::filesystem;

namespace ksrun {

namespace {

std::string exe_dir() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : p.parent_path().string();
}

// The folders the shipped libraries are looked for in.
std::vector<fs::path> shipped_dirs() {
  fs::path bin(exe_dir());
  return {bin.parent_path() / "lib", bin};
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
  const std::vector<fs::path> shipped = shipped_dirs();
  // A file name ("libmine.so"): beside the scenario, then where the
  // shipped libraries are.
  if (name_or_path.size() > 3 &&
      (name_or_path.ends_with(".so") || name_or_path.find(".so.") != std::string::npos)) {
    for (const fs::path& cand : {fs::path(base_dir) / name_or_path, shipped[0] / name_or_path,
                                 shipped[1] / name_or_path}) {
      std::error_code ec;
      if (fs::exists(cand, ec)) return absolute(cand);
    }
    return absolute(fs::path(base_dir) / name_or_path);
  }
  std::string file = "lib" + name_or_path + ".so";
  for (const fs::path& cand : {shipped[0] / file, shipped[1] / file}) {
    std::error_code ec;
    if (fs::exists(cand, ec)) return cand.string();
  }
  return (shipped[0] / file).string();
}

std::string library_not_found(const std::string& name_or_path, const std::string& path) {
  std::string msg = "model library \"" + path + "\" not found";
  if (name_or_path.find('/') != std::string::npos) return msg;
  // The shipped libraries by name ("gprs_models"), or by file name when
  // one was given ("libgprs_models.so").
  const bool file_name = name_or_path.ends_with(".so");
  std::vector<std::string> names;
  for (const fs::path& dir : shipped_dirs()) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string f = it->path().filename().string();
      // The kernels and the MPI plugin lie beside them, and are no models.
      if (f.size() <= 6 || !f.starts_with("lib") || !f.ends_with(".so") ||
          f.starts_with("libkestrom")) {
        continue;
      }
      names.push_back(file_name ? f : f.substr(3, f.size() - 6));
    }
  }
  return msg + did_you_mean(name_or_path, names);
}

}  // namespace ksrun
