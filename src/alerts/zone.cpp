/*
 * Answers whether a point lies in a circle or polygon zone, and computes the latitude/longitude
 * box around such a zone. The two public entry points look at which kind of zone they hold and
 * pass it on. Polygon work goes through one walk that makes the corners' longitudes continuous, so
 * a ring across the antimeridian is handled like any other. The test for a single edge stands
 * apart from the loop over the edges, because the zone grids run it over a shorter list of edges
 * and must reach the same answer.
 */
#include "alerts/zone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvelo {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
// Keeps boxes from cutting off points that the exact test admits through rounding.
constexpr double kBoxMargin = 1e-7;

// A longitude difference as the shorter way round, in (-180, 180].
bool onSegment(LatLon p, LatLon a, LatLon b) {
    const double dx = b.lon - a.lon, dy = b.lat - a.lat;
    const double len2 = dx * dx + dy * dy;
    // Two equal corners give an edge of length zero; t is then 0 and the distance is measured to
    // the corner itself instead of dividing by zero.
    double t = len2 > 0 ? ((p.lon - a.lon) * dx + (p.lat - a.lat) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.lon + t * dx - p.lon, ey = a.lat + t * dy - p.lat;
    return ex * ex + ey * ey <= kPolygonEdgeTolerance * kPolygonEdgeTolerance;
}

// Walks the polygon with continuous longitudes without building a copy: this runs per merge.
template <typename Fn>
void forEachUnwrapped(const Polygon& poly, Fn&& fn) {
    double lon = 0.0;
    for (std::size_t i = 0; i < poly.points.size(); ++i) {
        const LatLon& p = poly.points[i];
        lon = i == 0 ? normalisedLon(p.lon) : lon + lonStep(poly.points[i - 1].lon, p.lon);
        fn(LatLon{p.lat, lon});
    }
}

bool polygonContains(const Polygon& poly, LatLon p) {
    if (poly.points.size() < 3) return false;
    double minLon = 1e9;
    // A first walk finds the ring's lowest longitude, as the point has to be moved into the ring's
    // range before any edge is tested. With corners from 179 to 181, a point at -179.5 becomes
    // 180.5.
    forEachUnwrapped(poly, [&](LatLon q) { minLon = std::min(minLon, q.lon); });
    // The point's longitude in the polygon's own continuous range.
    const LatLon q{p.lat, lonInRing(p.lon, minLon)};
    bool inside = false;
    bool onEdge = false;
    LatLon first{}, prev{};
    bool started = false;
    auto edge = [&](LatLon a, LatLon b) { polygonEdgeStep(q, a, b, inside, onEdge); };
    forEachUnwrapped(poly, [&](LatLon v) {
        if (started)
            edge(prev, v);
        else
            first = v;
        started = true;
        prev = v;
    });
    // The walk does not repeat the first corner, so the edge that closes the ring is tested here.
    edge(prev, first);
    return inside || onEdge;
}

LatLonBox circleBounds(const Circle& c) {
    const double angle = c.radius / kEarthRadiusMetres;  // radians
    const double dLat = angle / kDeg;
    LatLonBox box;
    box.south = c.centre.lat - dLat - kBoxMargin;
    box.north = c.centre.lat + dLat + kBoxMargin;
    if (box.south <= -90.0 || box.north >= 90.0 || angle >= std::numbers::pi / 2) {
        // Reaches a pole: every longitude.
        box.south = std::max(box.south, -90.0);
        box.north = std::min(box.north, 90.0);
        return box;
    }
    // A circle is widest in longitude where a meridian touches it, not on its centre's parallel,
    // hence the arcsine. At latitude 60 a radius of one degree of arc reaches about two degrees of
    // longitude to each side.
    const double s = std::sin(angle) / std::cos(c.centre.lat * kDeg);
    if (s >= 1.0) return box;
    const double dLon = std::asin(s) / kDeg + kBoxMargin;
    // Normalising may leave west greater than east: centre 179.5 with dLon 1 gives west 178.5 and
    // east -179.5, which LatLonBox::contains reads as a box across the antimeridian.
    box.west = normalisedLon(c.centre.lon - dLon);
    box.east = normalisedLon(c.centre.lon + dLon);
    return box;
}

LatLonBox polygonBounds(const Polygon& poly) {
    LatLonBox box;
    if (poly.points.empty()) return box;
    double south = 90, north = -90, west = 1e9, east = -1e9;
    forEachUnwrapped(poly, [&](LatLon q) {
        south = std::min(south, q.lat);
        north = std::max(north, q.lat);
        west = std::min(west, q.lon);
        east = std::max(east, q.lon);
    });
    box.south = std::max(-90.0, south - kBoxMargin);
    box.north = std::min(90.0, north + kBoxMargin);
    // A ring that spans the whole circle keeps the default -180 to 180; normalising its two ends
    // would make a narrow box of it.
    if (east - west + 2 * kBoxMargin < 360.0) {
        box.west = normalisedLon(west - kBoxMargin);
        box.east = normalisedLon(east + kBoxMargin);
    }
    return box;
}

}  // namespace

std::vector<LatLon> unwrappedRing(const Polygon& poly) {
    std::vector<LatLon> ring;
    ring.reserve(poly.points.size() + 1);
    forEachUnwrapped(poly, [&](LatLon q) { ring.push_back(q); });
    if (!ring.empty()) ring.push_back(ring.front());
    return ring;
}

void polygonEdgeStep(LatLon q, LatLon a, LatLon b, bool& inside, bool& onEdge) {
    // Only a point within the edge's own box can lie on it: most edges are passed without a division.
    const double t = kPolygonEdgeTolerance;
    if (q.lat >= std::min(a.lat, b.lat) - t && q.lat <= std::max(a.lat, b.lat) + t &&
        q.lon >= std::min(a.lon, b.lon) - t && q.lon <= std::max(a.lon, b.lon) + t && onSegment(q, a, b))
        onEdge = true;
    // Strictly greater on both ends counts a shared corner once. For q at latitude 10, the edge
    // from 5 to 10 does not cross and the edge from 10 to 15 does. Horizontal edges never cross,
    // so the division below has no zero divisor.
    if ((a.lat > q.lat) != (b.lat > q.lat)) {
        const double crossLon = a.lon + (q.lat - a.lat) / (b.lat - a.lat) * (b.lon - a.lon);
        if (q.lon < crossLon) inside = !inside;
    }
}

bool LatLonBox::contains(LatLon p) const {
    if (p.lat < south || p.lat > north) return false;
    const double lon = normalisedLon(p.lon);
    if (west <= east) return lon >= west && lon <= east;
    return lon >= west || lon <= east;
}

double normalisedLonOutside(double lon) {
    double r = std::fmod(lon + 180.0, 360.0);
    // fmod keeps the sign of its argument: -190 gives -10 here, then 350, and returns 170.
    if (r < 0) r += 360.0;
    return r - 180.0;
}

LatLonBox boundsOf(const Zone& zone) {
    if (const Circle* c = std::get_if<Circle>(&zone)) return circleBounds(*c);
    return polygonBounds(std::get<Polygon>(zone));
}

bool contains(const Zone& zone, LatLon p) {
    if (const Circle* c = std::get_if<Circle>(&zone)) return distanceMetres(c->centre, p) <= c->radius;
    return polygonContains(std::get<Polygon>(zone), p);
}

}  // namespace tarvelo
