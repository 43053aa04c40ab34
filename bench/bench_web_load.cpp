// Load figures of the web service: the real server in this process with 2,000 objects in its
// store, /api/aircraft under wrk (with and without gzip, with five popups), and WebSocket clients
// of our own that each must get a snapshot at least every 600 ms.
//
//   build/bench/bench_web_load                      # everything, default client counts
//   build/bench/bench_web_load --ws 200,300,400     # WebSocket rounds only, these client counts
//   build/bench/bench_web_load --serve 8123         # just serve the 2,000 objects (for manual wrk)
//   build/bench/bench_web_load --gzip-level 1       # server's gzip level
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// 2,000 objects answered the way the store answers: a fresh copy per query, under a lock, popup
// HTML built for the asked ids.
class SyntheticStore : public TrafficQueries {
  public:
    // Lays the objects on a grid, 100 to a column: the remainder of i sets the latitude, the
    // quotient the longitude. Object 205 gets id 3c00cd, latitude 40 + 5 * 0.137 = 40.685 and
    // longitude -5 + 2 * 0.711 = -3.578.
    explicit SyntheticStore(int n) {
        const char* icons[] = {"plane", "plane_light", "flarm_glider", "drone", "uat", "helicopter"};
        for (int i = 0; i < n; ++i) {
            char id[16];
            // Lower-case hex counted up from 3c0000. The popup ids in wrkRounds are written the
            // same way, since aircraft() compares them as exact strings.
            std::snprintf(id, sizeof id, "%06x", 0x3c0000 + i);
            double lat = 40.0 + (i % 100) * 0.137, lon = -5.0 + (i / 100) * 0.711;
            // Indexes divisible by 7 get an empty Value here and those divisible by 3 no "gs"
            // string, so answers mix filled and absent fields.
            entries_.push_back(AircraftEntry{
                id, Value{lat}, Value{lon}, i % 7 ? Value{double(i % 360) + 0.5} : Value{}, icons[i % 6],
                i % 3 ? std::optional<std::string>("gs" + std::to_string(i % 5)) : std::nullopt,
                std::nullopt});
        }
    }
    void stop() override {}
    std::vector<ConnectionStatus> connectionStatus() const override { return {}; }
    // Popups are written into the copy, so entries_ stays as the constructor left it and one
    // request's popups don't show up in the next answer. Ids that match no object are ignored.
    std::vector<AircraftEntry> aircraft(const std::string&, const std::vector<std::string>& popups) override {
        std::lock_guard lk(m_);
        std::vector<AircraftEntry> out = entries_;
        // Compares every object with every asked id while the lock is held: five popups on 2,000
        // objects make 10,000 comparisons per request.
        for (auto& e : out)
            for (const auto& id : popups)
                if (id == e.uniqueId) {
                    e.popup = "<b>ICAO: " + id +
                              "</b><br>Callsign: TEST123<br>Altitude: 35000 ft<br>Speed: 450 kt"
                              "<br>Track: 270.5<br>Squawk: 7000<br>Last seen: 0.4 s ago<br>Station: gs1";
                }
        return out;
    }
    std::vector<std::string> search(const std::string&, const std::string&) override { return {}; }
    // The load measured here is the map's own; bench_store measures the table's rows.
    std::vector<ObjectRow> objects(const std::string&) override { return {}; }
    TrackAnswer track(const std::string&, const std::string&, double since) override {
        TrackAnswer t;
        t.last = since;
        t.max = 6000;
        t.scale = "aircraft";
        return t;
    }

  private:
    std::mutex m_;
    std::vector<AircraftEntry> entries_;
};

// Returns what the command wrote to its standard output, or an empty string if it could not be
// started. The exit status is dropped, so callers judge by the text alone.
std::string runCommand(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Requests/sec from wrk's output.
double wrkRate(const std::string& out) {
    auto p = out.find("Requests/sec:");
    // 13 is the length of "Requests/sec:"; atof skips the blanks after it and stops at the line's
    // end. Output without that label counts as 0.
    return p == std::string::npos ? 0.0 : std::atof(out.c_str() + p + 13);
}

// Sorts its own copy, so the caller's values keep their order for printing. With an even count it
// takes the upper of the two middle values: index 2 of 4.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs the scenarios one after another and blocks meanwhile: with 3 rounds, 4 scenarios of 5 s
// each take about a minute.
void wrkRounds(std::uint16_t port, int rounds) {
    struct Scenario {
        const char* name;
        std::string target;
        std::string header;
    } scenarios[] = {
        {"/api/aircraft, no gzip", "/api/aircraft", ""},
        {"/api/aircraft, gzip", "/api/aircraft", "-H 'Accept-Encoding: gzip'"},
        {"/api/aircraft, 5 popups, gzip",
         "/api/aircraft?popups=3c0000&popups=3c0001&popups=3c0002&popups=3c0003&popups=3c0004",
         "-H 'Accept-Encoding: gzip'"},
        {"/api/aircraft, 5 popups, no gzip",
         "/api/aircraft?popups=3c0000&popups=3c0001&popups=3c0002&popups=3c0003&popups=3c0004", ""},
    };
    for (const auto& s : scenarios) {
        std::vector<double> rates;
        for (int r = 0; r < rounds; ++r) {
            // The single quotes keep the shell from taking the & between popup parameters as its
            // own operator. 2>&1 brings wrk's error text into the output too.
            std::string cmd = "wrk -t1 -c8 -d5s " + s.header + " 'http://127.0.0.1:" + std::to_string(port) +
                              s.target + "' 2>&1";
            rates.push_back(wrkRate(runCommand(cmd)));
        }
        std::printf("%-36s median %8.0f req/s  (rounds:", s.name, median(rates));
        for (double r : rates) std::printf(" %.0f", r);
        std::printf(")\n");
        std::fflush(stdout);
    }
}

// N WebSocket clients on one thread; each records the gaps between its snapshots.
struct WsRound {
    int clients;
    // Clients still open when the window ends; one that dropped out earlier is missing here and
    // from the gap figures.
    int connected = 0;
    int good = 0;  // every gap <= 600 ms
    double worstGapMs = 0;
    double medianWorstGapMs = 0;
    long messages = 0;
};

// Handlers run only inside ioc.run_for on the calling thread, so the clients and the measuring
// flag need no lock. Frames are read during the settling time as well, but gaps count only once
// measuring is set.
WsRound wsRound(std::uint16_t port, int clients, std::chrono::seconds duration) {
    asio::io_context ioc;
    struct Client {
        websocket::stream<beast::tcp_stream> ws;
        beast::flat_buffer buf;
        Steady::time_point last{};
        double worstGap = 0;
        long count = 0;
        bool open = false;
        explicit Client(asio::io_context& io) : ws(io) {}
    };
    std::vector<std::unique_ptr<Client>> all;
    Steady::time_point measureFrom;
    bool measuring = false;
    // Keeps one read pending per client by starting the next from the handler of the last. It is a
    // std::function so that the lambda can call itself by name; an error ends the chain and marks
    // the client closed.
    std::function<void(Client*)> readNext = [&](Client* c) {
        c->ws.async_read(c->buf, [&, c](beast::error_code ec, std::size_t) {
            if (ec) {
                c->open = false;
                return;
            }
            // async_read appends to the buffer, so without this it would keep every earlier frame.
            c->buf.consume(c->buf.size());
            auto now = Steady::now();
            // A client's first frame only sets last, as there is nothing to measure from. Later
            // gaps start no earlier than measureFrom: a frame 200 ms before the window and one 300
            // ms into it give 300 ms, not 500.
            if (measuring && c->last.time_since_epoch().count()) {
                double gap =
                    std::chrono::duration<double, std::milli>(now - std::max(c->last, measureFrom)).count();
                c->worstGap = std::max(c->worstGap, gap);
                ++c->count;
            }
            c->last = now;
            readNext(c);
        });
    };
    for (int i = 0; i < clients; ++i) {
        auto c = std::make_unique<Client>(ioc);
        Client* raw = c.get();
        all.push_back(std::move(c));
        beast::get_lowest_layer(raw->ws).async_connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&, raw](beast::error_code ec) {
                if (ec) return;
                raw->ws.async_handshake("127.0.0.1", "/ws/aircraft", [&, raw](beast::error_code ec2) {
                    if (ec2) return;
                    raw->open = true;
                    // The page sends its view at once.
                    raw->ws.async_write(asio::buffer(std::string_view(R"({"source":"","popups":[]})")),
                                        [&, raw](beast::error_code, std::size_t) { readNext(raw); });
                });
            });
    }
    // Let every client connect and settle, then measure.
    ioc.run_for(std::chrono::seconds(3));
    // Set between two run_for calls, when no handler is running, so handlers see both values
    // change together.
    measureFrom = Steady::now();
    measuring = true;
    ioc.run_for(duration);
    auto end = Steady::now();
    WsRound r{clients};
    std::vector<double> worst;
    for (auto& c : all) {
        if (!c->open) continue;
        ++r.connected;
        // The time since the last snapshot counts as a gap too.
        double tail = std::chrono::duration<double, std::milli>(end - std::max(c->last, measureFrom)).count();
        // A client with gaps up to 510 ms whose last frame came 700 ms before the end scores 700
        // and is not good. One that never got a frame scores the whole window.
        double w = std::max(c->worstGap, tail);
        worst.push_back(w);
        r.worstGapMs = std::max(r.worstGapMs, w);
        if (w <= 600.0) ++r.good;
        r.messages += c->count;
    }
    r.medianWorstGapMs = median(worst);
    // Closing the sockets makes the pending reads finish with an error. The short run below lets
    // those handlers execute while the clients and readNext they refer to still exist.
    for (auto& c : all) {
        beast::error_code ec;
        beast::get_lowest_layer(c->ws).socket().close(ec);
    }
    // Clears the stopped state the context enters when it runs out of work; in that state run_for
    // would return at once.
    ioc.restart();
    ioc.run_for(std::chrono::milliseconds(500));
    return r;
}

// Items go through atoi, so text that is not a number becomes 0; an empty string gives an empty
// list.
std::vector<int> parseList(const std::string& s) {
    std::vector<int> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) out.push_back(std::atoi(item.c_str()));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int servePort = -1;
    int gzipLevel = 2;
    bool wrk = true;
    std::vector<int> wsCounts = {100, 200, 300};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--serve" && i + 1 < argc)
            servePort = std::atoi(argv[++i]);
        else if (a == "--gzip-level" && i + 1 < argc)
            gzipLevel = std::atoi(argv[++i]);
        else if (a == "--ws" && i + 1 < argc) {
            wsCounts = parseList(argv[++i]);
            // Giving client counts switches the wrk rounds off, while --no-ws only empties the
            // list and leaves them on.
            wrk = false;
        } else if (a == "--no-ws")
            wsCounts.clear();
    }
    auto store = std::make_shared<SyntheticStore>(2000);

    // The process id keeps benchmarks running side by side out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("tarvelo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "static");
    WebApp app(WebAppOptions{dir, {}, "bench"});
    ServerOptions o;
    o.bindAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, which is read back through boundPort() once the
    // server has started.
    o.port = servePort > 0 ? static_cast<std::uint16_t>(servePort) : 0;
    // A plain pointer: app is declared before the server and so outlives it.
    o.app = &app;
    // The source list is empty and the factory ignores its argument, handing out the one synthetic
    // store.
    o.traffic = std::make_shared<LazyTrafficService>(
        std::vector<SourceConfiguration>{},
        [store](const std::vector<SourceConfiguration>&) { return store; });
    o.gzipLevel = gzipLevel;
    o.accessLog = [](const std::string&) {};  // a console at 10,000 lines a second measures the terminal
    WebServer server(o);
    // run() occupies its thread until the server exits, so the load is driven from the main
    // thread.
    std::thread t([&] { server.run(); });
    while (!server.started()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::uint16_t port = server.boundPort();
    std::printf("server on 127.0.0.1:%u, gzip level %d, %u cores\n", port, gzipLevel,
                std::thread::hardware_concurrency());
    if (servePort > 0) {
        // In serve mode no load is generated; the process stays here until run() returns.
        t.join();
        return 0;
    }
    if (wrk) wrkRounds(port, 3);
    for (int n : wsCounts) {
        // The 10 s must match the divisor 10.0 in the print below. 4,000 snapshots over all
        // clients print as 400 a second.
        WsRound r = wsRound(port, n, std::chrono::seconds(10));
        std::printf(
            "WebSocket %4d clients: connected %4d, every gap <= 600 ms: %4d, worst gap %.0f ms, "
            "median worst gap %.0f ms, snapshots/s %.0f\n",
            r.clients, r.connected, r.good, r.worstGapMs, r.medianWorstGapMs, r.messages / 10.0);
        std::fflush(stdout);
    }
    // The server thread has to end before its directory is deleted and before the objects it uses
    // go out of scope.
    server.requestExit();
    t.join();
    std::filesystem::remove_all(dir);
    return 0;
}
