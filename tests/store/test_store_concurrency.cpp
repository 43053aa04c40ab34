// Parse threads merging while queries and expiry passes run: the shape of the real program's
// threads, driven without sources. Run under ThreadSanitizer in CI.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "store/store_inspection.h"
#include "store/traffic_store.h"
#include "store_test_support.h"

namespace tarvelo {
namespace {

TEST(StoreConcurrency, MergesQueriesAndExpiryInterleaveSafely) {
    ManualClock clock{1000.0};
    TrafficStore store{clock, testing::testHooks()};
    constexpr int kFeeds = 3;
    constexpr int kLinesPerFeed = 3000;
    constexpr int kObjectsPerFeed = 50;

    std::atomic<int> feedsDone{0};
    std::atomic<int> lineFailures{0};
    std::vector<std::thread> threads;
    for (int f = 0; f < kFeeds; ++f)
        threads.emplace_back([&, f] {
            for (int i = 0; i < kLinesPerFeed; ++i) {
                const int obj = i % kObjectsPerFeed;
                std::string line = "{unique_id=F" + std::to_string(f) + "-" + std::to_string(obj) +
                                   "|icon=plane|icao24=X|lat=d:" + std::to_string(40 + i * 0.0001) +
                                   "|lon=d:8|alt_geo=d:" + std::to_string(i) + "|src_station=st" +
                                   std::to_string(i % 4);
                if (i % 500 == 7) line = "!";                             // the decoder gives up
                if (i % 500 == 9) line = "{unique_id=bad|lat=x|lon=d:1";  // merged without a position
                try {
                    store.parseLineAndUpdateStore(line);
                } catch (const std::exception&) {
                    ++lineFailures;
                }
            }
            ++feedsDone;
        });
    std::atomic<long> queries{0};
    for (int q = 0; q < 2; ++q)
        threads.emplace_back([&, q] {
            while (feedsDone.load() < kFeeds) {
                auto entries = store.aircraft(q ? "st1" : "", {"F0-1", "F1-2"});
                for (const auto& e : entries) ASSERT_FALSE(e.uniqueId.empty());
                store.search("f2-3", q ? "st" : "");
                store.track("F0-1", q ? "st2" : "", 0.0);
                ++queries;
            }
        });
    threads.emplace_back([&] {
        // Time runs on far enough that objects expire and come back while the feeds go on.
        while (feedsDone.load() < kFeeds) {
            if (clock.wallNow() < 1200.0) clock.advance(0.05);
            store.expire();
        }
    });
    for (auto& t : threads) t.join();

    EXPECT_GT(queries.load(), 0);
    EXPECT_EQ(lineFailures.load(), kFeeds * (kLinesPerFeed / 500));
    // After the storm the table is whole: one more line per object reaches each of them.
    for (int f = 0; f < kFeeds; ++f)
        for (int obj = 0; obj < kObjectsPerFeed; ++obj)
            store.parseLineAndUpdateStore("{unique_id=F" + std::to_string(f) + "-" + std::to_string(obj) +
                                          "|icon=plane|icao24=X|lat=d:1|lon=d:2|alt_geo=d:7|src_station=st0");
    std::set<std::string> keys;
    for (const auto& e : store.aircraft("st0")) {
        EXPECT_TRUE(keys.insert(e.uniqueId).second) << "listed twice: " << e.uniqueId;
        EXPECT_EQ(e.source, "st0");
    }
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(kFeeds * kObjectsPerFeed));
    EXPECT_EQ(inspect(store).objectRecord("F2-49")->number("alt_geo"), 7.0);
    EXPECT_EQ(store.track("F1-3", "st0").points.back().lat, 1.0);
}

}  // namespace
}  // namespace tarvelo
