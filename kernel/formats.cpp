// The packet-format registry of the packet store: formats declared in code
// or in *.pk.toml files on the model directories.
#include <toml++/toml.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "packets.hpp"

namespace kestrom {

// Scans the fields in declared order and compares text. A hit is recorded in guesses under the
// slot guess_slot gives for the name; a miss returns -1 and leaves guesses untouched, so every
// call for an absent field that gets here scans the whole list.
int Format::find_field(const char* name) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (std::strcmp(fields[i].name.c_str(), name) == 0) {
      guesses[guess_slot(name)] = Guess{name, static_cast<int>(i)};
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Builds and checks the format off to the side and registers it last, so a declaration that throws
// leaves formats_ as it was. A repeated name returns before any field is checked.
void PacketStore::add_format(const FormatSpec& desc) {
  if (desc.name.empty()) throw ConfigError(desc.origin + ": packet format without a name");
  if (formats_.count(desc.name)) return;  // the first declaration found on mod_dirs wins
  auto f = std::make_unique<Format>();
  // Assigns only the FormatSpec part; the members Format adds keep their initial values.
  static_cast<FormatSpec&>(*f) = desc;
  for (size_t i = 0; i < f->fields.size(); ++i) {
    const FieldSpec& fs = f->fields[i];
    for (size_t j = 0; j < i; ++j) {
      if (f->fields[j].name == fs.name) {
        throw ConfigError(desc.origin + ": packet format \"" + desc.name + "\" declares field \"" +
                          fs.name + "\" twice");
      }
    }
    if (fs.size_bits < 0) {
      throw ConfigError(desc.origin + ": packet format \"" + desc.name + "\", field \"" + fs.name +
                        "\": size must not be negative");
    }
    // Fields of 8 and 16 bits plus an inherited packet field from a file add 24, since the loader
    // leaves size_bits at 0 for "inherited".
    f->fixed_bits += fs.size_bits;
  }
  // The map owns each format through a pointer, so the raw pointers format() hands out and caches
  // stay good as more formats are added.
  formats_[desc.name] = std::move(f);
}

namespace {

std::string at(const std::string& path, const toml::source_region& src) {
  return path + ":" + std::to_string(src.begin.line);
}

FieldKind parse_kind(const std::string& where, const std::string& k) {
  if (k == "integer") return FieldKind::kInteger;
  if (k == "structure") return FieldKind::kStructure;
  if (k == "packet") return FieldKind::kPacket;
  throw ConfigError(where + ": unknown field kind \"" + k +
                    "\" (expected integer, structure or packet)");
}

}  // namespace

// A format file holds one or more [[format]] tables:
//   [[format]]
//   name = "attachRequest"
//   fields = [ { name = "messageType", kind = "integer", size = 8, default = 1 }, ... ]
// A packet field may give size = "inherited" to count the carried packet.
void PacketStore::load_format_file(const std::string& path) {
  // Declared outside the try block so that the parsed document outlives it.
  toml::table doc;
  try {
    doc = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    std::ostringstream os;
    os << path << ":" << e.source().begin.line << ": " << e.description();
    throw ConfigError(os.str());
  }
  // Null also when the file writes a single [format] table, which is not an array.
  const toml::array* list = doc["format"].as_array();
  if (list == nullptr) throw ConfigError(path + ": no [[format]] table");
  for (const toml::node& node : *list) {
    const toml::table* t = node.as_table();
    if (t == nullptr) throw ConfigError(at(path, node.source()) + ": [[format]] must be a table");
    FormatSpec desc;
    desc.origin = at(path, t->source());
    auto name = (*t)["name"].value<std::string>();
    if (!name) throw ConfigError(desc.origin + ": format needs a text \"name\"");
    desc.name = *name;
    // Unknown keys are errors, so a misspelt "fields" is reported rather than yielding a format
    // without fields.
    for (auto&& [key, val] : *t) {
      if (key != "name" && key != "fields") {
        throw ConfigError(at(path, val.source()) + ": format \"" + desc.name +
                          "\": unknown key \"" + std::string(key.str()) +
                          "\" (expected name, fields)");
      }
    }
    if (const toml::array* fields = (*t)["fields"].as_array()) {
      for (const toml::node& fn : *fields) {
        const toml::table* ft = fn.as_table();
        std::string where = at(path, fn.source());
        if (ft == nullptr) throw ConfigError(where + ": a field must be an inline table");
        FieldSpec fs;
        auto fname = (*ft)["name"].value<std::string>();
        if (!fname) throw ConfigError(where + ": field needs a text \"name\"");
        fs.name = *fname;
        where += ": format \"" + desc.name + "\", field \"" + fs.name + "\"";
        for (auto&& [key, val] : *ft) {
          if (key != "name" && key != "kind" && key != "size" && key != "default") {
            throw ConfigError(where + ": unknown key \"" + std::string(key.str()) +
                              "\" (expected name, kind, size, default)");
          }
        }
        // The kind comes before size and default because both checks below depend on it.
        fs.kind = parse_kind(where, (*ft)["kind"].value_or<std::string>("integer"));
        // A field that gives no size stays at 0 bits.
        if (auto sz = (*ft)["size"].value<int64_t>()) {
          fs.size_bits = *sz;
        } else if (auto szs = (*ft)["size"].value<std::string>()) {
          if (*szs != "inherited" || fs.kind != FieldKind::kPacket) {
            throw ConfigError(
                where + ": size must be a number of bits" +
                std::string(fs.kind == FieldKind::kPacket ? " or \"inherited\"" : ""));
          }
          fs.inherit_size = true;
        }
        if (auto d = (*ft)["default"].value<int64_t>()) {
          if (fs.kind != FieldKind::kInteger) {
            throw ConfigError(where + ": only integer fields take a default");
          }
          fs.default_value = *d;
        } else if ((*ft)["default"]) {
          // Reached when the key is present but does not read as an integer.
          throw ConfigError(where + ": default must be an integer");
        }
        desc.fields.push_back(fs);
      }
    }
    // Registers each table as it is read: if a later table in the file throws, the earlier ones
    // stay.
    add_format(desc);
  }
}

// Since the first declaration of a name wins, the order of dirs is their precedence.
void PacketStore::load_formats_from_dirs(const std::vector<std::string>& dirs) {
  namespace fs = std::filesystem;
  for (const std::string& dir : dirs) {
    std::error_code ec;
    // With an error code, a missing or unreadable directory is skipped instead of throwing.
    if (!fs::is_directory(dir, ec)) continue;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string n = e.path().filename().string();
      // The suffix has 8 characters, so a file named just ".pk.toml" is passed over.
      if (n.size() > 8 && n.compare(n.size() - 8, 8, ".pk.toml") == 0) files.push_back(e.path());
    }
    // Directory iteration has no specified order; sorting makes the winner among duplicate names
    // the same on every machine.
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) load_format_file(f);
  }
}

const Format* PacketStore::format(const char* name) const {
  if (name == nullptr) return nullptr;
  for (const FormatGuess& g : format_guesses_) {
    // The pointer test is the cheap filter; the text is still compared because a caller's buffer
    // may hold another name by now.
    if (g.ptr == name && std::strcmp(g.format->name.c_str(), name) == 0) return g.format;
  }
  auto it = formats_.find(name);
  if (it == formats_.end()) return nullptr;
  // Replaces the eight guesses in turn: the ninth name stored overwrites the first. Misses are not
  // stored, so a format added later is found.
  format_guesses_[next_format_guess_++ % 8] = FormatGuess{name, it->second.get()};
  return it->second.get();
}

}  // namespace kestrom
