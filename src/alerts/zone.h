#pragma once
// Where a rule watches: a circle or a polygon on the earth's surface, with a box around it that
// the evaluation looks at first. Longitudes may cross the antimeridian; polygons are meant for
// local zones (a pole inside one is not supported).

#include <variant>
#include <vector>

namespace tarvelo {

struct LatLon {
    double lat = 0.0;
    double lon = 0.0;
};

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

// Great-circle distance on the mean earth sphere.
double distanceMetres(LatLon a, LatLon b);
// Any longitude to [-180, 180).
double normalisedLon(double lon);

LatLonBox boundsOf(const Zone& zone);
// Points on a polygon's edge count as inside; so does a point exactly at a circle's radius.
bool contains(const Zone& zone, LatLon p);

}  // namespace tarvelo
