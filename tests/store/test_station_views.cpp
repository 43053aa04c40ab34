// Station views: each station's view of an object answers that station's own values, whatever
// the other stations and the direct feeds report of the same object.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "store/object_row.h"
#include "store/packed_values.h"
#include "store/record_merge.h"
#include "store/store_inspection.h"
#include "store/track.h"
#include "store/traffic_store.h"
#include "store_test_support.h"

namespace tarvelo {
namespace {

Record fromStation(const std::string& station, std::initializer_list<Record::Entry> entries) {
    Record r{
        {"src_station", station}, {"unique_id", std::string("4CA123")}, {"icao24", std::string("4CA123")}};
    for (const auto& e : entries) r.set(e.first, e.second);
    return r;
}

TEST(StationViews, EachStationAnswersItsOwnValuesAfterAnotherStationChangedThem) {
    ManualClock clock{1000.0};
    TrafficStore store{clock, testing::testHooks()};
    store.updateStore(fromStation("north", {{"lat", 50.0},
                                            {"lon", 8.0},
                                            {"alt_geo", 1000.0},
                                            {"callsign", std::string("DLH1")},
                                            {"icon", std::string("plane")}}));
    store.updateStore(fromStation("south", {{"lat", 50.5},
                                            {"lon", 8.5},
                                            {"alt_geo", 2000.0},
                                            {"callsign", std::string("DLH2")},
                                            {"icon", std::string("plane")}}));
    // A direct feed changes the object once more; neither view may follow it.
    store.updateStore(
        Record{{"unique_id", std::string("4CA123")}, {"alt_geo", 3000.0}, {"sq", std::string("7000")}});

    const Record north = *inspect(store).stationView("4CA123", "north");
    EXPECT_EQ(north.number("lat"), 50.0);
    EXPECT_EQ(north.number("alt_geo"), 1000.0);
    EXPECT_EQ(*north.text("callsign"), "DLH1");
    EXPECT_FALSE(north.contains("sq"));
    const Record south = *inspect(store).stationView("4CA123", "south");
    EXPECT_EQ(south.number("alt_geo"), 2000.0);
    EXPECT_EQ(*south.text("callsign"), "DLH2");
    EXPECT_EQ(inspect(store).objectRecord("4CA123")->number("alt_geo"), 3000.0);

    // What the API answers under a source filter.
    auto listed = store.aircraft("north", {"4CA123"});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].lat, Value{50.0});
    const std::string popup = listed[0].popup.value_or("");
    EXPECT_NE(popup.find("DLH1"), std::string::npos) << popup;
    EXPECT_EQ(popup.find("DLH2"), std::string::npos) << popup;
    EXPECT_EQ(popup.find("7000"), std::string::npos) << popup;
    EXPECT_EQ(store.search("DLH2", "north"), std::vector<std::string>{});
    EXPECT_EQ(store.search("DLH1", "north"), std::vector<std::string>{"4CA123"});
    auto rows = store.objects("south");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(store.track("4CA123", "north").points.at(0).alt, 1000.0);
}

// Popups and their searchable text are kept per view until the view changes: a station's view
// that ran out and came back, or that took a new record, answers its new values, while the other
// station's kept popup stays as it was.
TEST(StationViews, KeptPopupsFollowEachViewThroughNewRecordsExpiryAndReturn) {
    ManualClock clock{1000.0};
    TrafficStore store{clock, testing::testHooks()};
    auto popupUnder = [&](const std::string& station) {
        const auto listed = store.aircraft(station, {"4CA123"});
        return listed.size() == 1 ? listed[0].popup.value_or("") : std::string("(not listed)");
    };
    store.updateStore(fromStation("north", {{"lat", 50.0}, {"lon", 8.0}, {"callsign", std::string("NRT1")}}));
    store.updateStore(fromStation("south", {{"lat", 50.5}, {"lon", 8.5}, {"callsign", std::string("STH1")}}));
    EXPECT_NE(popupUnder("north").find("NRT1"), std::string::npos);
    EXPECT_NE(popupUnder("south").find("STH1"), std::string::npos);
    EXPECT_EQ(store.search("NRT1", "north"), std::vector<std::string>{"4CA123"});
    EXPECT_EQ(store.search("STH1", "south"), std::vector<std::string>{"4CA123"});

    // A new record from north: its popup and search follow, south's stay.
    store.updateStore(fromStation("north", {{"callsign", std::string("NRT2")}}));
    EXPECT_EQ(popupUnder("north").find("NRT1"), std::string::npos);
    EXPECT_NE(popupUnder("north").find("NRT2"), std::string::npos);
    EXPECT_EQ(store.search("NRT1", "north"), std::vector<std::string>{});
    EXPECT_EQ(store.search("NRT2", "north"), std::vector<std::string>{"4CA123"});
    EXPECT_NE(popupUnder("south").find("STH1"), std::string::npos);

    // North falls silent until its view runs out; south keeps the object alive.
    for (int i = 0; i < 5; ++i) {
        clock.advance(10.0);
        const auto now = static_cast<std::int64_t>(clock.wallNow());
        store.updateStore(fromStation("south", {{"lat", 50.5}, {"lon", 8.5}, {"updated", now}}));
    }
    EXPECT_EQ(popupUnder("north"), "(not listed)");
    EXPECT_EQ(store.search("NRT2", "north"), std::vector<std::string>{});
    EXPECT_EQ(inspect(store).stationsOf("4CA123"), std::vector<std::string>{"south"});

    // It comes back with other values: nothing of its old view is answered.
    store.updateStore(fromStation("north", {{"lat", 51.0}, {"lon", 9.0}, {"callsign", std::string("NRT3")}}));
    const std::string back = popupUnder("north");
    EXPECT_NE(back.find("NRT3"), std::string::npos) << back;
    EXPECT_EQ(back.find("NRT2"), std::string::npos) << back;
    EXPECT_EQ(back, testing::testPopup(*inspect(store).stationView("4CA123", "north"), nullptr));
    EXPECT_EQ(store.search("NRT2", "north"), std::vector<std::string>{});
    EXPECT_EQ(store.search("NRT3", "north"), std::vector<std::string>{"4CA123"});
    EXPECT_NE(popupUnder("south").find("STH1"), std::string::npos);
}

// A drone frame adds its ids and MAC to the drone's lists; a view that holds lists from its own
// station's frames keeps them as that station sent them.
TEST(StationViews, DroneListsGrownByAnotherStationsFrameLeaveAViewAsItWas) {
    ManualClock clock{1000.0};
    TrafficStore store{clock, testing::testHooks()};
    auto frame = [](const std::string& station, const std::string& mac, double lat) {
        return Record(TrafficSystem::RemoteId, {{"src_station", station},
                                                {"icon", std::string("drone")},
                                                {"drone_identity", TextList{"serial:S1"}},
                                                {"drone_mac", mac},
                                                {"drone_ids", TextList{"serial:S1"}},
                                                {"drone_macs", TextList{mac}},
                                                {"lat", lat},
                                                {"lon", 8.0}});
    };
    store.updateStore(frame("north", "M1", 50.0));
    const std::optional<Record> northView = inspect(store).stationView("S1", "north");
    ASSERT_TRUE(northView.has_value());
    const Record north = *northView;
    store.updateStore(frame("south", "M2", 50.1));
    store.updateStore(
        Record(TrafficSystem::RemoteId, {{"icon", std::string("drone")},
                                         {"drone_identity", TextList{"serial:S1", "session:X9"}},
                                         {"drone_mac", std::string("M3")},
                                         {"lat", 50.2},
                                         {"lon", 8.0}}));
    ASSERT_EQ(inspect(store).keys(), std::vector<std::string>{"S1"});
    EXPECT_EQ(*inspect(store).stationView("S1", "north"), north);
    const Record south = *inspect(store).stationView("S1", "south");
    EXPECT_EQ(std::get<TextList>(*south.find("drone_macs")), TextList{"M2"});
    EXPECT_EQ(std::get<TextList>(*inspect(store).objectRecord("S1")->find("drone_macs")),
              (TextList{"M2", "M3"}));
}

// Each station's view against a plain model of it: the station's own records laid over each other,
// with the object's icon where the station never sent one. Records from three stations and a
// direct feed, with keys in varying order, values that often repeat another station's, nulls and
// guessed icons.
TEST(StationViews, ViewsMatchTheRecordsEachStationSentOverLongRandomRuns) {
    const std::vector<std::string> stations{"gs-a", "gs-b", "gs-c"};
    const std::vector<std::string> keys{"lat", "lon", "alt_geo", "callsign", "sq", "track", "rssi", "icon"};
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        ManualClock clock{1000.0};
        TrafficStore store{clock, testing::testHooks()};
        std::vector<Record> model(stations.size());
        std::vector<bool> heard(stations.size(), false);
        for (int step = 0; step < 300; ++step) {
            const int from = below(static_cast<int>(stations.size()) + 1);  // the last: a direct feed
            std::vector<std::string> order = keys;
            if (below(4) == 0) std::shuffle(order.begin(), order.end(), rng);
            Record r{{"unique_id", std::string("K")}};
            if (from < static_cast<int>(stations.size())) r.set("src_station", stations[from]);
            for (const auto& k : order) {
                if (below(3) == 0) continue;
                if (k == "icon")
                    r.set(k, std::string(below(2) ? "plane" : "glider"));
                else if (k == "callsign" || k == "sq")
                    r.set(k, below(6) == 0 ? Value{} : Value{std::string(below(2) ? "X1" : "Y2")});
                else
                    r.set(k, below(6) == 0 ? Value{} : Value{1.0 + below(3)});
            }
            r.set("lat", 50.0 + below(2));
            r.set("lon", 8.0);
            const bool guessed = below(3) == 0;
            r.set("icon_guessed", guessed);
            store.updateStore(r);
            if (from == static_cast<int>(stations.size())) continue;
            Record& view = model[static_cast<std::size_t>(from)];
            mergeRecord(view, r, guessed);
            const Record object = *inspect(store).objectRecord("K");
            if (!view.contains("icon"))
                if (const Value* icon = object.find("icon")) view.set("icon", *icon);
            heard[static_cast<std::size_t>(from)] = true;
            for (std::size_t s = 0; s < stations.size(); ++s) {
                if (!heard[s]) continue;
                auto shown = inspect(store).stationView("K", stations[s]);
                ASSERT_TRUE(shown.has_value());
                ASSERT_EQ(*shown, model[s])
                    << "seed " << seed << " step " << step << " station " << stations[s];
            }
        }
    }
}

// Two records alike bit for bit: same system, same keys in the same order, same kinds, doubles
// with the same bits (so a view that answered 0.0 for -0.0 differs).
::testing::AssertionResult sameRecord(const Record& shown, const Record& expected) {
    if (shown.system() != expected.system()) return ::testing::AssertionFailure() << "systems differ";
    if (shown.size() != expected.size())
        return ::testing::AssertionFailure() << shown.size() << " keys instead of " << expected.size();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto& [key, value] = shown.entries()[i];
        const auto& [wantKey, want] = expected.entries()[i];
        if (key != wantKey) return ::testing::AssertionFailure() << "key " << key << " where " << wantKey;
        if (!sameValue(value, want)) {
            auto bits = [](const Value& v) {
                const double* d = std::get_if<double>(&v);
                return d ? " (bits " + std::to_string(std::bit_cast<std::uint64_t>(*d)) + ")" : std::string();
            };
            return ::testing::AssertionFailure() << key << ": " << displayText(value) << bits(value)
                                                 << " where " << displayText(want) << bits(want);
        }
    }
    return ::testing::AssertionSuccess();
}

// Stations that send values which are hard to keep in a compact form: doubles with many
// decimals, coordinates of exactly 7 decimals and one more, negative zero, whole numbers beyond
// 32 and 53 bits, texts long and empty, truth values, lists and nulls, keys in changing order,
// and one station whose `src_station` is a number. Under each station's filter, every answer (the
// view, the listing with its popup, the search, the table's row and the station's track) is what
// a store that kept the station's records whole would give.
TEST(StationViews, AwkwardValuesAnswerExactlyWhatTheStationsOwnRecordsWould) {
    struct Station {
        std::string name;  // what the filter names
        Value sent;        // what its records carry as `src_station`
    };
    const std::vector<Station> stations{{"gs-a", Value{std::string("gs-a")}},
                                        {"gs-b", Value{std::string("gs-b")}},
                                        {"7", Value{std::int64_t{7}}}};
    const std::vector<Value> coordinates{
        Value{48.1234567},         Value{48.12345678}, Value{-0.0},        Value{0.0},
        Value{48.123456789012345}, Value{0.1 + 0.2},   Value{-89.9999999}, Value{5e-324}};
    const std::vector<Value> numbers{Value{30000.0},
                                     Value{30000.25},
                                     Value{-0.0},
                                     Value{0.0},
                                     Value{std::int64_t{0}},
                                     Value{std::int64_t{9007199254740993}},
                                     Value{std::numeric_limits<std::int64_t>::min()},
                                     Value{std::int64_t{-2147483649LL}},
                                     Value{1.0000000000000002},
                                     Value{}};
    const std::vector<Value> others{Value{std::string()},
                                    Value{std::string("DLH1")},
                                    Value{std::string(200, 'q')},
                                    Value{true},
                                    Value{false},
                                    Value{TextList{"a", ""}},
                                    Value{TextList{}},
                                    Value{std::int64_t{1}},
                                    Value{}};
    const std::vector<std::string> keys{"icao24", "lat",  "lon",  "alt_baro", "alt_geo", "callsign",
                                        "sq",     "tags", "rssi", "surf",     "icon"};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        ManualClock clock{1000.0};
        TrafficStore store{clock, testing::testHooks()};
        std::vector<Record> model(stations.size());
        std::vector<Track> tracks(stations.size(), Track(kStationTrackMaxPoints));
        std::vector<bool> heard(stations.size(), false);
        for (int step = 0; step < 200; ++step) {
            clock.advance(0.01);                                  // nothing runs out
            const std::size_t from = below(stations.size() + 1);  // the last: a direct feed
            std::vector<std::string> order = keys;
            if (below(4) == 0) std::shuffle(order.begin(), order.end(), rng);
            Record r{{"unique_id", std::string("K")}};
            if (from < stations.size()) r.set("src_station", stations[from].sent);
            for (const auto& k : order) {
                if (k == "lat" || k == "lon")
                    r.set(k, coordinates[below(coordinates.size())]);
                else if (k == "icon")
                    r.set(k, std::string(below(2) ? "plane" : "glider"));
                else if (below(3) == 0)
                    continue;
                else if (k == "callsign" || k == "tags" || k == "surf")
                    r.set(k, others[below(others.size())]);
                else
                    r.set(k, numbers[below(numbers.size())]);
            }
            const bool guessed = below(3) == 0;
            r.set("icon_guessed", guessed);
            store.updateStore(r);
            if (from == stations.size()) continue;

            Record& view = model[from];
            mergeRecord(view, r, guessed);
            const Record object = *inspect(store).objectRecord("K");
            if (!view.contains("icon"))
                if (const Value* icon = object.find("icon")) view.set("icon", *icon);
            view.setSystem(r.system());
            tracks[from].add(clock.wallNow(), std::get<double>(*r.find("lat")),
                             std::get<double>(*r.find("lon")), altitudeOf(view).first);
            heard[from] = true;

            for (std::size_t s = 0; s < stations.size(); ++s) {
                if (!heard[s]) continue;
                const std::string& name = stations[s].name;
                const Record& want = model[s];
                const std::string where =
                    "seed " + std::to_string(seed) + " step " + std::to_string(step) + " station " + name;
                const std::optional<Record> shown = inspect(store).stationView("K", name);
                ASSERT_TRUE(shown.has_value()) << where;
                ASSERT_TRUE(sameRecord(*shown, want)) << where;

                const auto listed = store.aircraft(name, {"K"});
                ASSERT_EQ(listed.size(), 1u) << where;
                EXPECT_TRUE(sameValue(listed[0].lat, *want.find("lat"))) << where;
                EXPECT_TRUE(sameValue(listed[0].lon, *want.find("lon"))) << where;
                EXPECT_EQ(listed[0].icon, *want.text("icon")) << where;
                EXPECT_EQ(listed[0].source, name) << where;
                const std::string popup = testing::testPopup(want, nullptr);
                ASSERT_EQ(listed[0].popup, popup) << where;
                // A text only this view's popup shows is found under its filter.
                const std::string lat = displayText(*want.find("lat"));
                EXPECT_EQ(store.search(lat, name), std::vector<std::string>{"K"}) << where << " " << lat;

                const auto rows = store.objects(name);
                ASSERT_EQ(rows.size(), 1u) << where;
                ObjectRow expected;
                readObjectFigures(want, expected);
                EXPECT_EQ(rows[0].system, expected.system) << where;
                EXPECT_EQ(rows[0].icon, expected.icon) << where;
                EXPECT_EQ(rows[0].name, expected.name) << where;
                EXPECT_EQ(rows[0].altitude, expected.altitude) << where;
                EXPECT_EQ(rows[0].squawk, expected.squawk) << where;

                const TrackAnswer track = store.track("K", name);
                const std::vector<Track::Point> points = tracks[s].points();
                ASSERT_EQ(track.points.size(), points.size()) << where;
                for (std::size_t i = 0; i < points.size(); ++i) {
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(track.points[i].lat),
                              std::bit_cast<std::uint64_t>(points[i].lat))
                        << where;
                    EXPECT_EQ(track.points[i].alt, points[i].alt) << where << " point " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tarvelo
