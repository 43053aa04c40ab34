// Micro-benchmarks of the web service's hot path: the aircraft list as JSON and its gzip.
// The gzip level of the server was chosen from BM_GzipAircraft (time against size).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "web/http_util.h"
#include "web/json_out.h"

namespace {

using namespace tarvelo;

// The index alone decides each entry, so runs are repeatable and optional fields occur both filled
// and empty. For i = 205: id "3c00cd", 40.685 and -3.578, then 205.5, icon "plane_light" and
// "gs0". At i = 0 the fourth value is empty and the "gs" text is absent, as 0 divides by both 7
// and 3.
std::vector<AircraftEntry> makeEntries(int n) {
    const char* icons[] = {"plane", "plane_light", "flarm_glider", "drone", "uat", "helicopter"};
    std::vector<AircraftEntry> out;
    for (int i = 0; i < n; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "%06x", 0x3c0000 + i);
        out.push_back(AircraftEntry{
            id, Value{40.0 + (i % 100) * 0.137}, Value{-5.0 + (i / 100) * 0.711},
            i % 7 ? Value{double(i % 360) + 0.5} : Value{}, icons[i % 6],
            i % 3 ? std::optional<std::string>("gs" + std::to_string(i % 5)) : std::nullopt, std::nullopt});
    }
    return out;
}

void BM_AircraftJson(benchmark::State& state) {
    // Built before the loop, so only the JSON text is timed and not the making of the entries.
    auto entries = makeEntries(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto s = aircraftJson(entries);
        bytes = s.size();
        benchmark::DoNotOptimize(s);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AircraftJson)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_GzipAircraft(benchmark::State& state) {
    // One text serves every pass, so levels 1 to 9 compress identical input and their out_bytes
    // can be compared directly.
    const std::string json = aircraftJson(makeEntries(2000));
    const int level = static_cast<int>(state.range(0));
    std::size_t out = 0;
    for (auto _ : state) {
        auto z = gzipCompress(json, level);
        out = z.size();
        benchmark::DoNotOptimize(z);
    }
    state.counters["in_bytes"] = static_cast<double>(json.size());
    state.counters["out_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_GzipAircraft)->DenseRange(1, 9)->Unit(benchmark::kMicrosecond);

}  // namespace
