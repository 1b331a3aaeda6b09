// Geography: the earth model of a run (its geocentric reference and polar
// radius), node positions on the earth and their trajectories, and the
// conversion of a position to geocentric Cartesian coordinates.
#ifndef KESTROM_GEO_HPP
#define KESTROM_GEO_HPP

#include <unordered_map>
#include <vector>

#include "kestrom.h"
#include "kestrom/geo.hpp"

namespace kestrom {

class Kernel;

constexpr double kEquatorialRadius = 6378137.0;  // metres; also the spheres' radius

// Bad input in a position: a ConfigError naming `what`.
void check_position(const GeoPosition& p, const std::string& what);

// `p` in geocentric Cartesian coordinates (metres) for the reference and
// polar radius given.
Cartesian to_geocentric(const GeoPosition& p, PrgT_Geocentric_Reference ref, double polar_radius);

// A node's track: its waypoints in time order, one for a node that stays
// put, whose geocentric position is then worked out once per run.
struct Track {
  std::vector<Waypoint> waypoints;
  Cartesian fixed;  // a single waypoint's, from begin()
};

// A point of a track at some time: where it is, both ways.
struct Located {
  GeoPosition at;
  Cartesian xyz;
};

class Geography {
 public:
  // Bad input throws ConfigError.
  void set_track(ObjectId node, std::vector<Waypoint> track);
  // The node's track, or null. Stable from the start of the run on.
  const Track* track(ObjectId node) const {
    auto it = tracks_.find(node);
    return it == tracks_.end() ? nullptr : &it->second;
  }
  // Where `node` is at time `t`: between two waypoints, linearly
  // interpolated (longitudes as written, so a track may cross the date
  // line as 170 to 190); before the first and after the last, there.
  GeoPosition position(ObjectId node, double t) const;
  static GeoPosition position(const Track& track, double t);
  // The same with its geocentric coordinates, once the run has started.
  Located locate(const Track& track, double t) const {
    if (track.waypoints.size() == 1) return Located{track.waypoints.front().at, track.fixed};
    GeoPosition p = position(track, t);
    return Located{p, geocentric(p)};
  }
  // The earth model is a setting of the run: read once when it starts, so
  // a bad value is reported before any packet is sent.
  void begin();
  Cartesian geocentric(const GeoPosition& p) const {
    return to_geocentric(p, reference_, polar_radius_);
  }
  PrgT_Geocentric_Reference reference() const { return reference_; }
  double polar_radius() const { return polar_radius_; }

 private:
  std::unordered_map<ObjectId, Track> tracks_;
  PrgT_Geocentric_Reference reference_ = PrgC_Geocentric_Ellipsoid;
  double polar_radius_ = kDefaultEarthPolarRadius;
};

}  // namespace kestrom

#endif  // KESTROM_GEO_HPP
