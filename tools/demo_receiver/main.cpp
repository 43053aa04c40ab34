// The demo receiver: listens like a real traffic receiver and sends believable lines of every
// format the program decodes, so the map fills with traffic without any hardware.

#include <fmt/format.h>
#include <boost/asio.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo_traffic.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using tarvelo::demo::DemoOptions;
using tarvelo::demo::DemoTraffic;

namespace {

struct Options {
    std::string host = "127.0.0.1";
    int port = 2000;
    DemoOptions traffic;
};

void printUsage() {
    std::puts(
        "Usage: demo_receiver [--host ADDRESS] [--port N] [--seed N] [--objects N] [--rate LINES_PER_S]\n"
        "                     [--lat DEG] [--lon DEG] [--radius-km KM]\n"
        "\n"
        "Sends ADS-B, UAT, FLARM, ADS-L and Remote ID lines and ground-station JSON reports to every\n"
        "client, as a receiver on a TCP port does. The same seed gives every client the same traffic.\n"
        "  --host       address to listen on (default 127.0.0.1)\n"
        "  --port       TCP port (default 2000; 0 picks a free one)\n"
        "  --seed       traffic seed (default 1)\n"
        "  --objects    number of objects (default 35)\n"
        "  --rate       lines per second in all (default: each object about once a second)\n"
        "  --lat/--lon  centre of the traffic (default 52.3667, 9.7167)\n"
        "  --radius-km  how far the traffic roams from the centre (default 40)");
}

std::optional<Options> parseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") return std::nullopt;
        if (a == "--host")
            o.host = value();
        else if (a == "--port")
            o.port = std::stoi(value());
        else if (a == "--seed")
            o.traffic.seed = std::stoull(value());
        else if (a == "--objects")
            o.traffic.objects = std::stoi(value());
        else if (a == "--rate")
            o.traffic.rate = std::stod(value());
        else if (a == "--lat")
            o.traffic.centreLat = std::stod(value());
        else if (a == "--lon")
            o.traffic.centreLon = std::stod(value());
        else if (a == "--radius-km")
            o.traffic.radiusKm = std::stod(value());
        else
            throw std::invalid_argument("unknown option " + a);
    }
    if (o.port < 0 || o.port > 65535) throw std::invalid_argument("--port must be from 0 to 65535");
    if (o.traffic.objects < 0) throw std::invalid_argument("--objects must not be negative");
    if (o.traffic.rate < 0) throw std::invalid_argument("--rate must not be negative");
    return o;
}

// One client: its own traffic from the seed, sent as it falls due on the wall clock.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, const DemoOptions& opt)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          traffic_(opt),
          tick_(opt.rate > 0 ? std::chrono::milliseconds(10) : std::chrono::milliseconds(50)) {}

    void start() {
        boost::system::error_code ec;
        peer_ = fmt::format("{}", socket_.remote_endpoint(ec).address().to_string());
        socket_.set_option(tcp::no_delay(true), ec);
        last_ = std::chrono::steady_clock::now();
        std::printf("client %s connected\n", peer_.c_str());
        std::fflush(stdout);
        schedule();
    }

  private:
    static constexpr std::size_t kMaxBacklog = 8 * 1024 * 1024;

    void schedule() {
        timer_.expires_after(tick_);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) self->onTick();
        });
    }

    void onTick() {
        if (closed_) return;
        const auto now = std::chrono::steady_clock::now();
        const double dt = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        for (std::string& line : traffic_.advance(dt)) {
            // A client that cannot keep up loses lines, as it would with a real receiver.
            if (pending_.size() + outbox_.size() > kMaxBacklog) {
                ++dropped_;
                continue;
            }
            outbox_ += line;
            outbox_ += "\r\n";
            ++sent_;
        }
        flush();
        schedule();
    }

    void flush() {
        if (writing_ || outbox_.empty()) return;
        writing_ = true;
        pending_.swap(outbox_);
        outbox_.clear();
        asio::async_write(socket_, asio::buffer(pending_),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                              self->writing_ = false;
                              self->pending_.clear();
                              if (ec) return self->close();
                              self->flush();
                          });
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        timer_.cancel();
        boost::system::error_code ec;
        socket_.close(ec);
        std::printf("client %s disconnected after %llu lines (%llu dropped)\n", peer_.c_str(),
                    static_cast<unsigned long long>(sent_), static_cast<unsigned long long>(dropped_));
        std::fflush(stdout);
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    DemoTraffic traffic_;
    std::chrono::steady_clock::duration tick_;
    std::chrono::steady_clock::time_point last_;
    std::string outbox_, pending_, peer_;
    bool writing_ = false, closed_ = false;
    unsigned long long sent_ = 0, dropped_ = 0;
};

void acceptLoop(tcp::acceptor& acceptor, const DemoOptions& opt) {
    acceptor.async_accept([&acceptor, &opt](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) std::make_shared<Session>(std::move(socket), opt)->start();
        acceptLoop(acceptor, opt);
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Options> options;
    try {
        options = parseArgs(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 2;
    }
    if (!options) {
        printUsage();
        return 0;
    }

    asio::io_context io;
    tcp::acceptor acceptor(io);
    try {
        const tcp::endpoint ep(asio::ip::make_address(options->host),
                               static_cast<unsigned short>(options->port));
        acceptor.open(ep.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(ep);
        acceptor.listen();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: cannot listen on %s:%d: %s\n", options->host.c_str(), options->port,
                     e.what());
        return 1;
    }
    const int port = acceptor.local_endpoint().port();
    const DemoTraffic preview(options->traffic);
    const double rate = options->traffic.rate > 0 ? options->traffic.rate : preview.objectCount() * 1.2;
    std::printf("Demo receiver listening on %s:%d (seed %llu, %d objects, about %.0f lines/s)\n",
                options->host.c_str(), port, static_cast<unsigned long long>(options->traffic.seed),
                preview.objectCount(), rate);
    std::printf("Point the map at it:   TARVELO_V2 %s %d\n", options->host.c_str(), port);
    std::printf("or choose TCP/IP in the launcher window with host %s and port %d.\n", options->host.c_str(),
                port);
    std::printf("Stop with Ctrl-C.\n");
    std::fflush(stdout);

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](boost::system::error_code, int) { io.stop(); });
    acceptLoop(acceptor, options->traffic);
    io.run();
    return 0;
}
