/*
 * Lets many readers share one view of the traffic instead of each querying the store.
 * PublishedTraffic holds the current snapshot and replaces it either when a reader finds it too
 * old or through publish, which prepares the next one ahead of time. A snapshot copies nothing
 * when created; each source filter is copied on its first request and then kept. The JSON listing
 * is compressed at most once per kept answer, and the level a reader asked for carries over to the
 * preparation of the next snapshot.
 */
#include "web/published_traffic.h"

#include "web/http_util.h"
#include "web/json_out.h"

namespace tarvelo {

namespace {

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

const std::string& EncodedAnswer::gzip(int level) const {
    // Recorded even when the compressed text already exists, so that prepare sees that readers of
    // this answer want gzip. The level itself counts only for the first compression; later calls
    // get that same result.
    askedLevel_.store(level, std::memory_order_relaxed);
    gzipAhead(level);
    return zipped_;
}

void EncodedAnswer::gzipAhead(int level) const {
    std::call_once(zipOnce_, [&] {
        zipped_ = gzipCompress(text_, level);
        // Set after zipped_ is complete, with release order: a thread that sees true through an
        // acquire load may read zipped_ without going through the once flag.
        zipReady_.store(true, std::memory_order_release);
    });
}

template <typename T, typename Make>
std::shared_ptr<const T> TrafficSnapshot::kept(std::map<std::string, std::shared_ptr<Slot<T>>>& slots,
                                               const std::string& source, Make make) const {
    std::shared_ptr<Slot<T>> slot;
    {
        // The lock covers only the lookup, not the copying, so a slow copy for one source doesn't
        // hold up readers of another.
        std::lock_guard lk(slotsMutex_);
        if (auto it = slots.find(source); it != slots.end()) {
            slot = it->second;
        } else if (slots.size() < kKeptFilters) {
            slot = std::make_shared<Slot<T>>();
            slots.emplace(source, slot);
        }
    }
    // Once kKeptFilters sources have slots, a further source is copied afresh on each call and not
    // kept, which bounds the memory that varied filters can take.
    if (!slot) return make();
    // Readers of one filter that come while its copy is being made wait for that copy rather than
    // each asking the store; a copy that throws leaves the slot empty for the next reader.
    std::call_once(slot->once, [&] {
        slot->value = make();
        slot->ready.store(true, std::memory_order_release);
    });
    return slot->value;
}

std::shared_ptr<const EncodedAnswer> TrafficSnapshot::aircraft(const std::string& source) const {
    return kept(aircraft_, source, [&] {
        return std::make_shared<const EncodedAnswer>(aircraftJson(traffic_->aircraft(source, {})));
    });
}

std::shared_ptr<const TrafficSnapshot::Rows> TrafficSnapshot::tableRows(const std::string& source) const {
    return kept(tables_, source, [&] {
        auto made = std::make_shared<Rows>();
        std::vector<ObjectRow> objects = traffic_->objects(source);
        made->copiedAt = Steady::now();
        made->rows.keys.reserve(objects.size());
        made->rows.texts.reserve(objects.size());
        // Heard as many seconds before the copy as the store said: `seen` grows from there.
        for (auto& row : objects) {
            // Times are relative to copiedAt: a row last heard 3 seconds before the copy is stored
            // as -3, and 10 seconds later its age is 10 - (-3) = 13. Read before the row is moved
            // from.
            const double heard = -row.seen;
            made->rows.append(std::move(row), heard);
        }
        return std::shared_ptr<const Rows>(std::move(made));
    });
}

// Makes the unfiltered listing before readers see the snapshot, and compresses it too if someone
// asked for gzip on the previous one, at the same level.
void TrafficSnapshot::prepare(const TrafficSnapshot* previous) const {
    const auto listing = aircraft("");
    if (!previous) return;
    std::shared_ptr<const EncodedAnswer> before;
    {
        std::lock_guard lk(previous->slotsMutex_);
        if (auto it = previous->aircraft_.find(""); it != previous->aircraft_.end())
            before = it->second->made();
    }
    if (before && before->gzipAsked() > 0) listing->gzipAhead(before->gzipAsked());
}

TablePage TrafficSnapshot::objectPage(const TableQuery& query) const {
    const auto rows = tableRows(query.source);
    return tablePage(rows->rows, query, secondsSince(rows->copiedAt));
}

std::vector<ObjectRow> TrafficSnapshot::objects(const std::string& source) const {
    const auto rows = tableRows(source);
    // One reading of the clock for all rows, so their ages agree with each other.
    const double now = secondsSince(rows->copiedAt);
    std::vector<ObjectRow> out(rows->rows.size());
    for (std::size_t i = 0; i < out.size(); ++i) rows->rows.copyRow(i, now, out[i]);
    return out;
}

std::shared_ptr<const TrafficSnapshot> PublishedTraffic::current(
    const std::shared_ptr<TrafficQueries>& traffic) {
    const auto fresh = [&](const std::shared_ptr<const TrafficSnapshot>& s) {
        // Comparing the store's address keeps a snapshot of a replaced store from being served.
        // With a maxAge_ of zero nothing is ever fresh.
        return s && s->traffic() == traffic.get() && std::chrono::steady_clock::now() - s->taken() < maxAge_;
    };
    // Noted before the early return, so reads answered from the current snapshot also keep publish
    // working.
    lastRead_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    if (auto s = current_.load(std::memory_order_acquire); fresh(s)) return s;
    std::lock_guard lk(publishMutex_);
    // Another reader may have published one meanwhile.
    if (auto s = current_.load(std::memory_order_acquire); fresh(s)) return s;
    auto made = std::make_shared<const TrafficSnapshot>(traffic, std::chrono::steady_clock::now());
    current_.store(made, std::memory_order_release);
    return made;
}

bool PublishedTraffic::publish(const std::shared_ptr<TrafficQueries>& traffic) {
    // Without an interval every reader takes a snapshot of its own: none would read this one.
    if (maxAge_ <= std::chrono::steady_clock::duration::zero()) return false;
    const auto lastRead = std::chrono::steady_clock::duration(lastRead_.load(std::memory_order_relaxed));
    // Zero means nobody has read yet; after a pause longer than kReadersGone the work is likewise
    // spared until a reader returns.
    if (lastRead.count() == 0 ||
        std::chrono::steady_clock::now().time_since_epoch() - lastRead > kReadersGone)
        return false;
    auto made = std::make_shared<const TrafficSnapshot>(traffic, std::chrono::steady_clock::now());
    const auto previous = current_.load(std::memory_order_acquire);
    // A snapshot of another store is not passed on, so the listing is then copied but not
    // compressed ahead. This runs before the lock is taken, so readers can go on using the old
    // snapshot meanwhile.
    made->prepare(previous && previous->traffic() == traffic.get() ? previous.get() : nullptr);
    std::lock_guard lk(publishMutex_);
    current_.store(std::move(made), std::memory_order_release);
    return true;
}

}  // namespace tarvelo
