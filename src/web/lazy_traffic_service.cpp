/*
 * Puts off building the traffic service until a caller asks for it, then hands the same one to
 * later callers. The program's constructor only wraps its settings in a factory for the general
 * one. The finished service is published through an atomic pointer, while a mutex keeps
 * construction to one thread at a time.
 */
#include "web/lazy_traffic_service.h"

#include <utility>

#include "store/traffic_service.h"
#include "store/traffic_store.h"

namespace tarvelo {

LazyTrafficService::LazyTrafficService(std::vector<SourceConfiguration> sources,
                                       std::shared_ptr<LineRecorder> recorder,
                                       std::shared_ptr<ObjectObserver> observer, StoreLimits limits,
                                       std::optional<std::filesystem::path> stateFolder)
    : LazyTrafficService(
          std::move(sources),
          [recorder = std::move(recorder), observer = std::move(observer), limits,
           stateFolder = std::move(stateFolder)](const std::vector<SourceConfiguration>& configs) {
              // The captures are const inside this lambda, so a call cannot use them up: if
              // construction throws, the next attempt still finds the recorder, observer and
              // folder.
              StoreHooks hooks = defaultStoreHooks();
              hooks.observer = observer;
              return std::make_shared<TrafficService>(configs, SystemClock::instance(), hooks, limits,
                                                      recorder, stateFolder);
          },
          PublishedTraffic::kDefaultMaxAge) {}

LazyTrafficService::LazyTrafficService(std::vector<SourceConfiguration> sources, Factory make,
                                       std::chrono::steady_clock::duration snapshotMaxAge)
    : sources_(std::move(sources)), make_(std::move(make)), published_(snapshotMaxAge) {}

std::shared_ptr<TrafficQueries> LazyTrafficService::get() {
    if (auto s = service_.load(std::memory_order_acquire)) return s;
    std::lock_guard lk(buildMutex_);
    // Looked at again under the lock: a thread that waited here while another was building must
    // take that service, not make a second.
    if (auto s = service_.load(std::memory_order_acquire)) return s;
    auto built = make_(sources_);
    service_.store(built, std::memory_order_release);
    return built;
}

std::shared_ptr<TrafficQueries> LazyTrafficService::current() const {
    // Waits for a construction under way, so that a stop never misses the service being built.
    std::lock_guard lk(buildMutex_);
    return service_.load(std::memory_order_acquire);
}

}  // namespace tarvelo
