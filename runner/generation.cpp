/*
 * Lets a runner of one release give its command line to the runner built for another, by reading
 * which release a model library names in its own bytes. The hand-over replaces the process through
 * execv, so on success it does not return. Every other outcome returns quietly, and the caller
 * carries on in this process.
 */
#include "generation.hpp"

#include "kestrom/simulation.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace ksrun {

namespace {

constexpr const char* kMarkerPrefix = "This_File_Was_Compiled_With_Kestrom_Release_";
constexpr const char* kHopGuard = "KESTROM_GENERATION_HANDOVER";

std::string runner_for(const std::string& release) {
  return release == "90A" ? "kestrom90" : "kestrom";
}

}  // namespace

const char* runner_release() {
  return kestrom::kernel_generation().release;
}

// The marker is an undefined symbol of the library, so its name stands in
// the file's dynamic string table; finding the text is enough.
std::string library_release(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t pos = bytes.find(kMarkerPrefix);
  if (pos == std::string::npos) return "";
  size_t start = pos + std::char_traits<char>::length(kMarkerPrefix);
  // The name runs to the NUL that ends it in the string table, or to the end of the file if none
  // follows.
  size_t end = bytes.find('\0', start);
  return bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void hand_over_if_other_generation(const std::string& library,
                                   const std::vector<std::string>& argv) {
  if (argv.empty() || std::getenv(kHopGuard) != nullptr) return;
  std::string release = library_release(library);
  // An empty release means an unreadable file or one without the marker.
  if (release.empty() || release == runner_release()) return;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  fs::path other = self.parent_path() / runner_for(release);
  if (!fs::exists(other, ec)) return;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  setenv(kHopGuard, "1", 1);  // one hand-over at most
  // Reached again only if execv fails; the guard is then taken out of the environment.
  execv(other.c_str(), args.data());
  unsetenv(kHopGuard);
}

}  // namespace ksrun
