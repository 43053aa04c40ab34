// The traffic snapshot that readers share: its answers are the store's answers, it is taken again
// only when it is older than its interval, and a reader holding one holds up no writer.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "store/store_test_support.h"
#include "store/traffic_service.h"
#include "store/traffic_store.h"
#include "web/http_util.h"
#include "web/json_out.h"
#include "web/published_traffic.h"

namespace tarvelo {
namespace {

using Ids = std::vector<std::string>;

class PublishedTrafficTest : public ::testing::Test {
  protected:
    // An ADS-B object as a station (or a direct feed, for none) heard it now.
    void add(const std::string& id, std::optional<std::string> station, double lat,
             std::optional<double> feet, std::optional<std::string> callsign, const std::string& icon) {
        Record r = testing::adsb(id, lat, 8.0 + lat / 10.0, static_cast<std::int64_t>(clock.wallNow()));
        if (station) r.set("src_station", *station);
        if (feet) r.set("alt_baro", *feet);
        if (callsign) r.set("callsign", *callsign);
        r.set("icon", icon);
        service->store().updateStore(std::move(r));
    }
    // Forty objects: some heard by one of two stations, some by both (with other positions), some
    // by none; altitudes and callsigns missing on some, four icons.
    void fill() {
        const char* icons[] = {"plane", "plane_light", "drone", "helicopter"};
        for (int i = 0; i < 40; ++i) {
            const std::string id = "3C" + std::to_string(1000 + (i * 17) % 40);
            const std::optional<std::string> station =
                i % 3 == 0 ? std::nullopt : std::optional<std::string>(i % 3 == 1 ? "GS1" : "GS2");
            const std::optional<double> feet =
                i % 5 == 0 ? std::nullopt : std::optional<double>(1000.0 + 250 * (i % 9));
            const std::optional<std::string> callsign =
                i % 4 == 0 ? std::nullopt : std::optional<std::string>("CS" + std::to_string(i % 7));
            add(id, station, 50.0 + i * 0.01, feet, callsign, icons[i % 4]);
            if (i % 6 == 1) add(id, std::string("GS2"), 51.0 + i * 0.01, 9000.0, callsign, icons[i % 4]);
            clock.advance(0.25);
        }
    }

    ManualClock clock{};
    std::shared_ptr<TrafficService> service =
        std::make_shared<TrafficService>(std::vector<SourceConfiguration>{}, clock, testing::testHooks());
};

void expectSameRows(const std::vector<ObjectRow>& got, const std::vector<ObjectRow>& want,
                    const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const ObjectRow& g = got[i];
        const ObjectRow& w = want[i];
        EXPECT_EQ(g.uniqueId, w.uniqueId) << what << " row " << i;
        EXPECT_EQ(g.system, w.system) << what << " " << w.uniqueId;
        EXPECT_EQ(g.icon, w.icon) << what << " " << w.uniqueId;
        EXPECT_EQ(g.name, w.name) << what << " " << w.uniqueId;
        EXPECT_EQ(g.altitude, w.altitude) << what << " " << w.uniqueId;
        EXPECT_EQ(g.speed, w.speed) << what << " " << w.uniqueId;
        EXPECT_EQ(g.verticalRate, w.verticalRate) << what << " " << w.uniqueId;
        EXPECT_EQ(g.track, w.track) << what << " " << w.uniqueId;
        EXPECT_EQ(g.squawk, w.squawk) << what << " " << w.uniqueId;
        EXPECT_EQ(g.sources, w.sources) << what << " " << w.uniqueId;
        // The snapshot's `seen` grows with the real time since it was copied; the store's clock
        // here stands still.
        EXPECT_NEAR(g.seen, w.seen, 0.5) << what << " " << w.uniqueId;
    }
}

TEST_F(PublishedTrafficTest, AnswersAreTheStoresAnswers) {
    fill();
    struct Query {
        const char* what;
        TableQuery q;
    };
    std::vector<Query> queries;
    queries.push_back({"the map's order", {}});
    TableQuery located;
    located.sortBy = TableColumn::Altitude;
    located.descending = true;
    located.count = 1000;
    located.locate = {"3C1003", "3C1017", "3C1039", "NOT-THERE", "3C1000"};
    queries.push_back({"by altitude, located", located});
    TableQuery byName;
    byName.sortBy = TableColumn::Name;
    byName.offset = 5;
    byName.count = 10;
    queries.push_back({"by name, a page", byName});
    TableQuery text;
    text.text = "cs3";
    text.sortBy = TableColumn::Seen;
    queries.push_back({"found by text", text});
    TableQuery hidden;
    hidden.hiddenIcons = {"drone", "helicopter"};
    hidden.sortBy = TableColumn::Sources;
    hidden.descending = true;
    queries.push_back({"icons hidden", hidden});

    PublishedTraffic published(std::chrono::hours(1));
    const auto snapshot = published.current(service);
    for (const std::string source : {"", "GS1", " gs2 ", "no-such-station"}) {
        EXPECT_EQ(snapshot->aircraft(source)->text(), aircraftJson(service->aircraft(source, {})))
            << source;
        expectSameRows(snapshot->objects(source), service->objects(source), "objects '" + source + "'");
        for (auto [what, q] : queries) {
            q.source = source;
            const std::string label = std::string(what) + " under '" + source + "'";
            const TablePage got = snapshot->objectPage(q);
            const TablePage want = service->objectPage(q);
            expectSameRows(got.rows, want.rows, label);
            EXPECT_EQ(got.offset, want.offset) << label;
            EXPECT_EQ(got.shown, want.shown) << label;
            EXPECT_EQ(got.total, want.total) << label;
            ASSERT_EQ(got.positions.size(), want.positions.size()) << label;
            for (std::size_t i = 0; i < got.positions.size(); ++i) {
                EXPECT_EQ(got.positions[i].uniqueId, want.positions[i].uniqueId) << label;
                EXPECT_EQ(got.positions[i].index, want.positions[i].index) << label;
            }
        }
    }
    // The fixture is not degenerate: the filters list different objects, and the table is long.
    EXPECT_EQ(service->objects("").size(), 40u);
    EXPECT_NE(service->objects("GS1").size(), service->objects("GS2").size());
    EXPECT_FALSE(service->objects("GS1").empty());
}

TEST_F(PublishedTrafficTest, OneSnapshotServesUntilItIsOlderThanItsInterval) {
    add("3C0001", std::nullopt, 50.0, 1000.0, std::string("FIRST"), "plane");
    PublishedTraffic lasting(std::chrono::hours(1));
    const auto first = lasting.current(service);
    const std::string listed = first->aircraft("")->text();
    EXPECT_NE(listed.find("3C0001"), std::string::npos);

    add("3C0002", std::nullopt, 50.5, 2000.0, std::string("SECOND"), "plane");
    const auto again = lasting.current(service);
    EXPECT_EQ(again, first);
    // What the snapshot copied stays as it was: the new object is in the store, not in it.
    EXPECT_EQ(again->aircraft("")->text(), listed);
    EXPECT_EQ(again->objects("").size(), 2u);  // the table's rows were first asked for after the add
    EXPECT_EQ(again->aircraft("").get(), first->aircraft("").get());  // encoded once

    // Another service is never answered from this one's snapshot.
    auto other =
        std::make_shared<TrafficService>(std::vector<SourceConfiguration>{}, clock, testing::testHooks());
    const auto ofOther = lasting.current(other);
    EXPECT_NE(ofOther, first);
    EXPECT_EQ(ofOther->aircraft("")->text(), R"({"aircraft":[]})");

    // With no interval, every reader gets the store as it is at its request.
    PublishedTraffic fresh(std::chrono::steady_clock::duration::zero());
    const auto a = fresh.current(service);
    EXPECT_NE(a->aircraft("")->text().find("3C0002"), std::string::npos);
    add("3C0003", std::nullopt, 51.0, 3000.0, std::string("THIRD"), "plane");
    const auto b = fresh.current(service);
    EXPECT_NE(a, b);
    EXPECT_NE(b->aircraft("")->text().find("3C0003"), std::string::npos);
}

TEST_F(PublishedTrafficTest, ThePublishedSnapshotComesWithItsListingReady) {
    add("3C0001", std::nullopt, 50.0, 1000.0, std::string("FIRST"), "plane");
    PublishedTraffic published(std::chrono::hours(1));
    // No reader yet: nothing is published (nor the store asked).
    EXPECT_FALSE(published.publish(service));
    const auto first = published.current(service);
    (void)first->aircraft("")->gzip(2);

    add("3C0002", std::nullopt, 50.5, 2000.0, std::string("SECOND"), "plane");
    ASSERT_TRUE(published.publish(service));
    const auto next = published.current(service);
    EXPECT_NE(next, first);
    // Made by the publisher, the gzip too since the last one's was asked for.
    const auto listing = next->aircraft("");
    EXPECT_EQ(listing->text(), aircraftJson(service->aircraft("", {})));
    EXPECT_TRUE(listing->gzipReady());
    EXPECT_EQ(listing->gzipAsked(), 0);
    EXPECT_NE(listing->text().find("3C0002"), std::string::npos);

    // A reader that never takes gzip costs none.
    ASSERT_TRUE(published.publish(service));
    ASSERT_TRUE(published.publish(service));
    EXPECT_FALSE(published.current(service)->aircraft("")->gzipReady());

    PublishedTraffic unshared(std::chrono::steady_clock::duration::zero());
    (void)unshared.current(service);
    EXPECT_FALSE(unshared.publish(service));
}

TEST_F(PublishedTrafficTest, TheGzipOfAnAnswerIsMadeOnceAndUnpacksToItsText) {
    fill();
    PublishedTraffic published(std::chrono::hours(1));
    const auto answer = published.current(service)->aircraft("");
    const std::string& zipped = answer->gzip(2);
    EXPECT_LT(zipped.size(), answer->text().size());
    EXPECT_EQ(&answer->gzip(2), &zipped);
    EXPECT_EQ(zipped, gzipCompress(answer->text(), 2));
}

// Readers sort and cut from their snapshot on several threads while a writer merges into the store
// and queries it: the writer finishes while every reader still holds its snapshot (were the
// snapshot holding a lock of the store, the writer would wait for ever), and the snapshot still
// answers what it copied. Run under ThreadSanitizer in CI.
TEST_F(PublishedTrafficTest, AReaderHoldingASnapshotDoesNotHoldUpAWriter) {
    fill();
    PublishedTraffic published(std::chrono::hours(1));
    const auto snapshot = published.current(service);
    const std::size_t copied = snapshot->objects("").size();
    ASSERT_EQ(copied, 40u);

    std::promise<void> writerDone;
    std::shared_future<void> done = writerDone.get_future().share();
    std::vector<std::thread> readers;
    std::vector<std::size_t> shownByReader(4, 0);
    for (std::size_t k = 0; k < shownByReader.size(); ++k) {
        readers.emplace_back([&, k] {
            TableQuery q;
            q.sortBy = k % 2 ? TableColumn::Altitude : TableColumn::Name;
            q.locate = {"3C1003", "3C1020"};
            // Reading while the writer writes, then holding the snapshot until it has finished.
            for (int i = 0; i < 50; ++i) shownByReader[k] = snapshot->objectPage(q).shown;
            done.wait();
            shownByReader[k] = snapshot->objectPage(q).shown;
        });
    }
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i) {
            Record r = testing::adsb("4D" + std::to_string(i), 48.0, 9.0,
                                     static_cast<std::int64_t>(clock.wallNow()));
            r.set("src_station", std::string(i % 2 ? "GS1" : "GS2"));
            service->store().updateStore(std::move(r));
            if (i % 50 == 0) (void)service->objectPage(TableQuery{});
        }
        service->store().expire();
        writerDone.set_value();
    });
    writer.join();
    for (auto& t : readers) t.join();

    EXPECT_EQ(service->objects("").size(), 540u);
    for (std::size_t shown : shownByReader) EXPECT_EQ(shown, copied);
    EXPECT_EQ(snapshot->objects("").size(), copied);
    // The next snapshot, once the interval is over, has the writer's objects.
    PublishedTraffic fresh(std::chrono::steady_clock::duration::zero());
    EXPECT_EQ(fresh.current(service)->objects("").size(), 540u);
}

}  // namespace
}  // namespace tarvelo
