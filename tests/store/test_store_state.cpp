// The store's state across a restart: what one store exports, through the state file's bytes, is
// what the next one holds, and an object comes back silent for as long as it really was.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/state_file.h"
#include "store/store_inspection.h"
#include "store/traffic_store.h"
#include "store_test_support.h"

namespace tarvelo {
namespace {

using testing::adsb;
using testing::droneFrame;

constexpr double kStart = 1'700'000'000.0;

// The store's state as a restart reads it: written to the file's bytes and read back.
SavedState throughTheFile(const TrafficStore& store) {
    std::string why;
    auto state = decodeState(encodeState(store.exportState()), &why);
    if (!state) throw std::runtime_error("state did not read back: " + why);
    return *state;
}

Record fromStation(const std::string& station, double lat, double lon, double altFeet, std::int64_t updated) {
    Record r = adsb("4CA123", lat, lon, updated);
    r.set("src_station", station);
    r.set("alt_geo", altFeet);
    return r;
}

Record stationItself(const std::string& name, double lat, double lon, std::int64_t updated) {
    Record r{{"unique_id", "gs" + name},
             {"self_id", name},
             {"lat", lat},
             {"lon", lon},
             {"updated", updated},
             {"icon", std::string("groundstation")}};
    r.setSystem(TrafficSystem::Station);
    return r;
}

std::set<std::string> listed(TrafficStore& store, const std::string& source = "") {
    std::set<std::string> ids;
    for (const auto& a : store.aircraft(source)) ids.insert(a.uniqueId);
    return ids;
}

TEST(StoreState, ObjectsTracksViewsAndDronesComeBackAsTheyWere) {
    ManualClock clock{kStart};
    TrafficStore before{clock, testing::testHooks()};
    const auto t = static_cast<std::int64_t>(kStart);
    for (int step = 0; step < 3; ++step) {
        before.updateStore(adsb("3C6601", 52.0 + 0.1 * step, 13.4, t));
        before.updateStore(fromStation("north", 50.0 + 0.1 * step, 8.0, 1000.0, t));
        clock.advance(1.0);
    }
    before.updateStore(fromStation("south", 49.0, 8.0, 2000.0, t + 3));
    before.updateStore(droneFrame("serial:SN1", "aa:bb", 48.0, t + 3, 40.0));
    const std::string droneKey = "SN1";
    ASSERT_EQ(listed(before), (std::set<std::string>{"3C6601", "4CA123", droneKey}));

    const SavedState state = throughTheFile(before);
    clock.advance(10.0);
    TrafficStore after{clock, testing::testHooks()};
    after.importState(state);

    EXPECT_EQ(listed(after), listed(before));
    EXPECT_EQ(listed(after, "north"), (std::set<std::string>{"4CA123"}));
    EXPECT_EQ(listed(after, "south"), (std::set<std::string>{"4CA123"}));
    for (const std::string key : {"3C6601", "4CA123", "SN1"}) {
        EXPECT_EQ(inspect(after).trackPoints(key), inspect(before).trackPoints(key)) << key;
        EXPECT_EQ(inspect(after).objectRecord(key), inspect(before).objectRecord(key)) << key;
    }
    EXPECT_EQ(inspect(after).trackPoints("4CA123").size(), 4u);
    for (const std::string station : {"north", "south"})
        EXPECT_EQ(inspect(after).stationView("4CA123", station),
                  inspect(before).stationView("4CA123", station))
            << station;
    EXPECT_EQ(after.objectCounts(), before.objectCounts());

    // The drone's next frame, naming it by its MAC alone, finds the object that came back.
    after.updateStore(droneFrame(std::nullopt, "aa:bb", 48.1, t + 14, 40.0));
    EXPECT_EQ(listed(after), (std::set<std::string>{"3C6601", "4CA123", droneKey}));
    EXPECT_EQ(inspect(after).trackPoints(droneKey).size(), 2u);
}

TEST(StoreState, AnObjectComesBackSilentForAsLongAsItWasAndExpiresAsUsual) {
    ManualClock clock{kStart};
    TrafficStore before{clock, testing::testHooks()};
    const auto t = static_cast<std::int64_t>(kStart);
    before.updateStore(adsb("OLD", 50.0, 8.0, t));         // heard 20 s before the stop
    before.updateStore(adsb("RECENT", 50.0, 8.0, t + 5));  // 15 s before it
    clock.advance(20.0);
    const SavedState state = throughTheFile(before);

    // Loaded 30 s after the stop: silent 50 s (beyond the expiry) and 45 s.
    clock.advance(30.0);
    TrafficStore after{clock, testing::testHooks()};
    after.importState(state);
    EXPECT_EQ(listed(after), (std::set<std::string>{"RECENT"}));
    EXPECT_EQ(inspect(after).keys(), (std::vector<std::string>{"RECENT"}));
    after.expire();
    EXPECT_EQ(listed(after), (std::set<std::string>{"RECENT"}));
    clock.advance(1.0);
    after.expire();
    EXPECT_TRUE(listed(after).empty());
}

TEST(StoreState, AStationsCoverageIsDrawnByWhatItReportsOnceItsPlaceIsKnown) {
    ManualClock clock{kStart};
    TrafficStore before{clock, testing::testHooks()};
    const auto t = static_cast<std::int64_t>(kStart);
    // Heard before the station placed itself: no outline can hold it.
    before.updateStore(fromStation("north", 48.0, 8.0, 1000.0, t));
    EXPECT_FALSE(before.coverage().find("north"));
    before.updateStore(stationItself("north", 47.0, 8.0, t));
    before.updateStore(fromStation("north", 47.5, 8.0, 1000.0, t));   // north, low
    before.updateStore(fromStation("north", 47.3, 8.0, 1000.0, t));   // nearer: the farther one stays
    before.updateStore(fromStation("north", 47.0, 9.0, 20000.0, t));  // east, middle band
    // Without an altitude a position counts in no band.
    Record noAltitude = adsb("4CA124", 46.0, 8.0, t);
    noAltitude.set("src_station", std::string("north"));
    before.updateStore(noAltitude);

    const auto c = before.coverage().find("north");
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->position);
    EXPECT_DOUBLE_EQ(c->position->lat, 47.0);
    EXPECT_EQ(c->coverage.points(), 2);
    EXPECT_NEAR(c->coverage.band(0)[0].lat, 47.5, 1e-5);
    EXPECT_NEAR(c->coverage.band(0)[0].distance, 55'600.0, 200.0);
    EXPECT_GT(c->coverage.band(1)[89].distance + c->coverage.band(1)[90].distance, 70'000.0);
    EXPECT_EQ(c->coverage.band(0)[180].distance, 0.0f);
    EXPECT_EQ(before.coverage().stations(), (std::vector<std::string>{"north"}));

    TrafficStore after{clock, testing::testHooks()};
    after.importState(throughTheFile(before));
    const auto back = after.coverage().find("north");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->coverage.serialized(), c->coverage.serialized());
    ASSERT_TRUE(back->position);
    EXPECT_DOUBLE_EQ(back->position->lon, 8.0);
    // The station is placed again from its object that came back: its reports keep drawing.
    after.updateStore(fromStation("north", 46.0, 8.0, 1000.0, t));
    EXPECT_GT(after.coverage().find("north")->coverage.band(0)[180].distance, 100'000.0);
}

}  // namespace
}  // namespace tarvelo

namespace tarvelo {
namespace {

// The state is copied out while writers merge records heard through stations (which draw the
// coverage under its own lock) and the copy is read back whole.
TEST(StoreConcurrency, TheStateIsCopiedWhileWritersMergeThroughStations) {
    ManualClock clock{kStart};
    TrafficStore store{clock, testing::testHooks()};
    const auto t = static_cast<std::int64_t>(kStart);
    store.updateStore(stationItself("north", 47.0, 8.0, t));
    store.updateStore(stationItself("south", 45.0, 8.0, t));
    constexpr int kWriters = 3;
    constexpr int kObjects = 40;
    constexpr int kSteps = 60;
    std::atomic<int> running{kWriters};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            DecodedLines batch;
            for (int step = 0; step < kSteps; ++step) {
                for (int o = 0; o < kObjects; ++o) {
                    const std::string key = "W" + std::to_string(w) + "O" + std::to_string(o);
                    store.decodeLine("{unique_id=" + key + "|icao24=" + key +
                                         "|lat=d:" + std::to_string(46.0 + 0.001 * step + 0.01 * o) +
                                         "|lon=d:" + std::to_string(7.0 + 0.02 * o) +
                                         "|alt_geo=d:" + std::to_string(1000 * (o % 12)) +
                                         "|src_station=" + (o % 2 ? "north" : "south"),
                                     batch);
                }
                store.mergeDecoded(batch);
            }
            --running;
        });
    std::size_t copies = 0;
    while (running.load() > 0 || copies == 0) {
        const SavedState state = store.exportState();
        ASSERT_TRUE(decodeState(encodeState(state)));
        for (const SavedObject& o : state.objects) EXPECT_LE(o.views.size(), 1u) << o.key;
        ++copies;
    }
    for (auto& w : writers) w.join();
    const SavedState last = store.exportState();
    EXPECT_EQ(last.objects.size(), std::size_t{kWriters * kObjects + 2});
    ASSERT_EQ(last.coverage.size(), 2u);
    EXPECT_GT(last.coverage[0].coverage.points(), 0);
    EXPECT_GT(last.coverage[1].coverage.points(), 0);
}

}  // namespace
}  // namespace tarvelo
