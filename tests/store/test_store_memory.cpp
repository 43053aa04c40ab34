// The store's memory budget: what it counts against the heap it really holds (every allocation of
// this test program is counted by the operators below), and what it gives up when a flood of
// moving objects reaches the budget.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store/store_inspection.h"
#include "store/traffic_store.h"
#include "store_test_support.h"

// --- The heap this program holds --------------------------------------------------------------
// Each block carries the size asked for in front of it, so that the count is of the bytes the
// program asked for, as the store counts its containers' capacities.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long long> g_heapBytes{0};
constexpr std::size_t kHead = alignof(std::max_align_t);
}  // namespace

void* operator new(std::size_t n) {
    auto* p = static_cast<unsigned char*>(std::malloc(n + kHead));
    if (!p) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(p) = n;
    g_heapBytes.fetch_add(static_cast<long long>(n), std::memory_order_relaxed);
    return p + kHead;
}
void operator delete(void* block) noexcept {
    if (!block) return;
    auto* p = static_cast<unsigned char*>(block) - kHead;
    g_heapBytes.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(p)),
                          std::memory_order_relaxed);
    std::free(p);
}
void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}
// Every form, as a sanitizer's run-time library brings its own of each.
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
    return operator new(n, t);
}
void operator delete[](void* block) noexcept {
    operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    operator delete(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    operator delete(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    operator delete(block);
}

namespace tarvelo {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kNoBudget = std::size_t{1} << 40;

long long heapNow() {
    return g_heapBytes.load(std::memory_order_relaxed);
}

std::string icaoOf(int a) {
    return fmt::format("{:06X}", 0x400000 + a);
}

// A position line as an ADS-B receiver sends it; every step moves the aircraft. The longitude
// wanders by a few metres either way, as decoded positions do, so that the tracks' points cost
// what real ones cost and not the little that a perfectly straight line packs into.
std::string adsbLine(int aircraft, int step) {
    const unsigned noise =
        (static_cast<unsigned>(aircraft) * 2654435761u + static_cast<unsigned>(step) * 40503u) >> 7;
    const double wander = (static_cast<int>(noise % 21) - 10) * 0.00001;
    return fmt::format("#A:{},0,DLH{:04d},1000,{:.5f},{:.5f},{},271.5,450,0,,,,,{},3,00", icaoOf(aircraft),
                       aircraft % 10000, 40.0 + (aircraft % 1000) * 0.01 + step * 0.0001,
                       5.0 + (aircraft / 1000) * 0.01 + step * 0.0001 + wander, 30000 + step, 30100 + step);
}

StoreLimits budgetOf(std::size_t bytes) {
    StoreLimits l;
    l.memoryBytes = bytes;
    return l;
}

// Objects of every kind the store keeps: aircraft with long texts heard through seven stations,
// drones with their lists of ids, popups, their search texts and the traffic table's rows.
void fillWithEveryKind(TrafficStore& store) {
    const std::int64_t now = 1'700'000'000;
    for (int step = 0; step < 40; ++step) {
        for (int a = 0; a < 300; ++a) {
            Record r = testing::adsb(icaoOf(a), 50.0 + step * 0.001, 8.0 + a * 0.001, now);
            r.set("ecat", std::string("3 Large (75000 - 300000 lbs.)"));
            r.set("callsign", fmt::format("DLH{:04d}", a));
            r.set("src_station", fmt::format("a rather long station name {:02d}", (a + step) % 7));
            if (step % 3 == 0) r.set("remark", std::string(100 + a % 50, 'x'));
            store.updateStore(std::move(r));
        }
        for (int d = 0; d < 40; ++d)
            store.updateStore(testing::droneFrame(fmt::format("serial:DRONE-SERIAL-NUMBER-{:04d}", d),
                                                  fmt::format("AA:BB:CC:DD:{:02X}:{:02X}", d / 256, d % 256),
                                                  48.0 + step * 0.001, now, 50.0 + step));
    }
    std::vector<std::string> popups;
    for (int a = 0; a < 300; a += 3) popups.push_back(icaoOf(a));
    ASSERT_EQ(store.aircraft("", popups).size(), 340u);
    ASSERT_FALSE(store.search("DLH0").empty());
    ASSERT_EQ(store.objectPage(TableQuery{}).total, 340u);
    TableQuery throughOneStation;
    throughOneStation.source = "name 03";
    ASSERT_EQ(store.objectPage(throughOneStation).total, 300u);
}

// Everything the store keeps for an object is counted, and what goes is taken off again.
TEST(StoreMemory, CountedBytesAreTheHeapTheStoreHolds) {
    ManualClock clock(1'700'000'000.0);
    // Record keys are named once for the whole program, on first use: not the store's.
    {
        TrafficStore first(clock, testing::testHooks(), budgetOf(kNoBudget));
        fillWithEveryKind(first);
    }
    const long long before = heapNow();
    auto store = std::make_unique<TrafficStore>(clock, testing::testHooks(), budgetOf(kNoBudget));
    fillWithEveryKind(*store);

    // Left out: the store itself, its hooks and the few station names.
    auto expectHeldIsTheHeap = [&](const char* when) {
        const auto held = static_cast<double>(store->memory().heldBytes);
        const auto heap = static_cast<double>(heapNow() - before);
        EXPECT_GT(held, heap * 0.97) << when << ": held " << held << ", heap " << heap;
        EXPECT_LE(held, heap) << when << ": held " << held << ", heap " << heap;
    };
    expectHeldIsTheHeap("full");
    const std::size_t full = store->memory().heldBytes;

    // The objects run out, then their tracks, and the table's rows with the next look at it.
    clock.advance(100.0);
    store->expire();
    EXPECT_EQ(inspect(*store).objectCount(), 0u);
    expectHeldIsTheHeap("objects gone");
    clock.advance(400.0);
    store->expire();
    EXPECT_EQ(inspect(*store).trackMemory().tracks, 0u);
    expectHeldIsTheHeap("tracks gone");
    EXPECT_EQ(store->objectPage(TableQuery{}).total, 0u);
    expectHeldIsTheHeap("table looked at");
    EXPECT_LT(store->memory().heldBytes, full / 4);
}

// Lines of many moving aircraft fill the tracks without end: with the budget the store holds no
// more than it, on its own count and on the heap's, and every aircraft keeps its newest points.
TEST(StoreMemory, AFloodOfMovingAircraftStaysWithinTheBudget) {
    constexpr int kAircraft = 500;
    constexpr int kSteps = 3000;
    constexpr std::size_t kBudget = 3 * kMiB / 2;
    auto flood = [&](TrafficStore& store, const std::function<void()>& afterRound) {
        for (int step = 0; step < kSteps; ++step) {
            for (int a = 0; a < kAircraft; ++a) store.parseLineAndUpdateStore(adsbLine(a, step));
            afterRound();
        }
    };
    ManualClock clock(1'700'000'000.0);

    // Without a budget the same flood takes twice as much and more (packed points are small beside
    // the objects, so it takes a long flood to be many times the budget).
    {
        const long long before = heapNow();
        TrafficStore unbounded(clock, defaultStoreHooks(), budgetOf(kNoBudget));
        flood(unbounded, [] {});
        EXPECT_GT(heapNow() - before, static_cast<long long>(2 * kBudget));
        EXPECT_EQ(unbounded.memory().trimmedPoints, 0u);
    }

    const long long before = heapNow();
    TrafficStore store(clock, defaultStoreHooks(), budgetOf(kBudget));
    std::size_t mostHeld = 0;
    long long mostHeap = 0;
    flood(store, [&] {
        mostHeld = std::max(mostHeld, store.memory().heldBytes);
        mostHeap = std::max(mostHeap, heapNow() - before);
    });
    EXPECT_LE(mostHeld, kBudget);
    EXPECT_LE(mostHeap, static_cast<long long>(kBudget + kBudget / 20));

    const TrafficStore::Memory memory = store.memory();
    EXPECT_GT(memory.trimmedPoints, 0u);
    EXPECT_LT(memory.trackLimit, kTrackMaxPoints);
    EXPECT_GE(memory.trackLimit, kTrackMinPoints);
    EXPECT_EQ(store.refusedObjects(), 0u);
    ASSERT_EQ(inspect(store).objectCount(), static_cast<std::size_t>(kAircraft));
    // Every track ends with the aircraft's last position and holds the newest points in a row,
    // and all of them about as many: the same limit cut them all.
    std::size_t shortest = kTrackMaxPoints, longest = 0;
    for (int a = 0; a < kAircraft; ++a) {
        const auto points = inspect(store).trackPoints(icaoOf(a));
        ASSERT_FALSE(points.empty());
        shortest = std::min(shortest, points.size());
        longest = std::max(longest, points.size());
        const double lastLat = 40.0 + (a % 1000) * 0.01 + (kSteps - 1) * 0.0001;
        EXPECT_NEAR(points.back().lat, lastLat, 1e-9) << icaoOf(a);
        const double firstLat = 40.0 + (a % 1000) * 0.01 + (kSteps - points.size()) * 0.0001;
        EXPECT_NEAR(points.front().lat, firstLat, 1e-9) << icaoOf(a);
    }
    EXPECT_LE(longest, memory.trackLimit);
    EXPECT_GE(shortest, memory.trackLimit * 3 / 4) << longest;
}

// Aircraft that hardly move keep every point they have; the long tracks give up their oldest.
TEST(StoreMemory, TheLongestTracksAreCutFirst) {
    ManualClock clock(1'700'000'000.0);
    constexpr std::size_t kBudget = 11 * kMiB / 4;
    TrafficStore store(clock, defaultStoreHooks(), budgetOf(kBudget));
    constexpr int kWanderers = 200;
    constexpr int kLoiterers = 1000;
    for (int step = 0; step < 2000; ++step) {
        for (int a = 0; a < kWanderers; ++a) store.parseLineAndUpdateStore(adsbLine(a, step));
        // One move in a hundred.
        for (int a = kWanderers + step % 100; a < kWanderers + kLoiterers; a += 100)
            store.parseLineAndUpdateStore(adsbLine(a, step / 100));
    }
    const TrafficStore::Memory memory = store.memory();
    ASSERT_GT(memory.trimmedPoints, 0u);
    ASSERT_LT(memory.trackLimit, 2000u);
    for (int a = kWanderers; a < kWanderers + kLoiterers; ++a)
        EXPECT_EQ(inspect(store).trackPoints(icaoOf(a)).size(), 20u) << icaoOf(a);
    for (int a = 0; a < kWanderers; ++a) {
        const auto points = inspect(store).trackPoints(icaoOf(a));
        EXPECT_LE(points.size(), memory.trackLimit);
        EXPECT_GE(points.size(), memory.trackLimit * 3 / 4);
    }
    EXPECT_LE(store.memory().heldBytes, kBudget);
}

// Station tracks give up their points in the same measure as the objects' own.
TEST(StoreMemory, StationTracksAreCutInTheSameShare) {
    ManualClock clock(1'700'000'000.0);
    constexpr std::size_t kBudget = 3 * kMiB;
    TrafficStore store(clock, testing::testHooks(), budgetOf(kBudget));
    const std::int64_t now = 1'700'000'000;
    for (int step = 0; step < 1200; ++step)
        for (int a = 0; a < 200; ++a)
            for (int s = 0; s < 3; ++s) {
                Record r = testing::adsb(icaoOf(a), 50.0 + step * 0.001 + s * 0.0001, 8.0 + a * 0.001, now);
                r.set("src_station", fmt::format("st{}", s));
                store.updateStore(std::move(r));
            }
    const TrafficStore::Memory memory = store.memory();
    ASSERT_GT(memory.trimmedPoints, 0u);
    EXPECT_LE(memory.heldBytes, kBudget);
    const std::size_t own = inspect(store).trackPoints(icaoOf(7)).size();
    const std::size_t station = inspect(store).stationTrackPoints(icaoOf(7), "st1").size();
    EXPECT_LE(own, memory.trackLimit);
    EXPECT_GT(own, memory.trackLimit / 2);
    // A station track's capacity is a sixth of the object track's, and so is its share.
    const std::size_t stationLimit = (memory.trackLimit + 5) / 6;
    EXPECT_LE(station, stationLimit);
    EXPECT_GE(station, stationLimit * 3 / 4);
}

// When the objects alone fill the budget, new ones are refused; the held ones are still updated,
// and once they run out there is room again.
TEST(StoreMemory, ObjectsBeyondTheBudgetAreRefusedWhenTracksCanGiveUpNoMore) {
    ManualClock clock(1'700'000'000.0);
    TrafficStore store(clock, testing::testHooks(), budgetOf(1 * kMiB));
    const std::int64_t now = 1'700'000'000;
    for (int a = 0; a < 5000; ++a) {
        Record r{{"unique_id", icaoOf(a)}, {"updated", now}, {"note", std::string(200, 'n')}};
        store.updateStore(std::move(r));
        ASSERT_LE(store.memory().heldBytes, 1 * kMiB + 2048) << a;
    }
    const std::size_t held = inspect(store).objectCount();
    EXPECT_GT(store.refusedObjects(), 0u);
    EXPECT_EQ(held + store.refusedObjects(), 5000u);
    store.updateStore(Record{{"unique_id", icaoOf(0)}, {"updated", now}, {"note", std::string("changed")}});
    EXPECT_EQ(*inspect(store).objectRecord(icaoOf(0))->text("note"), "changed");

    clock.advance(100.0);
    store.expire();
    store.updateStore(Record{{"unique_id", std::string("NEW")}, {"updated", now + 100}});
    EXPECT_TRUE(inspect(store).objectRecord("NEW").has_value());
}

// Once the flood is over and its tracks are gone, tracks may grow to their full length again.
TEST(StoreMemory, TracksGrowAgainWhenMemoryIsPlentiful) {
    ManualClock clock(1'700'000'000.0);
    TrafficStore store(clock, defaultStoreHooks(), budgetOf(19 * kMiB / 4));
    for (int step = 0; step < 300; ++step)
        for (int a = 0; a < 2000; ++a) store.parseLineAndUpdateStore(adsbLine(a, step));
    ASSERT_LT(store.memory().trackLimit, kTrackMaxPoints);
    clock.advance(400.0);
    store.expire();
    clock.advance(400.0);
    store.expire();
    EXPECT_EQ(store.memory().trackLimit, kTrackMaxPoints);
    const std::uint64_t trimmed = store.memory().trimmedPoints;
    for (int step = 0; step < 7000; ++step) store.parseLineAndUpdateStore(adsbLine(1, step));
    EXPECT_EQ(inspect(store).trackPoints(icaoOf(1)).size(), kTrackMaxPoints);
    EXPECT_EQ(store.memory().trimmedPoints, trimmed);
}

}  // namespace
}  // namespace tarvelo
