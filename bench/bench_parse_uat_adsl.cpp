// UAT and ADS-L CSV lines through the dispatch to finished records, traffic log off (its default).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "parse/decoders.h"
#include "support/log.h"

namespace {

// "#U:" lines with all 19 fields: a spread of categories and emergency codes, some fields empty.
std::vector<std::string> uatLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 64; ++i) {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "#U:%06x,0,%s%d,%04d,%.5f,%.5f,%d,%.1f,%d,%d,-14.5,4,1,9,%s,%d,%d,0,5a", 0xa00000 + i,
                      i % 5 ? "N" : "", 100 + i, 1200 + i, 40.0 + i * 0.01, -105.0 + i * 0.013, 5000 + 25 * i,
                      (i * 11) % 360 + 0.5, 120 + i % 40, (i % 7 - 3) * 64, i % 4 ? "5100" : "", i % 22,
                      i % 7);
        lines.emplace_back(buf);
    }
    return lines;
}

// "#ADSLT:" lines with all 22 fields: categories, flight states and accuracy codes varied.
std::vector<std::string> adslLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 64; ++i) {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "#ADSLT:%06X,%d,%d,%d,%.6f,%.6f,%d,%.1f,%.1f,%.1f,-80,12,%d,%d,%d,%d,%d,%d,%d,%d,0,ff",
                      0x3f0000 + i, i % 4, 1700000000 + i, i % 4, 47.0 + i * 0.001, 8.5 + i * 0.001, 900 + i,
                      (i * 13) % 360 + 0.5, 20.5 + i % 10, (i % 5 - 2) * 0.5, i % 18, i % 8, i % 4, i % 4,
                      i % 2, i % 8, i % 4, i % 4);
        lines.emplace_back(buf);
    }
    return lines;
}

void run(benchmark::State& state, const std::vector<std::string>& lines) {
    tarvelo::trafficLog().setThreshold(tarvelo::LogLevel::Warning);  // traffic log off
    for (const auto& l : lines) {
        auto r = tarvelo::parseLine(l, 1'700'000'000);
        if (!r || r->size() != 1) {
            state.SkipWithError(("line gives no record: " + l).c_str());
            return;
        }
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvelo::parseLine(lines[i], 1'700'000'000));
        i = (i + 1) % lines.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_UatCsv(benchmark::State& state) {
    run(state, uatLines());
}
BENCHMARK(BM_UatCsv);

void BM_AdslCsv(benchmark::State& state) {
    run(state, adslLines());
}
BENCHMARK(BM_AdslCsv);

}  // namespace
