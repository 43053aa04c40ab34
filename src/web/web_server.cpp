// The one translation unit that compiles Boost.Beast: Beast and Asio's coroutine machinery are slow
// to build, so every route's logic lives in Beast-free files (web_app.cpp and friends).
#include "web/web_server.h"

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "parse/record.h"
#include "support/log.h"
#include "web/json_out.h"
#include "web/provider_slot.h"
#include "web/web_app.h"

namespace tarvelo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

constexpr std::size_t HEADER_LIMIT = 16 * 1024;
constexpr std::size_t BODY_LIMIT = 1024 * 1024;
constexpr std::size_t WS_MESSAGE_LIMIT = 64 * 1024;
constexpr auto IDLE_KEEP_ALIVE = std::chrono::seconds(60);
constexpr auto REQUEST_READ_TIMEOUT = std::chrono::seconds(60);

// Server messages go to the console, as the event log's lines look.
void consoleLine(LogLevel level, const std::string& message) {
    static std::mutex m;
    std::string line =
        formatLogLine(LogRecord{"quorvane.server", level, std::chrono::system_clock::now(), message});
    std::lock_guard lk(m);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

std::string statusLine(const std::string& method, const std::string& target, unsigned version, int status) {
    return "\"" + method + " " + target + " HTTP/" + std::to_string(version / 10) + "." +
           std::to_string(version % 10) + "\" " + std::to_string(status) + " " +
           std::string(http::obsolete_reason(static_cast<http::status>(status)));
}

// Text form of a view member that is not text (the page always sends text).
std::string textForm(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_float()) return displayDouble(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    return v.dump();
}

struct View {
    std::string source;
    std::vector<std::string> popups;
};

}  // namespace

struct WebServer::Impl {
    explicit Impl(ServerOptions o) : opt(std::move(o)) {}

    ServerOptions opt;
    WebApp* app = nullptr;
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::optional<asio::thread_pool> pool;
    std::atomic<bool> startedFlag{false};
    std::atomic<bool> exitRequested{false};
    std::atomic<std::uint16_t> port{0};
    std::atomic<bool> ran{false};
    std::optional<asio::signal_set> signals;

    // Every open connection's way to close it; touched only on the event-loop thread.
    std::map<std::uint64_t, std::function<void()>> closers;
    std::uint64_t nextId = 0;

    // A snapshot being built for one view. Pages with that view that ask meanwhile wait for it
    // instead of building their own: with hundreds of pages open, their identical queries would
    // otherwise queue on the workers and every page would fall behind. What a page gets is at most
    // one query older than its request.
    struct PendingSnapshot {
        explicit PendingSnapshot(asio::io_context& ioc) : done(ioc, asio::steady_timer::time_point::max()) {}
        asio::steady_timer done;
        bool finished = false;
        std::shared_ptr<const std::string> text;
        std::string error;
    };
    // By view; touched only on the event-loop thread.
    std::map<std::string, std::shared_ptr<PendingSnapshot>> pendingSnapshots;
    // The last snapshot of each view, served again to pages that ask within SNAPSHOT_REUSE of it.
    // The store takes in new lines in batches every 50 ms, so such a snapshot is at most one batch
    // behind, and hundreds of pages cost a few queries a second per view instead of two each.
    struct RecentSnapshot {
        std::chrono::steady_clock::time_point at;
        std::shared_ptr<const std::string> text;
    };
    static constexpr auto SNAPSHOT_REUSE = std::chrono::milliseconds(50);
    std::map<std::string, RecentSnapshot> recentSnapshots;

    void access(const std::string& peer, std::uint16_t peerPort, const std::string& line) {
        std::string msg = peer + ":" + std::to_string(peerPort) + " - " + line;
        if (opt.accessLog)
            opt.accessLog(msg);
        else
            consoleLine(LogLevel::Info, msg);
    }

    void shutdown() {
        beast::error_code ec;
        acceptor.close(ec);
        if (signals) signals->cancel(ec);
        auto all = std::move(closers);
        closers.clear();
        for (auto& [id, close] : all) close();
    }

    // Runs `f` on a worker thread and resumes on the event loop with its result. `f` captures only
    // references and plain values: g++ 12 destroys a coroutine lambda's captured objects twice
    // when they own memory, so anything with a destructor stays in the caller's frame.
    template <typename F>
    awaitable<std::invoke_result_t<F>> onWorker(F f) {
        co_return co_await asio::co_spawn(
            *pool, [f = std::move(f)]() mutable -> awaitable<std::invoke_result_t<F>> { co_return f(); },
            use_awaitable);
    }

    static std::string viewKey(const View& v) {
        std::string key = v.source;
        for (const auto& id : v.popups) {
            key += '\0';
            key += id;
        }
        return key;
    }

    // The aircraft list of a view as the stream sends it; throws what the query threw.
    awaitable<std::shared_ptr<const std::string>> snapshotOf(const View& view) {
        const std::string key = viewKey(view);
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(recentSnapshots, [now](const auto& e) { return now - e.second.at >= SNAPSHOT_REUSE; });
        if (auto it = recentSnapshots.find(key); it != recentSnapshots.end()) co_return it->second.text;
        if (auto it = pendingSnapshots.find(key); it != pendingSnapshots.end()) {
            auto pending = it->second;
            while (!pending->finished) co_await pending->done.async_wait(tuple_awaitable);
            if (!pending->text) throw std::runtime_error(pending->error);
            co_return pending->text;
        }
        auto pending = std::make_shared<PendingSnapshot>(ioc);
        pendingSnapshots.emplace(key, pending);
        try {
            StreamCounters* counters = &app->streamCounters();
            std::string text = co_await onWorker([&view, counters] {
                const auto began = std::chrono::steady_clock::now();
                std::string built = aircraftJson(get_provider()->getAircraft(view.source, view.popups));
                counters->addSnapshotBuild(std::chrono::steady_clock::now() - began);
                return built;
            });
            pending->text = std::make_shared<const std::string>(std::move(text));
        } catch (const std::exception& e) {
            pending->error = e.what();
        }
        pending->finished = true;
        pendingSnapshots.erase(key);
        if (pending->text) recentSnapshots[key] = {std::chrono::steady_clock::now(), pending->text};
        pending->done.cancel();
        if (!pending->text) throw std::runtime_error(pending->error);
        co_return pending->text;
    }

    awaitable<void> acceptLoop() {
        // Out of descriptors and the like: the pending connection stays queued and every retry
        // fails at once, so the loop waits, longer while the failures last (up to a second),
        // and says so once per run of failures rather than at every retry. The connections
        // already open are served meanwhile.
        constexpr auto kFirstPause = std::chrono::milliseconds(50);
        constexpr auto kLongestPause = std::chrono::milliseconds(1000);
        auto pause = kFirstPause;
        std::size_t failures = 0;
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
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
            asio::co_spawn(ioc, httpSession(std::move(socket)), asio::detached);
        }
    }

    http::response<http::string_body> toBeast(const HttpResponse& r, unsigned version, bool keepAlive,
                                              bool gzipped) {
        http::response<http::string_body> res{static_cast<http::status>(r.status), version};
        res.set(http::field::server, "tarvelo");
        if (!r.contentType.empty()) res.set(http::field::content_type, r.contentType);
        for (const auto& [k, v] : r.headers) res.set(k, v);
        if (gzipped) res.set(http::field::content_encoding, "gzip");
        res.set(http::field::vary, "Accept-Encoding");
        res.keep_alive(keepAlive);
        res.body() = r.body;
        res.prepare_payload();
        return res;
    }

    awaitable<void> writeSimple(beast::tcp_stream& stream, int status, const std::string& peer,
                                std::uint16_t peerPort) {
        HttpResponse r = jsonResponse(
            status,
            nlohmann::json{{"detail", std::string(http::obsolete_reason(static_cast<http::status>(status)))}}
                .dump());
        auto res = toBeast(r, 11, false, false);
        access(peer, peerPort, "\"-\" " + std::to_string(status));
        co_await http::async_write(stream, res, tuple_awaitable);
    }

    awaitable<void> httpSession(tcp::socket socket) {
        beast::error_code ec;
        auto remote = socket.remote_endpoint(ec);
        if (ec) co_return;
        const std::string peer = remote.address().to_string();
        const std::uint16_t peerPort = remote.port();
        auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
        const std::uint64_t id = nextId++;
        closers[id] = [stream] {
            beast::error_code e;
            stream->socket().shutdown(tcp::socket::shutdown_both, e);
            stream->socket().close(e);
        };
        bool upgraded = false;
        beast::flat_buffer buffer;
        try {
            for (;;) {
                http::request_parser<http::string_body> parser;
                parser.header_limit(HEADER_LIMIT);
                parser.body_limit(BODY_LIMIT);
                stream->expires_after(buffer.size() ? REQUEST_READ_TIMEOUT : IDLE_KEEP_ALIVE);
                auto [rec, n] = co_await http::async_read(*stream, buffer, parser, tuple_awaitable);
                if (rec == http::error::header_limit) {
                    co_await writeSimple(*stream, 431, peer, peerPort);
                    break;
                }
                if (rec == http::error::body_limit) {
                    co_await writeSimple(*stream, 413, peer, peerPort);
                    break;
                }
                if (rec == http::error::end_of_stream || rec == beast::error::timeout ||
                    rec == asio::error::operation_aborted || rec == asio::error::eof ||
                    rec == asio::error::connection_reset || !stream->socket().is_open())
                    break;
                if (rec) {
                    co_await writeSimple(*stream, 400, peer, peerPort);
                    break;
                }
                stream->expires_never();
                auto req = parser.release();
                std::string target(req.target());
                auto qpos = target.find('?');
                HttpRequest r;
                r.method = std::string(req.method_string());
                r.target = target;
                r.path = urlDecode(std::string_view(target).substr(0, qpos), false);
                if (qpos != std::string::npos)
                    r.query = parseQuery(std::string_view(target).substr(qpos + 1));
                r.host = std::string(req[http::field::host]);
                r.contentType = std::string(req[http::field::content_type]);
                r.peer = peer;

                if (websocket::is_upgrade(req)) {
                    if (r.path == "/ws/aircraft") {
                        access(peer, peerPort, "\"WebSocket " + target + "\" [accepted]");
                        closers.erase(id);
                        upgraded = true;
                        co_await wsSession(stream, std::move(req),
                                           firstParam(r.query, "source").value_or(""));
                        co_return;
                    }
                    HttpResponse nf = notFound();
                    auto res = toBeast(nf, req.version(), false, false);
                    access(peer, peerPort, statusLine(r.method, target, req.version(), 404));
                    co_await http::async_write(*stream, res, tuple_awaitable);
                    break;
                }

                r.body = std::move(req.body());
                const bool gzipOk = acceptsGzip(req[http::field::accept_encoding]);
                const int level = opt.gzipLevel;
                WebApp* application = app;
                auto [resp, gzipped] = co_await onWorker([&r, application, gzipOk, level] {
                    HttpResponse out = application->handle(r);
                    bool zipped = false;
                    if (gzipOk && out.body.size() >= GZIP_MIN_SIZE) {
                        try {
                            out.body = gzipCompress(out.body, level);
                            zipped = true;
                        } catch (const std::exception& e) {
                            eventLog().error("Request failed: %s %s: %s", r.method, r.path, e.what());
                            out = HttpResponse{500, "text/plain; charset=utf-8", "Internal Server Error", {}};
                        }
                    }
                    return std::pair<HttpResponse, bool>(std::move(out), zipped);
                });
                if (accessLogShows(target))
                    access(peer, peerPort, statusLine(r.method, target, req.version(), resp.status));
                const bool keepAlive = req.keep_alive() && !exitRequested;
                auto res = toBeast(resp, req.version(), keepAlive, gzipped);
                stream->expires_after(REQUEST_READ_TIMEOUT);
                auto [wec, wn] = co_await http::async_write(*stream, res, tuple_awaitable);
                if (wec || !keepAlive) break;
            }
        } catch (const std::exception& e) {
            consoleLine(LogLevel::Error, std::string("Connection failed: ") + e.what());
        }
        if (!upgraded) {
            closers.erase(id);
            stream->socket().shutdown(tcp::socket::shutdown_send, ec);
            stream->socket().close(ec);
        }
    }

    // The live stream of one page: a snapshot of its view at once and then every POLL_INTERVAL, and
    // at once after every view message.
    awaitable<void> wsSession(std::shared_ptr<beast::tcp_stream> tcpStream,
                              http::request<http::string_body> req, std::string initialSource) {
        auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(*tcpStream));
        const std::uint64_t id = nextId++;
        closers[id] = [ws] {
            beast::error_code e;
            beast::get_lowest_layer(*ws).socket().close(e);
        };
        beast::get_lowest_layer(*ws).expires_never();
        // A page that vanishes without closing its socket (a cut network) is dropped after a minute
        // without an answer to the server's pings.
        websocket::stream_base::timeout to{std::chrono::seconds(30), std::chrono::seconds(60), true};
        ws->set_option(to);
        ws->read_message_max(WS_MESSAGE_LIMIT);
        ws->set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "tarvelo"); }));
        auto [aec] = co_await ws->async_accept(req, tuple_awaitable);
        if (aec) {
            closers.erase(id);
            co_return;
        }
        app->streamCounters().clients.fetch_add(1, std::memory_order_relaxed);

        View view{std::move(initialSource), {}};
        bool viewChanged = false;
        bool receiveEnded = false;
        asio::steady_timer wake(ioc);
        asio::steady_timer receiveDone(ioc, asio::steady_timer::time_point::max());

        asio::co_spawn(
            ioc,
            [&]() -> awaitable<void> {
                beast::flat_buffer buf;
                for (;;) {
                    auto [ec, n] = co_await ws->async_read(buf, tuple_awaitable);
                    if (ec || !ws->got_text()) break;
                    std::string text = beast::buffers_to_string(buf.data());
                    buf.consume(buf.size());
                    auto j = nlohmann::json::parse(text, nullptr, false);
                    if (j.is_discarded() || !j.is_object()) continue;
                    View next;
                    auto s = j.find("source");
                    if (s != j.end() && truthy(*s)) next.source = textForm(*s);
                    auto p = j.find("popups");
                    if (p != j.end() && p->is_array())
                        for (const auto& e : *p) next.popups.push_back(textForm(e));
                    view = std::move(next);
                    viewChanged = true;
                    wake.cancel();
                }
                receiveEnded = true;
                wake.cancel();
                receiveDone.cancel();
            },
            asio::detached);

        bool failed = false;
        while (!receiveEnded && !exitRequested) {
            // Cleared before the view is read: a view message that arrives while this snapshot is
            // built or sent makes the next one follow at once, with the new view.
            viewChanged = false;
            View current = view;
            std::shared_ptr<const std::string> message;
            try {
                message = co_await snapshotOf(current);
            } catch (const std::exception& e) {
                eventLog().error("WebSocket aircraft stream error: %s", e.what());
                failed = true;
                break;
            }
            if (receiveEnded) break;
            ws->text(true);
            auto [wec, wn] = co_await ws->async_write(asio::buffer(*message), tuple_awaitable);
            if (wec) break;  // the page went away
            if (viewChanged || receiveEnded) continue;
            wake.expires_after(opt.streamInterval);
            co_await wake.async_wait(tuple_awaitable);
        }

        if (!receiveEnded) {
            if (failed || exitRequested) {
                auto code =
                    failed ? websocket::close_code::internal_error : websocket::close_code::going_away;
                auto [cec] = co_await ws->async_close(code, tuple_awaitable);
                if (cec) {
                    beast::error_code e;
                    beast::get_lowest_layer(*ws).socket().close(e);
                }
            } else {
                beast::error_code e;
                beast::get_lowest_layer(*ws).socket().close(e);
            }
            // The receiving task refers to this frame: wait until it has ended.
            while (!receiveEnded) co_await receiveDone.async_wait(tuple_awaitable);
        }
        app->streamCounters().clients.fetch_sub(1, std::memory_order_relaxed);
        closers.erase(id);
        beast::error_code e;
        beast::get_lowest_layer(*ws).socket().close(e);
    }
};

WebServer::WebServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

WebServer::~WebServer() = default;

bool WebServer::started() const {
    return impl_->startedFlag.load();
}

std::uint16_t WebServer::boundPort() const {
    return impl_->port.load();
}

void WebServer::requestExit() {
    impl_->exitRequested = true;
    asio::post(impl_->ioc, [impl = impl_.get()] { impl->shutdown(); });
}

int WebServer::run() {
    Impl& s = *impl_;
    if (s.ran.exchange(true)) throw std::logic_error("WebServer::run called twice");
    if (s.exitRequested) return 0;
    try {
        s.app = s.opt.app ? s.opt.app : &webApp();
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
        s.signals.emplace(s.ioc, SIGINT, SIGTERM);
        s.signals->async_wait([this](const beast::error_code& ec, int) {
            if (!ec) requestExit();
        });
    }
    asio::co_spawn(s.ioc, s.acceptLoop(), asio::detached);
    consoleLine(LogLevel::Info,
                "Serving on http://" + s.opt.bindAddress + ":" + std::to_string(s.port.load()));
    s.startedFlag = true;
    // A request made while the listener was being set up is honoured now.
    if (s.exitRequested) s.shutdown();

    for (;;) {
        try {
            // Ends when the acceptor and every connection are closed.
            s.ioc.run();
            break;
        } catch (const std::exception& e) {
            consoleLine(LogLevel::Error, std::string("Server error: ") + e.what());
        }
    }
    s.pool->join();
    consoleLine(LogLevel::Info, "Server stopped");
    return 0;
}

int serveForever(std::uint16_t port) {
    ServerOptions o;
    o.port = port;
    o.handleSignals = true;
    WebServer server(o);
    return server.run();
}

}  // namespace tarvelo
