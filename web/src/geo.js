// Positions on the earth as the kernel has them: waypoints followed in
// straight lines of latitude, longitude and altitude; geocentric
// coordinates on the WGS-84 ellipsoid; and whether the earth stands between
// two points, as the line-of-sight closure decides it.
const A = 6378137.0;
const F = 1 / 298.257223563;
const B = A * (1 - F);
const E2 = F * (2 - F);

export function positionAt(node, t) {
  if (node.position) return node.position;
  const w = node.trajectory;
  if (!w || w.length === 0) return null;
  if (t <= w[0].time) return w[0];
  if (t >= w[w.length - 1].time) return w[w.length - 1];
  let i = 1;
  while (w[i].time < t) i++;
  const a = w[i - 1];
  const b = w[i];
  const f = (t - a.time) / (b.time - a.time);
  return {
    latitude: a.latitude + f * (b.latitude - a.latitude),
    longitude: a.longitude + f * (b.longitude - a.longitude),
    altitude: a.altitude + f * (b.altitude - a.altitude),
  };
}

export function geocentric(p) {
  const lat = (p.latitude * Math.PI) / 180;
  const lon = (p.longitude * Math.PI) / 180;
  const n = A / Math.sqrt(1 - E2 * Math.sin(lat) ** 2);
  return [
    (n + p.altitude) * Math.cos(lat) * Math.cos(lon),
    (n + p.altitude) * Math.cos(lat) * Math.sin(lon),
    (n * (1 - E2) + p.altitude) * Math.sin(lat),
  ];
}

// Whether the segment between the two positions stays clear of the
// ellipsoid: scaled to a sphere of radius A, the nearest point of the
// segment to the centre lies outside it.
export function inSight(p, q) {
  const s = A / B;
  const a = geocentric(p);
  const b = geocentric(q);
  a[2] *= s;
  b[2] *= s;
  const d = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
  const dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  let u = dd > 0 ? -(a[0] * d[0] + a[1] * d[1] + a[2] * d[2]) / dd : 0;
  u = Math.max(0, Math.min(1, u));
  const c = [a[0] + u * d[0], a[1] + u * d[1], a[2] + u * d[2]];
  // Points on the ground itself touch the sphere: allow a metre.
  return Math.hypot(c[0], c[1], c[2]) >= A - 1;
}

// The angle (degrees) from the point below a position to its horizon.
export function horizonDegrees(altitude) {
  return altitude > 0 ? (Math.acos(A / (A + altitude)) * 180) / Math.PI : 0;
}
