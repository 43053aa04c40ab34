/*
 * Feeds the live stream: on every tick it publishes the readers' snapshot, groups the joined pages
 * by view key, builds each group's answer once on the workers and offers it to the group's pages.
 * Pages join, change view and leave under a mutex, while the loop, its timer and the stop flag
 * keep to one strand. Compact encoders outlive a tick, so a request between ticks can take the
 * latest frames.
 */
#include "web/stream_hub.h"

#include <set>
#include <vector>

#include "web/lazy_traffic_service.h"
#include "web/server_context.h"
#include "web/web_app.h"

namespace tarvelo {

// One tick's work for one view. It owns a copy of the view, so a page changing its view meanwhile
// does not disturb the build, and it holds pages weakly, so a slow build keeps no closed page
// alive.
struct StreamHub::ViewGroup {
    StreamView view;
    std::vector<std::pair<std::weak_ptr<StreamPage>, std::uint64_t>> pages;  // with their generation
    bool plain = false;                                                      // some page reads JSON
    std::shared_ptr<CompactEncoder> encoder;  // where some page reads the compact stream
};

StreamHub::StreamHub(ServerContext& context)
    : context_(context), strand_(asio::make_strand(context.ioc)), timer_(strand_) {}

void StreamHub::start() {
    asio::co_spawn(strand_, tickLoop(), asio::detached);
}

// Posted because the flag and the timer belong to the strand. Cancelling ends a wait in progress;
// if the loop is busy publishing instead, the flag ends it at the next check.
void StreamHub::stop() {
    asio::post(strand_, [this] {
        stopped_ = true;
        timer_.cancel();
    });
}

std::uint64_t StreamHub::join(std::weak_ptr<StreamPage> page, StreamView view, std::uint64_t viewGeneration,
                              bool compact) {
    std::lock_guard lk(membersMutex_);
    const std::uint64_t id = nextId_++;
    members_[id] = Member{std::move(page), std::move(view), viewGeneration, compact};
    return id;
}

// View and generation change under one lock, so a tick sees both old or both new. An id that has
// already left is ignored.
void StreamHub::changeView(std::uint64_t id, StreamView view, std::uint64_t viewGeneration) {
    std::lock_guard lk(membersMutex_);
    auto it = members_.find(id);
    if (it == members_.end()) return;
    it->second.view = std::move(view);
    it->second.generation = viewGeneration;
}

// A tick that has already grouped its pages may still offer to this one, if the page object is
// alive.
void StreamHub::leave(std::uint64_t id) {
    std::lock_guard lk(membersMutex_);
    members_.erase(id);
}

awaitable<void> StreamHub::tickLoop() {
    const auto cadence = context_.opt.streamInterval;
    auto due = std::chrono::steady_clock::now() + cadence;
    while (!stopped_) {
        timer_.expires_at(due);
        // Yields the error as a value, so a cancelled wait does not throw and the check below
        // decides whether to go on.
        co_await timer_.async_wait(tuple_awaitable);
        if (stopped_ || context_.exitRequested) break;
        const auto thisTick = due;
        // Counting from the due time, not from now, keeps lateness from adding up. With a 500 ms
        // cadence, a tick due at 1000 that wakes at 1200 is followed by 1500; one that wakes at
        // 1700 is followed by 2200.
        due += cadence;
        // A loop held up for longer than a cadence skips the ticks it missed rather than firing
        // them back to back.
        if (const auto now = std::chrono::steady_clock::now(); due <= now) due = now + cadence;

        // The readers' snapshot first, so that this tick's views and the requests until the next
        // tick are answered from it, the map's listing already encoded.
        try {
            LazyTrafficService* traffic = context_.opt.traffic.get();
            // Awaited, so publishing has ended before any view is built. A failure is logged and
            // the tick still serves its pages.
            co_await context_.onWorker([traffic] {
                traffic->publishSnapshot();
                return 0;
            });
        } catch (const std::exception& e) {
            consoleLine(LogLevel::Error, std::string("Publishing the traffic snapshot failed: ") + e.what());
        }

        std::map<std::string, std::shared_ptr<ViewGroup>> groups;
        {
            // Held for the grouping only: nothing is awaited under it, since a coroutine may
            // resume on another thread than the one that locked.
            std::lock_guard lk(membersMutex_);
            for (const auto& [id, m] : members_) {
                const std::string key = viewKey(m.view);
                auto& g = groups[key];
                if (!g) g = std::make_shared<ViewGroup>(ViewGroup{m.view, {}, false, nullptr});
                g->pages.emplace_back(m.page, m.generation);
                if (!m.compact) {
                    g->plain = true;
                } else if (!g->encoder) {
                    // Taken from the map that lasts across ticks, so a view keeps its encoder for
                    // as long as a compact page watches it.
                    auto& e = encoders_[key];
                    if (!e) e = std::make_shared<CompactEncoder>();
                    g->encoder = e;
                }
            }
            // Drops encoders that no compact page used this tick, including those made by
            // compactFrames for a view nobody joined. A build still running holds its own
            // reference.
            std::erase_if(encoders_, [&](const auto& e) {
                auto g = groups.find(e.first);
                return g == groups.end() || !g->second->encoder;
            });
        }
        // Views are built side by side on the workers: one slow view must not hold up the rest.
        for (auto& [key, group] : groups) asio::co_spawn(strand_, serveView(thisTick, group), asio::detached);
    }
}

// Takes the group by value, so this frame keeps it alive after the tick has moved on. The worker's
// lambdas refer to locals here, which last because the frame stays suspended until they finish.
awaitable<void> StreamHub::serveView(std::chrono::steady_clock::time_point due,
                                     std::shared_ptr<ViewGroup> group) {
    auto snapshot = std::make_shared<TickSnapshot>();
    snapshot->due = due;
    try {
        if (group->plain) snapshot->text = co_await context_.snapshots.snapshotOf(context_, group->view);
        if (group->encoder) {
            CompactEncoder* encoder = group->encoder.get();
            LazyTrafficService* traffic = context_.opt.traffic.get();
            const StreamView& view = group->view;
            const auto aircraft = context_.app->aircraftDatabase();
            snapshot->frames = co_await context_.onWorker([encoder, traffic, &view, &aircraft] {
                std::size_t listed = 0;
                auto entries = viewEntries(*traffic->get(), view, &listed, aircraft.get());
                return encoder->encode(entries, listed);
            });
        }
    } catch (const std::exception& e) {
        // The text may have succeeded before the frames failed; both are cleared so that pages of
        // either kind get the error alone.
        snapshot->text.reset();
        snapshot->frames.reset();
        snapshot->error = e.what();
    }
    std::shared_ptr<const TickSnapshot> shared = std::move(snapshot);
    for (const auto& [weak, generation] : group->pages)
        if (auto page = weak.lock()) page->offer(shared, generation);
}

// Gives the view's latest frames, or builds the first ones and throws what that build threw. The
// caller must keep `view` alive until this completes, as the worker reads it by reference.
awaitable<std::shared_ptr<const CompactFrames>> StreamHub::compactFrames(const StreamView& view) {
    std::shared_ptr<CompactEncoder> encoder;
    {
        std::lock_guard lk(membersMutex_);
        auto& e = encoders_[viewKey(view)];
        if (!e) e = std::make_shared<CompactEncoder>();
        // A reference of its own, because a tick may drop the map's entry while the worker is
        // still encoding.
        encoder = e;
    }
    if (auto frames = encoder->latest()) co_return frames;
    CompactEncoder* e = encoder.get();
    LazyTrafficService* traffic = context_.opt.traffic.get();
    const auto aircraft = context_.app->aircraftDatabase();
    co_return co_await context_.onWorker([e, traffic, &view, &aircraft] {
        std::size_t listed = 0;
        auto entries = viewEntries(*traffic->get(), view, &listed, aircraft.get());
        return e->encode(entries, listed);
    });
}

}  // namespace tarvelo
