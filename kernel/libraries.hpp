// Model libraries: loaded with dlopen, and the process models, stages and
// procedures they export bound by name.
#ifndef KESTROM_LIBRARIES_HPP
#define KESTROM_LIBRARIES_HPP

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrom.h"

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
  // release marker when it was built for another kernel release.
  void load(const std::string& path);
  // The first loaded library's symbol of that name, or null.
  void* find(const std::string& symbol) const;
  // The process model of that name, bound once; bad input when no loaded
  // library exports it or one of its functions is missing.
  ModelBinding* bind_model(const std::string& name);
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<void*> handles_;
  std::vector<std::string> paths_;
  std::map<std::string, std::unique_ptr<ModelBinding>> bindings_;
};

}  // namespace kestrom

#endif  // KESTROM_LIBRARIES_HPP
