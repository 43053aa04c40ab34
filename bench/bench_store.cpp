// Traffic store: merge rates, listing and search times, memory per object and per track point.
// Run: cmake --build build --target bench_store && ./build/bench/bench_store
// (docs/performance.md, "Traffic store", has the figures and the exact invocation.)

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "parse/decoders.h"
#include "parse/record.h"
#include "store/store_inspection.h"
#include "store/traffic_store.h"
#include "support/clock.h"

// --- Allocation accounting for the memory figures ---------------------------------------------
// The replaced operators pair malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long long> g_liveBytes{0};
}

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    g_liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    g_liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace tarvelo {
namespace {

constexpr int kStations = 20;

std::string stationName(int s) {
    return fmt::format("station-{:02d}", s);
}
std::string icaoOf(int a) {
    return fmt::format("{:06X}", 0x3C0000 + a);
}

// An ADS-B record laid out as the CSV decoder makes it (the JSON form leads with the station).
Record adsbRecord(int aircraft, int step, const std::string* station) {
    Record r;
    r.reserve(17);
    if (station) r.set("src_station", *station);
    const std::string icao = icaoOf(aircraft);
    r.set("unique_id", icao);
    r.set("icao24", icao);
    r.set("callsign", fmt::format("DLH{:04d}", aircraft % 10000));
    r.set("sq", std::string("1000"));
    r.set("lat", 48.0 + aircraft * 0.001 + step * 0.0001);
    r.set("lon", 11.0 + step * 0.0001);
    r.set("alt_baro", 30000.0 + step);
    r.set("alt_geo", 30100.0 + step);
    r.set("track", 271.5);
    r.set("velh", 450.0);
    r.set("velv", Value{});  // a value the frame did not carry
    r.set("ecat", std::string("3 Large (75000 - 300000 lbs.)"));
    if (station) r.set("surf", false);
    r.set("updated", std::int64_t{1'700'000'000});
    r.set("icon", std::string("plane_large"));
    r.set("icon_guessed", false);
    return r;
}

// Records are made here, not decoded; popups come from the real builders.
StoreHooks benchHooks() {
    return StoreHooks{[](std::string_view, std::int64_t) -> DecodeResult { return std::nullopt; },
                      buildPopup};
}

// CPU time of this thread: the machine the figures come from is shared, so wall time says more
// about the neighbours than about the store.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Merges prepared batches of records; only the merging is timed (thread CPU time), not the
// copying of the batch.
void mergeBatches(benchmark::State& state, TrafficStore& store, const std::vector<Record>& templates) {
    std::vector<Record> batch;
    for (auto _ : state) {
        batch = templates;
        const double t0 = threadCpuSeconds();
        for (auto& r : batch) store.updateStore(std::move(r));
        state.SetIterationTime(threadCpuSeconds() - t0);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(templates.size()));
}

void BM_MergeAdsbOneSource(benchmark::State& state) {
    TrafficStore store(SystemClock::instance(), benchHooks());
    constexpr int kAircraft = 1000;
    for (int a = 0; a < kAircraft; ++a) store.updateStore(adsbRecord(a, 0, nullptr));
    std::vector<Record> templates;
    for (int step = 1; step <= 50; ++step)
        for (int a = 0; a < kAircraft; ++a) templates.push_back(adsbRecord(a, step, nullptr));
    mergeBatches(state, store, templates);
}
BENCHMARK(BM_MergeAdsbOneSource)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same once every track is full: the merge of a store that has been running for hours, whose
// track arrays no longer grow (above, they grow from empty during the run and their reallocations
// and fresh pages are part of the figure).
void BM_MergeAdsbOneSourceFullTracks(benchmark::State& state) {
    TrafficStore store(SystemClock::instance(), benchHooks());
    constexpr int kAircraft = 1000;
    const int fill = static_cast<int>(kTrackMaxPoints + kTrackMaxPoints / 4) + 1;
    for (int step = 0; step < fill; ++step)
        for (int a = 0; a < kAircraft; ++a) store.updateStore(adsbRecord(a, step, nullptr));
    std::vector<Record> templates;
    for (int step = fill; step < fill + 50; ++step)
        for (int a = 0; a < kAircraft; ++a) templates.push_back(adsbRecord(a, step, nullptr));
    mergeBatches(state, store, templates);
}
BENCHMARK(BM_MergeAdsbOneSourceFullTracks)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole parse-thread work per line: ADS-B CSV decoding by the real dispatch, then the merge.
void BM_ParseAndMergeAdsbCsv(benchmark::State& state) {
    TrafficStore store(SystemClock::instance(), defaultStoreHooks());
    std::vector<std::string> lines;
    for (int step = 0; step <= 20; ++step)
        for (int a = 0; a < 1000; ++a)
            lines.push_back(fmt::format("#A:{},0,DLH{:04d},1000,{:.5f},{:.5f},{},271.5,450,0,,,,,{},3,00",
                                        icaoOf(a), a, 48.0 + a * 0.001 + step * 0.0001, 11.0 + step * 0.0001,
                                        30000 + step, 30100 + step));
    for (int a = 0; a < 1000; ++a) store.parseLineAndUpdateStore(lines[static_cast<std::size_t>(a)]);
    for (auto _ : state) {
        const double t0 = threadCpuSeconds();
        for (std::size_t i = 1000; i < lines.size(); ++i) store.parseLineAndUpdateStore(lines[i]);
        state.SetIterationTime(threadCpuSeconds() - t0);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size() - 1000));
}
BENCHMARK(BM_ParseAndMergeAdsbCsv)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MergeJsonTwentyStations(benchmark::State& state) {
    TrafficStore store(SystemClock::instance(), benchHooks());
    constexpr int kAircraft = 1000;
    std::vector<std::string> stations;
    for (int s = 0; s < kStations; ++s) stations.push_back(stationName(s));
    for (int a = 0; a < kAircraft; ++a)
        for (int s = 0; s < kStations; ++s) store.updateStore(adsbRecord(a, 0, &stations[s]));
    std::vector<Record> templates;
    for (int step = 1; step <= 3; ++step)
        for (int a = 0; a < kAircraft; ++a)
            for (int s = 0; s < kStations; ++s)
                templates.push_back(adsbRecord(a, step * kStations + s, &stations[s]));
    mergeBatches(state, store, templates);
}
BENCHMARK(BM_MergeJsonTwentyStations)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GetAircraft10000(benchmark::State& state) {
    ManualClock clock(1'700'000'000.0);
    TrafficStore store(clock, benchHooks());
    for (int a = 0; a < 10000; ++a) store.updateStore(adsbRecord(a, 0, nullptr));
    std::size_t listed = 0;
    for (auto _ : state) {
        auto entries = store.aircraft();
        listed = entries.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_GetAircraft10000)->Unit(benchmark::kMillisecond);

// 10,000 objects, each heard by 4 of the 20 stations; the filter names one station or all of them.
void BM_GetAircraft10000Filtered(benchmark::State& state) {
    ManualClock clock(1'700'000'000.0);
    TrafficStore store(clock, benchHooks());
    std::vector<std::string> stations;
    for (int s = 0; s < kStations; ++s) stations.push_back(stationName(s));
    for (int a = 0; a < 10000; ++a)
        for (int k = 0; k < 4; ++k) {
            clock.advance(0.0001);
            store.updateStore(adsbRecord(a, k, &stations[(a + k * 5) % kStations]));
        }
    const std::string filter = state.range(0) ? "station" : "station-07";
    std::size_t listed = 0;
    for (auto _ : state) {
        auto entries = store.aircraft(filter);
        listed = entries.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["listed"] = static_cast<double>(listed);
    state.SetLabel(filter);
}
BENCHMARK(BM_GetAircraft10000Filtered)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Search2000(benchmark::State& state) {
    const bool warm = state.range(0) != 0;
    ManualClock clock(1'700'000'000.0);
    TrafficStore store(clock, benchHooks());
    auto fill = [&] {
        for (int a = 0; a < 2000; ++a) store.updateStore(adsbRecord(a, 0, nullptr));
    };
    fill();
    store.search("warm up");
    std::size_t found = 0;
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            fill();  // every merge drops the object's cached popup
            state.ResumeTiming();
        }
        auto keys = store.search("dlh0042");
        found = keys.size();
        benchmark::DoNotOptimize(keys);
    }
    state.counters["found"] = static_cast<double>(found);
    state.SetLabel(warm ? "warm" : "cold");
}
BENCHMARK(BM_Search2000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A Remote ID drone frame laid out as the decoder makes it: an ID frame names the drone, a location
// frame only its MAC.
Record droneRecord(int drone, int macNo, bool withId, int step) {
    Record r;
    r.setSystem(TrafficSystem::RemoteId);
    r.reserve(16);
    const std::string mac = fmt::format("60:60:1F:{:02X}:{:02X}:{:02X}", drone >> 8, drone & 0xFF, macNo);
    const std::string serial = fmt::format("SN{:06d}", drone);
    if (withId) r.set("unique_id", serial);
    r.set("drone_type", std::string("Helicopter or Multirotor"));
    r.set("drone_mac", mac);
    r.set("lat", 48.0 + drone * 0.0001 + step * 0.00001);
    r.set("lon", 11.0 + step * 0.00001);
    r.set("height", 30.0);
    r.set("alt_geo", 520.0 + step);
    r.set("track", 90.0);
    r.set("velh", 5.0);
    r.set("rssi", -60.0);
    r.set("frame_prefix", std::string(withId ? "B4" : "WN"));
    r.set("updated", std::int64_t{1'700'000'000});
    r.set("icon", std::string("drone"));
    r.set("drone_identity", withId ? TextList{"serial:" + serial} : TextList{});
    return r;
}

// Remote ID frames into a store of 2,000 drones, each known by its serial number and listing
// kMacs MAC addresses (drones change MAC; the lists only grow). Half the frames carry the serial,
// half only a MAC, spread over all drones and all their MACs.
void BM_MergeRemoteIdTwoThousandDrones(benchmark::State& state) {
    TrafficStore store(SystemClock::instance(), benchHooks());
    constexpr int kDrones = 2000;
    constexpr int kMacs = 5;
    for (int m = 0; m < kMacs; ++m)
        for (int d = 0; d < kDrones; ++d) store.updateStore(droneRecord(d, m, true, 0));
    std::vector<Record> templates;
    for (int step = 1; step <= 2; ++step)
        for (int d = 0; d < kDrones; ++d) {
            templates.push_back(droneRecord(d, (d + step) % kMacs, true, step));
            templates.push_back(droneRecord((d * 7 + step) % kDrones, (d + 2 * step) % kMacs, false, step));
        }
    mergeBatches(state, store, templates);
    state.counters["objects"] = static_cast<double>(inspect(store).objectCount());
}
BENCHMARK(BM_MergeRemoteIdTwoThousandDrones)->UseManualTime()->Unit(benchmark::kMillisecond);

// 1,000 aircraft heard by 20 stations, every track filled: the object's to 7,500 stored points
// (6,000 visible), each station's to 1,000.
void BM_MemoryTwentyStationsFullTracks(benchmark::State& state) {
    for (auto _ : state) {
        ManualClock clock(1'700'000'000.0);
        const long long before = g_liveBytes.load();
        // Without a budget: the figure is what full tracks take, none of them cut.
        StoreLimits unbounded;
        unbounded.memoryBytes = std::size_t{1} << 40;
        auto store = std::make_unique<TrafficStore>(clock, benchHooks(), unbounded);
        std::vector<std::string> stations;
        for (int s = 0; s < kStations; ++s) stations.push_back(stationName(s));
        constexpr int kAircraft = 1000;
        for (int a = 0; a < kAircraft; ++a)
            for (int s = 0; s < kStations; ++s) store->updateStore(adsbRecord(a, s, &stations[s]));
        const auto early = inspect(*store).trackMemory();
        const double objectBytes =
            static_cast<double>(g_liveBytes.load() - before - static_cast<long long>(early.reservedBytes)) /
            kAircraft;

        for (int step = 1; step < 1000; ++step) {
            clock.advance(1.0);
            for (int a = 0; a < kAircraft; ++a)
                for (int s = 0; s < kStations; ++s)
                    store->updateStore(adsbRecord(a, step * kStations + s, &stations[s]));
        }
        const auto full = inspect(*store).trackMemory();
        const long long total = g_liveBytes.load() - before;
        state.counters["bytes_per_object"] = objectBytes;
        state.counters["track_points"] = static_cast<double>(full.storedPoints);
        state.counters["track_bytes_per_point"] =
            static_cast<double>(full.reservedBytes) / static_cast<double>(full.storedPoints);
        state.counters["total_MiB"] = static_cast<double>(total) / (1024.0 * 1024.0);
        state.counters["track_MiB"] = static_cast<double>(full.reservedBytes) / (1024.0 * 1024.0);
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MemoryTwentyStationsFullTracks)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tarvelo
