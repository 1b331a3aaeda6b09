// Earth line-of-sight closure for radio pipelines: a receiver is reachable
// when the straight segment from the transmitter does not pass through the
// earth, modelled as the kernel's current geocentric reference.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ks_frame.hpp"
#include "ks_links.h"

namespace {

constexpr double kEquatorialRadius = 6378137.0;  // metres; also the sphere's radius
// How far a segment may run inside the ellipsoid and still only touch it:
// far above the rounding of a point on the surface, far below any terrain.
constexpr double kTouch = 1e-3;  // metres

// The ellipsoid constants, shared by the whole process. They are computed at
// the first ellipsoid test of each simulation (the polar radius is a setting
// of the simulation), so a later simulation in the same process with another
// radius does not inherit stale values.
bool init = true;
uint64_t init_run = 0;  // the simulation they were computed for
double E2 = 0;          // equatorial radius squared
double E2_P2 = 0;       // E2 over the polar radius squared: the factor that stretches z

bool sphere_occludes(double tx_x, double tx_y, double tx_z, double rx_x, double rx_y, double rx_z,
                     double dif_x, double dif_y, double dif_z) {
  KS_FUNCTION("generic_earth_LOS_closure_sphere (tx, rx, dif)");
  double dot_rx_dif = rx_x * dif_x + rx_y * dif_y + rx_z * dif_z;
  // The point of the line nearest to the centre lies at or beyond the
  // receiver (this also covers coincident end points).
  if (dot_rx_dif <= 0) return false;
  double dot_tx_dif = tx_x * dif_x + tx_y * dif_y + tx_z * dif_z;
  // ... or at or before the transmitter.
  if (dot_tx_dif >= 0) return false;
  double rx_mag = std::sqrt(rx_x * rx_x + rx_y * rx_y + rx_z * rx_z);
  double dif_mag = std::sqrt(dif_x * dif_x + dif_y * dif_y + dif_z * dif_z);
  double cos_rx_dif = dot_rx_dif / (rx_mag * dif_mag);
  // Rounding can push the cosine just past 1 on a line through the centre;
  // the root of a negative number would then call a blocked line clear.
  double sin_rx_dif = std::sqrt(std::max(0.0, 1 - cos_rx_dif * cos_rx_dif));
  double orth_drop = sin_rx_dif * rx_mag;  // distance from the centre to the line
  return orth_drop < kEquatorialRadius;
}

bool ellipsoid_occludes(double tx_x, double tx_y, double tx_z, double dif_x, double dif_y,
                        double dif_z) {
  KS_FUNCTION("generic_earth_LOS_closure_ellipsoid (tx, dif)");
  uint64_t run = prim_sim_run_id();
  if (init_run != run) init = true;
  if (init) {
    E2 = kEquatorialRadius * kEquatorialRadius;
    double polar = prg_geo_earth_polar_radius();
    E2_P2 = E2 / (polar * polar);
    init = false;
    init_run = run;
  }
  // The segment T + e * dif, 0 <= e <= 1, put into x² + y² + E2_P2 z² = E2:
  // a e² + 2 b e + c = 0.
  double a = dif_x * dif_x + dif_y * dif_y + E2_P2 * dif_z * dif_z;
  double b = dif_x * tx_x + dif_y * tx_y + E2_P2 * dif_z * tx_z;
  double c = tx_x * tx_x + tx_y * tx_y + E2_P2 * tx_z * tx_z - E2;
  double D = b * b - a * c;
  // A line that touches or misses the surface is not blocked; coincident end
  // points give a = 0 and D = 0 and end here too.
  if (D <= 0) return false;
  double sqrtD = std::sqrt(D);
  double e_in = (-b - sqrtD) / a;
  double e_out = (sqrtD - b) / a;
  double length = std::sqrt(dif_x * dif_x + dif_y * dif_y + dif_z * dif_z);
  // A segment that meets the surface nowhere (no root on it, give or take
  // the rounding of an end point on the surface) is clear: wholly outside,
  // or wholly inside, which only a caller of the exported test can ask
  // about (the stage's end points are above ground).
  double slack = kTouch / length;
  auto on_segment = [slack](double e) { return e >= -slack && e <= 1 + slack; };
  if (!on_segment(e_in) && !on_segment(e_out)) return false;
  // The line is inside the earth between the two roots. The segment is
  // blocked when it runs through that stretch, not when it only touches the
  // surface at an end point: a station on the ground (altitude 0) sees a
  // satellite above it, as it does on the sphere.
  double inside = std::min(e_out, 1.0) - std::max(e_in, 0.0);
  return inside * length > kTouch;
}

}  // namespace

extern "C" KS_API Boolean generic_earth_LOS_closure_compute(double tx_x, double tx_y, double tx_z,
                                                            double tx_alt, double rx_x, double rx_y,
                                                            double rx_z, double rx_alt) {
  KS_FUNCTION(
      "generic_earth_LOS_closure_compute (tx_x, tx_y, tx_z, tx_alt, rx_x, rx_y, rx_z, rx_alt)");
  // An end point below ground is always blocked.
  if (tx_alt < 0 || rx_alt < 0) return KSC_TRUE;
  double dif_x = rx_x - tx_x;
  double dif_y = rx_y - tx_y;
  double dif_z = rx_z - tx_z;
  bool occlude;
  PrgT_Geocentric_Reference earth_geometry = prg_geo_geocentric_reference_get();
  if (earth_geometry == PrgC_Geocentric_Ellipsoid) {
    occlude = ellipsoid_occludes(tx_x, tx_y, tx_z, dif_x, dif_y, dif_z);
  } else {
    occlude = sphere_occludes(tx_x, tx_y, tx_z, rx_x, rx_y, rx_z, dif_x, dif_y, dif_z);
  }
  return occlude ? KSC_TRUE : KSC_FALSE;
}

extern "C" KS_API void generic_earth_LOS_closure(Packet* pkptr) {
  KS_FUNCTION("generic_earth_LOS_closure (pkptr)");
  double tx_x = prim_td_get_dbl(pkptr, KSC_TDA_RA_TX_GEO_X);
  double tx_y = prim_td_get_dbl(pkptr, KSC_TDA_RA_TX_GEO_Y);
  double tx_z = prim_td_get_dbl(pkptr, KSC_TDA_RA_TX_GEO_Z);
  double rx_x = prim_td_get_dbl(pkptr, KSC_TDA_RA_RX_GEO_X);
  double rx_y = prim_td_get_dbl(pkptr, KSC_TDA_RA_RX_GEO_Y);
  double rx_z = prim_td_get_dbl(pkptr, KSC_TDA_RA_RX_GEO_Z);
  double tx_alt = prim_td_get_dbl(pkptr, KSC_TDA_RA_TX_ALT);
  double rx_alt = prim_td_get_dbl(pkptr, KSC_TDA_RA_RX_ALT);
  Boolean occlude =
      generic_earth_LOS_closure_compute(tx_x, tx_y, tx_z, tx_alt, rx_x, rx_y, rx_z, rx_alt);
  prim_td_set_int(pkptr, KSC_TDA_RA_CLOSURE, occlude ? 0 : 1);
}

namespace {
const ks::Description closure{
    "Earth line-of-sight closure of radio pipelines: a receiver is reachable unless the straight "
    "segment from the transmitter passes through the earth, a sphere or the ellipsoid as the "
    "simulation attribute \"Geocentric Reference\" says"};
}  // namespace
KS_DECLARE_STAGE(KS_DECL_CLOSURE_STAGE, generic_earth_LOS_closure, closure)
