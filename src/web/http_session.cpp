/*
 * Carries one client connection from its first request to its close. Each turn of the loop reads a
 * request, has the application answer and compress it on a worker, and writes the answer back from
 * the connection's own coroutine. A request for the live stream leaves the loop for good and takes
 * the socket with it. Two guard objects give back the address's connection place and heavy request
 * place on whichever way the coroutine ends, and a registered closer lets the server end the
 * connection from outside.
 */
#include "web/http_session.h"

#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include "web/live_stream_session.h"
#include "web/published_traffic.h"
#include "web/web_app.h"

namespace tarvelo {

namespace http = beast::http;

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyLimit = 1024 * 1024;
constexpr auto kIdleKeepAlive = std::chrono::seconds(60);
constexpr auto kRequestReadTimeout = std::chrono::seconds(60);

// The version is packed as major times ten plus minor, so 11 is written as HTTP/1.1.
std::string statusLine(const std::string& method, const std::string& target, unsigned version, int status) {
    return "\"" + method + " " + target + " HTTP/" + std::to_string(version / 10) + "." +
           std::to_string(version % 10) + "\" " + std::to_string(status) + " " +
           std::string(http::obsolete_reason(static_cast<http::status>(status)));
}

// The order decides who wins, as set replaces a field of the same name: the answer's own headers
// may replace the server name and content type, but not the encoding, Vary or connection fields
// set after them. Vary goes out with plain answers too, so that a cache does not hand one client's
// encoding to another.
template <typename Body>
void setHeaders(http::response<Body>& res, const HttpResponse& r, bool keepAlive, bool gzipped) {
    res.set(http::field::server, "tarvelo");
    if (!r.contentType.empty()) res.set(http::field::content_type, r.contentType);
    for (const auto& [k, v] : r.headers) res.set(k, v);
    if (gzipped) res.set(http::field::content_encoding, "gzip");
    res.set(http::field::vary, "Accept-Encoding");
    res.keep_alive(keepAlive);
}

http::response<http::string_body> toBeast(const HttpResponse& r, unsigned version, bool keepAlive,
                                          bool gzipped) {
    http::response<http::string_body> res{static_cast<http::status>(r.status), version};
    setHeaders(res, r, keepAlive, gzipped);
    res.body() = r.body;
    res.prepare_payload();
    return res;
}

// A shared answer is written from its own bytes, which the response holds on to meanwhile: a
// megabyte of the map's listing is not copied for each request.
http::response<http::span_body<const char>> toBeastShared(const HttpResponse& r, unsigned version,
                                                          bool keepAlive, bool gzipped, int level) {
    // The message holds only a pointer and a length into the bytes of r.shared, so r must outlive
    // the write; httpSession keeps its answer in scope until async_write has finished. The level
    // must be the one the worker compressed with, or the bytes made there are not the ones asked
    // for here.
    http::response<http::span_body<const char>> res{static_cast<http::status>(r.status), version};
    setHeaders(res, r, keepAlive, gzipped);
    const std::string& bytes = gzipped ? r.shared->gzip(level) : r.shared->text();
    res.body() = {bytes.data(), bytes.size()};
    res.prepare_payload();
    return res;
}

// Answers a request that could not be read, so there is no method, target or version to log or
// reuse: the log shows "-" and the answer goes out as HTTP/1.1. The result of the write is ignored
// because the callers close the connection next either way.
awaitable<void> writeSimple(ServerContext& context, beast::tcp_stream& stream, int status,
                            const std::string& peer, std::uint16_t peerPort) {
    HttpResponse r = jsonResponse(
        status,
        nlohmann::json{{"detail", std::string(http::obsolete_reason(static_cast<http::status>(status)))}}
            .dump());
    auto res = toBeast(r, 11, false, false);
    context.access(peer, peerPort, "\"-\" " + std::to_string(status));
    co_await http::async_write(stream, res, tuple_awaitable);
}

// The path is decoded only after the query is cut off, so an escaped question mark (%3F) stays
// part of the path. A plus sign in the path stays a plus, unlike in the query. The body is left
// out here; httpSession moves it in once it knows the request is no upgrade.
HttpRequest toRequest(const http::request<http::string_body>& req, const std::string& peer) {
    std::string target(req.target());
    auto qpos = target.find('?');
    HttpRequest r;
    r.method = std::string(req.method_string());
    r.target = target;
    r.path = urlDecode(std::string_view(target).substr(0, qpos), false);
    if (qpos != std::string::npos) r.query = parseQuery(std::string_view(target).substr(qpos + 1));
    r.host = std::string(req[http::field::host]);
    r.contentType = std::string(req[http::field::content_type]);
    r.peer = peer;
    return r;
}

// The place a connection holds among its address's, given back however the session ends.
struct PeerPlace {
    ServerContext& context;
    asio::ip::address address;
    PeerPlace(ServerContext& c, const asio::ip::address& a) : context(c), address(a) {}
    PeerPlace(const PeerPlace&) = delete;
    PeerPlace& operator=(const PeerPlace&) = delete;
    ~PeerPlace() { context.releasePeerPlace(address); }
};

// A heavy request's place among its address's, given back once it is answered or failed.
struct HeavyPlace {
    HeavyRequests& heavy;
    // Only a reference: the address must outlive the guard, as httpSession's parameter does.
    const asio::ip::address& address;
    HeavyPlace(HeavyRequests& h, const asio::ip::address& a) : heavy(h), address(a) {}
    HeavyPlace(const HeavyPlace&) = delete;
    HeavyPlace& operator=(const HeavyPlace&) = delete;
    ~HeavyPlace() { heavy.leave(address); }
};

}  // namespace

awaitable<void> httpSession(ServerContext& context, tcp::socket socket, asio::ip::address peerAddress) {
    // Stands before the first co_return, so that a socket whose remote end is already unknown
    // gives its place back too.
    const PeerPlace place(context, peerAddress);
    beast::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    if (ec) co_return;
    const std::string peer = remote.address().to_string();
    const std::uint16_t peerPort = remote.port();
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    // The closer shares ownership of the stream, so the stream lives at least until removeCloser.
    // Its work is posted to the stream's executor because the socket must not be touched from
    // another thread while the coroutine uses it.
    const std::uint64_t id = context.addCloser([stream] {
        asio::post(stream->get_executor(), [stream] {
            beast::error_code e;
            stream->socket().shutdown(tcp::socket::shutdown_both, e);
            stream->socket().close(e);
        });
    });
    bool upgraded = false;
    // Outlives the single request: bytes of a following request that came in with this one stay
    // here for the next turn. The parser, in contrast, reads one message only and is made anew
    // each time.
    beast::flat_buffer buffer;
    try {
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(kHeaderLimit);
            parser.body_limit(kBodyLimit);
            // Bytes left in the buffer mean the next request has already begun; otherwise the
            // connection is idle between requests.
            stream->expires_after(buffer.size() ? kRequestReadTimeout : kIdleKeepAlive);
            auto [rec, n] = co_await http::async_read(*stream, buffer, parser, tuple_awaitable);
            if (rec == http::error::header_limit) {
                co_await writeSimple(context, *stream, 431, peer, peerPort);
                break;
            }
            if (rec == http::error::body_limit) {
                co_await writeSimple(context, *stream, 413, peer, peerPort);
                break;
            }
            // The peer has gone, fallen silent or been closed by the closer, so there is nobody to
            // answer. Errors that get past this test come from bytes that are not HTTP and are
            // answered with 400.
            if (rec == http::error::end_of_stream || rec == beast::error::timeout ||
                rec == asio::error::operation_aborted || rec == asio::error::eof ||
                rec == asio::error::connection_reset || !stream->socket().is_open())
                break;
            if (rec) {
                co_await writeSimple(context, *stream, 400, peer, peerPort);
                break;
            }
            // No deadline runs while the answer is made, as a heavy request may first wait for its
            // turn. A new one is set before the write.
            stream->expires_never();
            auto req = parser.release();
            HttpRequest r = toRequest(req, peer);
            const std::string& target = r.target;

            if (beast::websocket::is_upgrade(req)) {
                if (r.path == "/ws/aircraft") {
                    context.access(peer, peerPort, "\"WebSocket " + target + "\" [accepted]");
                    // From here the stream belongs to the live session, so this closer goes, and
                    // upgraded keeps the cleanup at the end from closing the socket.
                    context.removeCloser(id);
                    upgraded = true;
                    StreamView view{firstParam(r.query, "source").value_or(""), {}, std::nullopt, {}};
                    // Bounds that cannot be read are treated like absent ones: the view simply has
                    // none.
                    if (auto b = firstParam(r.query, "bounds"))
                        if (auto bounds = readBounds(*b)) view.bounds = snapToGrid(*bounds);
                    const bool compact = firstParam(r.query, "encoding") == "compact";
                    co_await liveStreamSession(context, stream, std::move(req), std::move(view), compact);
                    co_return;
                }
                HttpResponse nf = notFound();
                auto res = toBeast(nf, req.version(), false, false);
                context.access(peer, peerPort, statusLine(r.method, target, req.version(), 404));
                co_await http::async_write(*stream, res, tuple_awaitable);
                break;
            }

            r.body = std::move(req.body());
            const bool gzipOk = acceptsGzip(req[http::field::accept_encoding]);
            const int level = context.opt.gzipLevel;
            WebApp* application = context.app;
            LazyTrafficService* traffic = context.opt.traffic.get();
            // Optional, so that the place can be given back before the answer is written. The
            // guard is filled only after enter has returned, which keeps each leave paired with an
            // enter.
            std::optional<HeavyPlace> heavy;
            if (isHeavyRequest(r)) {
                co_await context.heavyRequests.enter(peerAddress, application->streamCounters());
                heavy.emplace(context.heavyRequests, peerAddress);
            }
            // Capturing r by reference works because this coroutine, which owns r, stays suspended
            // until the worker is done.
            auto [resp, gzipped] = co_await context.onWorker([&r, application, traffic, gzipOk, level] {
                HttpResponse out = application->handle(r, *traffic);
                bool zipped = false;
                const std::size_t size = out.shared ? out.shared->text().size() : out.body.size();
                if (gzipOk && size >= kGzipMinSize) {
                    try {
                        // A shared answer is compressed once for every request that gets it.
                        if (out.shared)
                            (void)out.shared->gzip(level);
                        else
                            out.body = gzipCompress(out.body, level);
                        zipped = true;
                    } catch (const std::exception& e) {
                        eventLog().error("Request failed: %s %s: %s", r.method, r.path, e.what());
                        // The whole answer is replaced, headers included, and zipped is still
                        // false, so the error text goes out plain.
                        out = HttpResponse{
                            500, "text/plain; charset=utf-8", "Internal Server Error", {}, nullptr};
                    }
                }
                return std::pair<HttpResponse, bool>(std::move(out), zipped);
            });
            // Released before the write: a client that reads slowly would otherwise hold up its
            // address's other heavy requests.
            heavy.reset();
            if (accessLogShows(target))
                context.access(peer, peerPort, statusLine(r.method, target, req.version(), resp.status));
            // Once exit is requested the current answer is still sent, but no further request is
            // read.
            const bool keepAlive = req.keep_alive() && !context.exitRequested;
            stream->expires_after(kRequestReadTimeout);
            beast::error_code wec;
            if (resp.shared) {
                auto res = toBeastShared(resp, req.version(), keepAlive, gzipped, level);
                std::tie(wec, std::ignore) = co_await http::async_write(*stream, res, tuple_awaitable);
            } else {
                auto res = toBeast(resp, req.version(), keepAlive, gzipped);
                std::tie(wec, std::ignore) = co_await http::async_write(*stream, res, tuple_awaitable);
            }
            if (wec || !keepAlive) break;
        }
    } catch (const std::exception& e) {
        consoleLine(LogLevel::Error, std::string("Connection failed: ") + e.what());
    }
    // Reached by every way out of the loop but the upgrade, exceptions included. Errors are
    // ignored, since the peer may have closed first.
    if (!upgraded) {
        context.removeCloser(id);
        stream->socket().shutdown(tcp::socket::shutdown_send, ec);
        stream->socket().close(ec);
    }
}

}  // namespace tarvelo
