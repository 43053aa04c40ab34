#pragma once
// Points on the earth's surface and the great-circle figures between them, on the mean sphere:
// alert zones and station coverage measure with the same ones.

namespace tarvelo {

inline constexpr double kEarthRadiusMetres = 6371008.8;  // mean radius

struct LatLon {
    double lat = 0.0;
    double lon = 0.0;
};

// The shortest signed step in degrees from longitude `from` to `to`, in (-180, 180].
double lonStep(double from, double to);
// Great-circle distance on the mean earth sphere.
double distanceMetres(LatLon a, LatLon b);
// The initial bearing from `a` towards `b`, degrees clockwise from north in [0, 360).
double bearingDegrees(LatLon a, LatLon b);

}  // namespace tarvelo
