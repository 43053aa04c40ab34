#include "web/snapshot_cache.h"

#include <cstdio>
#include <stdexcept>

#include "support/errors.h"
#include "web/json_out.h"
#include "web/lazy_traffic_service.h"
#include "web/published_traffic.h"
#include "web/server_context.h"
#include "web/web_app.h"

namespace tarvelo {

std::string viewKey(const StreamView& v) {
    std::string key = v.source;
    for (const auto& id : v.popups) {
        key += '\0';
        key += id;
    }
    // A view without bounds keeps the key it had before pages could send them.
    if (v.bounds) {
        char box[128];
        std::snprintf(box, sizeof box, "\1%.17g,%.17g,%.17g,%.17g", v.bounds->south, v.bounds->west,
                      v.bounds->north, v.bounds->east);
        key += box;
        for (const auto& id : v.kept) {
            key += '\2';
            key += id;
        }
    }
    return key;
}

std::vector<AircraftEntry> viewEntries(TrafficQueries& traffic, const StreamView& view, std::size_t* listed,
                                       const AircraftDatabase* aircraft) {
    auto entries = traffic.aircraft(view.source, view.popups);
    addIdentityToPopups(entries, aircraft);
    if (listed) *listed = entries.size();
    if (!view.bounds) return entries;
    std::vector<std::string> kept = view.kept;
    kept.insert(kept.end(), view.popups.begin(), view.popups.end());
    return entriesWithin(std::move(entries), *view.bounds, kept);
}

namespace {

// A snapshot whose bytes count as held until the last page it was sent to lets go of it.
std::shared_ptr<const std::string> countedSnapshot(std::string text, StreamCounters& counters) {
    const std::uint64_t bytes = text.size();
    counters.snapshotBytes.fetch_add(bytes, std::memory_order_relaxed);
    return std::shared_ptr<const std::string>(
        new std::string(std::move(text)), [&counters, bytes](const std::string* s) {
            counters.snapshotBytes.fetch_sub(bytes, std::memory_order_relaxed);
            delete s;
        });
}

}  // namespace

// A snapshot being built for one view. Pages with that view that ask meanwhile wait for it
// instead of building their own: with hundreds of pages open, their identical queries would
// otherwise queue on the workers and every page would fall behind. What a page gets is at most
// one query older than its request.
struct SnapshotCache::PendingSnapshot {
    template <typename Executor>
    explicit PendingSnapshot(const Executor& ex) : done(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer done;
    bool finished = false;
    std::shared_ptr<const std::string> text;
    std::string error;
};

awaitable<std::shared_ptr<const std::string>> SnapshotCache::snapshotOf(ServerContext& context,
                                                                        const StreamView& view) {
    co_return co_await asio::co_spawn(strand_, snapshotOnStrand(context, view), use_awaitable);
}

awaitable<std::shared_ptr<const std::string>> SnapshotCache::snapshotOnStrand(ServerContext& context,
                                                                              StreamView view) {
    const std::string key = viewKey(view);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(recent_, [now](const auto& e) { return now - e.second.at >= kSnapshotReuse; });
    if (auto it = recent_.find(key); it != recent_.end()) co_return it->second.text;
    if (auto it = pending_.find(key); it != pending_.end()) {
        auto pending = it->second;
        while (!pending->finished) co_await pending->done.async_wait(tuple_awaitable);
        if (!pending->text) throw Error(pending->error);
        co_return pending->text;
    }
    auto pending = std::make_shared<PendingSnapshot>(strand_);
    pending_.emplace(key, pending);
    try {
        StreamCounters* counters = &context.app->streamCounters();
        LazyTrafficService* traffic = context.opt.traffic.get();
        const auto aircraft = context.app->aircraftDatabase();
        std::string text = co_await context.onWorker([&view, counters, traffic, &aircraft] {
            const auto began = std::chrono::steady_clock::now();
            // A whole-world view without popups is the map's listing that /api/aircraft answers:
            // both take the published snapshot's one encoding.
            std::string built =
                view.popups.empty() && !view.bounds
                    ? traffic->snapshot()->aircraft(view.source)->text()
                    : aircraftJson(viewEntries(*traffic->get(), view, nullptr, aircraft.get()));
            counters->addSnapshotBuild(std::chrono::steady_clock::now() - began);
            return built;
        });
        pending->text = countedSnapshot(std::move(text), *counters);
    } catch (const std::exception& e) {
        pending->error = e.what();
    }
    pending->finished = true;
    pending_.erase(key);
    if (pending->text) recent_[key] = {std::chrono::steady_clock::now(), pending->text};
    pending->done.cancel();
    if (!pending->text) throw Error(pending->error);
    co_return pending->text;
}

}  // namespace tarvelo
