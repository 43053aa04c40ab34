// The traffic table's data: what one answer of /api/objects costs the server (the store query
// under its lock plus the JSON text) for 10,000 objects, beside the map's own snapshot of the
// same store (aircraft plus its JSON), which the stream sends at every tick. The whole list
// (the route without table parameters) and the rows in view of a sorted, filtered table.
// Run: cmake --build build --target bench_table && ./build/bench/bench_table
// (docs/performance.md, "Traffic table", has the figures and the exact invocation.)

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "parse/decoders.h"
#include "parse/record.h"
#include "store/traffic_store.h"
#include "support/clock.h"
#include "web/json_out.h"

namespace tarvelo {
namespace {

constexpr int kObjects = 10000;
constexpr int kStations = 20;

// An ADS-B record as the decoders make it, through a station when one is given.
Record adsbRecord(int aircraft, const std::string* station, double climb = 0.0) {
    Record r;
    if (station) r.set("src_station", *station);
    const std::string icao = fmt::format("{:06X}", 0x3C0000 + aircraft);
    r.set("unique_id", icao);
    r.set("icao24", icao);
    r.set("callsign", fmt::format("DLH{:04d}", aircraft % 10000));
    r.set("sq", std::string("1000"));
    r.set("lat", 48.0 + aircraft * 0.001);
    r.set("lon", 11.0 + aircraft * 0.0007);
    r.set("alt_baro", 30000.0 + aircraft + climb);
    r.set("alt_geo", 30100.0 + aircraft);
    r.set("track", 271.5);
    r.set("velh", 450.0);
    r.set("velv", -640.0);
    r.set("updated", std::int64_t{1'700'000'000});
    r.set("icon", std::string("plane_large"));
    return r;
}

StoreHooks benchHooks() {
    return StoreHooks{[](std::string_view, std::int64_t) -> DecodeResult { return std::nullopt; },
                      buildPopup};
}

// Arg 0: decoded from CSV lines, no stations. Arg 1: each object heard by 4 of 20 stations.
void fill(TrafficStore& store, ManualClock& clock, bool stations) {
    std::vector<std::string> names;
    for (int s = 0; s < kStations; ++s) names.push_back(fmt::format("station-{:02d}", s));
    for (int a = 0; a < kObjects; ++a) {
        if (!stations) {
            store.updateStore(adsbRecord(a, nullptr));
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            clock.advance(0.0001);
            store.updateStore(adsbRecord(a, &names[(a + k * 5) % kStations]));
        }
    }
}

void BM_MapSnapshot10000(benchmark::State& state) {
    ManualClock clock(1'700'000'000.0);
    TrafficStore store(clock, benchHooks());
    fill(store, clock, state.range(0) != 0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string json = aircraftJson(store.aircraft());
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MapSnapshot10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TableAnswer10000(benchmark::State& state) {
    ManualClock clock(1'700'000'000.0);
    TrafficStore store(clock, benchHooks());
    fill(store, clock, state.range(0) != 0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string json = objectsJson(store.objects());
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TableAnswer10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The part of it that holds the store's lock.
void BM_TableQuery10000(benchmark::State& state) {
    ManualClock clock(1'700'000'000.0);
    TrafficStore store(clock, benchHooks());
    fill(store, clock, state.range(0) != 0);
    for (auto _ : state) {
        auto rows = store.objects();
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_TableQuery10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The JSON text alone, from rows made once.
void BM_TableJson10000(benchmark::State& state) {
    ManualClock clock(1'700'000'000.0);
    TrafficStore store(clock, benchHooks());
    fill(store, clock, state.range(0) != 0);
    const auto rows = store.objects();
    for (auto _ : state) {
        std::string json = objectsJson(rows);
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_TableJson10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What the page asks: Arg 1 = 0, sorted by altitude, highest first, the first 60 rows; 1, sorted
// by name, 60 rows from the 5,000th; 2, the text "dlh12" (111 rows), sorted by seen. Each asks
// where one object's row is (the one whose popup is open).
TableQuery pageQuery(int kind) {
    TableQuery q;
    q.count = 60;
    q.locate = {"3C0100"};
    if (kind == 0) {
        q.sortBy = TableColumn::Altitude;
        q.descending = true;
    } else if (kind == 1) {
        q.sortBy = TableColumn::Name;
        q.offset = 5000;
    } else {
        q.sortBy = TableColumn::Seen;
        q.text = "dlh12";
    }
    return q;
}

// Nothing changed between two answers.
void BM_TablePage10000(benchmark::State& state) {
    ManualClock clock(1'700'000'000.0);
    TrafficStore store(clock, benchHooks());
    fill(store, clock, state.range(0) != 0);
    const TableQuery q = pageQuery(static_cast<int>(state.range(1)));
    benchmark::DoNotOptimize(store.objectPage(q));  // makes every row, as a table's first answer
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string json = objectPageJson(store.objectPage(q));
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TablePage10000)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

// The heaviest question one LAN client can loop: a thousand rows sorted by altitude, highest
// first, and where each of a thousand objects is in that order. Nothing changed between answers.
void BM_TableLocate1000Of10000(benchmark::State& state) {
    ManualClock clock(1'700'000'000.0);
    TrafficStore store(clock, benchHooks());
    fill(store, clock, false);
    TableQuery q;
    q.sortBy = TableColumn::Altitude;
    q.descending = true;
    q.count = kMaxTableRows;
    for (int a = 0; a < kObjects; a += kObjects / 1000)
        q.locate.push_back(fmt::format("{:06X}", 0x3C0000 + a));
    benchmark::DoNotOptimize(store.objectPage(q));
    for (auto _ : state) benchmark::DoNotOptimize(store.objectPage(q));
}
BENCHMARK(BM_TableLocate1000Of10000)->Unit(benchmark::kMillisecond);

// Between two answers, Arg 2 percent of the objects merged a new record (through one of their
// stations in the stations case): at 100 the live worst case, where every kept row is made
// again. The merges are not timed.
void BM_TablePageChanged10000(benchmark::State& state) {
    ManualClock clock(1'700'000'000.0);
    TrafficStore store(clock, benchHooks());
    const bool stations = state.range(0) != 0;
    fill(store, clock, stations);
    const TableQuery q = pageQuery(static_cast<int>(state.range(1)));
    const int changed = static_cast<int>(kObjects * state.range(2) / 100);
    const std::string station = "station-00";
    // The table's first answer makes every row; what is timed is the answers after it.
    benchmark::DoNotOptimize(store.objectPage(q));
    double climb = 0.0;
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        climb += 1.0;
        for (int k = 0; k < changed; ++k, next = (next + 1) % kObjects)
            store.updateStore(adsbRecord(next, stations ? &station : nullptr, climb));
        state.ResumeTiming();
        std::string json = objectPageJson(store.objectPage(q));
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_TablePageChanged10000)->ArgsProduct({{0, 1}, {0}, {25, 65, 100}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvelo
