// The state file: how long saving and loading take and how many bytes a save writes, for 2,000
// and 10,000 objects with 100 track points and 3 station views each; and how long the store's
// copy of such a state holds its lock (BM_Export), the only part of a save that stops the merges.
// Run: cmake --build build --target bench_state_file && ./build/bench/bench_state_file
// The kill test's long run: TARVELO_STATE_KILLS=1000 ./build/tests-bin/test_state_file
// --gtest_filter='*Kill*'

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "store/state_file.h"
#include "store/traffic_store.h"
#include "support/clock.h"

namespace tarvelo {
namespace {

SavedState busySky(int objects) {
    SavedState s;
    s.savedAt = 1'767'000'000.0;
    for (int i = 0; i < objects; ++i) {
        SavedObject o;
        o.key = std::to_string(0x3C0000 + i);
        o.heard = s.savedAt - i % 40;
        o.record = Record(TrafficSystem::Adsb, {{"unique_id", o.key},
                                                {"icao24", o.key},
                                                {"callsign", "DLH" + std::to_string(i)},
                                                {"lat", 47.0 + i * 1e-4},
                                                {"lon", 8.0 + i * 1e-4},
                                                {"alt_baro", std::int64_t{30000 + i}},
                                                {"velh", 450.0},
                                                {"track", 271.5},
                                                {"sq", "1000"},
                                                {"icon", "plane_large"}});
        for (int p = 0; p < 100; ++p)
            o.track.push_back({s.savedAt - 100 + p, 47.0 + p * 1e-3, 8.0 + p * 1e-3, 9000.0 + p});
        for (int v = 0; v < 3; ++v)
            o.views.push_back({"gs" + std::to_string(v), s.savedAt - v, Record({{"rssi", -70.0 - v}})});
        s.objects.push_back(std::move(o));
    }
    return s;
}

void BM_Save(benchmark::State& state) {
    const SavedState sky = busySky(static_cast<int>(state.range(0)));
    const auto dir =
        std::filesystem::temp_directory_path() / ("tarvelo-bench-state-" + std::to_string(getpid()));
    StateFile f(dir);
    for (auto _ : state) f.save(sky);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(f.path()));
    state.counters["bytes_per_object"] = state.counters["bytes"] / static_cast<double>(state.range(0));
    std::filesystem::remove_all(dir);
}

void BM_Load(benchmark::State& state) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tarvelo-bench-state-" + std::to_string(getpid()));
    StateFile f(dir);
    f.save(busySky(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(f.load([](const std::string&) {}));
    std::filesystem::remove_all(dir);
}

// A store holding the same sky: each object heard 100 times through 3 stations, 0.3 s apart.
void fillStore(TrafficStore& store, ManualClock& clock, int objects) {
    for (int p = 0; p < 100; ++p) {
        for (int i = 0; i < objects; ++i) {
            const std::string key = std::to_string(0x3C0000 + i);
            Record r(TrafficSystem::Adsb, {{"unique_id", key},
                                           {"icao24", key},
                                           {"callsign", "DLH" + std::to_string(i)},
                                           {"lat", 47.0 + i * 1e-4 + p * 1e-3},
                                           {"lon", 8.0 + i * 1e-4 + p * 1e-3},
                                           {"alt_baro", std::int64_t{30000 + i}},
                                           {"src_station", "gs" + std::to_string(p % 3)},
                                           {"icon", "plane_large"}});
            store.updateStore(std::move(r));
        }
        clock.advance(0.3);
    }
}

void BM_Export(benchmark::State& state) {
    ManualClock clock{1'767'000'000.0};
    TrafficStore store{clock, defaultStoreHooks()};
    fillStore(store, clock, static_cast<int>(state.range(0)));
    std::size_t points = 0;
    for (auto _ : state) {
        const SavedState saved = store.exportState();
        points = 0;
        for (const SavedObject& o : saved.objects) points += o.track.size();
        benchmark::DoNotOptimize(points);
    }
    state.counters["points"] = static_cast<double>(points);
}

// The save of what the store exported: its points differ from object to object, as in the sky, so
// they compress far less than busySky's.
void BM_SaveExported(benchmark::State& state) {
    ManualClock clock{1'767'000'000.0};
    TrafficStore store{clock, defaultStoreHooks()};
    fillStore(store, clock, static_cast<int>(state.range(0)));
    const SavedState saved = store.exportState();
    const auto dir =
        std::filesystem::temp_directory_path() / ("tarvelo-bench-state-" + std::to_string(getpid()));
    StateFile f(dir);
    for (auto _ : state) f.save(saved);
    const double bytes = static_cast<double>(std::filesystem::file_size(f.path()));
    state.counters["bytes"] = bytes;
    // A save every 30 s.
    state.counters["mb_per_hour"] = bytes * 120 / 1e6;
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_Export)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveExported)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvelo
