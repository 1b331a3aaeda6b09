// The network's objects and their associations, and their C entry points.
#include "topology/topology.hpp"

namespace kestrom {

ObjectId Topology::add(Object o) {
  objects_.push_back(std::move(o));
  return static_cast<ObjectId>(objects_.size() - 1);
}

ObjectId Topology::assoc(ObjectId obj, int side, int type, int index) const {
  if (side < 0 || side > 1 || index < 0) return kNoObject;
  auto it = assoc_.find(obj);
  if (it == assoc_.end()) return kNoObject;
  for (ObjectId other : it->second[static_cast<size_t>(side)]) {
    if (objects_[static_cast<size_t>(other)].type_code == type && index-- == 0) return other;
  }
  return kNoObject;
}

}  // namespace kestrom
