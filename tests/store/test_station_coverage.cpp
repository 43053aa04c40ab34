// A station's coverage: the farthest position per bearing sector and altitude band.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "store/station_coverage.h"

namespace tarvelo {
namespace {

constexpr LatLon kStation{47.0, 8.0};

// A position heard by kStation and the slot it must land in. Band and sector are not read when
// `counted` is false.
struct AddCase {
    const char* what;
    LatLon object;
    std::optional<double> altitude;
    bool counted;
    // Counts upwards from the lowest: 500 m falls in band 0, 3000 m already in band 1, 9000 m in
    // band 2.
    int band;
    // Whole degrees of bearing, rounded down. Due east at 47 degrees north gives 89, not 90: the
    // shortest path to a point on the same latitude starts slightly north of east, at about 89.8
    // degrees.
    int sector;
};

class CoverageAdd : public ::testing::TestWithParam<AddCase> {};

TEST_P(CoverageAdd, PutsEachPositionInItsSectorAndBand) {
    const AddCase& c = GetParam();
    StationCoverage cov;
    EXPECT_EQ(cov.add(kStation, c.object, c.altitude), c.counted);
    EXPECT_EQ(cov.points(), c.counted ? 1 : 0);
    // A refused position has no slot to look at; the zero point count above has already shown that
    // nothing was stored.
    if (!c.counted) return;
    const CoveragePoint& p = cov.band(c.band)[static_cast<std::size_t>(c.sector)];
    EXPECT_NEAR(p.lat, c.object.lat, 1e-4);
    EXPECT_NEAR(p.lon, c.object.lon, 1e-4);
    EXPECT_NEAR(p.distance, distanceMetres(kStation, c.object), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, CoverageAdd,
    ::testing::Values(
        AddCase{"north, low", {47.5, 8.0}, 500.0, true, 0, 0},
        AddCase{"east, at the middle band's floor", {47.0, 8.5}, 3000.0, true, 1, 89},
        AddCase{"south, high", {46.5, 8.0}, 11000.0, true, 2, 180},
        AddCase{"west", {47.0, 7.5}, 9000.0, true, 2, 270},
        AddCase{"no altitude", {47.5, 8.0}, std::nullopt, false, 0, 0},
        AddCase{"at the station", kStation, 500.0, false, 0, 0},
        AddCase{"farther than a receiver hears", {57.0, 8.0}, 500.0, false, 0, 0},
        AddCase{"not a number", {std::numeric_limits<double>::quiet_NaN(), 8.0}, 500.0, false, 0, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(StationCoverage, KeepsTheFarthestOfASectorAndCrossesTheAntimeridian) {
    StationCoverage cov;
    EXPECT_TRUE(cov.add(kStation, {47.5, 8.0}, 500.0));
    EXPECT_FALSE(cov.add(kStation, {47.2, 8.0}, 500.0));  // nearer
    // Slightly east of north, about 0.04 degrees, so still sector 0. Being farther, it replaces
    // the first point instead of adding one.
    EXPECT_TRUE(cov.add(kStation, {48.0, 8.001}, 500.0));
    EXPECT_EQ(cov.points(), 1);
    EXPECT_NEAR(cov.band(0)[0].lat, 48.0, 1e-4);
    EXPECT_TRUE(cov.add(kStation, {48.0, 8.0}, 5000.0));  // another band, same sector
    EXPECT_EQ(cov.points(), 2);

    StationCoverage dateLine;
    // The two longitudes differ by 359.8 as numbers but lie only 0.2 degrees apart, roughly 22 km.
    // On the equator the bearing is exactly 90, hence that sector.
    EXPECT_TRUE(dateLine.add({0.0, 179.9}, {0.0, -179.9}, 500.0));
    EXPECT_NEAR(dateLine.band(0)[90].distance, distanceMetres({0.0, 179.9}, {0.0, 180.1}), 1.0);
    EXPECT_LT(dateLine.band(0)[90].distance, 30'000.0f);
}

TEST(StationCoverage, ComesBackFromItsSerializedFormAndRefusesDamagedBytes) {
    StationCoverage cov;
    cov.add(kStation, {47.5, 8.0}, 500.0);
    cov.add(kStation, {46.5, 8.5}, 10000.0);
    const std::string bytes = cov.serialized();
    const auto back = StationCoverage::fromSerialized(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->points(), 2);
    EXPECT_EQ(back->serialized(), bytes);

    // Without its first byte the input has the wrong length, and the values that follow are
    // shifted too.
    EXPECT_FALSE(StationCoverage::fromSerialized(bytes.substr(1)));
    std::string nan = bytes;
    const float bad = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(nan.data() + 8, &bad, sizeof bad);  // the first point's distance
    EXPECT_FALSE(StationCoverage::fromSerialized(nan));
    std::string far = bytes;
    const float lat = 1000.0f;
    // The first four bytes are the first point's latitude, and 1000 degrees is a valid float but
    // no latitude.
    std::memcpy(far.data(), &lat, sizeof lat);
    EXPECT_FALSE(StationCoverage::fromSerialized(far));
}

}  // namespace
}  // namespace tarvelo
