// Merging records into objects, per-station views and tracks, and the expiry pass.

#include <gtest/gtest.h>

#include "store/store_inspection.h"
#include "store/traffic_store.h"
#include "store_test_support.h"

namespace tarvelo {
namespace {

using testing::adsb;

// Feeds hand-built records and decoded lines into a store and checks the result through the
// inspection view, which reads objects, station views, tracks and caches without going through the
// public queries. Time comes from a manual clock, so a test moves the clock, merges or calls
// expire(), and then looks at what is left. Two time bases are in play: an object ages by the
// `updated` value of its records, while track points and station views age by the store clock at
// the moment of the merge. The order of clock, merge and expiry calls is therefore part of what a
// test states. The StoreBound tests build their own store with small limits instead of using this
// fixture.
class StoreMerge : public ::testing::Test {
  protected:
    // Declared before the store, which is constructed with it: members are initialised in
    // declaration order. It starts at 1000.0 to match the `updated` value of 1000 in most records
    // here, so a fresh object has age 0.
    ManualClock clock{1000.0};
    TrafficStore store{clock, testing::testHooks()};

    // A missing object is reported as a failure that names its key, and an empty Record is handed
    // back. EXPECT is needed because the ASSERT macros cannot be used in a function that returns a
    // value.
    Record objectOf(const std::string& key) {
        auto r = inspect(store).objectRecord(key);
        EXPECT_TRUE(r.has_value()) << key;
        return r.value_or(Record{});
    }
};

TEST_F(StoreMerge, GuessedIconIsKeptFirstThenOnlySureIconsReplaceIt) {
    // The arguments are key, latitude, longitude and `updated`. With no icon known yet, even a
    // guessed one is taken, so that the object has something to show.
    Record first = adsb("ABC123", 50.0, 8.0, 1000);
    first.set("icon_guessed", true);
    store.updateStore(first);
    EXPECT_EQ(*objectOf("ABC123").text("icon"), "plane");

    Record sure = adsb("ABC123", 50.1, 8.0, 1000);
    sure.set("icon", std::string("plane_heavy"));
    sure.set("icon_guessed", false);
    store.updateStore(sure);
    EXPECT_EQ(*objectOf("ABC123").text("icon"), "plane_heavy");

    // The guess loses against the icon already held, but only the icon is skipped. The flag itself
    // steers the merge and is not stored, hence the last check on `icon_guessed`.
    Record guessedAgain = adsb("ABC123", 50.2, 8.0, 1000);
    guessedAgain.set("icon_guessed", true);
    guessedAgain.set("callsign", std::string("DLH1"));
    store.updateStore(guessedAgain);
    Record obj = objectOf("ABC123");
    EXPECT_EQ(*obj.text("icon"), "plane_heavy");
    EXPECT_EQ(*obj.text("callsign"), "DLH1");  // the rest of the record still merges
    EXPECT_FALSE(obj.contains("icon_guessed"));
}

// A null in a record means "not reported" and leaves the stored value alone. The second point
// takes its altitude from the merged object rather than from the record: the record says null, the
// object still holds 1000.0, and so pts[1].alt is 1000.0 at the new latitude 50.5.
TEST_F(StoreMerge, NullNeverErasesAKnownValueAndTheTrackCarriesTheLastAltitude) {
    Record r = adsb("ABC123", 50.0, 8.0, 1000);
    r.set("alt_geo", 1000.0);
    r.set("callsign", std::string("DLH1"));
    store.updateStore(r);

    Record noAlt = adsb("ABC123", 50.5, 8.5, 1001);
    noAlt.set("alt_geo", Value{});
    noAlt.set("callsign", Value{});
    store.updateStore(noAlt);

    Record obj = objectOf("ABC123");
    EXPECT_EQ(obj.number("alt_geo"), 1000.0);
    EXPECT_EQ(*obj.text("callsign"), "DLH1");
    // Nulls must not get into the object under any key, not only the two keys set above.
    for (const auto& [k, v] : obj) EXPECT_FALSE(isNull(v)) << k;
    auto pts = inspect(store).trackPoints("ABC123");
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[1].alt, 1000.0);
    EXPECT_EQ(pts[1].lat, 50.5);
}

// The counterpart of the null case: empty text is a real value, so it replaces "DLH1". Treating
// the two alike would keep a callsign that the sender has cleared.
TEST_F(StoreMerge, EmptyTextDoesOverwrite) {
    Record r = adsb("ABC123", 50.0, 8.0, 1000);
    r.set("callsign", std::string("DLH1"));
    store.updateStore(r);
    r.set("callsign", std::string(""));
    store.updateStore(r);
    EXPECT_EQ(*objectOf("ABC123").text("callsign"), "");
}

// Both forms of a missing key are covered, the field being absent and the field being null.
// Neither may create an object.
TEST_F(StoreMerge, RecordWithoutKeyIsDropped) {
    Record r = adsb("X", 1, 1, 1000);
    r.erase("unique_id");
    store.updateStore(r);
    Record nullKey = adsb("Y", 1, 1, 1000);
    nullKey.set("unique_id", Value{});
    store.updateStore(nullKey);
    EXPECT_EQ(inspect(store).objectCount(), 0u);
}

TEST_F(StoreMerge, SamePositionAddsNoPointButRefreshesValuesAndTimes) {
    Record r = adsb("ABC123", 50.0, 8.0, 1000);
    r.set("src_station", std::string("north"));
    store.updateStore(r);
    // The clock and the record are set to different times on purpose, 1010.25 and 1010. Below,
    // `updated` must show the record's time and heardAt the clock's, although the unchanged
    // position adds no point to either track.
    clock.setWall(1010.25);
    r.set("updated", std::int64_t{1010});
    r.set("velh", 300.0);
    store.updateStore(r);

    EXPECT_EQ(inspect(store).trackPoints("ABC123").size(), 1u);
    EXPECT_EQ(inspect(store).stationTrackPoints("ABC123", "north").size(), 1u);
    Record obj = objectOf("ABC123");
    EXPECT_EQ(obj.number("updated"), 1010.0);
    EXPECT_EQ(obj.number("velh"), 300.0);
    EXPECT_EQ(inspect(store).heardAt("ABC123", "north"), 1010.25);
    EXPECT_EQ(inspect(store).stationView("ABC123", "north")->number("velh"), 300.0);
}

// The record says 1000 and the clock 1000.75; the point must carry the clock's value, uncut. Track
// expiry compares fractions of a second, so rounding here would shift its limit.
TEST_F(StoreMerge, TrackPointsAreStampedWithTheStoreClockWithFraction) {
    clock.setWall(1000.75);
    store.updateStore(adsb("ABC123", 50.0, 8.0, 1000));
    EXPECT_EQ(inspect(store).trackPoints("ABC123").at(0).time, 1000.75);
}

TEST_F(StoreMerge, StationViewsKeepWhatEachStationReported) {
    Record a = adsb("ABC123", 50.0, 8.0, 1000);
    a.set("src_station", std::string("north"));
    a.set("callsign", std::string("DLH1"));
    store.updateStore(a);
    clock.advance(1.0);
    Record b = adsb("ABC123", 51.0, 9.0, 1001);
    b.set("src_station", std::string("south"));
    b.set("squawk", std::string("7000"));
    store.updateStore(b);

    // A station view holds only what that station sent: north lacks the squawk and south lacks the
    // callsign, while the object has both. The object's track collects the positions from both
    // stations, giving two points against one in each station track.
    EXPECT_EQ(inspect(store).stationsOf("ABC123"), (std::vector<std::string>{"north", "south"}));
    Record north = *inspect(store).stationView("ABC123", "north");
    Record south = *inspect(store).stationView("ABC123", "south");
    EXPECT_EQ(north.number("lat"), 50.0);
    EXPECT_FALSE(north.contains("squawk"));
    EXPECT_EQ(south.number("lat"), 51.0);
    EXPECT_FALSE(south.contains("callsign"));
    Record obj = objectOf("ABC123");
    EXPECT_EQ(*obj.text("callsign"), "DLH1");
    EXPECT_EQ(*obj.text("squawk"), "7000");
    EXPECT_EQ(inspect(store).stationTrackPoints("ABC123", "north").size(), 1u);
    EXPECT_EQ(inspect(store).stationTrackPoints("ABC123", "south").size(), 1u);
    EXPECT_EQ(inspect(store).trackPoints("ABC123").size(), 2u);
    // Compares addresses: the view refers to the statistics of its object and has no copy that
    // could drift apart from them.
    EXPECT_EQ(inspect(store).viewStatisticsOf("ABC123", "south"), inspect(store).statisticsOf("ABC123"));
}

TEST_F(StoreMerge, StationViewStartsWithTheObjectIconWhenItsFirstIconWasGuessed) {
    Record sure = adsb("ABC123", 50.0, 8.0, 1000);
    sure.set("icon", std::string("helicopter"));
    // Without a station the record makes an object but no view, so north's first view is made by
    // the next record, whose icon is a guess. The view then starts from the object's sure
    // "helicopter" rather than from that guess.
    store.updateStore(sure);  // no station: object only

    Record guessed = adsb("ABC123", 50.1, 8.0, 1000);
    guessed.set("icon_guessed", true);
    guessed.set("src_station", std::string("north"));
    store.updateStore(guessed);
    EXPECT_EQ(*inspect(store).stationView("ABC123", "north")->text("icon"), "helicopter");

    Record later = adsb("ABC123", 50.2, 8.0, 1000);
    later.set("icon", std::string("glider"));
    later.set("src_station", std::string("north"));
    store.updateStore(later);
    EXPECT_EQ(*inspect(store).stationView("ABC123", "north")->text("icon"), "glider");

    // Once the view has an icon it follows the same rule as the object: a sure icon replaces it,
    // as "glider" did, and a guessed one is ignored.
    later.set("icon", std::string("plane"));
    later.set("icon_guessed", true);
    store.updateStore(later);
    EXPECT_EQ(*inspect(store).stationView("ABC123", "north")->text("icon"), "glider");
    EXPECT_FALSE(inspect(store).stationView("ABC123", "north")->contains("icon_guessed"));
}

TEST_F(StoreMerge, StatisticsCountEveryFrameFromEveryStation) {
    auto frame = [&](const char* prefix, const char* station) {
        Record r(TrafficSystem::Flarm, {{"unique_id", "flarmX"},
                                        {"icon", "flarm"},
                                        {"lat", 1.0},
                                        {"lon", 2.0},
                                        {"updated", std::int64_t{1000}},
                                        {"frame_prefix", prefix}});
        // The check is needed because building a std::string from a null pointer is undefined. A
        // null station stands for a frame that names no station.
        if (station) r.set("src_station", std::string(station));
        store.updateStore(r);
    };
    frame("B4", "north");
    frame("B4", "south");
    frame("B4", nullptr);
    frame("WN", "south");
    frame("b4", "south");  // lower case counts nothing
    // Three B4 frames and one WN frame make 4, so 75.0% and 25.0%. The "b4" frame is left out of
    // the total as well, or it would read 5. The position is the same throughout: frames count
    // even when they add no track point.
    EXPECT_EQ(inspect(store).statisticsOf("flarmX")->remoteIdFramePrefix.report(),
              "B4: 75.0%, WN: 25.0%, Total: 4");
    // Every view shows the statistics of its object, counted over all stations.
    ASSERT_NE(inspect(store).viewStatisticsOf("flarmX", "north"), nullptr);
    // Equality of the pointers is the point here: north sent one frame itself, yet its view shows
    // the counts over all stations.
    EXPECT_EQ(inspect(store).viewStatisticsOf("flarmX", "north"), inspect(store).statisticsOf("flarmX"));
}

TEST_F(StoreMerge, ObjectsKeepFirstStoredOrderAcrossDeletions) {
    for (const char* k : {"A", "B", "C"}) store.updateStore(adsb(k, 1, 1, 1000));
    // Merging an older `updated` moves B's time back to 990. At 1036 B is 46 s old and goes, while
    // A and C are 36 s old and stay.
    Record b = adsb("B", 1, 1, 990);  // B falls silent earlier
    store.updateStore(b);
    store.updateStore(adsb("A", 2, 2, 1000));  // a merge does not move an object
    clock.setWall(1036.0);
    store.expire();
    EXPECT_EQ(inspect(store).keys(), (std::vector<std::string>{"A", "C"}));
    store.updateStore(adsb("D", 1, 1, 1036));
    // B was deleted, so it counts as new and goes to the end behind D, not back to its old place
    // between A and C.
    store.updateStore(adsb("B", 1, 1, 1036));  // back, and now last
    EXPECT_EQ(inspect(store).keys(), (std::vector<std::string>{"A", "C", "D", "B"}));
}

TEST_F(StoreMerge, OrderSurvivesManyDeletions) {
    // Enough deletions to make the store close up its holes.
    std::vector<std::string> expected;
    for (int i = 0; i < 500; ++i) {
        const std::string key = "K" + std::to_string(i);
        const bool keep = i % 7 == 0;
        // Kept objects are stamped 1100, ahead of the clock, so at 1050 they are not due, while
        // those stamped 1000 are 50 s old and go. Of the 500, the 72 whose number divides by 7
        // stay and 428 are deleted.
        store.updateStore(adsb(key, 1, 1, keep ? 1100 : 1000));
        if (keep) expected.push_back(key);
    }
    clock.setWall(1050.0);
    store.expire();
    EXPECT_EQ(inspect(store).keys(), expected);
    store.updateStore(adsb("new", 1, 1, 1050));
    // Looks up a surviving key after the mass deletion. If the key still led to its place from
    // before the deletion, this would add a duplicate or change the wrong object.
    store.updateStore(adsb("K7", 5, 5, 1050));  // still there: merged in place
    expected.push_back("new");
    EXPECT_EQ(inspect(store).keys(), expected);
    auto listed = store.aircraft();
    ASSERT_EQ(listed.size(), expected.size());
    // The public listing must follow the same order as the inspected keys.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(listed[i].uniqueId, expected[i]);
}

// --- Failures ---------------------------------------------------------------------------------

// A position the map cannot place used to be stored as sent, and every map that drew it stopped
// drawing. Such a record now merges as if it had no position.
TEST_F(StoreMerge, PositionThatCannotBePlacedIsNoPosition) {
    // The pairs cover text that is no number, a list, NaN, infinity, values just outside the
    // range, a boolean, and number text outside the range. One bad coordinate is enough: in most
    // pairs the other is fine, and the whole position is still dropped.
    const std::vector<std::pair<Value, Value>> unplaceable = {
        {"north", 8.0},      {50.0, TextList{"8"}},
        {std::nan(""), 8.0}, {50.0, std::numeric_limits<double>::infinity()},
        {90.5, 8.0},         {50.0, -180.5},
        {true, 8.0},         {"91", "8"},
    };
    store.updateStore(adsb("ABC123", 50.0, 8.0, 1000));
    // Rises by one with each record, so every bad record is newer than the one before and cannot
    // be told apart as stale news.
    std::int64_t updated = 1001;
    for (const auto& [lat, lon] : unplaceable) {
        // Puts the pair into the message of any check that fails in this round of the loop.
        SCOPED_TRACE(displayText(lat) + ", " + displayText(lon));
        Record bad{{"unique_id", "ABC123"}, {"lat", lat},           {"lon", lon},
                   {"callsign", "NEW"},     {"updated", updated++}, {"src_station", "north"}};
        EXPECT_NO_THROW(store.updateStore(bad));
        Record obj = objectOf("ABC123");
        EXPECT_EQ(*obj.text("callsign"), "NEW");
        // The old position stays as a pair. Taking over only the valid half, such as 50.0 from the
        // second pair, would mix two reports into a place nobody sent.
        EXPECT_EQ(*obj.find("lat"), Value{50.0});
        EXPECT_EQ(*obj.find("lon"), Value{8.0});
        EXPECT_EQ(inspect(store).trackPoints("ABC123").size(), 1u);
        // The merge went on to the station view, which has no position either.
        std::optional<Record> view = inspect(store).stationView("ABC123", "north");
        ASSERT_TRUE(view);
        EXPECT_FALSE(view->contains("lat"));
        EXPECT_FALSE(view->contains("lon"));
        EXPECT_FALSE(inspect(store).hasStationTrack("ABC123", "north"));
    }
    // An object first heard with such a position has none at all.
    store.updateStore(Record{{"unique_id", "NEW1"}, {"lat", "x"}, {"lon", 1.0}, {"updated", updated}});
    EXPECT_FALSE(objectOf("NEW1").contains("lat"));
    EXPECT_FALSE(objectOf("NEW1").contains("lon"));
    EXPECT_FALSE(inspect(store).hasTrack("NEW1"));
    // A position sent as number text is placed, and the edges of the range count.
    store.updateStore(Record{{"unique_id", "EDGE"}, {"lat", "-90"}, {"lon", 180.0}, {"updated", updated}});
    // "-90" as text and 180.0 as a number are both exactly on the limit, so the range includes its
    // ends.
    EXPECT_EQ(inspect(store).trackPoints("EDGE").size(), 1u);
}

TEST_F(StoreMerge, LineWithUnplaceablePositionStillMergesEveryRecord) {
    // After the leading brace, records are separated by semicolons and fields by bars; "d:" marks
    // a number. In the next line "lat=x" is plain text, so C has no position, yet it is stored and
    // D after it is still reached.
    store.parseLineAndUpdateStore(
        "{unique_id=A|lat=d:1|lon=d:2|icon=plane;unique_id=B|lat=d:3|lon=d:2|icon=plane");
    EXPECT_EQ(inspect(store).keys(), (std::vector<std::string>{"A", "B"}));
    store.parseLineAndUpdateStore(
        "{unique_id=C|lat=x|lon=d:2|icon=plane;unique_id=D|lat=d:1|lon=d:2|icon=plane");
    EXPECT_EQ(inspect(store).keys(), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_FALSE(inspect(store).hasTrack("C"));
    EXPECT_TRUE(inspect(store).hasTrack("D"));
    // Two kinds of bad line: this one throws DecodeError to the caller, while a line with an
    // unknown prefix is ignored quietly. Neither adds an object, so the count stays at 4.
    EXPECT_THROW(store.parseLineAndUpdateStore("!"), DecodeError);
    store.parseLineAndUpdateStore("not a known prefix");
    EXPECT_EQ(inspect(store).objectCount(), 4u);
}

// A flood of made-up identities used to grow the store without end. At its bound new objects
// are refused and counted, while the objects it holds go on being updated.
TEST(StoreBound, NewObjectsBeyondTheBoundAreRefusedAndCounted) {
    ManualClock clock{1000.0};
    // The first limit bounds the objects, the second the tracks. With 100 tracks allowed, only the
    // object limit can take effect here.
    TrafficStore store{clock, testing::testHooks(), StoreLimits{3, 100}};
    // A0 to A2 fill the store; A3 and A4 are refused, which gives the count of 2. A refused object
    // must leave no track behind either.
    for (int i = 0; i < 5; ++i) store.updateStore(adsb("A" + std::to_string(i), 50.0, 8.0, 1000));
    EXPECT_EQ(inspect(store).keys(), (std::vector<std::string>{"A0", "A1", "A2"}));
    EXPECT_EQ(store.refusedObjects(), 2u);
    EXPECT_FALSE(inspect(store).hasTrack("A3"));
    // Held objects still move.
    store.updateStore(adsb("A1", 51.0, 8.0, 1001));
    EXPECT_EQ(inspect(store).trackPoints("A1").size(), 2u);
    EXPECT_EQ(store.refusedObjects(), 2u);
    EXPECT_EQ(store.aircraft().size(), 3u);
    // Once objects expire there is room again.
    clock.setWall(1100.0);
    store.expire();
    store.updateStore(adsb("A4", 50.0, 8.0, 1100));
    EXPECT_TRUE(inspect(store).objectRecord("A4").has_value());
    // The counter is a running total: neither expiry nor the acceptance of A4, refused earlier,
    // lowers it.
    EXPECT_EQ(store.refusedObjects(), 2u);
}

TEST(StoreBound, KeptTracksAreBoundedToo) {
    ManualClock clock{1000.0};
    // The limits are the other way round: plenty of room for objects, but only two tracks.
    TrafficStore store{clock, testing::testHooks(), StoreLimits{100, 2}};
    store.updateStore(adsb("A0", 50.0, 8.0, 1000));
    store.updateStore(adsb("A1", 50.0, 8.0, 1000));
    // The objects run out; their tracks are kept for a while after them and fill the bound.
    clock.setWall(1050.0);
    // At 1050 the objects are 50 s old and run out, while their track points, also 50 s old, are
    // well inside the 300 s that tracks are kept. So B0 is refused although the store holds no
    // objects.
    store.expire();
    EXPECT_EQ(inspect(store).objectCount(), 0u);
    ASSERT_TRUE(inspect(store).hasTrack("A0"));
    store.updateStore(adsb("B0", 50.0, 8.0, 1050));
    EXPECT_FALSE(inspect(store).objectRecord("B0").has_value());
    EXPECT_EQ(store.refusedObjects(), 1u);
    // An object that comes back finds its own track and is taken.
    store.updateStore(adsb("A0", 50.5, 8.0, 1050));
    // The point from 1000 and the new one from 1050. Coming back needs no new track, so a full
    // track bound does not shut out an object already known.
    EXPECT_EQ(inspect(store).trackPoints("A0").size(), 2u);
    EXPECT_EQ(store.refusedObjects(), 1u);
}

TEST_F(StoreMerge, DecodersSeeWholeSecondsOfTheStoreClock) {
    clock.setWall(1234.9);
    store.parseLineAndUpdateStore("{unique_id=A|lat=d:1|lon=d:2|icon=plane");
    // The fraction is cut off, not rounded: 1234.9 gives 1234. Reading it with std::get also
    // demands that the value is held as an integer.
    EXPECT_EQ(std::get<std::int64_t>(*objectOf("A").find("updated")), 1234);
}

// --- Expiry -----------------------------------------------------------------------------------

TEST_F(StoreMerge, ObjectsExpireByWholeSeconds) {
    store.updateStore(adsb("ABC123", 50.0, 8.0, 1000));
    // Whole seconds are compared: 1045.9 counts as 1045, an age of 45, which is still kept. At
    // 1046 the age is 46 and the object goes.
    clock.setWall(1045.9);
    store.expire();
    EXPECT_EQ(inspect(store).objectCount(), 1u);
    clock.setWall(1046.0);
    store.expire();
    EXPECT_EQ(inspect(store).objectCount(), 0u);
}

TEST_F(StoreMerge, ExpiryNoticesDeadlinesThatMergesBringForward) {
    // The pass is skipped while nothing can run out; a merge that moves a deadline earlier, or
    // leaves a track behind, must be seen by the next pass all the same.
    store.updateStore(adsb("A", 1, 1, 1000));
    clock.setWall(1010.0);
    store.expire();
    // Up to here A would run out at 1046. Age follows the record's own stamp, so this merge makes
    // A 110 s old at once and the pass at 1011 must remove it. The new position also adds a track
    // point, stamped 1010 by the clock and not 900.
    store.updateStore(adsb("A", 2, 2, 900));  // a record stamped long ago
    clock.setWall(1011.0);
    store.expire();
    EXPECT_EQ(inspect(store).objectCount(), 0u);
    EXPECT_TRUE(inspect(store).hasTrack("A"));
    clock.setWall(1011.0 + 300.0);
    store.expire();  // the track's newest point is from 1010: 301 s old
    EXPECT_FALSE(inspect(store).hasTrack("A"));
}

// Views are timed by when the station was last heard on the store clock, here 1000.5, with no
// cutting to whole seconds. At 1045.5 the age is exactly 45 and the view stays; at 1045.6 it goes.
TEST_F(StoreMerge, StationViewsExpireByFractionalTime) {
    clock.setWall(1000.5);
    Record r = adsb("ABC123", 50.0, 8.0, 1000);
    r.set("src_station", std::string("north"));
    store.updateStore(r);
    // Keeps the object alive without renewing north's view, so the view can run out alone. With a
    // station set, it would be heard again and the test would show nothing.
    Record keepAlive = adsb("ABC123", 50.0, 8.0, 1045);  // object news without a station
    clock.setWall(1045.0);
    store.updateStore(keepAlive);
    clock.setWall(1045.5);
    store.expire();
    EXPECT_EQ(inspect(store).stationsOf("ABC123"), (std::vector<std::string>{"north"}));
    clock.setWall(1045.6);
    store.expire();
    EXPECT_TRUE(inspect(store).stationsOf("ABC123").empty());
    EXPECT_TRUE(inspect(store).hasStationMap("ABC123"));  // the empty map stays
    EXPECT_EQ(inspect(store).objectCount(), 1u);
}

TEST_F(StoreMerge, TrackOutlivesItsObjectAndContinuesWhenItComesBack) {
    store.updateStore(adsb("ABC123", 50.0, 8.0, 1000));
    clock.setWall(1100.0);
    store.expire();
    EXPECT_EQ(inspect(store).objectCount(), 0u);
    EXPECT_EQ(store.track("ABC123").points.size(), 1u);

    // The old point is 250 s old by now, so the track is still there and the new position joins it
    // as the second point.
    clock.setWall(1250.0);
    store.updateStore(adsb("ABC123", 51.0, 8.0, 1250));  // back within 300 s
    EXPECT_EQ(inspect(store).trackPoints("ABC123").size(), 2u);

    clock.setWall(1400.0);
    store.expire();  // gone again at 1296; its newest point is 150 s old
    EXPECT_EQ(inspect(store).objectCount(), 0u);
    EXPECT_TRUE(inspect(store).hasTrack("ABC123"));
    clock.setWall(1550.0);
    store.expire();  // exactly 300 s: kept
    EXPECT_TRUE(inspect(store).hasTrack("ABC123"));
    // A track is judged by its newest point, here from 1250, once its object is gone. Just past
    // 300 s it is removed whole, and asking for it then gives an empty track rather than an error.
    clock.setWall(1550.01);
    store.expire();
    EXPECT_FALSE(inspect(store).hasTrack("ABC123"));
    EXPECT_TRUE(store.track("ABC123").points.empty());
}

TEST_F(StoreMerge, LiveObjectKeepsItsTrackButLosesAStaleStationTrack) {
    Record r = adsb("ABC123", 50.0, 8.0, 1000);
    r.set("src_station", std::string("north"));
    store.updateStore(r);
    // The news keeps both object and view fresh, but with an unchanged position no point is added,
    // so the newest point in both tracks remains the one from 1000.
    for (int t = 1030; t <= 1300; t += 30) {  // news every 30 s, never moving
        clock.setWall(t);
        r.set("updated", std::int64_t{t});
        store.updateStore(r);
        store.expire();
    }
    EXPECT_TRUE(inspect(store).hasStationTrack("ABC123", "north"));  // newest point exactly 300 s old
    clock.setWall(1300.5);
    // At 1300.5 both tracks are 300.5 s old. The object's track is spared because its object
    // lives; a station track has no such protection, even though its view is still there.
    store.expire();
    EXPECT_FALSE(inspect(store).hasStationTrack("ABC123", "north"));
    EXPECT_TRUE(inspect(store).hasTrack("ABC123"));  // the object is alive
    EXPECT_EQ(inspect(store).objectCount(), 1u);
    EXPECT_EQ(inspect(store).stationsOf("ABC123"), (std::vector<std::string>{"north"}));

    // Moving again starts a new station track.
    clock.setWall(1302.0);
    // Only the position changes. The one point found below shows that the dropped station track
    // was not revived with its old point.
    r.set("lat", 50.5);
    store.updateStore(r);
    EXPECT_EQ(inspect(store).stationTrackPoints("ABC123", "north").size(), 1u);
    EXPECT_EQ(store.track("ABC123", "north").points.size(), 1u);
}

TEST_F(StoreMerge, PopupCacheIsClearedByEveryMerge) {
    store.updateStore(adsb("ABC123", 50.0, 8.0, 1000));
    // The second argument names the objects whose popup text is wanted. Building it also stores it
    // with the object, which the check on the cached popup confirms.
    auto listed = store.aircraft("", {"ABC123"});
    ASSERT_TRUE(listed.at(0).popup.has_value());
    EXPECT_EQ(inspect(store).cachedPopup("ABC123"), listed[0].popup);
    Record r = adsb("ABC123", 50.0, 8.0, 1000);
    r.set("callsign", std::string("NEWCALL"));
    store.updateStore(r);
    EXPECT_FALSE(inspect(store).cachedPopup("ABC123").has_value());
    // The text is built anew from the merged values. Had the merge left the cached popup in place,
    // the old text without the callsign would be served here.
    EXPECT_NE(store.aircraft("", {"ABC123"}).at(0).popup->find("NEWCALL"), std::string::npos);
}

}  // namespace
}  // namespace tarvelo
