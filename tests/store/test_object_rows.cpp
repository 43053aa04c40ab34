// The traffic table's rows: one unit set for every system, the stations that hear each object,
// and the same objects, in the same order, as the map's listing.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "store/object_row.h"
#include "store/traffic_store.h"
#include "store_test_support.h"

namespace tarvelo {
namespace {

using testing::adsb;

// One record and the figures its table row must show. An empty optional demands that the figure is
// left unset, so a case checks absence as strictly as it checks a number.
struct FigureCase {
    const char* what;
    Record rec;
    // The label, not the enum: a drone and its operator are two systems that both expect "Remote
    // ID".
    std::string_view system;
    std::optional<std::string> name;
    // Metres. 36000 ft times 0.3048 gives the 10972.8 of the first case, and FLARM's 1200.0 passes
    // unchanged because it is already in metres.
    std::optional<double> altitude;
    // Metres per second: 450 knots times 1852 / 3600 is 231.5.
    std::optional<double> speed;
    // Metres per second, negative when sinking: -1024 ft/min times 0.3048 / 60 is -5.20192.
    std::optional<double> verticalRate;
    std::optional<double> track;
    // Text, so leading zeros survive: the number 400 must be shown as "0400". An empty text counts
    // as no squawk, and so does one sent in a FLARM record.
    std::optional<std::string> squawk;
};

void expectNear(const std::optional<double>& got, const std::optional<double>& want, const char* what,
                const char* field) {
    // Presence is settled first. If one side is empty, the ASSERT leaves this helper before the
    // value is dereferenced, and the calling test still goes on to the next field.
    ASSERT_EQ(got.has_value(), want.has_value()) << what << ": " << field;
    if (want) {
        EXPECT_NEAR(*got, *want, 1e-6) << what << ": " << field;
    }
}

TEST(ObjectFigures, EachSystemIsReadInItsOwnUnitsAndAnsweredInMetres) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Several records carry two candidates for one figure, which pins the precedence: barometric
    // 36000 ft wins over geometric 36100 ft, a drone's height of 80 m wins over its geometric 530
    // m, and an operator's id wins over its Self-ID text.
    const FigureCase cases[] = {
        {"ADS-B: feet, knots, feet per minute; the padded callsign trimmed",
         Record{{"icao24", "3C6586"},
                {"callsign", "DLH4XY  "},
                {"sq", "1000"},
                {"alt_baro", 36000.0},
                {"alt_geo", 36100.0},
                {"velh", 450.0},
                {"velv", -1024.0},
                {"track", 270.0},
                {"icon", "plane_large"}},
         "ADS-B", "DLH4XY", 10972.8, 231.5, -5.20192, 270.0, "1000"},
        {"ADS-B: a callsign padded in front only, an empty squawk text",
         Record{{"icao24", "3C6588"}, {"callsign", "  DLH9"}, {"sq", ""}, {"icon", "plane"}}, "ADS-B", "DLH9",
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"ADS-B with the geometric altitude alone, a squawk that came as a number",
         Record{{"icao24", "3C6587"},
                {"alt_geo", std::int64_t{1000}},
                {"sq", std::int64_t{400}},
                {"icon", "plane"}},
         "ADS-B", std::nullopt, 304.8, std::nullopt, std::nullopt, std::nullopt, "0400"},
        {"UAT in the units of the link",
         Record(TrafficSystem::Uat, {{"icao24", "A1B2C3"},
                                     {"callsign", "N123AB"},
                                     {"alt_baro", 5500.0},
                                     {"velh", 120.0},
                                     {"velv", 500.0},
                                     {"sq", "1200"},
                                     {"icon", "uat_light"}}),
         "UAT", "N123AB", 1676.4, 61.7333333, 2.54, std::nullopt, "1200"},
        {"FLARM: metres and metres per second, no squawk",
         Record(TrafficSystem::Flarm, {{"alt", 1200.0},
                                       {"velh", 30.5},
                                       {"velv", -1.5},
                                       {"track", 45.0},
                                       {"sq", "7000"},
                                       {"icon", "flarm_glider"}}),
         "FLARM", std::nullopt, 1200.0, 30.5, -1.5, 45.0, std::nullopt},
        {"ADS-L",
         Record(TrafficSystem::Adsl, {{"alt", std::int64_t{800}}, {"velh", 20.0}, {"icon", "adsl_glider"}}),
         "ADS-L", std::nullopt, 800.0, 20.0, std::nullopt, std::nullopt, std::nullopt},
        {"a drone: its height, its Self-ID text",
         Record(TrafficSystem::RemoteId, {{"height", 80.0},
                                          {"alt_geo", 530.0},
                                          {"velh", 12.0},
                                          {"velv", 0.5},
                                          {"self_id", "Survey"},
                                          {"icon", "drone"}}),
         "Remote ID", "Survey", 80.0, 12.0, 0.5, std::nullopt, std::nullopt},
        {"a drone without height falls back to its geometric altitude",
         Record(TrafficSystem::RemoteId, {{"alt_geo", 530.0}, {"icon", "drone"}}), "Remote ID", std::nullopt,
         530.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"a drone operator by its operator id",
         Record(TrafficSystem::Operator, {{"operator_id", "OP-77"}, {"self_id", "x"}, {"icon", "doperator"}}),
         "Remote ID", "OP-77", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"a ground station by its own name",
         Record(TrafficSystem::Station, {{"self_id", "HillTop"}, {"icon", "groundstation"}}), "Station",
         "HillTop", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"numbers JSON cannot carry are left out, text is not read as a number",
         Record{{"icao24", "X"},
                {"alt_baro", nan},
                {"velh", std::numeric_limits<double>::infinity()},
                {"velv", "fast"},
                {"track", nan},
                {"callsign", "   "},
                {"icon", "plane"}},
         "ADS-B", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh row for each case, so that a figure left over from the case before cannot stand
        // in for one the reader failed to set.
        ObjectRow row;
        readObjectFigures(c.rec, row);
        EXPECT_EQ(row.system, c.system) << c.what;
        EXPECT_EQ(row.name, c.name) << c.what;
        EXPECT_EQ(row.squawk, c.squawk) << c.what;
        expectNear(row.altitude, c.altitude, c.what, "altitude");
        expectNear(row.speed, c.speed, c.what, "speed");
        expectNear(row.verticalRate, c.verticalRate, c.what, "vertical rate");
        expectNear(row.track, c.track, c.what, "track");
    }
}

// Ties each system to its display label, its machine name and the slot it is counted in. Operators
// share all three with drones, so the two appear as one system in the figures.
TEST(ObjectFigures, LabelAndFigureOfEverySystem) {
    struct SystemCase {
        TrafficSystem system;
        std::string_view label, name;
        // The system whose slot takes the count. It differs from `system` for Operator alone,
        // which goes into the slot of RemoteId.
        TrafficSystem countedAs;
    };
    constexpr SystemCase cases[] = {
        {TrafficSystem::Adsb, "ADS-B", "adsb", TrafficSystem::Adsb},
        {TrafficSystem::Uat, "UAT", "uat", TrafficSystem::Uat},
        {TrafficSystem::Flarm, "FLARM", "flarm", TrafficSystem::Flarm},
        {TrafficSystem::Adsl, "ADS-L", "adsl", TrafficSystem::Adsl},
        {TrafficSystem::RemoteId, "Remote ID", "remote_id", TrafficSystem::RemoteId},
        {TrafficSystem::Operator, "Remote ID", "remote_id", TrafficSystem::RemoteId},
        {TrafficSystem::Station, "Station", "ground_station", TrafficSystem::Station},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(systemLabel(c.system), c.label) << c.name;
        EXPECT_EQ(systemName(c.system), c.name) << c.label;
        EXPECT_EQ(figureIndex(c.system), static_cast<std::size_t>(c.countedAs)) << c.name;
        // The index has to stay below the count of systems, so that an array of that size can be
        // indexed with it.
        EXPECT_LT(figureIndex(c.system), kTrafficSystemCount) << c.name;
    }
}

// Takes the record by value: the caller's copy stays without a station, and the changed one is
// handed back for further edits.
Record viaStation(Record r, const std::string& station) {
    r.set("src_station", station);
    return r;
}

class ObjectRows : public ::testing::Test {
  protected:
    // Declared before the store because members are built in order and destroyed in reverse: the
    // store is constructed from this clock, and later changes to the clock show in the ages it
    // answers.
    ManualClock clock{1000.0};
    TrafficStore store{clock, testing::testHooks()};
};

TEST_F(ObjectRows, SameObjectsInTheSameOrderAsTheMapsListing) {
    store.updateStore(adsb("B2", 50.0, 8.0, 1000));
    store.updateStore(
        Record(TrafficSystem::Station, {{"unique_id", "gsNoFix"},
                                        {"self_id", "N"},
                                        {"updated", std::int64_t{1000}},
                                        {"icon", "groundstation"}}));  // no position: not on the map
    store.updateStore(adsb("A1", 51.0, 8.0, 1000));
    auto rows = store.objects();
    auto listed = store.aircraft();
    // Two, not three: the station without a position is missing from the rows just as it is from
    // the map. The ASSERT also guards the indexing below.
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(listed.size(), rows.size());
    // Only agreement between the two listings is required. Which of B2 and A1 comes first is left
    // open, so a change of sort order must be made in both places.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].uniqueId, listed[i].uniqueId);
    EXPECT_EQ(rows[0].icon, "plane");
    EXPECT_EQ(rows[0].track, 90.0);
    EXPECT_TRUE(rows[0].sources.empty());  // decoded from a CSV line: no station
}

TEST_F(ObjectRows, SourcesAreTheHearingStationsAndTheFilterNarrowsThem) {
    Record first = viaStation(adsb("ABC123", 50.0, 8.0, 1000), "Alpha-North");
    // The two altitudes, 1000 ft here and 2000 ft from beta, show later whose record a row was
    // read from.
    first.set("alt_baro", 1000.0);
    store.updateStore(first);
    clock.advance(2.0);
    Record second = viaStation(adsb("ABC123", 51.0, 9.0, 1000), "beta");
    second.set("alt_baro", 2000.0);
    store.updateStore(second);
    clock.advance(1.0);
    // The third station sets no altitude here, so the object keeps the 2000 ft from beta. Counted
    // from the start, the stations are heard at 0, 2 and 3 seconds, and the rows are read at 6.
    store.updateStore(viaStation(adsb("ABC123", 51.0, 9.0, 1000), "alpha-south"));
    clock.advance(3.0);

    auto rows = store.objects();
    ASSERT_EQ(rows.size(), 1u);
    // Without a filter the stations stand in the order they were first heard, with their own
    // spelling kept.
    EXPECT_EQ(rows[0].sources, (std::vector<std::string>{"Alpha-North", "beta", "alpha-south"}));
    EXPECT_NEAR(*rows[0].altitude, 2000.0 * kMetresPerFoot, 1e-9);  // the object's own record

    // Under a filter the figures are those of the matching station heard last, named first.
    rows = store.objects(" ALPHA");
    // The filter " ALPHA" has a leading space and capitals, yet it finds both "Alpha-North" and
    // "alpha-south": blanks around it and letter case do not count, and part of a name is enough.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sources, (std::vector<std::string>{"alpha-south", "Alpha-North"}));
    // Age of the latest matching station: read at 6 seconds, heard at 3.
    EXPECT_DOUBLE_EQ(rows[0].seen, 3.0);

    rows = store.objects("north");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sources, (std::vector<std::string>{"Alpha-North"}));
    // This station's own 1000 ft, although the object itself has moved on to 2000 ft since.
    EXPECT_NEAR(*rows[0].altitude, 1000.0 * kMetresPerFoot, 1e-9);
    EXPECT_DOUBLE_EQ(rows[0].seen, 6.0);

    // A filter that matches no station drops the object, rather than listing it with no sources.
    EXPECT_TRUE(store.objects("gamma").empty());
}

TEST_F(ObjectRows, AgeAndExpiry) {
    store.updateStore(adsb("OLD", 1, 1, 1000));
    clock.setWall(1030.5);
    store.updateStore(Record(TrafficSystem::Station, {{"unique_id", "gsHill"},
                                                      {"self_id", "HillTop"},
                                                      {"lat", 1.0},
                                                      {"lon", 2.0},
                                                      {"updated", std::int64_t{1030}},
                                                      {"icon", "groundstation"}}));
    clock.setWall(1040.0);
    auto rows = store.objects("hill");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sources, (std::vector<std::string>{"HillTop"}));  // no station: its own name
    // Counted from the record's `updated`, 1040 - 1030 = 10, and not from its arrival at 1030.5,
    // which would give 9.5.
    EXPECT_DOUBLE_EQ(rows[0].seen, 10.0);
    EXPECT_EQ(rows[0].name, "HillTop");

    clock.setWall(1046.0);  // OLD runs out; no housekeeping pass has run
    rows = store.objects();
    // At 1046 the object OLD is 46 seconds old and the station 16. The listing itself must leave
    // out what has expired, without waiting for a cleanup.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uniqueId, "gsHill");
}

}  // namespace
}  // namespace tarvelo
