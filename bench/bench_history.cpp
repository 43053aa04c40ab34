// History: reading a day of a busy station's recording back as tracks. The recording is made once
// (10 million lines of 2,000 aircraft over 24 hours, about 1 GB, with its time index) in
// $TMPDIR; then the whole day is read at one point per 5 minutes per aircraft, and the last hour
// in full, with 4 and 8 decoding threads.
// Run: cmake --build build --target bench_history && ./build/bench/bench_history
// (--lines N makes a smaller recording; the file is removed at the end.)

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "sources/line_recorder.h"
#include "store/history_reader.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

constexpr double kDayStart = 1'767'000'000.0;
constexpr int kAircraft = 2000;
long long gLines = 10'000'000;

const fs::path& recording() {
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / fmt::format("tarvelo-bench-history-{}.txt", getpid());
        LineRecorder r(p, 1ull << 40);
        const double spacing = 86400.0 / static_cast<double>(gLines);
        for (long long i = 0; i < gLines; ++i) {
            const int a = static_cast<int>(i % kAircraft);
            const double t = kDayStart + static_cast<double>(i) * spacing;
            const double phase = (t - kDayStart) / 86400.0;
            r.record(t, "TCP 127.0.0.1:30003",
                     fmt::format("#A:{:06X},0,DLH{:04d},1000,{:.5f},{:.5f},{},271.5,450,0,,,,,{},3,00",
                                 0x3C0000 + a, a, 45.0 + (a % 50) * 0.1 + phase, 5.0 + (a / 50) * 0.1 + phase,
                                 30000 + a, 30100 + a));
        }
        return p;
    }();
    return path;
}

void read(benchmark::State& state, double from, double to, double step) {
    const auto files = recordingFiles(recording(), 1);
    HistoryQuery q;
    q.from = from;
    q.to = to;
    q.step = step;
    HistoryLimits limits;
    limits.threads = static_cast<unsigned>(state.range(0));
    std::size_t points = 0, tracks = 0;
    for (auto _ : state) {
        const auto answer = readHistory(files, q, limits);
        tracks = answer.size();
        points = 0;
        for (const auto& t : answer) points += t.points.size();
    }
    state.counters["tracks"] = static_cast<double>(tracks);
    state.counters["points"] = static_cast<double>(points);
    state.counters["recording_mb"] = static_cast<double>(fs::file_size(recording()) >> 20);
}

void BM_DayEveryFiveMinutes(benchmark::State& state) {
    read(state, kDayStart, kDayStart + 86400.0, 300.0);
}
void BM_LastHourInFull(benchmark::State& state) {
    read(state, kDayStart + 82800.0, kDayStart + 86400.0, 0.0);
}

BENCHMARK(BM_DayEveryFiveMinutes)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_LastHourInFull)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tarvelo

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--lines") == 0) tarvelo::gLines = std::atoll(argv[i + 1]);
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lines") == 0) {
            ++i;
            continue;
        }
        rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    const auto p = tarvelo::recording();
    std::filesystem::remove(p, ec);
    std::filesystem::remove(std::filesystem::path(p.string() + ".idx"), ec);
    return 0;
}
