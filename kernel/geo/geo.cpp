// Geography: the earth model that radio pipeline stages work with, chosen
// per simulation through two simulation attributes (see kestrom/geo.hpp),
// and the positions of nodes on it (kestrom/geo.hpp).
#include "geo/geo.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace kestrom {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadiansPerDegree = kPi / 180;

}  // namespace

// Bad input in a position, named for `what`.
void check_position(const GeoPosition& p, const std::string& what) {
  if (!std::isfinite(p.latitude) || p.latitude < -90 || p.latitude > 90) {
    throw ConfigError(what + ": latitude must be a number of degrees from -90 to 90");
  }
  if (!std::isfinite(p.longitude)) {
    throw ConfigError(what + ": longitude must be a finite number of degrees");
  }
  if (!std::isfinite(p.altitude)) {
    throw ConfigError(what + ": altitude must be a finite number of metres");
  }
}

Cartesian to_geocentric(const GeoPosition& p, PrgT_Geocentric_Reference ref, double polar_radius) {
  const double lat = p.latitude * kRadiansPerDegree;
  const double lon = p.longitude * kRadiansPerDegree;
  const double cos_lat = std::cos(lat), sin_lat = std::sin(lat);
  if (ref != PrgC_Geocentric_Ellipsoid) {
    const double r = kEquatorialRadius + p.altitude;
    const double y = r * cos_lat * std::sin(lon);
    return Cartesian{r * cos_lat * std::cos(lon), ref == PrgC_Geocentric_Left_Sphere ? -y : y,
                     r * sin_lat};
  }
  // The radius of curvature in the prime vertical, N = a / sqrt(1 - e² sin²),
  // and the z of the surface point, N (1 - e²), with 1 - e² = b² / a².
  const double one_less_e2 =
      (polar_radius * polar_radius) / (kEquatorialRadius * kEquatorialRadius);
  const double n = kEquatorialRadius / std::sqrt(1 - (1 - one_less_e2) * sin_lat * sin_lat);
  const double r = (n + p.altitude) * cos_lat;
  return Cartesian{r * std::cos(lon), r * std::sin(lon), (n * one_less_e2 + p.altitude) * sin_lat};
}

void Geography::set_track(ObjectId node, std::vector<Waypoint> track) {
  if (track.empty()) throw ConfigError("a trajectory needs at least one waypoint");
  for (size_t i = 0; i < track.size(); ++i) {
    const std::string what = "waypoint " + std::to_string(i + 1);
    if (!std::isfinite(track[i].time)) throw ConfigError(what + ": time must be a finite number");
    if (i > 0 && !(track[i].time > track[i - 1].time)) {
      throw ConfigError(what + ": times must rise from one waypoint to the next");
    }
    check_position(track[i].at, what);
  }
  tracks_[node] = Track{std::move(track), {}};
}

GeoPosition Geography::position(ObjectId node, double t) const {
  const Track* tr = track(node);
  return tr ? position(*tr, t) : GeoPosition{};
}

GeoPosition Geography::position(const Track& track, double t) {
  const std::vector<Waypoint>& w = track.waypoints;
  if (t <= w.front().time) return w.front().at;
  if (t >= w.back().time) return w.back().at;
  // The first waypoint after t; tracks are short, and times only rise.
  auto next = std::upper_bound(w.begin(), w.end(), t,
                               [](double time, const Waypoint& p) { return time < p.time; });
  const Waypoint& b = *next;
  const Waypoint& a = *(next - 1);
  const double f = (t - a.time) / (b.time - a.time);
  // Longitudes as written: 170 to 190 crosses the date line eastward, 170 to
  // -170 goes the long way round, westward.
  return GeoPosition{a.at.latitude + f * (b.at.latitude - a.at.latitude),
                     a.at.longitude + f * (b.at.longitude - a.at.longitude),
                     a.at.altitude + f * (b.at.altitude - a.at.altitude)};
}

void Geography::begin() {
  reference_ = prg_geo_geocentric_reference_get();
  polar_radius_ = prg_geo_earth_polar_radius();
  for (auto& [node, t] : tracks_) t.fixed = geocentric(t.waypoints.front().at);
}

}  // namespace kestrom
