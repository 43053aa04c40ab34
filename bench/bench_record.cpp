#include <benchmark/benchmark.h>

#include "parse/record.h"

// Building a record the size of a decoded ADS-B frame: the unit of work of every decoder.
static void BM_BuildAdsbSizedRecord(benchmark::State& state) {
    for (auto _ : state) {
        tarvelo::Record r;
        r.reserve(20);
        r.set("unique_id", std::string("4CA2D6"));
        r.set("icon", std::string("plane_large"));
        r.set("lat", 48.1234);
        r.set("lon", 11.5678);
        r.set("track", 270.0);
        r.set("alt_baro", 35000.0);
        r.set("updated", std::int64_t{1'700'000'000});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_BuildAdsbSizedRecord);
