// Model libraries and binding by name.
#include "libraries.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "kestrom/simulation.hpp"
#include "ks_generation.h"

namespace kestrom {

// decl_kind() converts by number alone, so the two enumerations must agree value for value. A
// mismatch stops the build here, and a new kind needs its own line.
static_assert(static_cast<int>(Declared::kProcessModel) == KS_DECL_PROCESS_MODEL &&
              static_cast<int>(Declared::kTxdelStage) == KS_DECL_TXDEL_STAGE &&
              static_cast<int>(Declared::kPropdelStage) == KS_DECL_PROPDEL_STAGE &&
              static_cast<int>(Declared::kErrorStage) == KS_DECL_ERROR_STAGE &&
              static_cast<int>(Declared::kEccStage) == KS_DECL_ECC_STAGE &&
              static_cast<int>(Declared::kClosureStage) == KS_DECL_CLOSURE_STAGE &&
              static_cast<int>(Declared::kDelayProcedure) == KS_DECL_DELAY_PROCEDURE &&
              static_cast<int>(Declared::kDelayLengthProcedure) == KS_DECL_DELAY_LENGTH_PROCEDURE);

KsDeclKind decl_kind(Declared kind) {
  return static_cast<KsDeclKind>(static_cast<int>(kind));
}

const char* decl_kind_words(KsDeclKind kind) {
  // There is no default, so that compilers which warn about unhandled enumerators can point out a
  // new kind. A value outside the enumeration falls through to the general word.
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
    case KS_DECL_DELAY_PROCEDURE:
    case KS_DECL_DELAY_LENGTH_PROCEDURE:
      return "delay procedure";
  }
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
    case KS_DECL_DELAY_PROCEDURE:
    case KS_DECL_DELAY_LENGTH_PROCEDURE:
      return "delay procedures";
  }
  return "declarations";
}

namespace {

bool has_functions(const KsDeclaration& d) {
  switch (d.kind) {
    case KS_DECL_PROCESS_MODEL: {
      const KsProcessModelFunctions* m = d.fn.model;
      // The four functions common to both generations are checked first; the build's generation
      // then decides which initialisation functions must be there as well.
      if (m == nullptr || !m->entry || !m->svar || !m->diag || !m->terminate) return false;
#if KS_GEN_LEGACY
      return m->legacy_init != nullptr;
#else
      return m->init != nullptr && m->alloc != nullptr;
#endif
    }
    case KS_DECL_DELAY_PROCEDURE:
      return d.fn.delay != nullptr;
    case KS_DECL_DELAY_LENGTH_PROCEDURE:
      return d.fn.delay_length != nullptr;
    // The stage kinds share one pointer. load() checks the range of the kind before calling, so no
    // unknown kind arrives here.
    default:
      return d.fn.stage != nullptr;
  }
}

}  // namespace

Libraries::~Libraries() {
  // Function pointers held in declarations and bindings lead into these libraries, so none may be
  // called after this.
  for (void* h : handles_) dlclose(h);
}

void Libraries::load(const std::string& path) {
  // RTLD_NOW resolves functions at once, so a missing one fails here and not in the middle of a
  // run. RTLD_LOCAL keeps a library's symbols from satisfying those of libraries loaded later.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::string err = dlerror();
    const std::string marker = "This_File_Was_Compiled_With_Kestrom_Release_";
    // A library refers to a marker symbol named after its release, so a mismatch shows up as an
    // undefined symbol in the loader's text. The name is cut at the next blank, colon or line end;
    // if none follows, end is npos and substr() takes the rest.
    size_t pos = err.find(marker);
    if (pos != std::string::npos) {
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
  // dlsym() on a handle also searches the library's dependencies. The file that holds the symbol
  // found must therefore be the one this handle stands for; if not, table stays null and the
  // library loads without declarations.
  if (void* p = dlsym(h, KS_DECLARATIONS_SYMBOL)) {
    Dl_info info{};
    link_map* lm = nullptr;
    if (dladdr(p, &info) != 0 && dlinfo(h, RTLD_DI_LINKMAP, &lm) == 0 && lm != nullptr &&
        info.dli_fname != nullptr && std::strcmp(info.dli_fname, lm->l_name) == 0) {
      table = reinterpret_cast<KsDeclarationsProc>(p)(&count);
    }
  }
  // Declarations gather here first, so that one faulty entry rejects the whole library and leaves
  // handles_, paths_ and declared_ as they were.
  std::map<std::pair<int, std::string>, KsDeclaration> found;
  for (size_t i = 0; table != nullptr && i < count; ++i) {
    const KsDeclaration& d = table[i];
    // The order matters: the magic comes first, the kind is known to be in range before
    // has_functions() switches on it, and the name is tested for null before its first character
    // is read.
    if (d.magic != KS_DECL_MAGIC || d.kind < KS_DECL_KIND_FIRST || d.kind > KS_DECL_KIND_LAST ||
        d.name == nullptr || *d.name == '\0' || !has_functions(d)) {
      // The table lies in the library's memory, so the message must not use d after this. It
      // counts declarations from 1.
      dlclose(h);
      throw ConfigError("model library \"" + path + "\": declaration " + std::to_string(i + 1) +
                        " of " + std::to_string(count) +
                        " is faulty (not made by KS_DECLARE_* or KS_PROCESS_MODEL of this "
                        "frame)");
    }
    // If a table repeats a kind and name, the first entry stays. The same name under two kinds
    // makes two entries.
    found.emplace(std::make_pair(static_cast<int>(d.kind), std::string(d.name)), d);
  }
  // handles_ and paths_ grow together, so one index serves both; bind_model() uses this to name
  // the library in an error.
  handles_.push_back(h);
  paths_.push_back(path);
  // The first library that declares a name keeps it, as for any lookup.
  for (auto& [key, d] : found) declared_.emplace(key, d);
}

void* Libraries::find(const std::string& symbol) const {
  // Libraries are searched in load order and the first hit wins. A symbol whose address is null
  // counts as not found.
  for (void* lib : handles_) {
    if (void* p = dlsym(lib, symbol.c_str())) return p;
  }
  return nullptr;
}

const KsDeclaration* Libraries::declared(KsDeclKind kind, const std::string& name) const {
  auto it = declared_.find({static_cast<int>(kind), name});
  return it == declared_.end() ? nullptr : &it->second;
}

std::vector<std::string> Libraries::declared_names(KsDeclKind kind) const {
  std::vector<std::string> out;
  for (const auto& [key, d] : declared_) {
    if (key.first == static_cast<int>(kind)) out.push_back(key.second);
  }
  return out;
}

// Used in error texts, where "none" keeps the sentence readable if nothing of the kind is
// declared.
std::string Libraries::declared_list(KsDeclKind kind) const {
  std::string out;
  for (const std::string& n : declared_names(kind)) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "none" : out;
}

// Creates a binding at the first request for a name and returns that same object afterwards, so
// state kept in it is shared by all who ask. bindings_ owns it. A failure stores nothing, so the
// name can be tried again after another load().
ModelBinding* Libraries::bind_model(const std::string& name) {
  auto it = bindings_.find(name);
  if (it != bindings_.end()) return it->second.get();
  if (handles_.empty())
    throw ConfigError("process model \"" + name + "\": no model library loaded");
  const KsDeclaration* d = declared(KS_DECL_PROCESS_MODEL, name);
  if (d == nullptr) {
    const std::string list =
        " (the process models declared: " + declared_list(KS_DECL_PROCESS_MODEL) + ")";
    // A symbol of that name is not a process model: say so, and what one
    // would have.
    for (size_t i = 0; i < handles_.size(); ++i) {
      // dlsym() also finds symbols in the library's dependencies, hence "exports or reaches" in
      // the message.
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
  const KsProcessModelFunctions& f = *d->fn.model;
  auto b = std::make_unique<ModelBinding>();
  b->name = name;
  Dl_info info{};
  // Asks the loader which file holds the entry function, and leaves the name empty if it cannot
  // tell.
  b->library = dladdr(reinterpret_cast<void*>(f.entry), &info) != 0 && info.dli_fname != nullptr
                   ? info.dli_fname
                   : "";
  b->entry = f.entry;
  // Depending on the generation, load() has checked either init and alloc or legacy_init; the
  // others are copied as they are and may be null.
  b->init = f.init;
  b->alloc = f.alloc;
  b->svar = f.svar;
  b->diag = f.diag;
  b->terminate = f.terminate;
  b->legacy_init = f.legacy_init;
  // Taken before the move, which leaves b empty.
  ModelBinding* raw = b.get();
  bindings_[name] = std::move(b);
  return raw;
}

}  // namespace kestrom
