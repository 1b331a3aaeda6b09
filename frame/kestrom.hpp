// Type-safe C++ overloads over the kernel's C interface. The C entry points
// keep one name per argument type; models call these overloads.
#ifndef KESTROM_HPP
#define KESTROM_HPP

#include <cstddef>
#include <cstdint>

#include "kestrom.h"

// Packet fields: an integer, a structure block with its procedures and size,
// or a carried packet.
inline Compcode prim_pk_nfd_set(Packet* pk, const char* field, int64_t value) {
  return prim_pk_nfd_set_int(pk, field, value);
}
// An int matches this overload exactly. Without it a literal 0 would convert equally well to
// int64_t and to a null Packet*, and the call would be ambiguous. An unsigned or double value
// still needs a cast, since it converts as readily to int as to int64_t.
inline Compcode prim_pk_nfd_set(Packet* pk, const char* field, int value) {
  return prim_pk_nfd_set_int(pk, field, value);
}
inline Compcode prim_pk_nfd_set(Packet* pk, const char* field, void* block,
                                KsT_Struct_Copy_Proc copy_proc, KsT_Struct_Free_Proc free_proc,
                                size_t size) {
  return prim_pk_nfd_set_struct(pk, field, block, copy_proc, free_proc, size);
}
inline Compcode prim_pk_nfd_set(Packet* pk, const char* field, Packet* carried) {
  return prim_pk_nfd_set_pkt(pk, field, carried);
}
inline Compcode prim_pk_nfd_get(Packet* pk, const char* field, int32_t* value) {
  return prim_pk_nfd_get_int32(pk, field, value);
}
inline Compcode prim_pk_nfd_get(Packet* pk, const char* field, int64_t* value) {
  return prim_pk_nfd_get_int64(pk, field, value);
}
inline Compcode prim_pk_nfd_get(Packet* pk, const char* field, Packet** carried) {
  return prim_pk_nfd_get_pkt(pk, field, carried);
}
// The template only adds the type. For a void** argument the kernel's own function of this name
// wins, because a non-template is preferred on an equal match, so the inner call does not recurse.
// T is not checked against the stored block: the caller must name the type that was set.
template <class T>
inline Compcode prim_pk_nfd_access(Packet* pk, const char* field, T** block) {
  // Starts null, so that *block ends up null if the kernel call leaves raw unwritten; *block is
  // assigned whatever rc says.
  void* raw = nullptr;
  Compcode rc = prim_pk_nfd_access(pk, field, &raw);
  *block = static_cast<T*>(raw);
  return rc;
}

// Attributes: the getter converts the stored value to the type asked for.
inline Compcode prim_ima_obj_attr_get(Objid obj, const char* name, int32_t* value) {
  return prim_ima_obj_attr_get_int32(obj, name, value);
}
inline Compcode prim_ima_obj_attr_get(Objid obj, const char* name, int64_t* value) {
  return prim_ima_obj_attr_get_int64(obj, name, value);
}
inline Compcode prim_ima_obj_attr_get(Objid obj, const char* name, double* value) {
  return prim_ima_obj_attr_get_dbl(obj, name, value);
}
// N comes from the array's type, so char name[64] passes 64. A char* has lost its size and does
// not match.
template <size_t N>
inline Compcode prim_ima_obj_attr_get(Objid obj, const char* name, char (&buf)[N]) {
  return prim_ima_obj_attr_get_str(obj, name, buf, N);
}
// Pass exactly an int64_t or a double: a plain int converts equally well to both, so 5 has to be
// written int64_t{5}.
inline Compcode prim_ima_obj_attr_set(Objid obj, const char* name, int64_t value) {
  return prim_ima_obj_attr_set_int64(obj, name, value);
}
inline Compcode prim_ima_obj_attr_set(Objid obj, const char* name, double value) {
  return prim_ima_obj_attr_set_dbl(obj, name, value);
}
inline Compcode prim_ima_obj_attr_set(Objid obj, const char* name, const char* value) {
  return prim_ima_obj_attr_set_str(obj, name, value);
}
inline Compcode prim_ima_sim_attr_get(const char* name, int32_t* value) {
  return prim_ima_sim_attr_get_int32(name, value);
}
inline Compcode prim_ima_sim_attr_get(const char* name, int64_t* value) {
  return prim_ima_sim_attr_get_int64(name, value);
}
inline Compcode prim_ima_sim_attr_get(const char* name, double* value) {
  return prim_ima_sim_attr_get_dbl(name, value);
}
template <size_t N>
inline Compcode prim_ima_sim_attr_get(const char* name, char (&buf)[N]) {
  return prim_ima_sim_attr_get_str(name, buf, N);
}

// The four-argument call reaches the kernel's function, as this overload takes three at most;
// omitted lines are passed as null.
inline void prim_sim_end(const char* line1, const char* line2 = nullptr,
                         const char* line3 = nullptr) {
  prim_sim_end(line1, line2, line3, nullptr);
}
inline void prim_sim_message(const char* line1) {
  prim_sim_message(line1, nullptr);
}

#endif  // KESTROM_HPP
