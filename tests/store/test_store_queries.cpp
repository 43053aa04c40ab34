// What the web service asks: objects on the map, popups on demand, search and tracks.

#include <gtest/gtest.h>

#include "store/store_inspection.h"
#include "store/traffic_store.h"
#include "store_test_support.h"

namespace tarvelo {
namespace {

using testing::adsb;

// Takes the record by value, so the caller's copy keeps its own src_station and can be sent again
// through another station or none.
Record viaStation(Record r, const std::string& station) {
    r.set("src_station", station);
    return r;
}

// Both stores run on one hand-driven clock that starts at 1000, the same second most records carry
// as updated, so a test moves time only where it means to. GoogleTest builds the fixture anew for
// each test, so objects and the popup count never carry over.
class StoreQueries : public ::testing::Test {
  protected:
    ManualClock clock{1000.0};
    TrafficStore store{clock, testing::testHooks()};
    int popupsBuilt = 0;
    // Behaves like store but counts each popup the hook builds, which makes caching visible. The
    // hook writes through this, so popupsBuilt is declared above the store: it is initialised
    // first and destroyed after it.
    TrafficStore countingStore{
        clock, StoreHooks{testing::decodeTestLine, [this](const Record& r, const ObjectStatistics* s) {
                              ++popupsBuilt;
                              return testing::testPopup(r, s);
                          }}};
};

// Two objects show both sides of the optional values: a ground station with a whole-number
// latitude and no track, and an aircraft with a track but neither a station nor a self_id. Entries
// are read by index, so the test also relies on the listing following the order of arrival.
TEST_F(StoreQueries, EntryCarriesTheViewValuesWithTheirKinds) {
    Record r(TrafficSystem::Station, {{"unique_id", "gsX"},
                                      {"self_id", "X"},
                                      {"lat", std::int64_t{48}},
                                      {"lon", 11.5},
                                      {"updated", std::int64_t{1000}},
                                      {"icon", "groundstation"}});
    store.updateStore(r);
    store.updateStore(adsb("ABC123", 50.0, 8.0, 1000));
    auto entries = store.aircraft();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].uniqueId, "gsX");
    EXPECT_EQ(std::get<std::int64_t>(entries[0].lat), 48);  // a whole number stays whole
    EXPECT_TRUE(isNull(entries[0].track));
    EXPECT_EQ(entries[0].icon, "groundstation");
    EXPECT_EQ(entries[0].source, "X");  // no station: the ground station's own name
    EXPECT_FALSE(entries[0].popup.has_value());
    EXPECT_EQ(std::get<double>(entries[1].track), 90.0);
    EXPECT_FALSE(entries[1].source.has_value());
}

// The object has a temperature but no lat or lon. The search text 21.5 is a value the record does
// hold, so the empty answer comes from the missing position, while the inspection count of 1 shows
// that the store still keeps the object.
TEST_F(StoreQueries, ObjectWithoutPositionIsNeitherListedNorFound) {
    store.updateStore(Record(TrafficSystem::Station, {{"unique_id", "gsY"},
                                                      {"self_id", "Y"},
                                                      {"TemperatureHum", 21.5},
                                                      {"updated", std::int64_t{1000}},
                                                      {"icon", "groundstation"}}));
    EXPECT_TRUE(store.aircraft().empty());
    EXPECT_TRUE(store.aircraft("y").empty());
    EXPECT_TRUE(store.search("21.5").empty());
    EXPECT_EQ(inspect(store).objectCount(), 1u);
}

// Three objects are listed whatever ids are asked for; the id set decides only which entries carry
// a popup. ZZZ matches nothing and adds neither an entry nor a build, so the count stops at 1.
TEST_F(StoreQueries, PopupsOnlyForTheAskedIdsAndUnknownIdsIgnored) {
    for (const char* k : {"A1", "B2", "C3"}) countingStore.updateStore(adsb(k, 1, 1, 1000));
    auto entries = countingStore.aircraft("", {"B2", "ZZZ"});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FALSE(entries[0].popup);
    ASSERT_TRUE(entries[1].popup);
    EXPECT_NE(entries[1].popup->find("<b>unique_id: </b>B2<br>"), std::string::npos);
    EXPECT_FALSE(entries[2].popup);
    EXPECT_EQ(popupsBuilt, 1);
    countingStore.aircraft("", {"B2"});
    EXPECT_EQ(popupsBuilt, 1);  // cached until the next merge
}

TEST_F(StoreQueries, ListingRunsTheExpiryPassFirst) {
    store.updateStore(adsb("OLD", 1, 1, 1000));
    // 46 s of silence, just past the 45 s an object is kept. The listing itself has to remove it,
    // not merely hide it, as the count of 0 below shows.
    clock.setWall(1046.0);  // no housekeeping pass has run
    EXPECT_TRUE(store.aircraft().empty());
    EXPECT_EQ(inspect(store).objectCount(), 0u);
}

// The three reports share updated = 1000 and differ only in when the clock says they arrived:
// 1000.0, 1000.5 and 1001.0. The choice between matching stations therefore rests on the arrival
// time, not on the record's own stamp.
TEST_F(StoreQueries, FilterPicksTheMatchingStationHeardLast) {
    store.updateStore(viaStation(adsb("ABC123", 50.0, 8.0, 1000), "Alpha-North"));
    clock.advance(0.5);
    store.updateStore(viaStation(adsb("ABC123", 51.0, 9.0, 1000), "alpha-south"));
    clock.advance(0.5);
    store.updateStore(viaStation(adsb("ABC123", 52.0, 9.0, 1000), "beta"));

    // The filter is trimmed, ignores case and matches part of a name, so it fits Alpha-North and
    // alpha-south. The latter was heard 0.5 s later and supplies both source and position; beta is
    // newer still but does not match.
    auto entries = store.aircraft("  ALPHA ");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, "alpha-south");
    EXPECT_EQ(std::get<double>(entries[0].lat), 51.0);

    // Only the oldest report matches here, so the entry shows that station's own position of 50.0
    // although the object has since moved to 52.0.
    entries = store.aircraft("north");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, "Alpha-North");
    EXPECT_EQ(std::get<double>(entries[0].lat), 50.0);

    EXPECT_TRUE(store.aircraft("gamma").empty());
    entries = store.aircraft();
    EXPECT_EQ(std::get<double>(entries.at(0).lat), 52.0);  // no filter: the object record
}

// The clock does not move between the two reports, so both are heard at 1000.0. The winner is st-b
// because it came first; choosing by name, or letting the later report replace an equal one, would
// give st-a.
TEST_F(StoreQueries, OnEqualHeardTimesTheStationHeardFirstWins) {
    store.updateStore(viaStation(adsb("ABC123", 50.0, 8.0, 1000), "st-b"));
    store.updateStore(viaStation(adsb("ABC123", 51.0, 8.0, 1000), "st-a"));
    auto entries = store.aircraft("st-");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, "st-b");
}

// A ground station has no src_station, so the filter falls back to its self_id, which is also what
// the entry reports as source. An object with neither name cannot match a filter.
TEST_F(StoreQueries, FilterFindsAGroundStationByItsOwnNameAndCsvObjectsNot) {
    store.updateStore(Record(TrafficSystem::Station, {{"unique_id", "gsHill"},
                                                      {"self_id", "HillTop"},
                                                      {"lat", 1.0},
                                                      {"lon", 2.0},
                                                      {"updated", std::int64_t{1000}},
                                                      {"icon", "groundstation"}}));
    store.updateStore(adsb("CSV1", 1, 1, 1000));  // never through a station, no self_id
    auto entries = store.aircraft("hill");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].uniqueId, "gsHill");
    EXPECT_EQ(entries[0].source, "HillTop");
}

TEST_F(StoreQueries, ObjectWhoseStationViewsExpiredIsListedOnlyWithoutFilter) {
    store.updateStore(viaStation(adsb("ABC123", 50.0, 8.0, 1000), "north"));
    clock.setWall(1040.0);
    store.updateStore(adsb("ABC123", 50.1, 8.0, 1040));  // CSV news keeps the object alive
    // The north view has now been silent for 45.1 s and runs out, while the object was last heard
    // 5.1 s ago and stays. A filter needs a live station view, so listing and search find nothing
    // under north, yet both still find the object without it.
    clock.setWall(1045.1);
    EXPECT_EQ(store.aircraft().size(), 1u);
    EXPECT_TRUE(store.aircraft("north").empty());
    EXPECT_TRUE(store.search("abc123", "north").empty());
    EXPECT_EQ(store.search("abc123"), (std::vector<std::string>{"ABC123"}));
}

TEST_F(StoreQueries, SearchMatchesPopupTextAcrossTagsAndCase) {
    Record r = adsb("ABC123", 50.0, 8.0, 1000);
    r.set("alt_geo", 120.0);
    // Markup characters inside a value are escaped when the popup is built, so the search has to
    // tell them apart from the popup's own tags.
    r.set("callsign", std::string("<b>Tom & Jerry</b>"));
    store.updateStore(r);
    store.updateStore(adsb("DEF456", 50.0, 8.0, 1000));
    EXPECT_EQ(store.search("alt geo"), (std::vector<std::string>{"ABC123"}));
    // Runs of blanks and the tab shrink to single spaces, which leaves "alt geo [m]: 120". The
    // label and its value are separated by a tag in the popup, so this matches only if tags are
    // dropped before comparing.
    EXPECT_EQ(store.search("  ALT\tGEO  [m]: 120"), (std::vector<std::string>{"ABC123"}));
    EXPECT_EQ(store.search("tom & jerry"), (std::vector<std::string>{"ABC123"}));  // escaped in the popup
    // Finds the literal <b> of the callsign, which is text once unescaped. Dropping tags after
    // unescaping would lose it.
    EXPECT_EQ(store.search("<b>tom"), (std::vector<std::string>{"ABC123"}));
    EXPECT_EQ(store.search("plane"), (std::vector<std::string>{"ABC123", "DEF456"}));
    EXPECT_TRUE(store.search("br").empty());  // tags are not text
}

// The order inside search matters: a blank query returns before the expiry pass, so an object
// silent for 1000 s is still held afterwards. The next query with real text runs the pass and
// removes it.
TEST_F(StoreQueries, BlankSearchReturnsAtOnceWithoutExpiry) {
    store.updateStore(adsb("ABC123", 50.0, 8.0, 1000));
    clock.setWall(2000.0);
    EXPECT_TRUE(store.search(" \t ").empty());
    EXPECT_EQ(inspect(store).objectCount(), 1u);  // no expiry pass ran
    EXPECT_TRUE(store.search("abc").empty());
    EXPECT_EQ(inspect(store).objectCount(), 0u);
}

// Each station's view holds what that station sent: the callsign came through north, the squawk
// through south. The object's own record merges both, so the unfiltered search still finds the
// callsign although the last report lacked it.
TEST_F(StoreQueries, SearchUsesTheChosenStationViewsPopup) {
    Record a = viaStation(adsb("ABC123", 50.0, 8.0, 1000), "north");
    a.set("callsign", std::string("FROMNORTH"));
    store.updateStore(a);
    Record b = viaStation(adsb("ABC123", 50.0, 8.0, 1000), "south");
    b.set("squawk", std::string("7700"));
    store.updateStore(b);
    EXPECT_EQ(store.search("fromnorth", "north"), (std::vector<std::string>{"ABC123"}));
    EXPECT_TRUE(store.search("fromnorth", "south").empty());
    EXPECT_EQ(store.search("7700", "south"), (std::vector<std::string>{"ABC123"}));
    EXPECT_EQ(store.search("fromnorth"), (std::vector<std::string>{"ABC123"}));
}

TEST_F(StoreQueries, SearchBuildsPopupsOnceAndKeepsThemUntilTheNextMerge) {
    for (const char* k : {"A1", "B2"}) countingStore.updateStore(adsb(k, 1, 1, 1000));
    // Every listed object needs its popup text to be compared, so the first search builds both,
    // not just the one that matches.
    countingStore.search("a1");
    EXPECT_EQ(popupsBuilt, 2);
    countingStore.search("b2");
    EXPECT_EQ(popupsBuilt, 2);
    // Merging into A1 discards that popup alone. The next search rebuilds one and reuses the one
    // for B2, which takes the count from 2 to 3.
    countingStore.updateStore(adsb("A1", 2, 2, 1000));
    EXPECT_EQ(countingStore.search("a1"), (std::vector<std::string>{"A1"}));
    EXPECT_EQ(popupsBuilt, 3);
}

// --- Tracks -----------------------------------------------------------------------------------

TEST_F(StoreQueries, TrackOfAnUnknownKey) {
    // With no points to return, the cursor passed in comes back as last, so a caller can keep
    // polling with it. The limit depends on whether a filter is given, not on whether it matches:
    // 6000 without, 1000 with.
    TrackAnswer t = store.track("nothing", "", 12.5);
    EXPECT_TRUE(t.points.empty());
    EXPECT_EQ(t.last, 12.5);
    EXPECT_EQ(t.max, 6000);
    EXPECT_FALSE(t.unit.has_value());
    EXPECT_EQ(t.scale, "aircraft");
    EXPECT_EQ(store.track("nothing", "x").max, 1000);
}

// The record keeps updated = 1000 throughout, while last reads 1001 and then 1002, so point times
// come from the store's clock. The latitude changes before each merge because a track does not
// keep a point that repeats the one before.
TEST_F(StoreQueries, TrackCursorReturnsOnlyNewPoints) {
    Record r = adsb("ABC123", 50.0, 8.0, 1000);
    r.set("alt_baro", 3000.0);
    store.updateStore(r);
    clock.advance(1.0);
    r.set("lat", 50.1);
    store.updateStore(r);
    TrackAnswer first = store.track("ABC123");
    ASSERT_EQ(first.points.size(), 2u);
    EXPECT_EQ(first.points[1].lat, 50.1);
    EXPECT_EQ(first.points[1].alt, 3000.0);
    EXPECT_EQ(first.last, 1001.0);
    EXPECT_EQ(first.unit, "ft");

    // The cursor is exclusive: asking from 1001.0 leaves out the point at 1001.0 itself, so a
    // client that passes last back does not receive a point twice.
    TrackAnswer none = store.track("ABC123", "", first.last);
    EXPECT_TRUE(none.points.empty());
    EXPECT_EQ(none.last, first.last);

    clock.advance(1.0);
    r.set("lat", 50.2);
    store.updateStore(r);
    TrackAnswer more = store.track("ABC123", "", first.last);
    ASSERT_EQ(more.points.size(), 1u);
    EXPECT_EQ(more.points[0].lat, 50.2);
    EXPECT_EQ(more.last, 1002.0);
}

// Joining st-b's track (50, 53) to st-a's (51, 52) end to end would give 50, 53, 51, 52. Sorting
// by time gives 50, 51, 52, 53, with the tie at 1000.0 going to st-b, which was heard first. The
// fifth report, through other, appears only in the unfiltered track.
TEST_F(StoreQueries, StationTracksAreJoinedAndSortedByTimeWithFirstHeardOnTies) {
    store.updateStore(viaStation(adsb("ABC123", 50.0, 8.0, 1000), "st-b"));
    store.updateStore(viaStation(adsb("ABC123", 51.0, 8.0, 1000), "st-a"));  // same time
    clock.advance(1.0);
    store.updateStore(viaStation(adsb("ABC123", 52.0, 8.0, 1001), "st-a"));
    clock.advance(1.0);
    store.updateStore(viaStation(adsb("ABC123", 53.0, 8.0, 1002), "st-b"));
    store.updateStore(viaStation(adsb("ABC123", 54.0, 8.0, 1002), "other"));
    TrackAnswer t = store.track("ABC123", "ST-");
    ASSERT_EQ(t.points.size(), 4u);
    EXPECT_EQ(t.points[0].lat, 50.0);
    EXPECT_EQ(t.points[1].lat, 51.0);
    EXPECT_EQ(t.points[2].lat, 52.0);
    EXPECT_EQ(t.points[3].lat, 53.0);
    EXPECT_EQ(t.max, 1000);
    EXPECT_EQ(t.last, 1002.0);
    EXPECT_EQ(store.track("ABC123").points.size(), 5u);
}

// The limit holds for each station's track, not for the joined answer: 3 stations with 1000 points
// each give 3000 while max still says 1000. The latitude rises every round so that no station
// repeats a position, and the 3000 steps of 1 ms add up to 3 s, well within the expiry.
TEST_F(StoreQueries, FilterOverThreeStationsCanReturnMoreThanMax) {
    for (int i = 0; i < 1000; ++i)
        for (const char* st : {"s1", "s2", "s3"}) {
            clock.advance(0.001);
            store.updateStore(viaStation(adsb("ABC123", 40.0 + i * 0.001, 8.0, 1000), st));
        }
    TrackAnswer t = store.track("ABC123", "s");
    EXPECT_EQ(t.points.size(), 3000u);
    EXPECT_EQ(t.max, 1000);
}

// Altitude, unit and scale depend on the traffic system. The first two records carry the same alt
// of 500, but the Adsl one yields no altitude and no unit, while the Flarm one yields 500 in
// metres on a scale of its own.
TEST_F(StoreQueries, UnitAndScaleFollowTheLiveObject) {
    store.updateStore(Record(TrafficSystem::Adsl, {{"unique_id", "adsl_1_2"},
                                                   {"lat", 1.0},
                                                   {"lon", 2.0},
                                                   {"alt", 500.0},
                                                   {"updated", std::int64_t{1000}},
                                                   {"icon", "adsl_glider"}}));
    TrackAnswer adsl = store.track("adsl_1_2");
    ASSERT_EQ(adsl.points.size(), 1u);
    EXPECT_FALSE(adsl.points[0].alt.has_value());
    EXPECT_FALSE(adsl.unit.has_value());
    EXPECT_EQ(adsl.scale, "aircraft");

    store.updateStore(Record(TrafficSystem::Flarm, {{"unique_id", "flarmA"},
                                                    {"lat", 1.0},
                                                    {"lon", 2.0},
                                                    {"alt", 500.0},
                                                    {"updated", std::int64_t{1000}},
                                                    {"icon", "flarm_glider"}}));
    TrackAnswer flarm = store.track("flarmA");
    EXPECT_EQ(flarm.points.at(0).alt, 500.0);
    EXPECT_EQ(flarm.unit, "m");
    EXPECT_EQ(flarm.scale, "flarm");

    // The drone record has no unique_id; the store files it under D1, taken from serial:D1. Its
    // track altitude comes from height.
    Record drone(TrafficSystem::RemoteId, {{"icon", "drone"},
                                           {"drone_identity", TextList{"serial:D1"}},
                                           {"lat", 1.0},
                                           {"lon", 2.0},
                                           {"height", 25.0},
                                           {"updated", std::int64_t{1000}}});
    store.updateStore(drone);
    TrackAnswer d = store.track("D1");
    EXPECT_EQ(d.points.at(0).alt, 25.0);
    EXPECT_EQ(d.scale, "drone");

    // After 100 s of silence the object is removed. Unit and scale are read from the live object,
    // so they fall back to the values given for an unknown key although the point is still there.
    clock.setWall(1100.0);
    store.expire();
    TrackAnswer gone = store.track("D1");
    EXPECT_EQ(gone.points.size(), 1u);  // the track outlives the object
    EXPECT_FALSE(gone.unit.has_value());
    EXPECT_EQ(gone.scale, "aircraft");
}

}  // namespace
}  // namespace tarvelo
