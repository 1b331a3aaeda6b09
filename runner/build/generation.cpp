#include "build/generation.hpp"

#include "kestrom/simulation.hpp"

#include <elf.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace ksrun {

namespace {

constexpr const char* kMarkerPrefix = "This_File_Was_Compiled_With_Kestrom_Release_";
constexpr const char* kHopGuard = "KESTROM_GENERATION_HANDOVER";

std::string runner_for(const std::string& release) {
  return release == "90A" ? "kestrom90" : "kestrom";
}

// Bytes [at, at + n) of the file, or "" when it is shorter.
std::string read_at(std::ifstream& in, uint64_t at, uint64_t n) {
  std::string out(n, '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(at));
  if (!in.read(out.data(), static_cast<std::streamsize>(n))) return "";
  return out;
}

// The string table of a 64-bit ELF file's dynamic symbols (what the
// libraries here are); of anything else, the whole file.
std::string dynamic_strings(std::ifstream& in) {
  Elf64_Ehdr eh{};
  std::string head = read_at(in, 0, sizeof eh);
  if (head.size() == sizeof eh) std::memcpy(&eh, head.data(), sizeof eh);
  bool elf64 = head.size() == sizeof eh && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
               eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_shentsize == sizeof(Elf64_Shdr);
  if (elf64) {
    std::string table = read_at(in, eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr));
    std::vector<Elf64_Shdr> sections(table.size() / sizeof(Elf64_Shdr));
    if (!sections.empty()) std::memcpy(sections.data(), table.data(), table.size());
    for (const Elf64_Shdr& s : sections) {
      if (s.sh_type != SHT_DYNSYM || s.sh_link >= sections.size()) continue;
      const Elf64_Shdr& names = sections[s.sh_link];
      if (names.sh_size <= (uint64_t{1} << 30)) return read_at(in, names.sh_offset, names.sh_size);
    }
  }
  in.clear();
  in.seekg(0);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

const char* runner_release() {
  return kestrom::kernel_generation().release;
}

// The marker is an undefined symbol of the library, so its name stands in
// the file's dynamic string table: only that table is read, as a run
// starts, not the whole file (megabytes with its debugging sections).
std::string library_release(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::string names = dynamic_strings(in);
  size_t pos = names.find(kMarkerPrefix);
  if (pos == std::string::npos) return "";
  size_t start = pos + std::char_traits<char>::length(kMarkerPrefix);
  size_t end = names.find('\0', start);
  return names.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string other_generation_runner(const std::string& library,
                                    const std::vector<std::string>& argv) {
  if (argv.empty() || std::getenv(kHopGuard) != nullptr) return "";
  std::string release = library_release(library);
  if (release.empty() || release == runner_release()) return "";
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  fs::path other = self.parent_path() / runner_for(release);
  if (!fs::exists(other, ec)) return "";
  return other.string();
}

void hand_over_to(const std::string& runner, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  setenv(kHopGuard, "1", 1);  // one hand-over at most
  execv(runner.c_str(), args.data());
  unsetenv(kHopGuard);
}

void hand_over_if_other_generation(const std::string& library,
                                   const std::vector<std::string>& argv) {
  std::string runner = other_generation_runner(library, argv);
  if (!runner.empty()) hand_over_to(runner, argv);
}

}  // namespace ksrun
