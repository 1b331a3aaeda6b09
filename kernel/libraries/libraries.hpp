// Model libraries: loaded with dlopen, and the process models, stages and
// procedures they declare (ks_declare.h) bound by name and kind.
#ifndef KESTROM_LIBRARIES_HPP
#define KESTROM_LIBRARIES_HPP

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrom.h"
#include "kestrom/declarations.hpp"
#include "ks_declare.h"

namespace kestrom {

struct ModelBinding {
  std::string name;
  void (*entry)(void) = nullptr;
  VosT_Obtype (*init)(int*) = nullptr;
  VosT_Address (*alloc)(VosT_Obtype, int) = nullptr;
  void (*svar)(void*, const char*, void**) = nullptr;
  void (*diag)(void) = nullptr;
  void (*terminate)(void) = nullptr;
  int (*legacy_init)(void**) = nullptr;  // the older generation's init
  bool initialised = false;
  VosT_Obtype obtype = nullptr;
  int init_block = 0;
  std::string library;
};

class Libraries {
 public:
  Libraries() = default;
  Libraries(const Libraries&) = delete;
  Libraries& operator=(const Libraries&) = delete;
  ~Libraries();

  // Bad input (ConfigError) when the library cannot be loaded, naming the
  // release marker when it was built for another kernel release, when its
  // declarations or their descriptions are faulty, or when it declares a
  // name of a kind that a library loaded before declares too (naming both).
  void load(const std::string& path);
  // The first loaded library's symbol of that name, or null. Only for
  // callers that know what the symbol is: binding goes by declarations.
  void* find(const std::string& symbol) const;
  // The declaration of that kind and name; or null.
  const KsDeclaration* declared(KsDeclKind kind, const std::string& name) const;
  // The same with its description, read when the library was loaded.
  const DeclarationInfo* info(KsDeclKind kind, const std::string& name) const;
  // Every declaration, by kind and then name.
  std::vector<DeclarationInfo> all() const;
  // The names declared as that kind, sorted.
  std::vector<std::string> declared_names(KsDeclKind kind) const;
  // "a, b, c", or "none".
  std::string declared_list(KsDeclKind kind) const;
  // The process model of that name, bound once; bad input when no loaded
  // library declares it.
  ModelBinding* bind_model(const std::string& name);
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<void*> handles_;
  std::vector<std::string> paths_;
  struct Entry {
    KsDeclaration d;
    DeclarationInfo info;
  };
  std::map<std::pair<int, std::string>, Entry> declared_;
  std::map<std::string, std::unique_ptr<ModelBinding>> bindings_;
};

// The kernel's kind for the public one, and its words in messages.
KsDeclKind decl_kind(Declared kind);
const char* decl_kind_words(KsDeclKind kind);   // "error stage", ...
const char* decl_kind_plural(KsDeclKind kind);  // "error stages", ...
// The words of an attribute type ("number", ...) and how it is read
// ("integer", "number" or "text"); null for a type that is not one.
const char* attr_type_words(uint32_t type);
const char* attr_type_reads_as(uint32_t type);

}  // namespace kestrom

#endif  // KESTROM_LIBRARIES_HPP
