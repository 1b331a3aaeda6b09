// Node positions on the earth: the C++ API for placing nodes and moving
// them along trajectories in a Simulation.
//
// A node's position is its latitude and longitude (degrees) and altitude
// (metres above the earth's surface). The kernel turns it into geocentric
// Cartesian coordinates through the run's geocentric reference (the
// simulation attributes "Geocentric Reference" and "Earth Polar Radius",
// see below):
//   the spheres  radius 6378137 m; r = 6378137 + altitude,
//                x = r cos(lat) cos(lon), y = r cos(lat) sin(lon),
//                z = r sin(lat); the left sphere is left-handed (y is
//                negated);
//   ellipsoid    equatorial radius a = 6378137 m, polar radius b;
//                e² = 1 - b²/a², N = a / sqrt(1 - e² sin²(lat)),
//                x = (N + alt) cos(lat) cos(lon),
//                y = (N + alt) cos(lat) sin(lon),
//                z = (N (1 - e²) + alt) sin(lat).
// A node on a trajectory is where its timed waypoints put it, linearly
// interpolated in latitude, longitude and altitude, the numbers as written
// (170 to 190 crosses the date line eastward, 170 to -170 goes westward);
// before the first waypoint at the first, after the last at the last.
//
// Simulation attributes for the earth model (prg_geo_*):
//   "Geocentric Reference"  0 or "right sphere", 1 or "left sphere",
//                           2 or "ellipsoid" (the default);
//   "Earth Polar Radius"    metres, default kDefaultEarthPolarRadius.
#ifndef KESTROM_API_GEO_HPP
#define KESTROM_API_GEO_HPP

#include <vector>

#include "kestrom/basics.hpp"

namespace kestrom {

class Simulation;

constexpr const char* kGeocentricReferenceAttr = "Geocentric Reference";
constexpr const char* kEarthPolarRadiusAttr = "Earth Polar Radius";
constexpr double kDefaultEarthPolarRadius = 6356752.314245;  // WGS-84, metres

struct GeoPosition {
  double latitude = 0;   // degrees, -90 to 90
  double longitude = 0;  // degrees
  double altitude = 0;   // metres above the surface; below 0 is under ground
};

struct Waypoint {
  double time = 0;  // seconds
  GeoPosition at;
};

struct Cartesian {
  double x = 0, y = 0, z = 0;  // metres
};

// Places a node that stays where it is.
KESTROM_CXX_API void set_position(Simulation& sim, ObjectId node, const GeoPosition& at);
// Moves a node along waypoints whose times rise strictly.
KESTROM_CXX_API void set_trajectory(Simulation& sim, ObjectId node,
                                    const std::vector<Waypoint>& track);
// Where a node is at time `t`, and that point in geocentric coordinates
// through the simulation's current reference.
KESTROM_CXX_API GeoPosition node_position(Simulation& sim, ObjectId node, double t);
KESTROM_CXX_API Cartesian geocentric(Simulation& sim, const GeoPosition& at);

}  // namespace kestrom

#endif  // KESTROM_API_GEO_HPP
