// The embedding API of positions and trajectories, over the kernel core.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/kernel.hpp"
#include "geo/geo.hpp"
#include "kestrom/links.hpp"

namespace kestrom {

namespace {

// Places nodes on the map before a run and converts coordinates. Both setters pass through
// need_node, which admits only a known node object and refuses once the kernel is running or
// finished, so they cannot change a track mid-run. They store the track in the kernel's geography,
// where node_position looks it up for a time t.
ObjectId need_node(Kernel& k, ObjectId node, const char* what) {
  const Object* o = k.topology.object(node);
  if (o == nullptr || o->kind != Object::kNode)
    throw ConfigError(std::string(what) + ": not a node");
  if (k.running || k.finished) {
    throw ConfigError(std::string(what) + " of node \"" + o->name + "\": set after the start");
  }
  return node;
}

}  // namespace

void set_position(Simulation& sim, ObjectId node, const GeoPosition& at) {
  Kernel& k = kernel_of(sim);
  need_node(k, node, "set_position");
  check_position(at, "node \"" + k.topology.object(node)->name + "\"");
  // A fixed position is stored as a track of one waypoint, so node_position needs no separate case
  // for it.
  k.geography.set_track(node, {Waypoint{0, at}});
}

void set_trajectory(Simulation& sim, ObjectId node, const std::vector<Waypoint>& track) {
  Kernel& k = kernel_of(sim);
  need_node(k, node, "set_trajectory");
  try {
    k.geography.set_track(node, track);
  } catch (const ConfigError& e) {
    // The caught message becomes the tail, so the caller learns both which node and what is wrong
    // with its track.
    throw ConfigError("node \"" + k.topology.object(node)->name + "\": trajectory: " + e.what());
  }
}

GeoPosition node_position(Simulation& sim, ObjectId node, double t) {
  return kernel_of(sim).geography.position(node, t);
}

Cartesian geocentric(Simulation& sim, const GeoPosition& at) {
  // The settings as they are now: the run reads them once more as it starts.
  if (&kernel_of(sim) != current_kernel())
    throw ConfigError("geocentric: not the current simulation");
  return to_geocentric(at, prg_geo_geocentric_reference_get(), prg_geo_earth_polar_radius());
}

}  // namespace kestrom
