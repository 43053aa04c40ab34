// The live stream's fan-out: the real server in this process with a store of 2,000 or 10,000
// objects, and N pages on /ws/aircraft that only read frames, spread over 8 client processes (this
// program again, in client mode) so that the clients' own work does not land on the server's cores.
// For every page, the gaps between the snapshots it received within a 20 s window after a 3 s
// warm-up: all gaps' median and 99th percentile, and how many pages got every snapshot within
// 600 ms (the time from the last snapshot to the window's end counts as a gap too).
//
//   build/bench/bench_stream_fanout                          # 200 and 1,000 pages, 2,000 and 10,000 objects,
//   3 runs build/bench/bench_stream_fanout --pages 1000 --objects 10000 --runs 1 --seconds 20
//   build/bench/bench_stream_fanout --loop-threads 8         # where the server has that option
//   build/bench/bench_stream_fanout --encoding compact        # pages that read the compact stream
//   build/bench/bench_stream_fanout --encoding json,compact   # one after the other
//
// The objects move (about 60 m/s, positions to five decimals as receivers give them), so that
// every snapshot differs from the one before. Each run also prints the bytes a page received per
// object per snapshot.
//
// Every run prints the load average (uptime) when its window starts, the server process's CPU
// over the window and, where the server counts them, the snapshots skipped for busy pages.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "web/lazy_traffic_service.h"
#include "web/web_app.h"
#include "web/web_server.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace tarvelo;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kClientProcesses = 8;
constexpr double kGoodGapMs = 600.0;

// Objects answered the way the store answers: a fresh copy per query, under a lock.
class SyntheticStore : public TrafficQueries {
  public:
    explicit SyntheticStore(int n) {
        const char* icons[] = {"plane", "plane_light", "flarm_glider", "drone", "uat", "helicopter"};
        for (int i = 0; i < n; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "%06x", 0x3c0000 + i);
            double lat = std::round((40.0 + (i % 100) * 0.137) * 1e5) / 1e5,
                   lon = std::round((-5.0 + (i / 100) * 0.0711) * 1e5) / 1e5;
            baseLat_.push_back(lat);
            entries_.push_back(AircraftEntry{
                id, Value{lat}, Value{lon}, i % 7 ? Value{double(i % 360) + 0.5} : Value{}, icons[i % 6],
                i % 3 ? std::optional<std::string>("gs" + std::to_string(i % 5)) : std::nullopt,
                std::nullopt});
        }
    }
    void stop() override {}
    std::vector<ConnectionStatus> connectionStatus() const override { return {}; }
    std::vector<AircraftEntry> aircraft(const std::string&, const std::vector<std::string>&) override {
        std::lock_guard lk(m_);
        // Northwards at 0.0005 degrees a second, in whole steps of 1e-5 degrees.
        const double s = std::chrono::duration<double>(Steady::now() - start_).count();
        const double north = std::round(s * 50) / 1e5;
        auto out = entries_;
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i].lat = Value{std::round((baseLat_[i] + north) * 1e5) / 1e5};
        return out;
    }
    std::size_t size() const { return entries_.size(); }
    std::vector<std::string> search(const std::string&, const std::string&) override { return {}; }
    std::vector<ObjectRow> objects(const std::string&) override { return {}; }
    TrackAnswer track(const std::string&, const std::string&, double since) override {
        TrackAnswer t;
        t.last = since;
        return t;
    }

  private:
    std::mutex m_;
    std::vector<AircraftEntry> entries_;
    std::vector<double> baseLat_;
    const Steady::time_point start_ = Steady::now();
};

std::int64_t nanos(Steady::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Client mode: `count` pages on one thread. Prints "ready" once all are connected, reads
// "window T0 T1" (steady-clock nanoseconds, shared by the processes of this machine), reads frames
// until T1 and prints one line per page: the size of its last frame, the bytes and frames it
// received in the window, its worst gap and then every gap, in ms; then its CPU.
int runClients(std::uint16_t port, int count, const std::string& target) {
    asio::io_context ioc;
    struct Page {
        websocket::stream<beast::tcp_stream> ws;
        beast::flat_buffer buf;
        std::vector<Steady::time_point> arrivals;
        std::vector<std::size_t> sizes;
        std::size_t lastSize = 0;
        bool open = false;
        explicit Page(asio::io_context& io) : ws(io) {}
    };
    std::vector<std::unique_ptr<Page>> pages;
    int connected = 0, failed = 0;
    std::function<void(Page*)> readNext = [&](Page* p) {
        p->ws.async_read(p->buf, [&, p](beast::error_code ec, std::size_t) {
            if (ec) {
                p->open = false;
                return;
            }
            p->arrivals.push_back(Steady::now());
            p->sizes.push_back(p->buf.size());
            p->lastSize = p->buf.size();
            p->buf.consume(p->buf.size());
            readNext(p);
        });
    };
    for (int i = 0; i < count; ++i) {
        pages.push_back(std::make_unique<Page>(ioc));
        Page* p = pages.back().get();
        p->ws.read_message_max(64u << 20);
        beast::get_lowest_layer(p->ws).async_connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&, p](beast::error_code ec) {
                if (ec) {
                    ++failed;
                    return;
                }
                p->ws.async_handshake("127.0.0.1", target, [&, p](beast::error_code ec2) {
                    if (ec2) {
                        ++failed;
                        return;
                    }
                    p->open = true;
                    ++connected;
                    // The page sends its view as soon as the socket opens.
                    p->ws.async_write(asio::buffer(std::string_view(R"({"source":"","popups":[]})")),
                                      [&, p](beast::error_code, std::size_t) { readNext(p); });
                });
            });
    }
    const auto giveUp = Steady::now() + std::chrono::seconds(60);
    while (connected + failed < count && Steady::now() < giveUp) ioc.run_for(std::chrono::milliseconds(50));
    std::printf("ready %d\n", connected);
    std::fflush(stdout);

    // The window arrives on stdin while the pages go on reading.
    std::atomic<std::int64_t> t0{0}, t1{0};
    std::thread stdinReader([&] {
        std::string word;
        std::int64_t a = 0, b = 0;
        std::cin >> word >> a >> b;
        t0 = a;
        t1 = b;
    });
    double cpuAtWindow = -1;
    while (t1 == 0 || nanos(Steady::now()) < t1) {
        if (cpuAtWindow < 0 && t1 != 0) cpuAtWindow = cpuSeconds(RUSAGE_SELF);
        ioc.run_for(std::chrono::milliseconds(20));
    }
    stdinReader.join();
    const Steady::time_point from{std::chrono::nanoseconds(t0.load())},
        to{std::chrono::nanoseconds(t1.load())};
    for (auto& p : pages) {
        std::vector<double> gaps;
        Steady::time_point last{};
        bool any = false;
        std::size_t bytes = 0, frames = 0;
        for (std::size_t k = 0; k < p->arrivals.size(); ++k) {
            const auto a = p->arrivals[k];
            if (a > to) break;
            if (a >= from) {
                bytes += p->sizes[k];
                ++frames;
            }
            if (a >= from && any) gaps.push_back(std::chrono::duration<double, std::milli>(a - last).count());
            last = a;
            any = true;
        }
        double worst =
            any ? std::chrono::duration<double, std::milli>(to - std::max(last, from)).count() : 1e9;
        for (double g : gaps) worst = std::max(worst, g);
        std::printf("page %zu %zu %zu %.1f", p->lastSize, bytes, frames, worst);
        for (double g : gaps) std::printf(" %.1f", g);
        std::printf("\n");
    }
    std::printf("cpu %.2f\n", cpuSeconds(RUSAGE_SELF) - cpuAtWindow);
    std::fflush(stdout);
    return 0;
}

struct Child {
    pid_t pid;
    FILE* in;   // its stdin
    FILE* out;  // its stdout
};

Child spawnClients(std::uint16_t port, int count, const std::string& target) {
    // Made before the fork: the child of a process with threads may only exec.
    const std::string p = std::to_string(port), c = std::to_string(count);
    int toChild[2], fromChild[2];
    if (pipe(toChild) || pipe(fromChild)) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        close(toChild[1]);
        close(fromChild[0]);
        execl("/proc/self/exe", "bench_stream_fanout", "--client", p.c_str(), c.c_str(), target.c_str(),
              nullptr);
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    return {pid, fdopen(toChild[1], "w"), fdopen(fromChild[0], "r")};
}

std::string readLine(FILE* f) {
    std::string line;
    for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
}

std::string runCommand(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The skipped-snapshot counter of /metrics, or -1 where the server has none.
long skippedSnapshots(std::uint16_t port) {
    std::string out = runCommand("curl -s http://127.0.0.1:" + std::to_string(port) + "/metrics");
    const std::string name = "\ntarvelo_stream_snapshots_skipped_total ";
    auto at = out.find(name);
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + name.size());
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(std::ceil(p / 100.0 * v.size()));
    return v[std::min(v.size() - 1, i ? i - 1 : 0)];
}

template <typename O>
void setLoopThreads(O& o, unsigned n) {
    if constexpr (requires { o.loopThreads = n; }) o.loopThreads = n;
}

template <typename O>
void setMaxConnectionsPerPeer(O& o, std::size_t n) {
    if constexpr (requires { o.maxConnectionsPerPeer = n; }) o.maxConnectionsPerPeer = n;
}

struct RunResult {
    int connected = 0, good = 0;
    double gapMedian = 0, gapP99 = 0, serverCpu = 0, clientCpu = 0;
    long skipped = -1;
    std::size_t snapshotBytes = 0;
    double bytesPerObject = 0;  // per snapshot, over all pages' frames in the window
    std::string load;
};

RunResult oneRun(int pageCount, int objects, int seconds, unsigned loopThreads, const std::string& encoding) {
    auto store = std::make_shared<SyntheticStore>(objects);
    auto dir = std::filesystem::temp_directory_path() / ("tarvelo-fanout-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "static");
    WebApp app(WebAppOptions{dir, {}, "bench"});
    ServerOptions o;
    o.bindAddress = "127.0.0.1";
    o.port = 0;
    o.app = &app;
    o.traffic = std::make_shared<LazyTrafficService>(
        std::vector<SourceConfiguration>{},
        [store](const std::vector<SourceConfiguration>&) { return store; });
    o.accessLog = [](const std::string&) {};
    // Every page comes from 127.0.0.1 here: no cap on one address's connections.
    setMaxConnectionsPerPeer(o, pageCount + 64);
    if (loopThreads) setLoopThreads(o, loopThreads);
    WebServer server(o);
    std::thread serverThread([&] { server.run(); });
    while (!server.started()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::uint16_t port = server.boundPort();

    const std::string target = encoding == "compact" ? "/ws/aircraft?encoding=compact" : "/ws/aircraft";
    std::vector<Child> children;
    for (int i = 0; i < kClientProcesses; ++i)
        children.push_back(
            spawnClients(port, pageCount / kClientProcesses + (i < pageCount % kClientProcesses), target));
    RunResult r;
    for (auto& c : children) r.connected += std::atoi(readLine(c.out).c_str() + 6);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    r.load = runCommand("uptime");
    const long skipped0 = skippedSnapshots(port);
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const auto t0 = Steady::now(), t1 = t0 + std::chrono::seconds(seconds);
    for (auto& c : children) {
        std::fprintf(c.in, "window %lld %lld\n", static_cast<long long>(nanos(t0)),
                     static_cast<long long>(nanos(t1)));
        std::fflush(c.in);
    }
    std::vector<double> gaps;
    std::size_t bytes = 0, frames = 0;
    for (auto& c : children) {
        for (std::string line; !(line = readLine(c.out)).empty();) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "cpu") {
                double s;
                in >> s;
                r.clientCpu += s;
                break;
            }
            double worst, g;
            std::size_t pageBytes = 0, pageFrames = 0;
            in >> r.snapshotBytes >> pageBytes >> pageFrames >> worst;
            bytes += pageBytes;
            frames += pageFrames;
            if (worst <= kGoodGapMs) ++r.good;
            while (in >> g) gaps.push_back(g);
        }
    }
    r.serverCpu = (cpuSeconds(RUSAGE_SELF) - cpu0) / seconds;
    const long skipped1 = skippedSnapshots(port);
    r.skipped = skipped0 < 0 ? -1 : skipped1 - skipped0;
    for (auto& c : children) {
        std::fclose(c.in);
        std::fclose(c.out);
        waitpid(c.pid, nullptr, 0);
    }
    server.requestExit();
    serverThread.join();
    std::filesystem::remove_all(dir);
    r.bytesPerObject = frames ? static_cast<double>(bytes) / frames / store->size() : 0;
    r.gapMedian = percentile(gaps, 50);
    r.gapP99 = percentile(gaps, 99);
    return r;
}

std::vector<int> parseList(const std::string& s) {
    std::vector<int> out;
    std::stringstream ss(s);
    for (std::string item; std::getline(ss, item, ',');) out.push_back(std::atoi(item.c_str()));
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--client")
        return runClients(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), argv[4]);
    std::vector<int> pageCounts{200, 1000}, objectCounts{2000, 10000};
    std::vector<std::string> encodings{"json"};
    int runs = 3, seconds = 20;
    unsigned loopThreads = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--pages") pageCounts = parseList(argv[i + 1]);
        if (a == "--objects") objectCounts = parseList(argv[i + 1]);
        if (a == "--runs") runs = std::atoi(argv[i + 1]);
        if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
        if (a == "--loop-threads") loopThreads = static_cast<unsigned>(std::atoi(argv[i + 1]));
        if (a == "--encoding") {
            encodings.clear();
            std::stringstream ss(argv[i + 1]);
            for (std::string item; std::getline(ss, item, ',');) encodings.push_back(item);
        }
    }
    std::printf("%u cores, %d client processes, %d s window after 3 s warm-up, %d runs\n",
                std::thread::hardware_concurrency(), kClientProcesses, seconds, runs);
    for (const auto& encoding : encodings)
        for (int objects : objectCounts)
            for (int pages : pageCounts) {
                std::vector<double> good, med, p99, perObject;
                for (int run = 0; run < runs; ++run) {
                    RunResult r = oneRun(pages, objects, seconds, loopThreads, encoding);
                    std::printf(
                        "  %s, %5d objects, %4d pages: connected %4d, every gap <= 600 ms: %4d, gap median "
                        "%.0f "
                        "ms, p99 %.0f ms,\n    server CPU %.0f %%, clients' CPU %.0f %%, skipped %ld, last "
                        "frame "
                        "%zu bytes, %.2f bytes per object per snapshot, load: %s\n",
                        encoding.c_str(), objects, pages, r.connected, r.good, r.gapMedian, r.gapP99,
                        r.serverCpu * 100, r.clientCpu / seconds * 100, r.skipped, r.snapshotBytes,
                        r.bytesPerObject, r.load.c_str());
                    std::fflush(stdout);
                    good.push_back(r.good);
                    med.push_back(r.gapMedian);
                    p99.push_back(r.gapP99);
                    perObject.push_back(r.bytesPerObject);
                }
                std::printf(
                    "%s, %5d objects, %4d pages, median of %d runs: every gap <= 600 ms: %.0f of %d pages, "
                    "gap median %.0f ms, p99 %.0f ms, %.2f bytes per object per snapshot\n",
                    encoding.c_str(), objects, pages, runs, median(good), pages, median(med), median(p99),
                    median(perObject));
                std::fflush(stdout);
            }
    return 0;
}
