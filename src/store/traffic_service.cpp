/*
 * Runs live traffic from configured sources to answered queries. Each source is handed its own
 * queue, and an ingest takes source and queue to merge what arrives into the one shared store. A
 * housekeeping thread expires objects about once a second and logs what the store refused or
 * trimmed. Queries go straight to the store or read the sources' own state and counters. All
 * threads share one running flag: shutdown clears it, wakes the waiters, joins the threads and
 * only then makes the last save.
 */
#include "store/traffic_service.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include "sources/line_queue.h"
#include "sources/line_recorder.h"
#include "sources/line_source.h"
#include "store/source_ingest.h"
#include "store/state_keeper.h"
#include "store/traffic_store.h"
#include "support/log.h"
#include "support/running_flag.h"
#include "support/errors.h"

namespace tarvelo {

namespace {

constexpr auto kHousekeepingInterval = std::chrono::seconds(1);
// Comes on top of the interval: after a failed pass the loop waits these 5 seconds and then its
// usual 1, so the next expiry runs about 6 seconds later.
constexpr auto kFailurePause = std::chrono::seconds(5);
constexpr double kRefusedWarningSeconds = 5.0;
constexpr double kTrimmedWarningSeconds = 60.0;

std::string kindOf(const SourceConfiguration& c) {
    return std::visit(
        [](const auto& cfg) -> std::string {
            using T = std::decay_t<decltype(cfg)>;
            // Chosen at compile time for each configuration type. A type added to the variant
            // still compiles here and reads "Unknown", while labelOf() takes its last branch for
            // it and so compiles only if the type has a `filepath`.
            if constexpr (std::is_same_v<T, SerialConfiguration>)
                return "Serial";
            else if constexpr (std::is_same_v<T, TcpConfiguration>)
                return "TCP";
            else if constexpr (std::is_same_v<T, MqttConfiguration>)
                return "MQTT";
            else if constexpr (std::is_same_v<T, PipeConfiguration>)
                return "Pipe";
            else
                return "Unknown";
        },
        c);
}

std::string labelOf(const SourceConfiguration& c) {
    return std::visit(
        [](const auto& cfg) -> std::string {
            using T = std::decay_t<decltype(cfg)>;
            if constexpr (std::is_same_v<T, SerialConfiguration>)
                return fmt::format("{} @ {}", cfg.port, cfg.baudrate);
            else if constexpr (std::is_same_v<T, TcpConfiguration>)
                return fmt::format("{}:{}", cfg.ip, cfg.port);
            else if constexpr (std::is_same_v<T, MqttConfiguration>)
                return fmt::format("{}:{}", cfg.broker, cfg.port);
            else
                return cfg.filepath;
        },
        c);
}

}  // namespace

// Members are destroyed from the last declared to the first, so their order matters: the flag,
// store and queues are declared before the sources and ingests that are handed references to them.
struct TrafficService::Impl {
    Impl(const Clock& clock, const StoreHooks& hooks, StoreLimits limits,
         std::shared_ptr<LineRecorder> recorder)
        : clock(clock), recorder(std::move(recorder)), store(clock, hooks, limits) {}

    // Held by reference: the caller's clock must outlive the service.
    const Clock& clock;
    // Outlives the sources that write to it.
    std::shared_ptr<LineRecorder> recorder;
    RunningFlag running{true};
    TrafficStore store;
    // Queue i serves source i and ingest i. Held by pointer so that a queue keeps its address
    // while the vector grows.
    std::vector<std::unique_ptr<LineQueue>> queues;
    std::vector<std::unique_ptr<LineSource>> sources;
    // Each source's decode and merge stages, one for each source started.
    std::vector<std::unique_ptr<SourceIngest>> ingests;
    // How many sources, counted from the front, have a thread to join. It differs from
    // sources.size() when the start fails partway.
    std::size_t startedSources = 0;
    std::vector<std::thread> threads;
    // What the last warning of refused objects covered, and when it was given.
    std::uint64_t refusedWarned = 0;
    std::uint64_t refusedForMemoryWarned = 0;
    std::optional<double> lastRefusedWarning;  // monotonic seconds
    // The same for track points given up to the memory budget.
    std::uint64_t trimmedWarned = 0;
    std::optional<double> lastTrimmedWarning;
    // Last: it saves the store, so it goes before the store does.
    std::unique_ptr<StateKeeper> keeper;

    void housekeepingLoop() {
        while (running.isSet()) {
            try {
                // Sleeping comes first, so nothing is expired in the first second, and a stop
                // during the sleep ends the loop without another pass.
                if (!running.sleepWhileSet(kHousekeepingInterval)) break;
                store.expire();
                warnOfRefusedObjects();
                warnOfTrimmedTracks();
            } catch (...) {
                // Logging can throw too, and an exception that leaves a thread's function ends the
                // whole process.
                try {
                    eventLog().error("Expiry error: %s", whatOf(std::current_exception()));
                } catch (...) {
                }
                running.sleepWhileSet(kFailurePause);
            }
        }
    }

    // At most one warning every few seconds, however fast objects are refused.
    void warnOfRefusedObjects() {
        const std::uint64_t refused = store.refusedObjects();
        // The store's count only grows, so an equal figure means nothing was refused since the
        // last warning.
        if (refused == refusedWarned) return;
        const double now = clock.monotonicNow();
        // Returning here leaves refusedWarned alone, so the refusals held back are counted in the
        // next warning. With 100 covered and 120 refused by then, it reports 20 new ones and 120
        // in all. The first refusal has no earlier warning to wait for. Monotonic time keeps a
        // change of the wall clock from stretching or cutting the wait.
        if (lastRefusedWarning && now - *lastRefusedWarning < kRefusedWarningSeconds) return;
        // Said by the bound that refused the latest ones.
        const std::uint64_t forMemory = store.refusedForMemory();
        // One refusal for memory since the last warning is enough to name the budget, even if
        // others in that time met the object bound.
        if (forMemory != refusedForMemoryWarned)
            eventLog().warning(
                "Store full (its memory budget of %d MB is spent): refused %d new objects since the last "
                "warning, %d in all",
                store.limits().memoryBytes / (1024 * 1024), refused - refusedWarned, refused);
        else
            eventLog().warning(
                "Store full (%d objects at most): refused %d new objects since the last warning, %d in all",
                store.limits().maxObjects, refused - refusedWarned, refused);
        refusedWarned = refused;
        refusedForMemoryWarned = forMemory;
        lastRefusedWarning = now;
    }

    // As seldom: a store at its budget gives up points all the time.
    void warnOfTrimmedTracks() {
        // One snapshot taken under the store's lock, so the budget, track limit and trimmed count
        // in the message belong together.
        const TrafficStore::Memory memory = store.memory();
        if (memory.trimmedPoints == trimmedWarned) return;
        const double now = clock.monotonicNow();
        if (lastTrimmedWarning && now - *lastTrimmedWarning < kTrimmedWarningSeconds) return;
        eventLog().warning(
            "Store at its memory budget (%d MB): tracks keep their newest %d points at most; gave up %d "
            "older points since the last warning, %d in all",
            memory.budgetBytes / (1024 * 1024), memory.trackLimit, memory.trimmedPoints - trimmedWarned,
            memory.trimmedPoints);
        trimmedWarned = memory.trimmedPoints;
        lastTrimmedWarning = now;
    }

    // Only signals and does not wait; joinAll() does the waiting. Runs twice when the owner calls
    // stop() before destroying the service.
    void stop() {
        // Cleared before anything is woken: a thread woken with the flag still set would find no
        // reason to end and could go back to waiting.
        running.clear();
        for (auto& p : sources)
            if (p->hasStop()) p->stop();
        // Decode and merge threads and readers that wait for room look at the flag again.
        for (auto& q : queues) q->wake();
        for (auto& ingest : ingests) ingest->wake();
    }

    // Call after stop(), or the joins wait for threads that have no reason to end. A repeated call
    // finds no housekeeping thread and no started sources left.
    void joinAll() {
        for (auto& t : threads)
            if (t.joinable()) t.join();
        threads.clear();
        for (auto& ingest : ingests) ingest->join();
        for (std::size_t i = 0; i < startedSources; ++i) sources[i]->join();
        startedSources = 0;
    }
};

TrafficService::TrafficService(const std::vector<SourceConfiguration>& configs, const Clock& clock,
                               const StoreHooks& hooks, StoreLimits limits,
                               std::shared_ptr<LineRecorder> recorder,
                               std::optional<std::filesystem::path> stateFolder)
    : impl_(std::make_unique<Impl>(clock, hooks, limits, std::move(recorder))) {
    Impl& m = *impl_;
    // The saved objects are in before any line is merged: a line heard first must not be
    // overwritten by an older saved record.
    if (stateFolder) {
        m.keeper = std::make_unique<StateKeeper>(m.store, std::move(*stateFolder));
        m.keeper->load();
    }
    // Every source exists before any thread starts, so a configuration that cannot be served
    // fails the construction without leaving threads behind.
    for (const auto& config : configs) {
        m.queues.push_back(std::make_unique<LineQueue>(LineQueue::kDefaultCapacity));
        // The source gets references to the flag and its queue, both owned by Impl on the heap, so
        // they stay in place for as long as the threads run.
        m.sources.push_back(makeSource(config, m.running, *m.queues.back()));
        // A bare pointer, null when nothing is recorded; Impl's shared pointer keeps the recorder
        // alive.
        m.sources.back()->recorder = m.recorder.get();
    }
    try {
        for (std::size_t i = 0; i < m.sources.size(); ++i) {
            m.sources[i]->startThread();
            // Counted as soon as its thread runs and before its ingest is made: if making the
            // ingest throws, joinAll() still joins this source. If startThread() itself throws,
            // the source stays uncounted.
            m.startedSources = i + 1;
            m.ingests.push_back(
                std::make_unique<SourceIngest>(m.store, *m.queues[i], *m.sources[i], m.running, m.clock));
            m.ingests.back()->start();
        }
        m.threads.emplace_back([&m] { m.housekeepingLoop(); });
        if (m.keeper) m.keeper->start();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the threads
        // already started are ended here. Destroying a std::thread that is still joinable would
        // terminate the process.
        m.stop();
        m.joinAll();
        throw;
    }
    if (!logSettings()["consoleTraffic"])
        eventLog().info(
            "Decoded traffic is not printed here; turn on \"Traffic in console\" in the map menu, or start "
            "with --console-traffic");
}

TrafficService::~TrafficService() {
    impl_->stop();
    impl_->joinAll();
    // With every source stopped: nothing merged after the last save is lost.
    if (impl_->keeper) impl_->keeper->finish();
}

std::vector<std::string> TrafficService::coverageStations() const {
    return impl_->store.coverage().stations();
}

std::optional<CoverageAnswer> TrafficService::coverage(const std::string& station) const {
    return impl_->store.coverage().find(station);
}

// Ends the intake but keeps the store, so queries can still be answered until the service is
// destroyed, which is also when the threads are joined.
void TrafficService::stop() {
    impl_->stop();
}

std::uint64_t TrafficService::refusedObjects() const {
    return impl_->store.refusedObjects();
}

TrafficStore& TrafficService::store() {
    return impl_->store;
}

std::vector<ConnectionStatus> TrafficService::connectionStatus() const {
    std::vector<ConnectionStatus> out;
    // Read once, so the ages of all sources are measured from the same moment.
    const double now = impl_->clock.wallNow();
    for (const auto& p : impl_->sources) {
        ConnectionStatus s;
        s.kind = kindOf(p->config);
        s.label = labelOf(p->config);
        s.connected = p->connected.load();
        s.lastError = p->lastError();
        const double ts = p->lastSuccessTime.load();
        // NaN stands for no success yet and leaves the age empty instead of passing NaN on. With
        // now at 1000.0 and the last success at 997.5, the age is 2.5 seconds.
        if (!std::isnan(ts)) s.secondsSinceData = now - ts;
        s.dropped = p->counts.dropped.load(std::memory_order_relaxed);
        out.push_back(std::move(s));
    }
    return out;
}

StoreMetrics TrafficService::metrics() const {
    StoreMetrics out;
    for (const auto& p : impl_->sources) {
        // The three counters are read one by one with relaxed order while lines keep arriving, so
        // they may be a few lines apart and need not add up exactly.
        const LineCounts& c = p->counts;
        out.sources.push_back({p->displayName(), c.received.load(std::memory_order_relaxed),
                               c.dropped.load(std::memory_order_relaxed),
                               c.failed.load(std::memory_order_relaxed)});
    }
    out.decoded = impl_->store.decodedCounts();
    out.objects = impl_->store.objectCounts();
    out.refusedObjects = impl_->store.refusedObjects();
    // Held bytes, budget and trimmed points come from one locked snapshot; the counts above come
    // from separate calls and may be slightly older.
    const TrafficStore::Memory memory = impl_->store.memory();
    out.heldBytes = memory.heldBytes;
    out.budgetBytes = memory.budgetBytes;
    out.trimmedTrackPoints = memory.trimmedPoints;
    return out;
}

std::vector<AircraftEntry> TrafficService::aircraft(const std::string& station,
                                                    const std::vector<std::string>& popupIds) {
    return impl_->store.aircraft(station, popupIds);
}

std::vector<std::string> TrafficService::search(const std::string& text, const std::string& station) {
    return impl_->store.search(text, station);
}

std::vector<ObjectRow> TrafficService::objects(const std::string& station) {
    return impl_->store.objects(station);
}

TablePage TrafficService::objectPage(const TableQuery& query) {
    return impl_->store.objectPage(query);
}

TrackAnswer TrafficService::track(const std::string& key, const std::string& station, double since) {
    return impl_->store.track(key, station, since);
}

}  // namespace tarvelo
