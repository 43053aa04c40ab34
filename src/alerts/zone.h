#pragma once
// Where a rule watches: a circle or a polygon on the earth's surface, with a box around it that
// the evaluation looks at first. Longitudes may cross the antimeridian; polygons are meant for
// local zones (a pole inside one is not supported).

#include <variant>
#include <vector>

#include "support/geo.h"

namespace tarvelo {

// How near to a polygon's edge (degrees) a point counts as lying on it.
inline constexpr double kPolygonEdgeTolerance = 1e-9;

struct Circle {
    LatLon centre;
    double radius = 0.0;  // metres
};

struct Polygon {
    std::vector<LatLon> points;  // at least three, not closed (the last is joined to the first)
};

using Zone = std::variant<Circle, Polygon>;

// Degrees; `west > east` means the box runs eastwards across the antimeridian.
struct LatLonBox {
    double south = -90.0;
    double north = 90.0;
    double west = -180.0;
    double east = 180.0;
    bool contains(LatLon p) const;
};

// Any longitude to [-180, 180); inline, as the check after every move asks it.
double normalisedLonOutside(double lon);  // for a longitude outside [-180, 180)
inline double normalisedLon(double lon) {
    return lon >= -180.0 && lon < 180.0 ? lon : normalisedLonOutside(lon);
}

LatLonBox boundsOf(const Zone& zone);
// Points on a polygon's edge count as inside; so does a point exactly at a circle's radius.
bool contains(const Zone& zone, LatLon p);

// The parts of the polygon test, for the zone grids that answer it faster (zone_grid.h) and must
// answer it the same. The corners with continuous longitudes (no jump at the antimeridian), the
// first corner again at the end:
std::vector<LatLon> unwrappedRing(const Polygon& poly);
// `lon` moved into the ring's range [minLon, minLon + 360):
inline double lonInRing(double lon, double minLon) {
    lon = normalisedLon(lon);
    while (lon < minLon) lon += 360.0;
    while (lon >= minLon + 360.0) lon -= 360.0;
    return lon;
}
// One edge a-b of the ring and the point q (in the ring's longitudes): flips `inside` when the edge
// crosses the ray from q eastwards, sets `onEdge` when q lies on the edge.
void polygonEdgeStep(LatLon q, LatLon a, LatLon b, bool& inside, bool& onEdge);

}  // namespace tarvelo
