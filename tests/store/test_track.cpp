/*
 * Checks the store's track of an object's positions, and the choice of altitude and unit for a
 * record. Most track tests build one with filled(), whose times are simply 1, 2, 3 and so on, so
 * the first time left after a cut can be worked out by hand. Two numbers matter throughout:
 * storedPoints() counts what is held, up to a quarter more than the capacity, while points() shows
 * no more than the newest points up to the capacity. The value-by-value checks are parameterized
 * tables of named cases.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "store/track.h"

namespace tarvelo {
namespace {

// The latitude differs from point to point, so none is dropped as a repeat of the position before
// it. Times start at 1 because 0 is what an empty track gives as its last time.
Track filled(std::size_t capacity, int points) {
    Track t(capacity);
    for (int i = 1; i <= points; ++i) t.add(i, i * 0.001, 0.0, i);
    return t;
}

TEST(Track, EmptyTrackHasNoTimeAndNoPoints) {
    Track t(10);
    EXPECT_EQ(t.lastTime(), 0.0);
    EXPECT_TRUE(t.points().empty());
    EXPECT_TRUE(t.points(-5.0).empty());
}

// Only latitude and longitude decide whether a point is new. The stored point keeps its first time
// and altitude, so lastTime() stays at 1.0 although the object was heard again at 2.0.
TEST(Track, SamePositionAsNewestPointIsNotStored) {
    Track t(10);
    t.add(1.0, 50.0, 8.0, 100.0);
    t.add(2.0, 50.0, 8.0, 200.0);  // another time and altitude, same place
    ASSERT_EQ(t.points().size(), 1u);
    EXPECT_EQ(t.lastTime(), 1.0);
    EXPECT_EQ(t.points()[0].alt, 100.0);
}

// A new position is compared with the newest point alone, not with the whole track, so a return to
// an old place is recorded.
TEST(Track, ComingBackToAnEarlierPositionAddsAPoint) {
    Track t(10);
    t.add(1.0, 50.0, 8.0, std::nullopt);
    t.add(2.0, 50.1, 8.0, std::nullopt);
    t.add(3.0, 50.0, 8.0, std::nullopt);
    auto pts = t.points();
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[2], (Track::Point{3.0, 50.0, 8.0, std::nullopt}));
}

TEST(Track, OnlyLatitudeOrOnlyLongitudeChangedIsANewPoint) {
    Track t(10);
    t.add(1.0, 50.0, 8.0, 1.0);
    t.add(2.0, 50.0, 8.5, 1.0);
    t.add(3.0, 50.5, 8.5, 1.0);
    EXPECT_EQ(t.points().size(), 3u);
}

// No altitude and an altitude of 0 must stay different after storing.
TEST(Track, MissingAltitudeComesBackAsNone) {
    Track t(10);
    t.add(1.0, 1.0, 2.0, std::nullopt);
    t.add(2.0, 1.5, 2.0, 0.0);
    auto pts = t.points();
    EXPECT_FALSE(pts[0].alt.has_value());
    EXPECT_EQ(pts[1].alt, 0.0);
}

// A quarter more than 6000 is 7500, so nothing is cut yet, but the newest 6000 points shown begin
// at time 1501. Point 7501 cuts the track to 6000, from 1502 to 7501. The next cut is then 1501
// points away, so the older points are not moved out on every add.
TEST(Track, GrowsToOneAndAQuarterCapacityThenCutsToCapacity) {
    Track t = filled(6000, 7500);
    EXPECT_EQ(t.storedPoints(), 7500u);
    auto pts = t.points();
    ASSERT_EQ(pts.size(), 6000u);
    EXPECT_EQ(pts.front().time, 1501.0);
    EXPECT_EQ(pts.back().time, 7500.0);

    t.add(7501, 99.0, 0.0, std::nullopt);
    EXPECT_EQ(t.storedPoints(), 6000u);
    pts = t.points();
    ASSERT_EQ(pts.size(), 6000u);
    EXPECT_EQ(pts.front().time, 1502.0);
    EXPECT_EQ(pts.back().time, 7501.0);
}

// 1000 and a quarter is 1250; the next point leaves 1000, and 1251 - 1000 + 1 = 252 is the oldest
// time.
TEST(Track, StationCapacityCutsAtPoint1251) {
    Track t = filled(1000, 1250);
    EXPECT_EQ(t.storedPoints(), 1250u);
    t.add(1251, 99.0, 0.0, std::nullopt);
    EXPECT_EQ(t.storedPoints(), 1000u);
    EXPECT_EQ(t.points().front().time, 252.0);
}

// The header holds the capacity in 16 bits: a larger one must become the largest, not wrap
// around (100,000 would otherwise keep 34,464 points).
TEST(Track, CapacityBeyondTheLargestIsTakenAsTheLargest) {
    const int largest = static_cast<int>(Track::kMaxCapacity);
    // One point more than the largest capacity is within the extra quarter, so it is stored but
    // pushes time 1 out of view.
    Track t = filled(100000, largest + 1);
    auto pts = t.points();
    ASSERT_EQ(pts.size(), Track::kMaxCapacity);
    EXPECT_EQ(pts.front().time, 2.0);
    EXPECT_EQ(pts.back().time, largest + 1.0);
}

TEST(Track, NeverReservesBeyondItsLargestSize) {
    Track t = filled(1000, 1250);
    EXPECT_LE(t.reservedBytes(), 1250u * 32u);
    // Runs through many cuts: after the one at point 1251 another follows every 251 points, and
    // none may leave a larger array behind.
    for (int i = 1251; i < 5000; ++i) t.add(i, i * 0.001, 0.0, std::nullopt);
    EXPECT_LE(t.reservedBytes(), 1250u * 32u);
}

// Reserved bytes are measured, so unused room in the array counts too. Four plain doubles a point
// would already take 32 bytes.
TEST(Track, APointTakesAtMostSixBytes) {
    Track t = filled(1000, 1250);
    EXPECT_LE(t.reservedBytes(), 1250u * 6u);
}

// A smaller capacity cuts at once: the oldest points go, down to the capacity, and the array
// shrinks to the most the track can now hold; what the cut dropped is told.
TEST(Track, ASmallerCapacityDropsTheOldestPointsAndGivesBackTheArray) {
    // 7000 is below the 7500 at which this track would be cut, so all points are still there and
    // limitTo(100) has 6900 to drop.
    Track t = filled(6000, 7000);
    const std::size_t full = t.reservedBytes();
    EXPECT_EQ(t.limitTo(100), 6900u);
    EXPECT_EQ(t.capacity(), 100u);
    EXPECT_EQ(t.storedPoints(), 100u);
    EXPECT_LE(t.reservedBytes(), full / 8);
    EXPECT_LE(t.reservedBytes(), 100u * Track::kMaxPointBytes);
    auto pts = t.points();
    ASSERT_EQ(pts.size(), 100u);
    EXPECT_EQ(pts.front().time, 6901.0);
    EXPECT_EQ(pts.back(), (Track::Point{7000.0, 7.0, 0.0, 7000.0}));
    // Under the new capacity the track grows to 125 points and is cut back to 100 at the 126th.
    for (int i = 7001; i <= 7025; ++i) EXPECT_EQ(t.add(i, i * 0.001, 0.0, i), 0u);
    EXPECT_EQ(t.storedPoints(), 125u);
    // add() returns how many points it dropped: 126 less 100 is 26, and the oldest left is 7026 -
    // 100 + 1 = 6927.
    EXPECT_EQ(t.add(7026, 7.026, 0.0, 7026.0), 26u);
    EXPECT_EQ(t.storedPoints(), 100u);
    EXPECT_EQ(t.points().front().time, 6927.0);
    EXPECT_LE(t.reservedBytes(), 125u * Track::kMaxPointBytes);
}

TEST(Track, AShorterTrackKeepsItsPointsUnderASmallerCapacity) {
    Track t = filled(6000, 60);
    const std::size_t reserved = t.reservedBytes();
    // 60 points fit, so nothing is dropped and the array stays as it was.
    EXPECT_EQ(t.limitTo(100), 0u);
    EXPECT_EQ(t.points().size(), 60u);
    EXPECT_EQ(t.reservedBytes(), reserved);
    // Between the capacity and a quarter more, points are kept but only the newest are shown.
    EXPECT_EQ(t.limitTo(50), 0u);
    // 50 and a quarter is 62 in whole points, so all 60 may stay.
    EXPECT_EQ(t.storedPoints(), 60u);
    EXPECT_EQ(t.points().size(), 50u);
    EXPECT_LE(t.reservedBytes(), reserved);
}

// A larger capacity again: nothing is lost, and the track grows to it as points come.
TEST(Track, ALargerCapacityLetsTheTrackGrowAgain) {
    Track t = filled(6000, 500);
    t.limitTo(100);
    // The 400 points cut by limitTo(100) do not come back; raising the capacity just drops nothing
    // more.
    EXPECT_EQ(t.limitTo(6000), 0u);
    EXPECT_EQ(t.points().size(), 100u);
    for (int i = 501; i <= 7000; ++i) EXPECT_EQ(t.add(i, i * 0.001, 0.0, std::nullopt), 0u);
    EXPECT_EQ(t.points().size(), 6000u);
    // The 100 points left and 6500 new ones make 6600, still under 7500, so no add had to cut.
    EXPECT_EQ(t.storedPoints(), 6600u);
    EXPECT_LE(t.reservedBytes(), 7500u * 6u);
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct RoundTripCase {
    const char* name;
    double lat;
    double lon;
    std::optional<double> alt;
};

class TrackRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(TrackRoundTrip, GivesBackTheVeryValuesItWasGiven) {
    const auto& c = GetParam();
    Track t(10);
    t.add(1765800000.123, 0.5, 0.5, std::nullopt);
    // Stored as the second point, after one at another place; at the same place it would be
    // dropped. EXPECT_EQ below allows no rounding error.
    t.add(1765800001.5, c.lat, c.lon, c.alt);
    auto pts = t.points();
    ASSERT_EQ(pts.size(), 2u);
    // Bit for bit: the answers print these doubles.
    EXPECT_EQ(pts[1].lat, c.lat);
    EXPECT_EQ(pts[1].lon, c.lon);
    EXPECT_EQ(pts[1].alt, c.alt);
    EXPECT_EQ(pts[0].time, 1765800000.123);
    EXPECT_EQ(pts[1].time, 1765800001.5);
}

// The coordinates have at most seven decimals and the altitudes at most two, and the latitudes and
// longitudes reach both ends of their ranges. These cases say nothing about finer values.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackRoundTrip,
    ::testing::Values(RoundTripCase{"seven_decimals", 52.1234567, 13.7654321, 36000.0},
                      RoundTripCase{"seven_decimals_negative", -33.8688197, -151.2092955, 0.0},
                      RoundTripCase{"six_decimals", 48.858844, 2.294351, 1234.5},
                      RoundTripCase{"five_decimals_sub_degree", 0.00001, -0.00007, -1000.0},
                      RoundTripCase{"smallest_step", 0.0000001, -0.0000001, 0.01},
                      RoundTripCase{"whole_degrees", 47.0, 8.0, 45000.0},
                      RoundTripCase{"poles_and_date_line", 90.0, 180.0, 60000.0},
                      RoundTripCase{"south_pole_west", -90.0, -180.0, -1300.0},
                      RoundTripCase{"many_nines", 89.9999999, 179.9999999, 99999.0},
                      RoundTripCase{"flarm_metres", 46.5123456, 7.9876543, 2873.4},
                      RoundTripCase{"drone_half_metres", 50.0021, 8.6534, 120.5},
                      RoundTripCase{"two_decimal_altitude", 51.47, -0.4543, 1234.56},
                      RoundTripCase{"negative_two_decimal_altitude", 35.2, 139.7, -12.34},
                      RoundTripCase{"no_altitude", 40.6413111, -73.7781391, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Track, TimesAreKeptToTheMillisecondAndNeverRepeat) {
    Track t(10);
    // Rounded to the millisecond, .0004 becomes .000.
    t.add(1765800000.0004, 1.0, 1.0, std::nullopt);
    EXPECT_EQ(t.lastTime(), 1765800000.0);
    // Same millisecond, then an earlier time (a clock set back): each a millisecond after the last,
    // so a reader holding the previous newest time as its cursor still gets them.
    t.add(1765800000.0002, 2.0, 1.0, std::nullopt);
    t.add(1765799999.0, 3.0, 1.0, std::nullopt);
    t.add(1765800005.25, 4.0, 1.0, std::nullopt);
    auto pts = t.points();
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_EQ(pts[1].time, 1765800000.001);
    EXPECT_EQ(pts[2].time, 1765800000.002);
    EXPECT_EQ(pts[3].time, 1765800005.25);
    // The reader's cursor equals the first point's stored time. Had the second point kept that
    // time too, this strict "later than" would skip it for good.
    auto after = t.points(1765800000.0);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].lat, 2.0);
}

TEST(Track, ATrackLongerThanTheTimeSpanOfAPointKeepsItsNewestPoints) {
    // 32 bits of milliseconds span 24 days; a track that outlives that moves its base on.
    Track t(10);
    const double day = 86400.0;
    t.add(1e9, 1.0, 1.0, 10.0);
    t.add(1e9 + 10 * day, 2.0, 1.0, 20.0);
    t.add(1e9 + 30 * day, 3.0, 1.0, 30.0);
    // The last gap alone is 30 days, longer than the span, yet the point before it must survive
    // with its exact time.
    t.add(1e9 + 60 * day + 0.25, 4.0, 1.0, 40.0);
    auto pts = t.points();
    // How many older points remain is left open; the newest two are fixed.
    ASSERT_GE(pts.size(), 2u);
    EXPECT_EQ(pts.back(), (Track::Point{1e9 + 60 * day + 0.25, 4.0, 1.0, 40.0}));
    EXPECT_EQ(pts[pts.size() - 2], (Track::Point{1e9 + 30 * day, 3.0, 1.0, 30.0}));
    EXPECT_EQ(t.lastTime(), 1e9 + 60 * day + 0.25);
}

// Tracks are moved when the list of an object's station tracks grows, and copied by callers: a
// copy holds its own points, and a track moved from is empty and can be added to again.
TEST(Track, CopiesHoldTheirOwnPointsAndAMovedFromTrackIsEmpty) {
    // Capacity 4 allows 5 stored points. The sixth cuts to 4, the seventh makes 5, and the newest
    // 4 of them are shown.
    Track t(4);
    for (int i = 0; i < 7; ++i) t.add(1000.0 + i, 1.0 + i, 2.0, 100.0 + i);  // cut once
    const std::vector<Track::Point> before = t.points();
    ASSERT_EQ(before.size(), 4u);

    Track copy = t;
    // This sixth point makes the original cut its own points, which a copy sharing them would
    // notice.
    t.add(2000.0, 50.0, 2.0, std::nullopt);
    EXPECT_EQ(copy.points(), before);
    EXPECT_EQ(copy.lastTime(), 1006.0);
    copy.add(3000.0, 60.0, 2.0, 1.0);
    EXPECT_EQ(copy.points().back(), (Track::Point{3000.0, 60.0, 2.0, 1.0}));
    EXPECT_EQ(t.points().back(), (Track::Point{2000.0, 50.0, 2.0, std::nullopt}));

    std::vector<Track::Point> whole = t.points();
    Track moved = std::move(t);
    EXPECT_EQ(moved.points(), whole);
    EXPECT_EQ(t.storedPoints(), 0u);  // NOLINT(bugprone-use-after-move): what a move leaves
    EXPECT_TRUE(t.points().empty());
    EXPECT_EQ(t.lastTime(), 0.0);
    t.add(4000.0, 7.0, 8.0, 9.0);
    EXPECT_EQ(t.points(), (std::vector<Track::Point>{{4000.0, 7.0, 8.0, 9.0}}));

    // Assigns over a track that already has points; they must be replaced, not added to.
    copy = moved;
    EXPECT_EQ(copy.points(), whole);
    moved = std::move(t);
    EXPECT_EQ(moved.points(), (std::vector<Track::Point>{{4000.0, 7.0, 8.0, 9.0}}));
    // The copy's source has just been overwritten, and the copy must not follow it.
    EXPECT_EQ(copy.points(), whole);
}

struct SinceCase {
    const char* name;
    double since;
    std::size_t count;
    // Not looked at when count is 0.
    double firstTime;
};

class TrackSince : public ::testing::TestWithParam<SinceCase> {};

TEST_P(TrackSince, ReturnsExactlyThePointsLaterThanSince) {
    // Points at times 1..10 in a track of capacity 8: points 3..10 are visible.
    Track t = filled(8, 10);
    // 8 and a quarter is 10, so times 1 and 2 are still stored but must stay hidden whatever is
    // asked for.
    ASSERT_EQ(t.storedPoints(), 10u);
    const auto& c = GetParam();
    auto pts = t.points(c.since);
    ASSERT_EQ(pts.size(), c.count);
    // front() and back() on an empty vector are undefined.
    if (c.count) {
        EXPECT_EQ(pts.front().time, c.firstTime);
        EXPECT_EQ(pts.back().time, 10.0);
    }
}

// Points must be strictly later than the given time: 7.0 gives 8 to 10, while 6.5 gives 7 to 10.
// For 0.5 all ten stored points are later, but the capacity stops the answer at 8.
INSTANTIATE_TEST_SUITE_P(Cases, TrackSince,
                         ::testing::Values(SinceCase{"zero_means_all_visible", 0.0, 8, 3.0},
                                           SinceCase{"newest_time_gives_nothing", 10.0, 0, 0.0},
                                           SinceCase{"after_newest_gives_nothing", 11.0, 0, 0.0},
                                           SinceCase{"between_points", 6.5, 4, 7.0},
                                           SinceCase{"equal_to_a_point_excludes_it", 7.0, 3, 8.0},
                                           SinceCase{"before_every_point_stops_at_capacity", 0.5, 8, 3.0},
                                           SinceCase{"negative_filters_like_any_value", -1.0, 8, 3.0},
                                           SinceCase{"older_than_the_visible_ones", 2.0, 8, 3.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A negative value is a real time here. Taken as "all", it would give three points instead of the
// two at -2 and -1.
TEST(TrackSince, NegativeSinceOnTimesBelowZeroFilters) {
    Track t(10);
    t.add(-3.0, 1, 1, std::nullopt);
    t.add(-2.0, 2, 2, std::nullopt);
    t.add(-1.0, 3, 3, std::nullopt);
    auto pts = t.points(-2.5);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0].time, -2.0);
}

// A missing unit is a result of its own, apart from a known unit with no altitude.
struct AltCase {
    const char* name;
    Record rec;
    std::optional<double> alt;
    std::optional<std::string> unit;
};

class AltitudeOf : public ::testing::TestWithParam<AltCase> {};

TEST_P(AltitudeOf, PicksAltitudeAndUnitByKind) {
    const auto& c = GetParam();
    auto [alt, unit] = altitudeOf(c.rec);
    EXPECT_EQ(alt, c.alt);
    EXPECT_EQ(unit, c.unit);
}

// A record with icao24 gets "ft" even when its system is Flarm, and its "alt" is then not used.
// The geometric altitude wins over the barometric one, and a drone gives its height although
// alt_geo is present. The unit does not depend on finding an altitude: a Flarm record whose "alt"
// is text still has "m".
INSTANTIATE_TEST_SUITE_P(
    Cases, AltitudeOf,
    ::testing::Values(
        AltCase{"adsb_geo_first", Record{{"icao24", "ABC"}, {"alt_baro", 900.0}, {"alt_geo", 1000.0}}, 1000.0,
                "ft"},
        AltCase{"adsb_baro_else", Record{{"icao24", "ABC"}, {"alt_baro", 900.0}}, 900.0, "ft"},
        AltCase{"adsb_none",
                Record(TrafficSystem::Flarm, {{"icao24", "ABC"}, {"icon", "flarm"}, {"alt", 5.0}}),
                std::nullopt, "ft"},
        AltCase{"adsb_whole_number", Record{{"icao24", "ABC"}, {"alt_geo", std::int64_t{1500}}}, 1500.0,
                "ft"},
        AltCase{"flarm",
                Record(TrafficSystem::Flarm, {{"icon", "flarm_glider"}, {"alt", 700.0}, {"height", 3.0}}),
                700.0, "m"},
        AltCase{"drone_height",
                Record(TrafficSystem::RemoteId, {{"icon", "drone"}, {"alt_geo", 90.0}, {"height", 30.0}}),
                30.0, "m"},
        AltCase{"adsl_none", Record(TrafficSystem::Adsl, {{"icon", "adsl_glider"}, {"alt", 700.0}}),
                std::nullopt, std::nullopt},
        AltCase{"operator_none", Record(TrafficSystem::Operator, {{"icon", "doperator"}}), std::nullopt,
                std::nullopt},
        AltCase{"empty_none", Record{}, std::nullopt, std::nullopt},
        AltCase{"text_altitude_counts_as_none",
                Record(TrafficSystem::Flarm, {{"icon", "flarm"}, {"alt", "high"}}), std::nullopt, "m"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvelo
