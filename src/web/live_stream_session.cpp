#include "web/live_stream_session.h"

#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include "parse/record.h"
#include "web/http_util.h"
#include "web/web_app.h"

namespace tarvelo {

namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kWsMessageLimit = 64 * 1024;

// Text form of a view member that is not text (the page always sends text).
std::string textForm(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_float()) return displayDouble(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    return v.dump();
}

// The view a message asks for; nothing when the message is not a JSON object.
std::optional<StreamView> readView(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    StreamView next;
    auto s = j.find("source");
    if (s != j.end() && truthy(*s)) next.source = textForm(*s);
    auto p = j.find("popups");
    if (p != j.end() && p->is_array())
        for (const auto& e : *p) next.popups.push_back(textForm(e));
    return next;
}

}  // namespace

awaitable<void> liveStreamSession(ServerContext& context, std::shared_ptr<beast::tcp_stream> connection,
                                  http::request<http::string_body> request, std::string initialSource) {
    auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(*connection));
    const std::uint64_t id = context.addCloser([ws] {
        beast::error_code e;
        beast::get_lowest_layer(*ws).socket().close(e);
    });
    beast::get_lowest_layer(*ws).expires_never();
    // A page that vanishes without closing its socket (a cut network) is dropped after a minute
    // without an answer to the server's pings.
    websocket::stream_base::timeout to{std::chrono::seconds(30), std::chrono::seconds(60), true};
    ws->set_option(to);
    ws->read_message_max(kWsMessageLimit);
    ws->set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "tarvelo"); }));
    auto [aec] = co_await ws->async_accept(request, tuple_awaitable);
    if (aec) {
        context.closers.erase(id);
        co_return;
    }
    StreamCounters& counters = context.app->streamCounters();
    counters.clients.fetch_add(1, std::memory_order_relaxed);

    StreamView view{std::move(initialSource), {}};
    bool viewChanged = false;
    bool receiveEnded = false;
    asio::steady_timer wake(context.ioc);
    asio::steady_timer receiveDone(context.ioc, asio::steady_timer::time_point::max());

    asio::co_spawn(
        context.ioc,
        [&]() -> awaitable<void> {
            beast::flat_buffer buf;
            for (;;) {
                auto [ec, n] = co_await ws->async_read(buf, tuple_awaitable);
                if (ec || !ws->got_text()) break;
                std::string text = beast::buffers_to_string(buf.data());
                buf.consume(buf.size());
                auto next = readView(text);
                if (!next) continue;
                view = std::move(*next);
                viewChanged = true;
                wake.cancel();
            }
            receiveEnded = true;
            wake.cancel();
            receiveDone.cancel();
        },
        asio::detached);

    bool failed = false;
    while (!receiveEnded && !context.exitRequested) {
        // Cleared before the view is read: a view message that arrives while this snapshot is
        // built or sent makes the next one follow at once, with the new view.
        viewChanged = false;
        StreamView current = view;
        std::shared_ptr<const std::string> message;
        try {
            message = co_await context.snapshots.snapshotOf(context, current);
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
        wake.expires_after(context.opt.streamInterval);
        co_await wake.async_wait(tuple_awaitable);
    }

    if (!receiveEnded) {
        if (failed || context.exitRequested) {
            auto code = failed ? websocket::close_code::internal_error : websocket::close_code::going_away;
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
    counters.clients.fetch_sub(1, std::memory_order_relaxed);
    context.closers.erase(id);
    beast::error_code e;
    beast::get_lowest_layer(*ws).socket().close(e);
}

}  // namespace tarvelo
