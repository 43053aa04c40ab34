#pragma once
// The live traffic service that one server run uses, made on the first request that needs traffic
// rather than at start-up, so that a map nobody opens costs no connections. Whoever runs the
// server makes one of these and hands it to the server; each start of the launcher makes a fresh
// one.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "config/source_config.h"
#include "store/object_observer.h"
#include "store/traffic_queries.h"
#include "store/traffic_service.h"
#include "web/published_traffic.h"

namespace tarvelo {

class LineRecorder;

class LazyTrafficService {
  public:
    using Factory = std::function<std::shared_ptr<TrafficQueries>(const std::vector<SourceConfiguration>&)>;

    // The program's service: built from these sources, writing every received line to the recorder
    // when there is one, reporting its objects to the observer when there is one, and holding as
    // much as the limits allow, keeping its state in `stateFolder` when there is one. Its readers
    // share a snapshot for PublishedTraffic::kDefaultMaxAge.
    LazyTrafficService(std::vector<SourceConfiguration> sources, std::shared_ptr<LineRecorder> recorder,
                       std::shared_ptr<ObjectObserver> observer, StoreLimits limits = {},
                       std::optional<std::filesystem::path> stateFolder = std::nullopt);
    // A service built by `make` from these sources (tests build theirs with answers of their own).
    // Its readers share a snapshot for `snapshotMaxAge`; none by default, so that every request is
    // answered from the service as it is then, however fast its answers change.
    LazyTrafficService(std::vector<SourceConfiguration> sources, Factory make,
                       std::chrono::steady_clock::duration snapshotMaxAge = {});

    // The one service, built on first use. Concurrent first calls build exactly one; a failing
    // construction reaches the caller and leaves this empty for the next try.
    std::shared_ptr<TrafficQueries> get();
    // The service when it has been built, or null; never builds one (the launcher's Stop and the
    // metrics read it this way).
    std::shared_ptr<TrafficQueries> current() const;
    // The sources the service is built from.
    const std::vector<SourceConfiguration>& sources() const { return sources_; }
    // The service's traffic as readers share it now (published_traffic.h); builds the service
    // like get().
    std::shared_ptr<const TrafficSnapshot> snapshot() { return published_.current(get()); }
    // Publishes a prepared snapshot for the readers, when the service runs and readers came
    // lately (PublishedTraffic::publish); never builds the service. Throws what the store threw.
    void publishSnapshot() {
        if (auto s = service_.load(std::memory_order_acquire)) published_.publish(s);
    }

  private:
    const std::vector<SourceConfiguration> sources_;
    const Factory make_;
    mutable std::mutex buildMutex_;  // one construction at a time; current() waits for it
    // Read without the lock on the fast path, so published with release and read with acquire.
    std::atomic<std::shared_ptr<TrafficQueries>> service_;
    PublishedTraffic published_;
};

}  // namespace tarvelo
