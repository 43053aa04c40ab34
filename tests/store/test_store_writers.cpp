// Many writers merging batches into the store at once, as the sources' workers do, on objects of
// their own and on objects every writer hears, while readers query and expiry passes run. What the
// store holds at the end is exact: every object, every track point in its order, every station's
// view and track, every drone. Run under ThreadSanitizer in CI.

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/store_inspection.h"
#include "store/traffic_store.h"
#include "store_test_support.h"

namespace tarvelo {
namespace {

constexpr int kWriters = 6;
constexpr int kOwnObjects = 40;     // per writer, heard by it alone
constexpr int kSharedObjects = 20;  // heard by every writer, each through a station of its own
constexpr int kSteps = 60;          // lines per object and writer
constexpr int kDroneFrames = 30;    // per writer, for a drone of its own

std::string ownKey(int w, int k) {
    return "W" + std::to_string(w) + "-" + std::to_string(k);
}
std::string sharedKey(int k) {
    return "S-" + std::to_string(k);
}
std::string station(int w) {
    return "st" + std::to_string(w);
}
// Every line moves its object a little further north: a track's points show their order. Each
// writer's objects lie on a meridian of their own, so that two writers' lines for one object are
// never the same position (a track keeps no point that repeats the one before).
double latOf(int step) {
    return 40.0 + step * 0.001;
}

std::string line(const std::string& key, int w, int step) {
    return "{unique_id=" + key + "|icon=plane|lat=d:" + std::to_string(latOf(step)) +
           "|lon=d:" + std::to_string(8.0 + w * 0.01) + "|alt_geo=i:" + std::to_string(step) +
           "|src_station=" + station(w);
}

Record droneFrame(int w, int step) {
    Record r;
    r.setSystem(TrafficSystem::RemoteId);
    r.set("drone_identity", TextList{"serial:D" + std::to_string(w)});
    r.set("drone_mac", "mac" + std::to_string(w));
    r.set("icon", "drone");
    r.set("lat", latOf(step));
    r.set("lon", 9.0);
    return r;
}

// The writer's lines, step by step over its objects, in batches of uneven sizes.
void write(TrafficStore& store, int w) {
    DecodedLines batch;
    std::size_t inBatch = 0;
    const std::size_t batchSize = 17 + 23 * static_cast<std::size_t>(w);
    auto add = [&](const std::string& l) {
        store.decodeLine(l, batch);
        if (++inBatch == batchSize) {
            store.mergeDecoded(batch);
            inBatch = 0;
        }
    };
    for (int step = 0; step < kSteps; ++step) {
        for (int k = 0; k < kOwnObjects; ++k) add(line(ownKey(w, k), w, step));
        for (int k = 0; k < kSharedObjects; ++k) add(line(sharedKey(k), w, step));
        if (step < kDroneFrames) store.updateStore(droneFrame(w, step));
    }
    store.mergeDecoded(batch);
}

bool northwards(const std::vector<Track::Point>& points) {
    for (std::size_t i = 1; i < points.size(); ++i)
        if (!(points[i].lat > points[i - 1].lat)) return false;
    return true;
}

TEST(StoreConcurrency, WritersOnManySourcesEndExactlyRight) {
    // The clock stands still: nothing expires, so every line must be found at the end.
    ManualClock clock{1000.0};
    TrafficStore store{clock, testing::testHooks()};
    std::atomic<int> writersDone{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            write(store, w);
            ++writersDone;
        });
    std::atomic<long> reads{0};
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&, r] {
            while (writersDone.load() < kWriters) {
                for (const auto& e : store.aircraft(r ? station(1) : "", {sharedKey(1)}))
                    ASSERT_FALSE(e.uniqueId.empty());
                store.objectPage(TableQuery{});
                store.search("s-3", r ? "st" : "");
                store.track(sharedKey(2), r ? station(2) : "", 0.0);
                store.memory();
                store.objectCounts();
                store.expire();
                ++reads;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_GT(reads.load(), 0);

    const auto look = inspect(store);
    EXPECT_EQ(look.objectCount(), static_cast<std::size_t>(kWriters * (kOwnObjects + 1) + kSharedObjects));
    const auto decoded = store.decodedCounts();
    EXPECT_EQ(std::accumulate(decoded.begin(), decoded.end(), std::uint64_t{0}),
              static_cast<std::uint64_t>(kWriters * kSteps * (kOwnObjects + kSharedObjects)));
    for (int w = 0; w < kWriters; ++w) {
        for (int k = 0; k < kOwnObjects; ++k) {
            const std::string key = ownKey(w, k);
            const auto points = look.trackPoints(key);
            ASSERT_EQ(points.size(), static_cast<std::size_t>(kSteps)) << key;
            EXPECT_TRUE(northwards(points)) << key;
            EXPECT_EQ(look.stationsOf(key), std::vector<std::string>{station(w)}) << key;
            EXPECT_EQ(look.objectRecord(key)->number("alt_geo"), kSteps - 1.0) << key;
        }
        const std::string drone = "D" + std::to_string(w);
        ASSERT_TRUE(look.objectRecord(drone)) << drone;
        EXPECT_EQ(look.trackPoints(drone).size(), static_cast<std::size_t>(kDroneFrames)) << drone;
        EXPECT_TRUE(northwards(look.trackPoints(drone))) << drone;
    }
    for (int k = 0; k < kSharedObjects; ++k) {
        const std::string key = sharedKey(k);
        EXPECT_EQ(look.trackPoints(key).size(), static_cast<std::size_t>(kWriters * kSteps)) << key;
        const auto heard = look.stationsOf(key);
        EXPECT_EQ(std::set<std::string>(heard.begin(), heard.end()).size(),
                  static_cast<std::size_t>(kWriters));
        for (int w = 0; w < kWriters; ++w) {
            const auto points = look.stationTrackPoints(key, station(w));
            ASSERT_EQ(points.size(), static_cast<std::size_t>(kSteps)) << key << " " << station(w);
            EXPECT_TRUE(northwards(points)) << key << " " << station(w);
            EXPECT_EQ(look.stationView(key, station(w))->number("alt_geo"), kSteps - 1.0);
        }
    }
    // The listing and the table agree with the inspection, each object once.
    std::set<std::string> listed;
    for (const auto& e : store.aircraft()) EXPECT_TRUE(listed.insert(e.uniqueId).second) << e.uniqueId;
    EXPECT_EQ(listed.size(), look.objectCount());
    EXPECT_EQ(store.objects().size(), look.objectCount());
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(store.aircraft(station(w)).size(), static_cast<std::size_t>(kOwnObjects + kSharedObjects));
}

}  // namespace
}  // namespace tarvelo
