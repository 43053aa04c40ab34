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
    // Bounds that do not read as a box leave the view unbounded, as before pages sent them.
    if (auto b = j.find("bounds"); b != j.end())
        if (auto bounds = readBounds(*b)) next.bounds = snapToGrid(*bounds);
    if (auto k = j.find("kept"); next.bounds && k != j.end() && k->is_array())
        for (const auto& e : *k) next.kept.push_back(textForm(e));
    return next;
}

// A page's side of the tick, kept on the connection's strand. Holds at most one tick's snapshot
// that the page has not been sent yet, the newest: a page that reads slowly gets fewer snapshots,
// never a backlog of old ones.
struct LiveStreamPage final : StreamPage, std::enable_shared_from_this<LiveStreamPage> {
    LiveStreamPage(asio::any_io_executor executor, StreamCounters& streamCounters)
        : ex(std::move(executor)),
          wake(ex, asio::steady_timer::time_point::max()),
          counters(streamCounters) {}

    void offer(std::shared_ptr<const TickSnapshot> snapshot, std::uint64_t viewGeneration) override {
        asio::post(ex, [self = shared_from_this(), snapshot = std::move(snapshot), viewGeneration] {
            self->take(std::move(snapshot), viewGeneration);
        });
    }

    // On the strand, like everything below.
    void take(std::shared_ptr<const TickSnapshot> snapshot, std::uint64_t viewGeneration) {
        // A snapshot of a view the page has left: the page gets its new view's at once anyway.
        if (ended || viewGeneration != generation) return;
        if (writing) counters.snapshotsSkipped.fetch_add(1, std::memory_order_relaxed);
        offered = std::move(snapshot);
        wake.cancel();
    }

    asio::any_io_executor ex;
    asio::steady_timer wake;
    StreamCounters& counters;
    std::uint64_t generation = 0;  // of the view, one more for every view message
    std::shared_ptr<const TickSnapshot> offered;
    bool writing = false;  // a snapshot is being sent
    bool ended = false;
};

}  // namespace

awaitable<void> liveStreamSession(ServerContext& context, std::shared_ptr<beast::tcp_stream> connection,
                                  http::request<http::string_body> request, StreamView initialView,
                                  bool compact) {
    auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(*connection));
    const asio::any_io_executor ex = ws->get_executor();
    const std::uint64_t id = context.addCloser([ws, ex] {
        asio::post(ex, [ws] {
            beast::error_code e;
            beast::get_lowest_layer(*ws).socket().close(e);
        });
    });
    beast::get_lowest_layer(*ws).expires_never();
    // A page that vanishes without closing its socket (a cut network) is dropped after a minute
    // without an answer to the server's pings.
    websocket::stream_base::timeout to{std::chrono::seconds(30), std::chrono::seconds(60), true};
    ws->set_option(to);
    ws->read_message_max(kWsMessageLimit);
    // A snapshot goes out as one frame: cut into frames of the write buffer's size, every piece
    // of it cost a write of its own, for every page.
    ws->auto_fragment(false);
    ws->set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "tarvelo"); }));
    auto [aec] = co_await ws->async_accept(request, tuple_awaitable);
    if (aec) {
        context.removeCloser(id);
        co_return;
    }
    StreamCounters& counters = context.app->streamCounters();
    counters.clients.fetch_add(1, std::memory_order_relaxed);

    auto page = std::make_shared<LiveStreamPage>(ex, counters);
    StreamView view = std::move(initialView);
    const std::uint64_t member = context.stream.join(page, view, page->generation, compact);
    bool viewChanged = true;  // the first snapshot goes out at once
    bool receiveEnded = false;
    asio::steady_timer receiveDone(ex, asio::steady_timer::time_point::max());

    asio::co_spawn(
        ex,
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
                ++page->generation;
                page->offered.reset();
                context.stream.changeView(member, view, page->generation);
                page->wake.cancel();
            }
            receiveEnded = true;
            page->wake.cancel();
            receiveDone.cancel();
        },
        asio::detached);

    // The last snapshot sent at once (the first, or one after a view message): a tick due less
    // than a cadence after it is left out, so that no two snapshots come closer than the cadence
    // unless the page asked.
    std::chrono::steady_clock::time_point lastAtOnce{};
    // Of a compact page, the last frame sent: a tick's change frame goes out only where it follows
    // on from it, a keyframe otherwise (first frames, new views, snapshots missed while busy).
    std::shared_ptr<const CompactFrames> sentFrames;
    bool failed = false;
    while (!receiveEnded && !context.exitRequested) {
        std::shared_ptr<const std::string> message;
        std::shared_ptr<const CompactFrames> frames;
        const std::string* bytes = nullptr;
        const bool atOnce = viewChanged;
        if (viewChanged) {
            // Cleared before the view is read: a view message that arrives while this snapshot is
            // built or sent makes the next one follow at once, with the new view.
            viewChanged = false;
            StreamView current = view;
            try {
                if (compact) {
                    // The view's newest tick snapshot where it has one: at most a cadence old, and
                    // the next tick's change frame follows on from it.
                    frames = co_await context.stream.compactFrames(current);
                    bytes = &frames->keyframe;
                } else {
                    message = co_await context.snapshots.snapshotOf(context, current);
                }
            } catch (const std::exception& e) {
                eventLog().error("WebSocket aircraft stream error: %s", e.what());
                failed = true;
                break;
            }
        } else if (page->offered) {
            auto snapshot = std::move(page->offered);
            page->offered.reset();
            if (compact) {
                if (!snapshot->frames) {
                    eventLog().error("WebSocket aircraft stream error: %s", snapshot->error);
                    failed = true;
                    break;
                }
                frames = snapshot->frames;
                const bool sameStream = sentFrames && sentFrames->stream == frames->stream;
                if (sameStream && frames->sequence <= sentFrames->sequence) continue;  // had it at once
                bytes = sameStream && frames->sequence == sentFrames->sequence + 1 && !frames->change.empty()
                            ? &frames->change
                            : &frames->keyframe;
            } else {
                if (snapshot->due - lastAtOnce < context.opt.streamInterval) continue;
                if (!snapshot->text) {
                    eventLog().error("WebSocket aircraft stream error: %s", snapshot->error);
                    failed = true;
                    break;
                }
                message = snapshot->text;
            }
        } else {
            page->wake.expires_at(asio::steady_timer::time_point::max());
            co_await page->wake.async_wait(tuple_awaitable);
            continue;
        }
        if (receiveEnded) break;
        if (atOnce) lastAtOnce = std::chrono::steady_clock::now();
        page->writing = true;
        if (frames) {
            ws->binary(true);
        } else {
            ws->text(true);
            bytes = message.get();
        }
        auto [wec, wn] = co_await ws->async_write(asio::buffer(*bytes), tuple_awaitable);
        page->writing = false;
        if (wec) break;  // the page went away
        if (frames) sentFrames = std::move(frames);
    }
    page->ended = true;
    page->offered.reset();
    context.stream.leave(member);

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
    context.removeCloser(id);
    beast::error_code e;
    beast::get_lowest_layer(*ws).socket().close(e);
}

}  // namespace tarvelo
