/*
 * Computes haversine distance and initial bearing from points in degrees, both taking their
 * longitude difference from lonStep.
 */
#include "support/geo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvelo {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

}  // namespace

double lonStep(double from, double to) {
    double d = std::fmod(to - from, 360.0);
    if (d > 180.0) d -= 360.0;
    // The remainder keeps the sign of the difference, so 170 to -170 gives -340 and becomes 20;
    // exactly -180 becomes 180.
    if (d <= -180.0) d += 360.0;
    return d;
}

double distanceMetres(LatLon a, LatLon b) {
    const double dLat = (b.lat - a.lat) * kDeg;
    const double dLon = lonStep(a.lon, b.lon) * kDeg;
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(a.lat * kDeg) *
                                                                   std::cos(b.lat * kDeg) *
                                                                   std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding can lift h just above 1 for nearly opposite points, where asin would return NaN.
    return 2 * kEarthRadiusMetres * std::asin(std::min(1.0, std::sqrt(h)));
}

double bearingDegrees(LatLon a, LatLon b) {
    const double dLon = lonStep(a.lon, b.lon) * kDeg;
    const double y = std::sin(dLon) * std::cos(b.lat * kDeg);
    const double x = std::cos(a.lat * kDeg) * std::sin(b.lat * kDeg) -
                     std::sin(a.lat * kDeg) * std::cos(b.lat * kDeg) * std::cos(dLon);
    const double d = std::atan2(y, x) / kDeg;
    // Adding 360 to a tiny negative such as -1e-15 rounds to 360 itself, hence the 0.
    return d < 0 ? (d + 360.0 >= 360.0 ? 0.0 : d + 360.0) : d;
}

}  // namespace tarvelo
