// The packet-format registry of the packet store: formats declared in code
// or in *.pk.toml files on the model directories.
#include <toml++/toml.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/read_only.hpp"
#include "packets/packets.hpp"

namespace kestrom {

// Slow path of index_of, run when no guess answers. It scans in declaration order and returns the
// position that fields, initial and a packet's field array share. Only a hit is remembered, so an
// unknown name costs a full scan each time it is asked for.
int Format::find_field(const char* name) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (std::strcmp(fields[i].name.c_str(), name) == 0) {
      guesses.remember(name, static_cast<int>(i));
      return static_cast<int>(i);
    }
  }
  return -1;
}

namespace {

// The values an integer field of `bits` bits holds, read as signed or as
// unsigned: [-2^(bits-1), 2^bits - 1]; every value for 64 bits and more.
bool default_fits(int64_t v, int64_t bits, std::string* range) {
  // Leaves range empty. Both callers refuse a negative size before they get here, so their
  // messages never show that empty range.
  if (bits < 0) return false;  // refused for its size
  // Shifting a 64-bit one by 64 or more is undefined, so these sizes must leave before the shifts
  // below.
  if (bits >= 64) return true;
  // For 8 bits this gives -128, and the upper bound below gives 255. A field of 0 bits would shift
  // by -1, so it is set apart and holds only 0.
  const int64_t lo = bits == 0 ? 0 : -(int64_t{1} << (bits - 1));
  // For 63 bits, 2^63 does not fit int64_t before the 1 is taken off, so the bound is written
  // directly.
  const int64_t hi = bits == 63 ? INT64_MAX : (int64_t{1} << bits) - 1;
  *range = std::to_string(lo) + " to " + std::to_string(hi);
  return v >= lo && v <= hi;
}

}  // namespace

// Checks a declaration and works out what create and destroy need from it. The Format is built
// aside and enters the map only in the last statement, so a throw leaves the registry as it was.
void PacketStore::add_format(const FormatSpec& desc, const std::string& file) {
  if (desc.name.empty()) throw ConfigError(desc.origin + ": packet format without a name");
  auto known = formats_.find(desc.name);
  // A known name ends here with an error or a warning, so the fields of a shadowed declaration are
  // not checked in this function.
  if (known != formats_.end()) {
    // The first declaration found on mod_dirs wins; a second one in the
    // same file is a slip, one in a later file a shadowed format.
    const Format& first = *known->second;
    // Formats declared in code have an empty file, so two of them with one name give a warning,
    // not this error. Files are compared by path text.
    if (!file.empty() && file == first.file) {
      throw ConfigError(desc.origin + ": packet format \"" + desc.name +
                        "\" is declared twice in this file (first at " + first.origin + ")");
    }
    warnings_.push_back("packet format \"" + desc.name + "\" is declared again at " + desc.origin +
                        "; the declaration at " + first.origin +
                        ", found first on the model directories, is used");
    return;
  }
  auto f = std::make_unique<Format>();
  static_cast<FormatSpec&>(*f) = desc;
  f->file = file;
  for (size_t i = 0; i < f->fields.size(); ++i) {
    const FieldSpec& fs = f->fields[i];
    // find_field returns the first match, so a second field of the same name could never be
    // reached by name.
    for (size_t j = 0; j < i; ++j) {
      if (f->fields[j].name == fs.name) {
        throw ConfigError(desc.origin + ": packet format \"" + desc.name + "\" declares field \"" +
                          fs.name + "\" twice");
      }
    }
    // The file loader makes this check too, but formats declared in code come straight here. It
    // must precede default_fits, which returns false without a range for a negative size.
    if (fs.size_bits < 0) {
      throw ConfigError(desc.origin + ": packet format \"" + desc.name + "\", field \"" + fs.name +
                        "\": size must not be negative");
    }
    std::string range;
    if (fs.kind == FieldKind::kInteger && !default_fits(fs.default_value, fs.size_bits, &range)) {
      throw ConfigError(desc.origin + ": packet format \"" + desc.name + "\", field \"" + fs.name +
                        "\": default " + std::to_string(fs.default_value) +
                        " does not fit the field's " + std::to_string(fs.size_bits) + " bits (" +
                        range + ")");
    }
    Field initial;
    // Clears the union and the padding as well, so structure and packet fields start unset with
    // null pointers. create copies these bytes as they are into each new packet.
    std::memset(&initial, 0, sizeof initial);
    if (fs.kind == FieldKind::kInteger) {
      initial.is_set = 1;
      initial.i = fs.default_value;
    }
    // One entry for each field, set or not: create copies as many values as the format has fields.
    f->initial.push_back(initial);
    if (fs.kind != FieldKind::kInteger) f->owning.push_back(static_cast<uint32_t>(i));
    // Sizes are not negative here, so the sum can only overflow upwards: two fields of 2^62 bits
    // each already do. The wrapped sum is discarded along with f by the throw.
    if (__builtin_add_overflow(f->fixed_bits, fs.size_bits, &f->fixed_bits)) {
      throw ConfigError(desc.origin + ": packet format \"" + desc.name +
                        "\": its field sizes add up to more than " + std::to_string(INT64_MAX) +
                        " bits");
    }
  }
  // Packets and name guesses hold plain pointers to the Format. The map owns it through a
  // unique_ptr, so its address stays put as other formats are added.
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
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  // Some platforms open a directory as if it were a file, so this is tested before the stream's
  // state. With ec, a missing path gives false instead of throwing and is reported by the next
  // check.
  if (std::filesystem::is_directory(path, ec)) {
    throw ConfigError(path + ": is a directory, not a packet format file");
  }
  if (!in) throw ConfigError(path + ": cannot open the packet format file");
  std::ostringstream text;
  // An empty file leaves an empty string, which load_format_text refuses for having no [[format]]
  // table.
  text << in.rdbuf();
  load_format_text(text.str(), path);
}

// Each format is registered as soon as its table has been read, so an error in the third table
// leaves the first two in the store.
void PacketStore::load_format_text(std::string_view text, const std::string& path) {
  toml::table doc;
  try {
    doc = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    std::ostringstream os;
    os << path << ":" << e.source().begin.line << ": " << e.description();
    throw ConfigError(os.str());
  }
  // Null when the key is missing and also when it is not an array, so a single-bracket [format]
  // table is refused here too. An empty array passes and adds nothing.
  const toml::array* list = doc["format"].as_array();
  if (list == nullptr) throw ConfigError(path + ": no [[format]] table");
  for (const toml::node& node : *list) {
    const toml::table* t = node.as_table();
    if (t == nullptr) throw ConfigError(at(path, node.source()) + ": [[format]] must be a table");
    FormatSpec desc;
    desc.origin = at(path, t->source());
    const toml::node* name = t->get("name");
    if (name == nullptr || !name->is_string()) {
      throw ConfigError(desc.origin + ": format needs a text \"name\"");
    }
    // An empty text passes this point; add_format refuses it.
    desc.name = name->as_string()->get();
    // Unknown keys are errors, so a misspelt "fields" cannot quietly produce a format without
    // fields.
    for (auto&& [key, val] : *t) {
      if (key != "name" && key != "fields") {
        throw ConfigError(at(path, val.source()) + ": format \"" + desc.name +
                          "\": unknown key \"" + std::string(key.str()) +
                          "\" (expected name, fields)");
      }
    }
    // A format may leave out fields altogether: its packets then have bulk bits only. A value of
    // the wrong type must be caught here, since the lookup below would treat it as absent.
    if (const toml::node* fields_node = t->get("fields"); fields_node && !fields_node->is_array()) {
      throw ConfigError(at(path, fields_node->source()) + ": format \"" + desc.name +
                        "\": fields must be a list of inline tables");
    }
    if (const toml::array* fields = (*t)["fields"].as_array()) {
      for (const toml::node& fn : *fields) {
        const toml::table* ft = fn.as_table();
        std::string where = at(path, fn.source());
        if (ft == nullptr) throw ConfigError(where + ": a field must be an inline table");
        FieldSpec fs;
        const toml::node* fname = ft->get("name");
        if (fname == nullptr || !fname->is_string()) {
          throw ConfigError(where + ": field needs a text \"name\"");
        }
        fs.name = fname->as_string()->get();
        where += ": format \"" + desc.name + "\", field \"" + fs.name + "\"";
        for (auto&& [key, val] : *ft) {
          if (key != "name" && key != "kind" && key != "size" && key != "default") {
            throw ConfigError(where + ": unknown key \"" + std::string(key.str()) +
                              "\" (expected name, kind, size, default)");
          }
        }
        // The kind is settled first because the checks of size and default depend on it. Keys are
        // looked up by name, so their order in the file does not matter.
        if (const toml::node* kind = ft->get("kind")) {
          if (!kind->is_string()) {
            throw ConfigError(where + ": kind must be a text: integer, structure or packet");
          }
          fs.kind = parse_kind(where, kind->as_string()->get());
        }
        if (const toml::node* size = ft->get("size")) {
          if (size->is_integer()) {
            fs.size_bits = size->as_integer()->get();
            if (fs.size_bits < 0) throw ConfigError(where + ": size must not be negative");
          } else if (size->is_string()) {
            if (size->as_string()->get() != "inherited" || fs.kind != FieldKind::kPacket) {
              throw ConfigError(
                  where + ": size must be a number of bits" +
                  std::string(fs.kind == FieldKind::kPacket ? " or \"inherited\"" : ""));
            }
            fs.inherit_size = true;
          } else {
            throw ConfigError(
                where + ": size must be a whole number of bits" +
                std::string(fs.kind == FieldKind::kPacket ? " or \"inherited\"" : ""));
          }
        }
        if (const toml::node* d = ft->get("default")) {
          if (!d->is_integer()) throw ConfigError(where + ": default must be an integer");
          // add_format looks at defaults of integer fields only and would ignore this one without
          // a word.
          if (fs.kind != FieldKind::kInteger) {
            throw ConfigError(where + ": only integer fields take a default");
          }
          fs.default_value = d->as_integer()->get();
          std::string range;
          // add_format repeats this check, but its message can give only the line of the format;
          // this one gives the field's.
          if (!default_fits(fs.default_value, fs.size_bits, &range)) {
            throw ConfigError(where + ": default " + std::to_string(fs.default_value) +
                              " does not fit the field's " + std::to_string(fs.size_bits) +
                              " bits (" + range + ")");
          }
        }
        desc.fields.push_back(fs);
      }
    }
    // Passing the path lets add_format tell a repeat within this file from one in another file.
    add_format(desc, path);
  }
}

// The order of dirs sets precedence: for a name declared in several directories, the earliest one
// wins.
void PacketStore::load_formats_from_dirs(const std::vector<std::string>& dirs) {
  namespace fs = std::filesystem;
  for (const std::string& dir : dirs) {
    std::error_code ec;
    // A directory that is missing or cannot be examined is skipped without a message.
    if (!fs::is_directory(dir, ec)) continue;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string n = e.path().filename().string();
      // The name must be longer than the suffix, so a file called just ".pk.toml" is left out.
      // Subdirectories are not searched.
      if (n.size() > 8 && n.compare(n.size() - 8, 8, ".pk.toml") == 0) files.push_back(e.path());
    }
    // Directory iteration has no specified order. Sorting makes the winner of a repeated name the
    // same on every machine: a.pk.toml comes before b.pk.toml.
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) load_format_file(f);
  }
}

const Format* PacketStore::format(const char* name, LocalGuesses* local) const {
  if (name == nullptr) return nullptr;
  const auto text = [](const Format* f) { return f->name.c_str(); };
  if (const Format* const* f = format_guesses_.find(name, text)) return *f;
  if (local != nullptr) {
    if (const Format* const* f = local->find(name, text)) return *f;
  }
  return format_missed(name, local);
}

// Out of line, so that a guess that answers saves no registers.
const Format* PacketStore::format_missed(const char* name, LocalGuesses* local) const {
  auto it = formats_.find(name);
  // A miss is not remembered, so a format added later under this name will be found.
  if (it == formats_.end()) return nullptr;
  // Decides which table learns the name. A writable name goes to the shared guesses only when the
  // caller gave no local ones, and is then marked as not read-only.
  const bool read_only = in_read_only_image(name);
  if (local != nullptr && !read_only) {
    local->remember(name, it->second.get(), false);
  } else {
    format_guesses_.remember(name, it->second.get(), read_only);
  }
  return it->second.get();
}

}  // namespace kestrom
