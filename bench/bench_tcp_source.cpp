// The TCP source end to end over loopback: a local peer streams 80-byte lines as fast as it can, the
// source reads, frames, checks and queues them, and a consumer drains the queue as the store's parse
// thread would. Reports lines per second (wall clock) and the reader thread's CPU per line.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "loopback_listener.h"
#include "sources/tcp_source.h"
#include "support/log.h"

namespace {

using namespace tarvelo;

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto sec = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

// utime + stime, in seconds, of the process's thread with this name.
double threadCpuSeconds(const std::string& name) {
    double total = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string base = std::string("/proc/self/task/") + e->d_name;
            std::string comm;
            std::getline(std::ifstream(base + "/comm"), comm);
            if (comm != name) continue;
            std::string stat;
            std::getline(std::ifstream(base + "/stat"), stat);
            std::istringstream rest(stat.substr(stat.rfind(')') + 2));
            std::string field;
            unsigned long long utime = 0, stime = 0;
            for (int i = 3; i <= 15 && rest >> field; ++i) {
                if (i == 14) utime = std::stoull(field);
                if (i == 15) stime = std::stoull(field);
            }
            total += static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
        closedir(d);
    }
    return total;
}

std::string makeLine(int i) {
    // 79 visible characters and a line feed: the size of a typical "#A:" frame.
    char buf[96];
    std::snprintf(buf, sizeof buf, "#A:%06X,AB1234,52.0%05d,4.5%05d,11000,450,270,0,1200,1,0,0,,,,,F00D",
                  i & 0xFFFFFF, i % 100000, (i * 7) % 100000);
    std::string s(buf);
    s.resize(79, 'x');
    return s + "\n";
}

void BM_TcpSourceLoopback(benchmark::State& state) {
    const std::size_t lines = static_cast<std::size_t>(state.range(0));
    // One 64 KiB block of lines, sent again and again.
    std::string block;
    for (int i = 0; block.size() + 80 <= 64 * 1024; ++i) block += makeLine(i);
    const std::size_t perBlock = block.size() / 80;

    // Dropped-line warnings go to a console writer that the real program queues; here they would only
    // measure the terminal.
    eventLog().setThreshold(LogLevel::Error);
    double readerCpu = 0, processCpu = 0, wall = 0;
    unsigned long long dropped = 0, delivered = 0;
    for (auto _ : state) {
        tarvelo::bench::LoopbackListener listener;
        RunningFlag running;
        LineQueue queue;
        TcpSource src(TcpConfiguration{"127.0.0.1", listener.port()}, running, queue);
        src.startThread();
        int peer = listener.accept();
        while (!src.connected.load()) std::this_thread::yield();

        std::atomic<std::size_t> consumed{0};
        std::thread consumer([&] {
            std::string line;
            std::size_t n = 0;
            while (n + src.counts.dropped.load(std::memory_order_relaxed) < lines) {
                if (queue.tryPop(line)) {
                    benchmark::DoNotOptimize(line.data());
                    ++n;
                } else {
                    std::this_thread::yield();
                }
            }
            consumed = n;
        });

        const double cpu0 = threadCpuSeconds("tcp-reader");
        const double proc0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::size_t sent = 0;
        while (sent < lines) {
            const std::size_t take = std::min(perBlock, lines - sent);
            std::size_t off = 0, bytes = take * 80;
            while (off < bytes) {
                ssize_t n = ::send(peer, block.data() + off, bytes - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
            }
            sent += take;
        }
        consumer.join();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        readerCpu += threadCpuSeconds("tcp-reader") - cpu0;
        processCpu += processCpuSeconds() - proc0;
        dropped += src.counts.dropped.load();
        delivered += consumed.load();

        running.clear();
        src.stop();
        src.join();
        ::close(peer);
    }
    const double total = static_cast<double>(lines) * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(total));
    state.counters["lines_per_s"] = static_cast<double>(delivered) / wall;
    state.counters["reader_cpu_ns_per_line"] = readerCpu * 1e9 / total;
    state.counters["lines_per_reader_cpu_s"] = readerCpu > 0 ? total / readerCpu : 0;
    // Peer, reader and consumer together.
    state.counters["process_cpu_ns_per_line"] = processCpu * 1e9 / total;
    state.counters["dropped"] = static_cast<double>(dropped);
    eventLog().setThreshold(LogLevel::Info);
}

BENCHMARK(BM_TcpSourceLoopback)
    ->Arg(2'000'000)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
