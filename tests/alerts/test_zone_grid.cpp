// The zones' grids answer as the exact test does (contains() in zone.h) at random points, at the
// corners, on the edges and a hair beside them, for circles and polygons of every kind the rules
// allow; and a box they call wholly inside or outside is so at every point of it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "alerts/zone_grid.h"

namespace tarvelo {
namespace {

struct GridCase {
    const char* name;
    Zone zone;
};

// A ring of n corners around a centre, its radius (degrees of latitude) varied per corner by `f`.
template <typename F>
Polygon ring(LatLon centre, int n, F&& f) {
    Polygon p;
    for (int i = 0; i < n; ++i) {
        const double t = 2 * std::numbers::pi * i / n;
        const double r = f(i, t);
        p.points.push_back({centre.lat + r * std::sin(t), centre.lon + 1.5 * r * std::cos(t)});
    }
    return p;
}

std::vector<GridCase> gridCases() {
    std::vector<GridCase> cases = {
        {"airfield circle", Circle{{52.0, 4.0}, 1000.0}},
        {"circle over the antimeridian", Circle{{0.0, 179.9}, 50'000.0}},
        {"circle round the north pole", Circle{{89.5, 10.0}, 200'000.0}},
        {"circle of half the earth", Circle{{10.0, -30.0}, 10'000'000.0}},
        {"circle of all the earth but the antipode", Circle{{-33.0, 151.0}, 19'900'000.0}},
        {"square", Polygon{{{10, 20}, {10, 21}, {11, 21}, {11, 20}}}},
        {"L", Polygon{{{10, 20}, {10, 21}, {10.5, 21}, {10.5, 20.5}, {11, 20.5}, {11, 20}}}},
        {"polygon across the antimeridian", Polygon{{{-1, 179}, {-1, 181}, {1, 181}, {1, 179}}}},
        {"bow tie crossing itself", Polygon{{{0, 0}, {1, 1}, {1, 0}, {0, 1}}}},
        {"sliver", Polygon{{{45, 7}, {45.0001, 9}, {45, 11}}}},
        {"corners repeated", Polygon{{{5, 5}, {5, 5}, {5, 6}, {6, 6}, {6, 6}, {6, 5}}}},
    };
    cases.push_back({"1,000 corners waving at three scales", ring({50.0, 7.0}, 1000, [](int, double t) {
                         return 2.0 * (1 + 0.08 * std::sin(7 * t) + 0.05 * std::sin(23 * t) +
                                       0.02 * std::sin(61 * t));
                     })});
    cases.push_back({"1,000 corners, a spike at each",
                     ring({-20.0, 30.0}, 1000, [](int i, double) { return i % 2 ? 1.0 : 1.3; })});
    // A comb: every edge spans almost the whole height, the worst case for the rows' edge lists.
    Polygon comb;
    for (int i = 0; i < 500; ++i) {
        comb.points.push_back({0.0, 0.01 * i});
        comb.points.push_back({2.0, 0.01 * i + 0.005});
    }
    comb.points.push_back({-0.5, 5.0});
    comb.points.push_back({-0.5, 0.0});
    cases.push_back({"comb of 1,000 corners", comb});
    return cases;
}

// The point `metres` from `from` on the bearing `bearing` (radians from north), on the mean sphere.
LatLon destination(LatLon from, double bearing, double metres) {
    constexpr double kDeg = std::numbers::pi / 180.0;
    const double d = metres / kEarthRadiusMetres, lat1 = from.lat * kDeg;
    const double lat2 =
        std::asin(std::sin(lat1) * std::cos(d) + std::cos(lat1) * std::sin(d) * std::cos(bearing));
    const double lon2 = from.lon * kDeg + std::atan2(std::sin(bearing) * std::sin(d) * std::cos(lat1),
                                                     std::cos(d) - std::sin(lat1) * std::sin(lat2));
    return {lat2 / kDeg, normalisedLon(lon2 / kDeg)};
}

// Points to ask about: random ones over the zone's box and around it; for a circle, points on its
// edge and a little inside and outside it all round; for a polygon its corners, the middles of its
// edges and points a hair off each.
std::vector<LatLon> probes(const Zone& zone, std::mt19937_64& rng) {
    const LatLonBox box = boundsOf(zone);
    const double width = box.west <= box.east ? box.east - box.west : box.east - box.west + 360.0;
    const double height = box.north - box.south;
    std::uniform_real_distribution<double> u(-0.2, 1.2);
    std::vector<LatLon> out;
    for (int i = 0; i < 20000; ++i)
        out.push_back({std::clamp(box.south + u(rng) * height, -90.0, 90.0), box.west + u(rng) * width});
    if (const Circle* c = std::get_if<Circle>(&zone)) {
        std::uniform_real_distribution<double> bearing(0.0, 2 * std::numbers::pi);
        for (int i = 0; i < 4000; ++i)
            for (const double off : {-30.0, -3.0, -1.0, 0.0, 1.0, 3.0, 30.0})
                out.push_back(destination(c->centre, bearing(rng), c->radius + off + c->radius * off * 1e-5));
    }
    if (const Polygon* p = std::get_if<Polygon>(&zone)) {
        const std::size_t n = p->points.size();
        for (std::size_t i = 0; i < n; ++i) {
            const LatLon a = p->points[i], b = p->points[(i + 1) % n];
            const LatLon mid{(a.lat + b.lat) / 2, (a.lon + b.lon) / 2};
            for (const LatLon q : {a, mid})
                for (const double d : {0.0, 5e-10, -5e-10, 2e-9, -2e-9, 1e-6, -1e-6}) {
                    out.push_back({q.lat + d, q.lon});
                    out.push_back({q.lat, q.lon + d});
                }
        }
    }
    return out;
}

TEST(ZoneGrid, AnswersAsTheExactTestEverywhere) {
    std::mt19937_64 rng(27);
    for (const GridCase& c : gridCases()) {
        const ZoneGrid grid(c.zone);
        std::size_t inside = 0, differ = 0;
        for (const LatLon p : probes(c.zone, rng)) {
            const bool exact = contains(c.zone, p);
            inside += exact ? 1 : 0;
            if (grid.contains(p) != exact && ++differ <= 3)
                ADD_FAILURE() << c.name << ": the grid says " << !exact << " at " << p.lat << ", " << p.lon;
        }
        EXPECT_EQ(differ, 0u) << c.name;
        EXPECT_GT(inside, 100u) << c.name << ": the points must reach inside the zone";
    }
}

TEST(ZoneGrid, BoxesCalledWhollyInsideOrOutsideAreSo) {
    std::mt19937_64 rng(2027);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (const GridCase& c : gridCases()) {
        const ZoneGrid grid(c.zone);
        const LatLonBox box = boundsOf(c.zone);
        std::size_t decided = 0;
        for (int i = 0; i < 1500; ++i) {
            // Boxes from a hundredth of a degree to two degrees, over and around the zone's box.
            const double size = std::pow(10.0, -2.0 + 2.3 * u(rng));
            const double south =
                std::clamp(box.south - 1.0 + (box.north - box.south + 2.0) * u(rng), -90.0, 90.0);
            const double west = -180.0 + 360.0 * u(rng) * (1.0 - size / 360.0);
            const double north = std::min(90.0, south + size), east = west + size;
            const Cover cover = grid.cover(south, north, west, east);
            if (cover == Cover::Edge) continue;
            ++decided;
            for (int k = 0; k < 30; ++k) {
                const LatLon p{south + (north - south) * (k % 7 == 0 ? 0.0 : u(rng)),
                               west + (east - west) * (k % 11 == 0 ? 1.0 : u(rng))};
                ASSERT_EQ(contains(c.zone, p), cover == Cover::Inside)
                    << c.name << ": box " << south << ".." << north << ", " << west << ".." << east << " at "
                    << p.lat << ", " << p.lon;
            }
        }
        EXPECT_GT(decided, 0u) << c.name;
    }
}

TEST(ZoneGrid, MemoryStaysWithinItsBoundForTheLargestPolygons) {
    for (const GridCase& c : gridCases()) {
        const ZoneGrid grid(c.zone);
        EXPECT_LT(grid.bytes(), 210u * 1024) << c.name;
    }
}

}  // namespace
}  // namespace tarvelo
