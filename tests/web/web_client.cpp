#include "web_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <stdexcept>

#include "web/http_util.h"

namespace tarvelo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTimeout = std::chrono::seconds(20);

tcp::socket connectFrom(asio::io_context& ioc, std::uint16_t port, const std::string& from) {
    tcp::socket s(ioc);
    s.open(tcp::v4());
    // Binding before connecting fixes the source address, and port 0 lets the system choose the
    // port. Without it the system would choose the address as well.
    s.bind(tcp::endpoint(asio::ip::make_address(from), 0));
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    return s;
}

// Runs the io_context until `done` or the time-out; throws on time-out.
void runUntil(asio::io_context& ioc, const bool& done, std::chrono::milliseconds timeout, const char* what) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A context that ran out of work earlier stays stopped, and run_for would then return at once
    // without running a handler.
    ioc.restart();
    while (!done && std::chrono::steady_clock::now() < deadline) ioc.run_for(std::chrono::milliseconds(20));
    if (!done) throw std::runtime_error(std::string("time-out: ") + what);
}

}  // namespace

std::string ClientResponse::text() const {
    if (header("content-encoding") == "gzip") return gunzip(body);
    return body;
}

ClientResponse httpRequest(std::uint16_t port, const RequestSpec& request) {
    asio::io_context ioc;
    beast::tcp_stream stream(connectFrom(ioc, port, request.from));
    http::request<http::string_body> req{http::string_to_verb(request.method), request.target, 11};
    bool hasHost = false;
    for (const auto& [k, v] : request.headers) {
        // Setting a field replaces an earlier one of the same name, so of a header listed twice
        // the last value is sent.
        req.set(k, v);
        if (beast::iequals(k, "host")) hasHost = true;
    }
    if (!hasHost) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.body() = request.body;
    // This sets Content-Length. A POST without a body needs it too, to announce a length of 0,
    // while a GET without a body carries no length.
    if (!request.body.empty() || request.method == "POST") req.prepare_payload();
    req.keep_alive(false);
    stream.expires_after(kTimeout);
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    // A parser is used in place of a plain response so that the limit can be raised to 64 MiB; a
    // larger body makes the read throw.
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buf, parser);
    auto res = parser.release();
    ClientResponse out;
    out.status = res.result_int();
    for (const auto& f : res) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Lower-case keys are what lets text() find content-encoding however the server spells it.
        // A repeated header keeps its last value.
        out.headers[name] = std::string(f.value());
    }
    out.body = std::move(res.body());
    return out;
}

std::string rawExchange(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds timeout) {
    asio::io_context ioc;
    tcp::socket s = connectFrom(ioc, port, "127.0.0.1");
    asio::write(s, asio::buffer(bytes));
    std::string out;
    bool done = false;
    std::array<char, 4096> chunk;
    // Each completed read starts the next one, until an error, which includes the server's close,
    // sets done. The handlers refer to locals of this function and run only inside runUntil, while
    // those are alive.
    std::function<void()> readMore = [&] {
        s.async_read_some(asio::buffer(chunk), [&](beast::error_code ec, std::size_t n) {
            out.append(chunk.data(), n);
            if (ec)
                done = true;
            else
                readMore();
        });
    };
    readMore();
    // A time-out is not a failure here: what has arrived so far is returned, so the caller cannot
    // tell it from a close by the server.
    try {
        runUntil(ioc, done, timeout, "raw exchange");
    } catch (...) {
    }
    return out;
}

// At most one read may be pending on a WebSocket stream. The flag reading says that one is, and
// readDone that its handler has run. The context comes first because the stream is built on it and
// must be destroyed before it.
struct WsClient::Impl {
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    beast::flat_buffer buf;
    bool reading = false;
    bool readDone = false;
    beast::error_code readEc;
    bool closed = false;
};

WsClient::WsClient(std::uint16_t port, const std::string& target, const std::string& from)
    : impl_(std::make_unique<Impl>()) {
    beast::get_lowest_layer(impl_->ws).socket() = connectFrom(impl_->ioc, port, from);
    beast::get_lowest_layer(impl_->ws).expires_after(kTimeout);
    impl_->ws.handshake("127.0.0.1:" + std::to_string(port), target);
    // The time limit set for the handshake would otherwise also cut off later asynchronous reads
    // that wait for a slow message.
    beast::get_lowest_layer(impl_->ws).expires_never();
}

// Drops the TCP connection without a closing handshake; a test that wants the handshake calls
// close() first.
WsClient::~WsClient() {
    beast::error_code ec;
    beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

void WsClient::sendText(const std::string& text) {
    impl_->ws.text(true);
    impl_->ws.write(asio::buffer(text));
}

void WsClient::sendBinary(const std::string& data) {
    impl_->ws.binary(true);
    impl_->ws.write(asio::buffer(data));
}

std::optional<std::string> WsClient::receive(std::chrono::milliseconds timeout) {
    Impl& s = *impl_;
    if (s.closed) return std::nullopt;
    // A read left over from a call that timed out is taken up again instead of starting a second.
    // If receive(50 ms) gives nothing and the message comes later, the next call returns it.
    if (!s.reading) {
        s.reading = true;
        s.readDone = false;
        s.ws.async_read(s.buf, [&s](beast::error_code ec, std::size_t) {
            s.readEc = ec;
            s.readDone = true;
        });
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    s.ioc.restart();
    while (!s.readDone && std::chrono::steady_clock::now() < deadline)
        s.ioc.run_for(std::chrono::milliseconds(5));
    if (!s.readDone) return std::nullopt;  // the read stays pending for the next call
    s.reading = false;
    if (s.readEc) {
        // Any read error counts as closed, and the flag is never cleared, so later calls return
        // nothing at once.
        s.closed = true;
        return std::nullopt;
    }
    std::string msg = beast::buffers_to_string(s.buf.data());
    // Without this the next message would be appended behind the one just returned.
    s.buf.consume(s.buf.size());
    return msg;
}

void WsClient::close() {
    beast::error_code ec;
    Impl& s = *impl_;
    bool done = false;
    s.ws.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
    // The close completes once the server's close frame is read by the pending or a new read.
    if (!s.reading) {
        s.reading = true;
        s.readDone = false;
        s.ws.async_read(s.buf, [&s](beast::error_code e, std::size_t) {
            s.readEc = e;
            s.readDone = true;
        });
    }
    try {
        runUntil(s.ioc, done, std::chrono::milliseconds(5000), "websocket close");
    } catch (...) {
    }
    // Set even when the handshake timed out. A message that the read picked up meanwhile is no
    // longer handed out by receive.
    s.closed = true;
}

bool WsClient::waitClosedByServer(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // An empty result alone may just mean that time ran out, so the closed flag has to confirm
        // it. A message that arrives is dropped and the wait goes on with the time left.
        if (!receive(left) && impl_->closed) return true;
    }
    return impl_->closed;
}

}  // namespace tarvelo::test
