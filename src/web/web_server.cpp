// The listener: binds, accepts connections and hands each to an HTTP session, and owns the event
// loop that every session of the run shares, with the threads that run it.
#include "web/web_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "web/http_session.h"
#include "web/lazy_traffic_service.h"
#include "web/server_context.h"
#include "web/web_app.h"

namespace tarvelo {

void consoleLine(LogLevel level, const std::string& message) {
    static std::mutex m;
    std::string line = formatLogLine(LogEntry{level, std::chrono::system_clock::now(), message});
    std::lock_guard lk(m);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

namespace {

unsigned loopThreadCount(const ServerOptions& o) {
    if (o.loopThreads) return o.loopThreads;
    return std::clamp(std::thread::hardware_concurrency() / 4, 2u, 4u);
}

}  // namespace

struct WebServer::Impl : ServerContext {
    explicit Impl(ServerOptions o) : ServerContext(std::move(o)) {}

    // The listener's own strand: the acceptor, the signals and the shutdown.
    asio::strand<asio::io_context::executor_type> control{asio::make_strand(ioc)};
    tcp::acceptor acceptor{control};
    std::atomic<bool> startedFlag{false};
    std::atomic<std::uint16_t> port{0};
    std::atomic<bool> ran{false};
    std::optional<asio::signal_set> signals;

    void shutdown() {
        beast::error_code ec;
        acceptor.close(ec);
        if (signals) signals->cancel(ec);
        stream.stop();
        closeAll();
    }

    // Connections closed at accept because their address had as many open as it may: counted,
    // and told at most once every few seconds however fast they come.
    std::uint64_t refusedConnections = 0;
    std::uint64_t refusedWarned = 0;
    std::optional<std::chrono::steady_clock::time_point> lastRefusedWarning;

    template <typename Socket>
    void refuseConnection(Socket& socket, const asio::ip::address& peer) {
        beast::error_code ec;
        socket.close(ec);
        ++refusedConnections;
        app->streamCounters().connectionsRefused.fetch_add(1, std::memory_order_relaxed);
        constexpr auto kWarningInterval = std::chrono::seconds(10);
        const auto now = std::chrono::steady_clock::now();
        if (lastRefusedWarning && now - *lastRefusedWarning < kWarningInterval) return;
        consoleLine(LogLevel::Warning,
                    "Too many connections from one address (" + std::to_string(opt.maxConnectionsPerPeer) +
                        " open at most): closed " + std::to_string(refusedConnections - refusedWarned) +
                        " new connections at once since the last warning, " +
                        std::to_string(refusedConnections) + " in all; the latest from " + peer.to_string());
        refusedWarned = refusedConnections;
        lastRefusedWarning = now;
    }

    awaitable<void> acceptLoop() {
        // Out of descriptors and the like: the pending connection stays queued and every retry
        // fails at once, so the loop waits, longer while the failures last (up to a quarter of a
        // second, so that a freed descriptor is taken up soon), and says so once per run of
        // failures rather than at every retry. The connections already open are served meanwhile.
        constexpr auto kFirstPause = std::chrono::milliseconds(20);
        constexpr auto kLongestPause = std::chrono::milliseconds(250);
        auto pause = kFirstPause;
        std::size_t failures = 0;
        for (;;) {
            // Each connection on a strand of its own, so that the loop's threads share the
            // connections and never run one connection's handlers at the same time.
            auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), tuple_awaitable);
            if (!acceptor.is_open() || exitRequested) co_return;
            if (ec) {
                if (failures++ == 0) consoleLine(LogLevel::Warning, "Accept failed: " + ec.message());
                asio::steady_timer t(ioc, pause);
                co_await t.async_wait(tuple_awaitable);
                pause = std::min(pause * 2, kLongestPause);
                continue;
            }
            if (failures > 1)
                consoleLine(LogLevel::Warning,
                            "Accepting again after " + std::to_string(failures) + " failed attempts");
            failures = 0;
            pause = kFirstPause;
            beast::error_code rec;
            const auto remote = socket.remote_endpoint(rec);
            if (rec) continue;  // gone already; the socket closes with it
            const asio::ip::address peer = remote.address();
            if (!takePeerPlace(peer)) {
                refuseConnection(socket, peer);
                continue;
            }
            auto ex = socket.get_executor();
            asio::co_spawn(ex, httpSession(*this, std::move(socket), peer), asio::detached);
        }
    }
};

WebServer::WebServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    if (!impl_->opt.traffic)
        impl_->opt.traffic =
            std::make_shared<LazyTrafficService>(std::vector<SourceConfiguration>{}, nullptr, nullptr);
}

WebServer::~WebServer() = default;

bool WebServer::started() const {
    return impl_->startedFlag.load();
}

std::uint16_t WebServer::boundPort() const {
    return impl_->port.load();
}

void WebServer::requestExit() {
    impl_->exitRequested = true;
    asio::post(impl_->control, [impl = impl_.get()] { impl->shutdown(); });
}

int WebServer::run() {
    Impl& s = *impl_;
    if (s.ran.exchange(true)) throw std::logic_error("WebServer::run called twice");
    if (s.exitRequested) return 0;
    try {
        if (!s.opt.app && !s.opt.onDemandApp) throw std::logic_error("no web application to serve");
        s.app = s.opt.app ? s.opt.app : &s.opt.onDemandApp->get();
    } catch (const std::exception& e) {
        consoleLine(LogLevel::Error, std::string("Cannot start the web service: ") + e.what());
        return 1;
    }
    try {
        tcp::endpoint ep(asio::ip::make_address(s.opt.bindAddress), s.opt.port);
        s.acceptor.open(ep.protocol());
        s.acceptor.set_option(asio::socket_base::reuse_address(true));
        s.acceptor.bind(ep);
        s.acceptor.listen(asio::socket_base::max_listen_connections);
    } catch (const boost::system::system_error& e) {
        consoleLine(LogLevel::Error, "[Errno " + std::to_string(e.code().value()) +
                                         "] error while attempting to bind on address ('" +
                                         s.opt.bindAddress + "', " + std::to_string(s.opt.port) +
                                         "): " + e.code().message());
        beast::error_code ec;
        s.acceptor.close(ec);
        return 1;
    }
    s.port = s.acceptor.local_endpoint().port();
    unsigned workers =
        s.opt.workerThreads ? s.opt.workerThreads : std::max(2u, std::thread::hardware_concurrency());
    s.pool.emplace(workers);

    if (s.opt.handleSignals) {
        s.signals.emplace(s.control, SIGINT, SIGTERM);
        s.signals->async_wait([this](const beast::error_code& ec, int) {
            if (!ec) requestExit();
        });
    }
    asio::co_spawn(s.control, s.acceptLoop(), asio::detached);
    s.stream.start();
    consoleLine(LogLevel::Info,
                "Serving on http://" + s.opt.bindAddress + ":" + std::to_string(s.port.load()));
    s.startedFlag = true;
    // A request made while the listener was being set up is honoured now.
    if (s.exitRequested) asio::post(s.control, [&s] { s.shutdown(); });

    // Each ends when the acceptor, the stream's tick and every connection are closed.
    auto runLoop = [&s] {
        for (;;) {
            try {
                s.ioc.run();
                break;
            } catch (const std::exception& e) {
                consoleLine(LogLevel::Error, std::string("Server error: ") + e.what());
            }
        }
    };
    std::vector<std::thread> loopThreads;
    for (unsigned i = 1; i < loopThreadCount(s.opt); ++i) loopThreads.emplace_back(runLoop);
    runLoop();
    for (auto& t : loopThreads) t.join();
    s.pool->join();
    consoleLine(LogLevel::Info, "Server stopped");
    return 0;
}

int serveForever(std::uint16_t port, std::shared_ptr<LazyTrafficService> traffic, OnDemandWebApp& app) {
    ServerOptions o;
    o.port = port;
    o.onDemandApp = &app;
    o.traffic = std::move(traffic);
    o.handleSignals = true;
    WebServer server(o);
    return server.run();
}

}  // namespace tarvelo
