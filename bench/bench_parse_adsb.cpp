#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "parse/decoders.h"
#include "support/log.h"

// ADS-B lines as receivers send them: a spread of categories, some fields empty, some N/A.
static std::vector<std::string> sampleLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 256; ++i) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "#A:%06x,0,%s%d,%04d,%.5f,%.5f,%d,%.1f,%d,%d,-12.5,3,2,8,%s,%s,7f",
                      0x3c0000 + i, i % 7 ? "DLH" : "", 100 + i, 1000 + i, 48.0 + i * 0.01, 11.0 + i * 0.013,
                      30000 + 25 * i, (i * 7) % 360 + 0.5, 420 + i % 50, (i % 9 - 4) * 64,
                      i % 5 ? "36100" : "N/A", i % 11 ? std::to_string(i % 22).c_str() : "");
        lines.emplace_back(buf);
    }
    return lines;
}

static void BM_AdsbCsvLineToRecord(benchmark::State& state) {
    tarvelo::trafficLog().setThreshold(tarvelo::LogLevel::Warning);  // traffic log off
    const auto lines = sampleLines();
    std::size_t i = 0;
    for (auto _ : state) {
        auto records = tarvelo::parseLineCsvAdsb(lines[i], 1'700'000'000);
        benchmark::DoNotOptimize(records);
        i = (i + 1) % lines.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdsbCsvLineToRecord);

// One element of an envelope's "adsb" array, already parsed: the decoder's own share of a JSON line.
static void BM_AdsbJsonObjectToRecord(benchmark::State& state) {
    tarvelo::trafficLog().setThreshold(tarvelo::LogLevel::Warning);
    auto obj = nlohmann::json::parse(
        R"({"icao":"4b1805","ident":"SWR12","squawk":"1000","lat":47.45,"lon":8.56,"baroAlt":36000,)"
        R"("geoAlt":36100,"track":270.5,"hVelo":450,"vVelo":-64,"ecat":3,"surf":false})");
    const std::string station = "station-1";
    for (auto _ : state) {
        auto records = tarvelo::parseLineJsonAdsb(obj, station, 1'700'000'000);
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdsbJsonObjectToRecord);

// For comparison: the cost of announcing every record while a traffic switch is on (no sink).
static void BM_AdsbCsvLineToRecordLogOn(benchmark::State& state) {
    tarvelo::trafficLog().setThreshold(tarvelo::LogLevel::Info);
    const auto lines = sampleLines();
    std::size_t i = 0;
    for (auto _ : state) {
        auto records = tarvelo::parseLineCsvAdsb(lines[i], 1'700'000'000);
        benchmark::DoNotOptimize(records);
        i = (i + 1) % lines.size();
    }
    tarvelo::trafficLog().setThreshold(tarvelo::LogLevel::Warning);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdsbCsvLineToRecordLogOn);
