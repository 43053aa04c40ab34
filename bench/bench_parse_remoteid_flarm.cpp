// Remote ID and FLARM CSV lines decoded to records, with the traffic log off (its default).
#include <benchmark/benchmark.h>

#include "parse/decoders.h"

namespace {

const char* kRemoteIdLine =
    "#B4:1581F5FJC23,1,2,52.5123456,13.2512345,50.5,100.5,110.2,90,5.5,-1.25,2,FIN87astrdge12k8,0,52.51,13."
    "26,1,"
    "1700000000,-70,0,Survey,15,60:60:1F:AA:BB:CC,6,0";
const char* kFlarmLine =
    "#ALRM:0,DD1234,2,1,0,521234567,134567890,1500,270,25.5,-150,5,0,0,100,10,100,90,0,1,AB";

void BM_RemoteIdCsv(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tarvelo::parseLine(kRemoteIdLine, 1'700'000'000));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoteIdCsv);

void BM_FlarmCsv(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tarvelo::parseLine(kFlarmLine, 1'700'000'000));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlarmCsv);

}  // namespace
