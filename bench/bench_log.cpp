// What a decoder's traffic-log message costs the thread that decodes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/log.h"

namespace {

// A decoder's message: a few texts and numbers, as the ADS-B decoder writes them.
void logFrame(tarvelo::Logger& traffic, int i) {
    static const std::string hex = "4CA2D6", flight = "RYR12AB";
    traffic.info("ADS-B %s %s alt %.0f ft speed %.0f kt track %.0f seq %d", hex, flight, 35000.0, 451.2,
                 270.4, i);
}

std::filesystem::path scratchDir() {
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tarvelo-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

// Both traffic switches off: the threshold check alone, no text built.
void BM_TrafficLogBothSwitchesOff(benchmark::State& state) {
    tarvelo::LogPipeline pipeline;
    int i = 0;
    for (auto _ : state) logFrame(pipeline.traffic(), i++);
}
BENCHMARK(BM_TrafficLogBothSwitchesOff);

// The traffic file on: the line is built and written to traffic.log in the caller's thread.
void BM_TrafficLogFileOn(benchmark::State& state) {
    tarvelo::LogPipelineOptions options;
    options.logPath = [](const std::string& name) { return scratchDir() / name; };
    options.consoleWrite = [](std::string_view) {};
    tarvelo::LogPipeline pipeline(options);
    pipeline.enableTrafficLog();
    int i = 0;
    for (auto _ : state) logFrame(pipeline.traffic(), i++);
    std::filesystem::remove(scratchDir() / "traffic.log");
}
BENCHMARK(BM_TrafficLogFileOn);

// Console traffic on with a console that never keeps up: the caller only queues or drops.
void BM_TrafficLogConsoleFlood(benchmark::State& state) {
    tarvelo::LogPipelineOptions options;
    options.consoleWrite = [](std::string_view) { usleep(1000); };
    tarvelo::LogPipeline pipeline(options);
    pipeline.enableConsoleTraffic();
    int i = 0;
    for (auto _ : state) logFrame(pipeline.traffic(), i++);
    state.counters["dropped"] = static_cast<double>(pipeline.dropped());
}
BENCHMARK(BM_TrafficLogConsoleFlood);

}  // namespace
