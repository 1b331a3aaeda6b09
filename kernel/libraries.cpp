// Model libraries and binding by name.
#include "libraries.hpp"

#include <dlfcn.h>

#include "kestrom/simulation.hpp"
#include "ks_generation.h"

namespace kestrom {

namespace {

template <class F>
F bind_symbol(void* lib, const std::string& libname, const std::string& symbol) {
  dlerror();
  void* p = dlsym(lib, symbol.c_str());
  if (p == nullptr) {
    throw ConfigError("model library \"" + libname + "\" does not export \"" + symbol + "\"");
  }
  return reinterpret_cast<F>(p);
}

}  // namespace

Libraries::~Libraries() {
  for (void* h : handles_) dlclose(h);
}

void Libraries::load(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::string err = dlerror();
    const std::string marker = "This_File_Was_Compiled_With_Kestrom_Release_";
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
  handles_.push_back(h);
  paths_.push_back(path);
}

void* Libraries::find(const std::string& symbol) const {
  for (void* lib : handles_) {
    if (void* p = dlsym(lib, symbol.c_str())) return p;
  }
  return nullptr;
}

ModelBinding* Libraries::bind_model(const std::string& name) {
  auto it = bindings_.find(name);
  if (it != bindings_.end()) return it->second.get();
  if (handles_.empty())
    throw ConfigError("process model \"" + name + "\": no model library loaded");
  // The model's entry function names the library it lives in.
  size_t found = handles_.size();
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (dlsym(handles_[i], name.c_str()) != nullptr) {
      found = i;
      break;
    }
  }
  if (found == handles_.size()) {
    std::string libs;
    for (const auto& p : paths_) libs += (libs.empty() ? "" : ", ") + p;
    throw ConfigError("unknown process model \"" + name + "\": no loaded library (" + libs +
                      ") exports it");
  }
  void* lib = handles_[found];
  const std::string& lp = paths_[found];
  auto b = std::make_unique<ModelBinding>();
  b->name = name;
  b->library = lp;
  b->entry = bind_symbol<void (*)(void)>(lib, lp, name);
#if KS_GEN_LEGACY
  // The older generation: no "_ks_" prefix, and init makes each record.
  b->legacy_init = bind_symbol<int (*)(void**)>(lib, lp, name + "_init");
  b->svar = bind_symbol<void (*)(void*, const char*, void**)>(lib, lp, name + "_svar");
  b->diag = bind_symbol<void (*)(void)>(lib, lp, name + "_diag");
  b->terminate = bind_symbol<void (*)(void)>(lib, lp, name + "_terminate");
#else
  b->init = bind_symbol<VosT_Obtype (*)(int*)>(lib, lp, "_ks_" + name + "_init");
  b->alloc = bind_symbol<VosT_Address (*)(VosT_Obtype, int)>(lib, lp, "_ks_" + name + "_alloc");
  b->svar = bind_symbol<void (*)(void*, const char*, void**)>(lib, lp, "_ks_" + name + "_svar");
  b->diag = bind_symbol<void (*)(void)>(lib, lp, "_ks_" + name + "_diag");
  b->terminate = bind_symbol<void (*)(void)>(lib, lp, "_ks_" + name + "_terminate");
#endif
  ModelBinding* raw = b.get();
  bindings_[name] = std::move(b);
  return raw;
}

}  // namespace kestrom
