/*
 * Checks the geometry behind alert zones: whether a point lies in a circle or polygon, the
 * bounding box around a zone, distances and longitude wrapping. A table of points close to edges,
 * corners and the antimeridian goes through both the exact test and the box, which have to agree
 * on every point inside. Separate tests then check that boxes leave out distant points and that
 * longitudes come back into one range.
 */
#include <gtest/gtest.h>

#include "alerts/zone.h"

namespace tarvelo {
namespace {

// Degrees of latitude in one metre on the mean sphere.
constexpr double kPerMetre = 1.0 / 111194.93;

// A plain row of the table; Zone takes either a Circle or a Polygon, so one list serves both
// shapes.
struct ZoneCase {
    const char* name;
    Zone zone;
    LatLon point;
    bool inside;
};

// Points are latitude first, then longitude. The last corner is not repeated; the outline closes
// by itself.
const Polygon kSquare{{{10, 20}, {10, 21}, {11, 21}, {11, 20}}};
// An L: the square's north-east quarter is cut out.
const Polygon kEll{{{10, 20}, {10, 21}, {10.5, 21}, {10.5, 20.5}, {11, 20.5}, {11, 20}}};
// Here longitude jumps from 179 to -179. The zone is the two-degree strip across 180, not the 358
// degrees the other way round.
const Polygon kAcrossDateline{{{-1, 179}, {-1, -179}, {1, -179}, {1, 179}}};
// The same zone as a map drawn past the antimeridian reports it.
const Polygon kAcrossDatelineUnwrapped{{{-1, 179}, {-1, 181}, {1, 181}, {1, 179}}};
const Circle kAirfield{{52.0, 4.0}, 1000.0};
// At the equator 2,000 m is about 0.018 degrees, so the circle reaches from about 179.977 over the
// antimeridian to about -179.987.
const Circle kOnDateline{{0.0, 179.995}, 2000.0};

std::vector<ZoneCase> zoneCases() {
    // A point exactly on an edge or corner counts as inside. For the eastward cases 0.6156615 is
    // the cosine of 52 degrees: 990 m east takes as many degrees as about 1,608 m north.
    return {
        {"circle centre", kAirfield, {52.0, 4.0}, true},
        {"circle 999 m north", kAirfield, {52.0 + 999 * kPerMetre, 4.0}, true},
        {"circle 1001 m north", kAirfield, {52.0 + 1001 * kPerMetre, 4.0}, false},
        {"circle 999 m south", kAirfield, {52.0 - 999 * kPerMetre, 4.0}, true},
        {"circle 1001 m south", kAirfield, {52.0 - 1001 * kPerMetre, 4.0}, false},
        // East-west a degree is shorter by cos(lat).
        {"circle 990 m east", kAirfield, {52.0, 4.0 + 990 * kPerMetre / 0.6156615}, true},
        {"circle 1010 m east", kAirfield, {52.0, 4.0 + 1010 * kPerMetre / 0.6156615}, false},
        {"circle over the antimeridian, west side", kOnDateline, {0.0, -179.999}, true},
        {"circle over the antimeridian, far west side", kOnDateline, {0.0, -179.97}, false},
        {"circle over the antimeridian, east side", kOnDateline, {0.0, 179.99}, true},
        {"circle over the antimeridian, far east side", kOnDateline, {0.0, 179.97}, false},
        {"circle at longitude 180 written as 180", kOnDateline, {0.0, 180.0}, true},
        {"square middle", kSquare, {10.5, 20.5}, true},
        {"square just inside the east edge", kSquare, {10.5, 20.99999}, true},
        {"square just outside the east edge", kSquare, {10.5, 21.00001}, false},
        {"square on the south edge", kSquare, {10.0, 20.5}, true},
        {"square just below the south edge", kSquare, {9.99999, 20.5}, false},
        {"square on a corner", kSquare, {11.0, 21.0}, true},
        {"square beside a corner", kSquare, {11.00001, 21.00001}, false},
        {"L in its foot", kEll, {10.25, 20.75}, true},
        {"L in the cut-out quarter", kEll, {10.75, 20.75}, false},
        {"L just outside the inner corner", kEll, {10.50001, 20.50001}, false},
        {"L on the inner edge", kEll, {10.75, 20.5}, true},
        {"dateline polygon at 180", kAcrossDateline, {0.0, 180.0}, true},
        {"dateline polygon at -180", kAcrossDateline, {0.0, -180.0}, true},
        {"dateline polygon, east half", kAcrossDateline, {0.5, 179.5}, true},
        {"dateline polygon, west half", kAcrossDateline, {-0.5, -179.5}, true},
        {"dateline polygon, west of it", kAcrossDateline, {0.0, 178.9}, false},
        {"dateline polygon, east of it", kAcrossDateline, {0.0, -178.9}, false},
        {"dateline polygon, far away", kAcrossDateline, {0.0, 0.0}, false},
        {"unwrapped dateline polygon, west half", kAcrossDatelineUnwrapped, {-0.5, -179.5}, true},
        {"unwrapped dateline polygon, point written unwrapped", kAcrossDatelineUnwrapped, {0.5, 180.5}, true},
        {"unwrapped dateline polygon, east of it", kAcrossDatelineUnwrapped, {0.0, -178.9}, false},
    };
}

TEST(Zone, InsideAndOutsideNearEdgesAndTheAntimeridian) {
    for (const ZoneCase& c : zoneCases()) {
        EXPECT_EQ(contains(c.zone, c.point), c.inside) << c.name;
        // The box is what evaluation asks first: it must never leave out a point that is inside.
        if (c.inside) {
            EXPECT_TRUE(boundsOf(c.zone).contains(c.point)) << c.name;
        }
    }
}

TEST(Zone, BoxesAreTightEnoughToSkipFarObjects) {
    // These points are about 6.8 km east and 11 km north of a circle of 1 km radius.
    EXPECT_FALSE(boundsOf(Zone{kAirfield}).contains({52.0, 4.1}));
    EXPECT_FALSE(boundsOf(Zone{kAirfield}).contains({52.1, 4.0}));
    const LatLonBox dateline = boundsOf(Zone{kAcrossDateline});
    EXPECT_GT(dateline.west, dateline.east) << "a box across the antimeridian wraps";
    EXPECT_FALSE(dateline.contains({0.0, 0.0}));
    EXPECT_FALSE(boundsOf(Zone{kOnDateline}).contains({0.0, 0.0}));
    // A circle around a pole takes every longitude.
    const LatLonBox polar = boundsOf(Zone{Circle{{89.99, 0.0}, 5000.0}});
    // The pole is only about 1.1 km from this centre, so the circle contains it. The point at
    // longitude 120 is about 1.5 km away across the pole, far off in longitude yet inside.
    EXPECT_TRUE(polar.contains({89.995, 120.0}));
    EXPECT_TRUE(contains(Zone{Circle{{89.99, 0.0}, 5000.0}}, {89.995, 120.0}));
}

TEST(Zone, DistanceAndLongitudeNormalisation) {
    // The short way across the antimeridian is 0.002 degrees, about 222 m; a plain subtraction of
    // longitudes would give almost the whole circle.
    EXPECT_NEAR(distanceMetres({0, 179.999}, {0, -179.999}), 0.002 * 111194.93, 0.5);
    EXPECT_NEAR(distanceMetres({52, 4}, {53, 4}), 111194.93, 1.0);
    EXPECT_DOUBLE_EQ(normalisedLon(181.0), -179.0);
    EXPECT_DOUBLE_EQ(normalisedLon(-181.0), 179.0);
    // The range includes -180 and leaves out 180, so the antimeridian has a single value. Several
    // turns are removed as well: 540.5 less 720 is -179.5.
    EXPECT_DOUBLE_EQ(normalisedLon(180.0), -180.0);
    EXPECT_DOUBLE_EQ(normalisedLon(540.5), -179.5);
}

}  // namespace
}  // namespace tarvelo
