// The C entry points of attributes: thin shims that find the current run and
// call into it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

#include "attributes/attributes.hpp"
#include "base/read_only.hpp"
#include "core/kernel.hpp"

using namespace kestrom;

namespace {

// Reads an object's attribute with `get` (null when there is none), and
// notes which module attributes a process reads, and how, so that the
// runner can name a scenario's misspelt or mistyped attributes.
// Out of line: a stage's read of its link's attribute saves no registers
// for the name's string.
[[gnu::noinline]] void note_module_read(Kernel& k, Objid obj, const char* name, const char* as,
                                        bool ok) {
  k.attributes.note_read(obj, name, as, ok);
}

// The attribute of that name of an object: guessed, or found in its record.
inline const AttrValue* object_attr(Kernel& k, Objid obj, const char* name, bool* module) {
  const uint64_t generation = k.topology.generation();
  if (const AttrValue* v = k.attributes.guessed(obj, generation, name, module)) return v;
  const Object* o = k.topology.object(obj);
  if (o == nullptr) return nullptr;
  *module = o->kind == Object::kModule;
  return k.attributes.find(o->attrs, *module, k.topology.size(), generation, obj, name);
}

template <class Get>
Compcode read_attr(Objid obj, const char* name, const char* as, Get get) {
  Kernel& k = K();
  bool module = false;
  const Compcode rc = get(name != nullptr ? object_attr(k, obj, name, &module) : nullptr);
  if (module) note_module_read(k, obj, name, as, rc == KSC_COMPCODE_SUCCESS);
  return rc;
}

const AttrValue* find_sim_attr(const char* name) {
  return K().attributes.sim(name);
}

Compcode get_int32(const AttrValue* v, int32_t* out) {
  int64_t x = 0;
  if (v == nullptr || out == nullptr || !value_to_int(*v, &x)) return KSC_COMPCODE_FAILURE;
  if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max()) {
    return KSC_COMPCODE_FAILURE;
  }
  *out = static_cast<int32_t>(x);
  return KSC_COMPCODE_SUCCESS;
}

Compcode get_int64(const AttrValue* v, int64_t* out) {
  if (v == nullptr || out == nullptr || !value_to_int(*v, out)) return KSC_COMPCODE_FAILURE;
  return KSC_COMPCODE_SUCCESS;
}

Compcode get_dbl(const AttrValue* v, double* out) {
  if (v == nullptr || out == nullptr) return KSC_COMPCODE_FAILURE;
  if (const double* d = std::get_if<double>(v)) {  // the common case, without a call
    *out = *d;
    return KSC_COMPCODE_SUCCESS;
  }
  return value_to_double(*v, out) ? KSC_COMPCODE_SUCCESS : KSC_COMPCODE_FAILURE;
}

// Texts that do not fit are a failure, never a silent cut.
Compcode get_str(const AttrValue* v, char* buf, size_t cap) {
  if (v == nullptr || buf == nullptr || cap == 0) return KSC_COMPCODE_FAILURE;
  std::string s = value_to_string(*v);
  if (s.size() + 1 > cap) return KSC_COMPCODE_FAILURE;
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return KSC_COMPCODE_SUCCESS;
}

Compcode set_attr(Objid obj, const char* name, AttrValue v) {
  Object* o = K().topology.object(obj);
  if (o == nullptr || name == nullptr) return KSC_COMPCODE_FAILURE;
  o->attrs[name] = std::move(v);
  return KSC_COMPCODE_SUCCESS;
}

// Out of line, so that the guess that answers a stage's read of its
// link's or channel's number saves no registers.
[[gnu::noinline]] Compcode read_dbl(Objid obj, const char* name, double* value) {
  return read_attr(obj, name, "number", [=](const AttrValue* v) { return get_dbl(v, value); });
}

}  // namespace

extern "C" {

Objid prim_id_self(void) {
  Module* m = K().current_module();
  return m ? m->id : KSC_OBJID_INVALID;
}

Compcode prim_ima_obj_attr_get_int32(Objid obj, const char* name, int32_t* value) {
  return read_attr(obj, name, "integer", [=](const AttrValue* v) { return get_int32(v, value); });
}
Compcode prim_ima_obj_attr_get_int64(Objid obj, const char* name, int64_t* value) {
  return read_attr(obj, name, "integer", [=](const AttrValue* v) { return get_int64(v, value); });
}
Compcode prim_ima_obj_attr_get_dbl(Objid obj, const char* name, double* value) {
  // The delay stages read their link's and channel's numbers with every
  // packet: a guessed number of an object that is no module (whose reads
  // are noted) answers here.
  if (name != nullptr && value != nullptr) [[likely]] {
    Kernel& k = K();
    bool module = false;
    const AttrValue* v = k.attributes.guessed(obj, k.topology.generation(), name, &module);
    if (v != nullptr && !module) [[likely]] {
      if (const double* d = std::get_if<double>(v)) [[likely]] {
        *value = *d;
        return KSC_COMPCODE_SUCCESS;
      }
    }
  }
  return read_dbl(obj, name, value);
}
Compcode prim_ima_obj_attr_get_str(Objid obj, const char* name, char* buf, size_t cap) {
  return read_attr(obj, name, "text", [=](const AttrValue* v) { return get_str(v, buf, cap); });
}
Compcode prim_ima_obj_attr_set_int64(Objid obj, const char* name, int64_t value) {
  return set_attr(obj, name, AttrValue{value});
}
Compcode prim_ima_obj_attr_set_dbl(Objid obj, const char* name, double value) {
  return set_attr(obj, name, AttrValue{value});
}
Compcode prim_ima_obj_attr_set_str(Objid obj, const char* name, const char* value) {
  if (value == nullptr) return KSC_COMPCODE_FAILURE;
  return set_attr(obj, name, AttrValue{std::string(value)});
}

Boolean prim_ima_sim_attr_exists(const char* name) {
  return find_sim_attr(name) ? KSC_TRUE : KSC_FALSE;
}
Compcode prim_ima_sim_attr_get_int32(const char* name, int32_t* value) {
  return get_int32(find_sim_attr(name), value);
}
Compcode prim_ima_sim_attr_get_int64(const char* name, int64_t* value) {
  return get_int64(find_sim_attr(name), value);
}
Compcode prim_ima_sim_attr_get_dbl(const char* name, double* value) {
  return get_dbl(find_sim_attr(name), value);
}
Compcode prim_ima_sim_attr_get_str(const char* name, char* buf, size_t cap) {
  return get_str(find_sim_attr(name), buf, cap);
}

}  // extern "C"
