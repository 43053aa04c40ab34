// Whole ingest path from several lossless TCP sources at once: the real service with its sources,
// decode and merge stages and the real decoders. Each source's peer is a child process that sends
// its lines as fast as the socket takes them (it blocks on a full socket, so no line may be lost),
// for aircraft of its own. Counts the records decoded against the lines sent, the sources' drops,
// the wall time until every line was decoded and merged, and the program's CPU
// (this process only: the peers are other processes) per line.
//
// Arguments: sources, aircraft per source, lines per source. The store runs on a clock that stands
// still, so nothing expires while the machine is slow.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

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
                  0x100000 + aircraft, aircraft % 1'000'000, 45.0 + (aircraft % 1000) * 0.01 + step * 0.0001,
                  5.0 + (aircraft / 1000) * 0.01);
    return buf;
}

double processCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0.0;
    in >> load;
    return load;
}

// Sends the whole buffer on `fd` from a child process, which then exits; returns its id.
pid_t sendFromChild(int fd, const std::string& lines) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    std::size_t off = 0;
    while (off < lines.size()) {
        const ssize_t n = ::send(fd, lines.data() + off, lines.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    ::close(fd);
    ::_exit(0);
}

std::uint64_t decodedSum(TrafficService& service) {
    const auto counts = service.store().decodedCounts();
    return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
}

void BM_LosslessTcpSources(benchmark::State& state) {
    const int sources = static_cast<int>(state.range(0));
    const int aircraft = static_cast<int>(state.range(1));
    const int linesPerSource = static_cast<int>(state.range(2));
    const int steps = linesPerSource / aircraft;
    std::vector<std::string> buffers(static_cast<std::size_t>(sources));
    for (int s = 0; s < sources; ++s)
        for (int step = 0; step < steps; ++step)
            for (int i = 0; i < aircraft; ++i) buffers[s] += adsbLine(s * aircraft + i, step);
    const std::uint64_t lines = static_cast<std::uint64_t>(sources) * aircraft * steps;
    eventLog().setThreshold(LogLevel::Error);
    for (auto _ : state) {
        std::vector<std::unique_ptr<tarvelo::bench::LoopbackListener>> listeners;
        std::vector<SourceConfiguration> configs;
        for (int s = 0; s < sources; ++s) {
            listeners.push_back(std::make_unique<tarvelo::bench::LoopbackListener>());
            configs.push_back(TcpConfiguration{"127.0.0.1", listeners.back()->port()});
        }
        ManualClock clock;
        TrafficService service(configs, clock);
        std::vector<int> peers;
        for (auto& l : listeners) peers.push_back(l->accept());
        const double load = loadAverage();
        const double cpu0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<pid_t> children;
        for (int s = 0; s < sources; ++s) {
            children.push_back(sendFromChild(peers[s], buffers[s]));
            ::close(peers[s]);
        }
        // Until every line is decoded, or nothing moved for 30 s.
        auto lastChange = t0;
        std::uint64_t last = 0;
        while (true) {
            // Read without the store's lock, which a look into the store would take.
            const std::uint64_t decoded = decodedSum(service);
            if (decoded >= lines) break;
            const auto now = std::chrono::steady_clock::now();
            if (decoded != last) {
                last = decoded;
                lastChange = now;
            } else if (now - lastChange > std::chrono::seconds(30)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Then until the last batches decoded are merged: every line moves its aircraft and adds a
        // track point.
        while (inspect(service.store()).trackMemory().storedPoints < lines &&
               std::chrono::steady_clock::now() - lastChange < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = processCpuSeconds() - cpu0;
        for (pid_t c : children) ::waitpid(c, nullptr, 0);
        const std::uint64_t decoded = decodedSum(service);
        double dropped = 0;
        for (const auto& c : service.connectionStatus()) dropped += static_cast<double>(c.dropped);
        state.SetIterationTime(seconds);
        state.counters["lines_per_s"] = static_cast<double>(decoded) / seconds;
        state.counters["cpu_us_per_line"] = cpu * 1e6 / static_cast<double>(decoded);
        state.counters["cpu_cores"] = cpu / seconds;
        state.counters["lost"] = static_cast<double>(lines) - static_cast<double>(decoded);
        state.counters["dropped"] = dropped;
        state.counters["objects"] = static_cast<double>(inspect(service.store()).objectCount());
        state.counters["unmerged"] = static_cast<double>(lines) -
                                     static_cast<double>(inspect(service.store()).trackMemory().storedPoints);
        state.counters["load"] = load;
        service.stop();
    }
    eventLog().setThreshold(LogLevel::Info);
}
BENCHMARK(BM_LosslessTcpSources)
    ->ArgNames({"sources", "aircraft", "lines"})
    ->Args({1, 2'000, 2'000'000})
    ->Args({8, 2'000, 1'000'000})
    ->Args({1, 10'000, 1'000'000})
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
