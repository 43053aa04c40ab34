// Whole ingest path, lossless where the sender can wait: the real store with its TCP or pipe source,
// parse thread and real decoders. A peer on 127.0.0.1 sends 100,000 ADS-B lines (one per aircraft)
// in one burst right after the connect; a recorded file of 1,000,000 lines (10,000 aircraft, 100
// positions each) is read through the pipe source. Counts what reached the store and the source's
// drop count, and the wall time until the last line was merged.
//
// The store runs on a clock that stands still, so nothing expires while the machine is slow.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "loopback_listener.h"
#include "store/store_inspection.h"
#include "store/traffic_service.h"
#include "store/traffic_store.h"
#include "support/log.h"

namespace {

using namespace tarvelo;

std::string adsbLine(int aircraft, int step) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "#A:%06X,0,T%06d,1000,%.5f,%.5f,36000,270,450,0,,,,,36100,3,00\n",
                  0x100000 + aircraft, aircraft, 45.0 + (aircraft % 1000) * 0.01 + step * 0.0001,
                  5.0 + (aircraft / 1000) * 0.01);
    return buf;
}

// Waits until `done` holds or nothing has changed for 30 s; returns the seconds it took.
template <typename Done, typename Progress>
double waitFor(Done&& done, Progress&& progress) {
    const auto t0 = std::chrono::steady_clock::now();
    auto lastChange = t0;
    auto last = progress();
    while (!done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto now = progress();
        if (now != last) {
            last = now;
            lastChange = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastChange > std::chrono::seconds(30)) {
            break;
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_TcpBurstIntoTheStore(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    std::string burst;
    for (int i = 0; i < lines; ++i) burst += adsbLine(i, 0);
    eventLog().setThreshold(LogLevel::Error);
    for (auto _ : state) {
        tarvelo::bench::LoopbackListener listener;
        ManualClock clock;
        TrafficService service({TcpConfiguration{"127.0.0.1", listener.port()}}, clock);
        int peer = listener.accept();
        std::thread sender([&] {
            std::size_t off = 0;
            while (off < burst.size()) {
                ssize_t n = ::send(peer, burst.data() + off, burst.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
            }
        });
        const double seconds =
            waitFor([&] { return inspect(service.store()).objectCount() >= static_cast<std::size_t>(lines); },
                    [&] { return inspect(service.store()).objectCount(); });
        sender.join();
        state.SetIterationTime(seconds);
        state.counters["stored"] = static_cast<double>(inspect(service.store()).objectCount());
        state.counters["lost"] =
            static_cast<double>(lines) - static_cast<double>(inspect(service.store()).objectCount());
        state.counters["dropped"] = static_cast<double>(service.connectionStatus().at(0).dropped);
        state.counters["lines_per_s"] = lines / seconds;
        service.stop();
        ::close(peer);
    }
    eventLog().setThreshold(LogLevel::Info);
}
BENCHMARK(BM_TcpBurstIntoTheStore)
    ->Arg(100'000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_RecordedFileThroughThePipe(benchmark::State& state) {
    const int aircraft = 10'000;
    const int steps = static_cast<int>(state.range(0)) / aircraft;
    const std::size_t lines = static_cast<std::size_t>(aircraft) * steps;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tarvelo-bench-file";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "recording.txt").string();
    {
        std::ofstream out(path, std::ios::binary);
        for (int s = 0; s < steps; ++s)
            for (int i = 0; i < aircraft; ++i) out << adsbLine(i, s);
    }
    eventLog().setThreshold(LogLevel::Error);
    for (auto _ : state) {
        ManualClock clock;
        TrafficService service({PipeConfiguration{path}}, clock);
        // Every line moves its aircraft, so every line that is merged adds one track point.
        auto points = [&] { return inspect(service.store()).trackMemory().storedPoints; };
        const double seconds = waitFor([&] { return points() >= lines; }, points);
        state.SetIterationTime(seconds);
        state.counters["stored"] = static_cast<double>(points());
        state.counters["lost"] = static_cast<double>(lines) - static_cast<double>(points());
        state.counters["dropped"] = static_cast<double>(service.connectionStatus().at(0).dropped);
        state.counters["lines_per_s"] = static_cast<double>(lines) / seconds;
        service.stop();
    }
    eventLog().setThreshold(LogLevel::Info);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RecordedFileThroughThePipe)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
