// The C entry points of topology: thin shims that find the current run and
// call into it.

#include "topology/topology.hpp"
#include "core/kernel.hpp"

using namespace kestrom;

extern "C" {

Objid prim_topo_parent(Objid obj) {
  const Object* o = K().topology.object(obj);
  return o ? o->parent : KSC_OBJID_INVALID;
}

Objid prim_topo_assoc(Objid obj, int direction, int obj_type, int index) {
  return K().topology.assoc(obj, direction, obj_type, index);
}

}  // extern "C"
