// The C entry points of geo: thin shims that find the current run and
// call into it.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/kernel.hpp"
#include "geo/geo.hpp"
#include "kestrom/links.hpp"

using namespace kestrom;

extern "C" {

// Reads two simulation attributes that shape the earth model, the geocentric reference and the
// polar radius. Each getter gives its default when the attribute is absent; a value it cannot
// accept is reported as a model error, and the default is returned after that.
PrgT_Geocentric_Reference prg_geo_geocentric_reference_get(void) {
  Kernel& k = K();
  const AttrValue* v = k.attributes.sim(kGeocentricReferenceAttr);
  if (v == nullptr) return PrgC_Geocentric_Ellipsoid;
  if (const auto* text = std::get_if<std::string>(v)) {
    if (*text == "right sphere") return PrgC_Geocentric_Right_Sphere;
    if (*text == "left sphere") return PrgC_Geocentric_Left_Sphere;
    if (*text == "ellipsoid") return PrgC_Geocentric_Ellipsoid;
  }
  // Text that is none of the three names comes here as well. The range is checked before the cast,
  // so 1 gives the left sphere while 3 goes on to the error.
  int64_t code = -1;
  if (value_to_int(*v, &code) && code >= PrgC_Geocentric_Right_Sphere &&
      code <= PrgC_Geocentric_Ellipsoid) {
    return static_cast<PrgT_Geocentric_Reference>(code);
  }
  k.model_error(std::string("simulation attribute \"") + kGeocentricReferenceAttr + "\" is \"" +
                value_to_string(*v) +
                "\"; expected 0 or \"right sphere\", 1 or \"left sphere\", 2 or \"ellipsoid\"");
  return PrgC_Geocentric_Ellipsoid;
}

double prg_geo_earth_polar_radius(void) {
  Kernel& k = K();
  const AttrValue* v = k.attributes.sim(kEarthPolarRadiusAttr);
  if (v == nullptr) return kDefaultEarthPolarRadius;
  double r = 0;
  // The finite test is needed for infinity, which r > 0 alone would let through.
  if (value_to_double(*v, &r) && std::isfinite(r) && r > 0) return r;
  k.model_error(std::string("simulation attribute \"") + kEarthPolarRadiusAttr + "\" is \"" +
                value_to_string(*v) + "\"; expected a length in metres greater than 0");
  return kDefaultEarthPolarRadius;
}

}  // extern "C"
