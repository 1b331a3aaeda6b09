// Model libraries and binding by name.
#include "libraries/libraries.hpp"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>

#include "attributes/attributes.hpp"
#include "kestrom/declarations.hpp"
#include "ks_generation.h"

namespace kestrom {

// Opens model libraries with the dynamic loader, checks the table of declarations a library
// exports, and looks declarations up by kind and name. load() does its checking on a local map and
// merges it into the shared declared_ at the end, so the lookups read checked entries.
// bind_model() turns a process model's declaration into a ModelBinding, made on first request and
// then kept. A library must be loaded before its names are asked for, and pointers into it hold
// only until the Libraries object is destroyed. The assertion keeps the two numberings of kinds
// equal, which the casts between them need.
static_assert(static_cast<int>(Declared::kProcessModel) == KS_DECL_PROCESS_MODEL &&
              static_cast<int>(Declared::kTxdelStage) == KS_DECL_TXDEL_STAGE &&
              static_cast<int>(Declared::kPropdelStage) == KS_DECL_PROPDEL_STAGE &&
              static_cast<int>(Declared::kErrorStage) == KS_DECL_ERROR_STAGE &&
              static_cast<int>(Declared::kEccStage) == KS_DECL_ECC_STAGE &&
              static_cast<int>(Declared::kClosureStage) == KS_DECL_CLOSURE_STAGE &&
              static_cast<int>(Declared::kDelayProcedure) == KS_DECL_DELAY_PROCEDURE &&
              static_cast<int>(Declared::kDelayLengthProcedure) == KS_DECL_DELAY_LENGTH_PROCEDURE &&
              static_cast<int>(Declared::kRadioPropdelStage) == KS_DECL_RADIO_PROPDEL_STAGE &&
              static_cast<int>(Declared::kReceptionStage) == KS_DECL_RECEPTION_STAGE);

// Converts by number alone, with no table. A kind added to one enum must be added to the other
// with the same value and to the assertion above.
KsDeclKind decl_kind(Declared kind) {
  return static_cast<KsDeclKind>(static_cast<int>(kind));
}

// The words also decide identity: same_role() compares them, so two kinds given the same words
// here count as one role when libraries are checked for clashing names.
const char* decl_kind_words(KsDeclKind kind) {
  switch (kind) {
    case KS_DECL_PROCESS_MODEL:
      return "process model";
    case KS_DECL_TXDEL_STAGE:
      return "transmission-delay stage";
    case KS_DECL_PROPDEL_STAGE:
      return "propagation-delay stage";
    case KS_DECL_ERROR_STAGE:
      return "error stage";
    case KS_DECL_ECC_STAGE:
      return "error-correction stage";
    case KS_DECL_CLOSURE_STAGE:
      return "closure stage";
    case KS_DECL_RADIO_PROPDEL_STAGE:
      return "radio propagation-delay stage";
    case KS_DECL_RECEPTION_STAGE:
      return "reception stage";
    // Both forms share one wording on purpose of same_role(): a scenario names a delay procedure
    // without saying which form it is.
    case KS_DECL_DELAY_PROCEDURE:
    case KS_DECL_DELAY_LENGTH_PROCEDURE:
      return "delay procedure";
  }
  // Reached only by a value outside the listed kinds, which a cast from an integer can produce.
  return "declaration";
}

const char* decl_kind_plural(KsDeclKind kind) {
  switch (kind) {
    case KS_DECL_PROCESS_MODEL:
      return "process models";
    case KS_DECL_TXDEL_STAGE:
      return "transmission-delay stages";
    case KS_DECL_PROPDEL_STAGE:
      return "propagation-delay stages";
    case KS_DECL_ERROR_STAGE:
      return "error stages";
    case KS_DECL_ECC_STAGE:
      return "error-correction stages";
    case KS_DECL_CLOSURE_STAGE:
      return "closure stages";
    case KS_DECL_RADIO_PROPDEL_STAGE:
      return "radio propagation-delay stages";
    case KS_DECL_RECEPTION_STAGE:
      return "reception stages";
    case KS_DECL_DELAY_PROCEDURE:
    case KS_DECL_DELAY_LENGTH_PROCEDURE:
      return "delay procedures";
  }
  return "declarations";
}

// Takes the raw number from a library's table, which may be no known type. Null is the answer for
// such a number, and read_description() uses it as its validity test.
const char* attr_type_words(uint32_t type) {
  switch (type) {
    case KS_ATTR_INTEGER:
      return "integer";
    case KS_ATTR_NUMBER:
      return "number";
    case KS_ATTR_TEXT:
      return "text";
    case KS_ATTR_TOGGLE:
      return "toggle";
    case KS_ATTR_DISTRIBUTION:
      return "distribution";
    default:
      return nullptr;
  }
}

// Lists the same five types as attr_type_words(). read_description() checks that function's result
// first and then uses this one unchecked, so a type added there must be added here too.
const char* attr_type_reads_as(uint32_t type) {
  switch (type) {
    case KS_ATTR_INTEGER:
    case KS_ATTR_TOGGLE:
      return "integer";
    case KS_ATTR_NUMBER:
      return "number";
    case KS_ATTR_TEXT:
    case KS_ATTR_DISTRIBUTION:
      return "text";
    default:
      return nullptr;
  }
}

namespace {

// More than any model reads: a count past this is no count at all.
constexpr uint64_t kMaxDescribed = 4096;

// Whether a default, given as text, reads as its type.
bool default_fits(uint32_t type, const char* text) {
  // The text goes through the kernel's own attribute conversions, so a default is judged by the
  // rules used for attribute values elsewhere.
  const AttrValue v{std::string(text)};
  int64_t i = 0;
  double x = 0;
  switch (type) {
    case KS_ATTR_INTEGER:
      return value_to_int(v, &i);
    case KS_ATTR_NUMBER:
      return value_to_double(v, &x);
    case KS_ATTR_TOGGLE:
      // Only these four exact spellings pass: "True" or "yes" is refused.
      return std::strcmp(text, "0") == 0 || std::strcmp(text, "1") == 0 ||
             std::strcmp(text, "false") == 0 || std::strcmp(text, "true") == 0;
    // Text takes whatever is written, and a distribution is not parsed at this point, so neither
    // can fail here.
    default:
      return true;
  }
}

// Constructing a std::string from a null pointer is undefined, and help and unit texts may be left
// null in a description.
std::string text_or_empty(const char* s) {
  return s == nullptr ? std::string() : std::string(s);
}

// A declaration's description as the kernel keeps it. Returns why it is
// faulty, or "" when it is sound.
std::string read_description(const KsDeclaration& d, DeclarationInfo* out) {
  // Kind and name are filled in before the description is looked at, so a declaration without one
  // still yields a usable record. After a fault the record may be half filled; load() discards it.
  out->kind = static_cast<Declared>(d.kind);
  out->name = d.name;
  const KsDescription* desc = d.described;
  if (desc == nullptr) return "";
  // The magic is compared before other fields are read, since a pointer to something else would
  // give meaningless sizes and counts.
  if (desc->magic != KS_DESC_MAGIC) return "its description is not a KsDescription";
  // A larger size is accepted, so a structure with fields appended still reads through the known
  // part. A smaller one would lack fields read below.
  if (desc->size < sizeof(KsDescription)) return "its description is of an unknown, smaller size";
  // The count is bounded before the loop trusts it: 4096 attributes pass, 4097 do not. A zero
  // count may come with a null table.
  if (desc->attribute_count > kMaxDescribed || (desc->attribute_count > 0 && !desc->attributes))
    return "its description has no table for its " + std::to_string(desc->attribute_count) +
           " attributes";
  if (desc->stream_count > kMaxDescribed || (desc->stream_count > 0 && !desc->streams))
    return "its description has no table for its " + std::to_string(desc->stream_count) +
           " streams";
  // d.kind was range-checked by load(), so the cast to words is valid here.
  if (desc->stream_count > 0 && d.kind != KS_DECL_PROCESS_MODEL)
    return std::string("its description gives streams, which a ") +
           decl_kind_words(static_cast<KsDeclKind>(d.kind)) + " does not have";
  out->described = true;
  out->help = text_or_empty(desc->help);
  std::set<std::string> names;
  for (uint64_t i = 0; i < desc->attribute_count; ++i) {
    const KsAttributeDescription& a = desc->attributes[i];
    // Positions in messages count from 1, so the entry at i = 0 is called "attribute 1".
    const std::string which = "attribute " + std::to_string(i + 1) + " of its description";
    if (a.name == nullptr || *a.name == '\0') return which + " has no name";
    const char* words = attr_type_words(a.type);
    if (words == nullptr)
      return which + " (\"" + a.name + "\") has no type of KsAttrType (" + std::to_string(a.type) +
             ")";
    // insert() reports false in second when the name was there already, so the later of two equal
    // names is the one refused.
    if (!names.insert(a.name).second)
      return "its description names attribute \"" + std::string(a.name) + "\" twice";
    // A null default means that none was given and passes; an empty string is a default and must
    // fit its type.
    if (a.default_text != nullptr && !default_fits(a.type, a.default_text))
      return which + " (\"" + a.name + "\") has the default \"" + a.default_text +
             "\", which is not " + (a.type == KS_ATTR_INTEGER ? "an " : "a ") + words;
    AttributeInfo info;
    info.name = a.name;
    info.type = words;
    info.reads_as = attr_type_reads_as(a.type);
    if (a.default_text != nullptr) info.default_value = a.default_text;
    info.unit = text_or_empty(a.unit);
    info.help = text_or_empty(a.help);
    out->attributes.push_back(std::move(info));
  }
  // Direction is part of the key: input 0 and output 0 may stand side by side, while two entries
  // for output 0 are refused.
  std::set<std::pair<uint32_t, int32_t>> streams;
  for (uint64_t i = 0; i < desc->stream_count; ++i) {
    const KsStreamDescription& st = desc->streams[i];
    const std::string which = "stream " + std::to_string(i + 1) + " of its description";
    if (st.output > 1) return which + " is neither an input (0) nor an output (1)";
    // KS_STREAM_ANY is the lowest index accepted; anything below it is no stream.
    if (st.index < KS_STREAM_ANY) return which + " has the index " + std::to_string(st.index);
    if (!streams.insert({st.output, st.index}).second)
      return std::string("its description gives ") + (st.output ? "output " : "input ") +
             std::to_string(st.index) + " twice";
    (st.output ? out->outputs : out->inputs)
        .push_back(StreamInfo{st.index, text_or_empty(st.help)});
  }
  // Libraries may list streams in whatever order they like. Indexes are unique within a direction
  // by now, so sorting gives one definite order.
  auto by_index = [](const StreamInfo& a, const StreamInfo& b) { return a.index < b.index; };
  std::sort(out->inputs.begin(), out->inputs.end(), by_index);
  std::sort(out->outputs.begin(), out->outputs.end(), by_index);
  return "";
}

// Two declarations a scenario could not tell apart: the same name for the
// same role (either form of delay procedure is one role).
bool same_role(int a, int b) {
  // Example: a plain delay procedure and one that reports a length have different kinds but both
  // read "delay procedure", so they are the same role. An error stage and a closure stage are not.
  return std::strcmp(decl_kind_words(static_cast<KsDeclKind>(a)),
                     decl_kind_words(static_cast<KsDeclKind>(b))) == 0;
}

// The kind tells which member of fn is meaningful, so it must be in range before this is called.
// load() tests it earlier in the same condition and relies on the short circuit.
bool has_functions(const KsDeclaration& d) {
  switch (d.kind) {
    case KS_DECL_PROCESS_MODEL: {
      const KsProcessModelFunctions* m = d.fn.model;
      // The table pointer is tested before its members. bind_model() later dereferences it without
      // a test of its own, relying on this one.
      if (m == nullptr || !m->entry || !m->svar || !m->diag || !m->terminate) return false;
#if KS_GEN_LEGACY
      // The generation the kernel is built for decides which start-up functions are required:
      // legacy_init alone here, init together with alloc otherwise. The other set may be null and
      // is still copied into the binding.
      return m->legacy_init != nullptr;
#else
      return m->init != nullptr && m->alloc != nullptr;
#endif
    }
    case KS_DECL_DELAY_PROCEDURE:
      return d.fn.delay != nullptr;
    case KS_DECL_DELAY_LENGTH_PROCEDURE:
      return d.fn.delay_length != nullptr;
    // The kinds not named above are all stages and share one function pointer.
    default:
      return d.fn.stage != nullptr;
  }
}

}  // namespace

Libraries::~Libraries() {
  // Closing a handle may unmap the library's code and names. Bindings and declarations point into
  // it, so nothing may call through them after this.
  for (void* h : handles_) dlclose(h);
}

void Libraries::load(const std::string& path) {
  // RTLD_NOW resolves undefined symbols at once, so a missing release marker fails here with its
  // name in the error and not in mid-run. RTLD_LOCAL keeps one library's symbols from satisfying
  // another's.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    // dlerror() clears its state when read, so the text is copied once and used for both messages
    // below.
    std::string err = dlerror();
    const std::string marker = "This_File_Was_Compiled_With_Kestrom_Release_";
    size_t pos = err.find(marker);
    if (pos != std::string::npos) {
      // The marker ends at the first blank, newline or colon. When none follows, end is npos and
      // substr() stops at the end of the text.
      size_t end = err.find_first_of(" \t\n:", pos);
      throw ConfigError("model library \"" + path +
                        "\" was built for another kernel release: this kernel does not define the "
                        "release marker \"" +
                        err.substr(pos, end - pos) + "\"");
    }
    throw ConfigError("cannot load model library \"" + path + "\": " + err);
  }
  // The library's own table, not one of a library it depends on.
  const KsDeclaration* table = nullptr;
  size_t count = 0;
  // dlsym() on a handle also searches the library's dependencies, so a hit may belong to one of
  // them.
  if (void* p = dlsym(h, KS_DECLARATIONS_SYMBOL)) {
    Dl_info info{};
    link_map* lm = nullptr;
    // The file that holds the found function is compared with the file behind the handle. If they
    // differ, or either cannot be told, table stays null and the library counts as one without
    // declarations.
    if (dladdr(p, &info) != 0 && dlinfo(h, RTLD_DI_LINKMAP, &lm) == 0 && lm != nullptr &&
        info.dli_fname != nullptr && std::strcmp(info.dli_fname, lm->l_name) == 0) {
      table = reinterpret_cast<KsDeclarationsProc>(p)(&count);
    }
  }
  // dlopen hands out the same handle for a library loaded already.
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i] != h) continue;
    // The repeated dlopen() raised the loader's reference count; this gives that reference back
    // and leaves the first load in force.
    dlclose(h);
    throw ConfigError("model library \"" + path + "\" is named twice" +
                      (paths_[i] == path ? std::string() : " (as \"" + paths_[i] + "\" too)"));
  }
  // Entries gather here first, so a fault in a later declaration leaves declared_ as it was.
  std::map<std::pair<int, std::string>, Entry> found;
  for (size_t i = 0; table != nullptr && i < count; ++i) {
    const KsDeclaration& d = table[i];
    // The library is closed before the message is built, so why must already be a string of its
    // own. Arguments made from d.name are copied by the caller before this body runs.
    auto faulty = [&](const std::string& why) {
      dlclose(h);
      return ConfigError("model library \"" + path + "\": declaration " + std::to_string(i + 1) +
                         " of " + std::to_string(count) + " is faulty (" + why + ")");
    };
    // The order matters: magic first, then the kind's range, then the name, and has_functions()
    // last because it picks a pointer by kind.
    if (d.magic != KS_DECL_MAGIC || d.kind < KS_DECL_KIND_FIRST || d.kind > KS_DECL_KIND_LAST ||
        d.name == nullptr || *d.name == '\0' || !has_functions(d)) {
      throw faulty("not made by KS_DECLARE_* or KS_PROCESS_MODEL of this frame");
    }
    // The declaration structure is copied, but its name and function pointers still lead into the
    // library, which therefore has to stay open.
    Entry e{d, {}};
    std::string why = read_description(d, &e.info);
    if (!why.empty()) {
      throw faulty(std::string(decl_kind_words(static_cast<KsDeclKind>(d.kind))) + " \"" + d.name +
                   "\": " + why);
    }
    e.info.library = path;
    found.emplace(std::make_pair(static_cast<int>(d.kind), std::string(d.name)), std::move(e));
  }
  // A name that two libraries declare for one role would bind to whichever
  // came first, silently: refused, naming both.
  std::string first;
  size_t clashes = 0;
  // A lookup by key would miss a clash between the two delay forms, whose kinds differ, so each
  // new name is compared with all declarations held.
  for (const auto& [key, e] : found) {
    for (const auto& [old_key, old] : declared_) {
      if (old_key.second != key.second || !same_role(old_key.first, key.first)) continue;
      // Only the first clash is spelled out and the rest are counted: with three clashing names
      // the message gives one and adds "and 2 more names".
      if (clashes++ == 0) {
        first = std::string(decl_kind_words(static_cast<KsDeclKind>(key.first))) + " \"" +
                key.second + "\", which model library \"" + old.info.library + "\" declares too";
      }
      // One clash per new name is enough; going on could count the same name twice.
      break;
    }
  }
  if (clashes > 0) {
    dlclose(h);
    throw ConfigError("model library \"" + path + "\" declares the " + first +
                      (clashes > 1 ? " (and " + std::to_string(clashes - 1) +
                                         " more names declared by a library loaded before it)"
                                   : std::string()) +
                      ": a name can come from one library only");
  }
  // From here on the load is accepted. handles_ and paths_ grow together, since the duplicate
  // check and bind_model() use one index for both.
  handles_.push_back(h);
  paths_.push_back(path);
  for (auto& [key, e] : found) declared_.emplace(key, std::move(e));
}

// Searches in load order, so an earlier library hides a later one's symbol. Symbols of a library's
// dependencies can be found too.
void* Libraries::find(const std::string& symbol) const {
  for (void* lib : handles_) {
    if (void* p = dlsym(lib, symbol.c_str())) return p;
  }
  return nullptr;
}

// The pointer leads into a map whose entries are never erased or replaced, so later loads do not
// invalidate it.
const KsDeclaration* Libraries::declared(KsDeclKind kind, const std::string& name) const {
  auto it = declared_.find({static_cast<int>(kind), name});
  return it == declared_.end() ? nullptr : &it->second.d;
}

const DeclarationInfo* Libraries::info(KsDeclKind kind, const std::string& name) const {
  auto it = declared_.find({static_cast<int>(kind), name});
  return it == declared_.end() ? nullptr : &it->second.info;
}

// Returns copies in the map's key order, which is the kind's number and then the name.
std::vector<DeclarationInfo> Libraries::all() const {
  std::vector<DeclarationInfo> out;
  for (const auto& [key, e] : declared_) out.push_back(e.info);
  return out;
}

std::vector<std::string> Libraries::declared_names(KsDeclKind kind) const {
  std::vector<std::string> out;
  for (const auto& [key, d] : declared_) {
    if (key.first == static_cast<int>(kind)) out.push_back(key.second);
  }
  return out;
}

// Used in error messages, hence a word in place of an empty list.
std::string Libraries::declared_list(KsDeclKind kind) const {
  std::string out;
  for (const std::string& n : declared_names(kind)) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "none" : out;
}

ModelBinding* Libraries::bind_model(const std::string& name) {
  // Asking again returns the same object, so state kept in it, such as initialised and obtype, is
  // shared by all who bind that model.
  auto it = bindings_.find(name);
  if (it != bindings_.end()) return it->second.get();
  // Told apart from an unknown name, since here the cause is that nothing was loaded at all.
  if (handles_.empty())
    throw ConfigError("process model \"" + name + "\": no model library loaded");
  const KsDeclaration* d = declared(KS_DECL_PROCESS_MODEL, name);
  if (d == nullptr) {
    const std::string list =
        " (the process models declared: " + declared_list(KS_DECL_PROCESS_MODEL) + ")";
    // A symbol of that name is not a process model: say so, and what one
    // would have.
    for (size_t i = 0; i < handles_.size(); ++i) {
      if (dlsym(handles_[i], name.c_str()) == nullptr) continue;
      throw ConfigError("process model \"" + name + "\": model library \"" + paths_[i] +
                        "\" exports or reaches a symbol \"" + name +
                        "\" but declares no process model of that name (KS_PROCESS_MODEL "
                        "declares one, with \"_ks_" +
                        name + "_init\" and its other life-cycle functions)" + list);
    }
    std::string libs;
    for (const auto& p : paths_) libs += (libs.empty() ? "" : ", ") + p;
    throw ConfigError("unknown process model \"" + name + "\": no loaded library (" + libs +
                      ") declares it" + list);
  }
  // load() has already checked the function table through has_functions(), so it is not null.
  const KsProcessModelFunctions& f = *d->fn.model;
  auto b = std::make_unique<ModelBinding>();
  b->name = name;
  Dl_info info{};
  // This is the path the loader recorded for the file that holds entry, which can differ from the
  // path passed to load(). It is empty if the loader cannot tell.
  b->library = dladdr(reinterpret_cast<void*>(f.entry), &info) != 0 && info.dli_fname != nullptr
                   ? info.dli_fname
                   : "";
  b->entry = f.entry;
  b->init = f.init;
  b->alloc = f.alloc;
  b->svar = f.svar;
  b->diag = f.diag;
  b->terminate = f.terminate;
  b->legacy_init = f.legacy_init;
  // The map owns the binding through a unique_ptr, so this address stays valid as more models are
  // bound.
  ModelBinding* raw = b.get();
  bindings_[name] = std::move(b);
  return raw;
}

}  // namespace kestrom
