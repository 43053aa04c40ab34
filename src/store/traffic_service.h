#pragma once
// The live traffic service: owns the line sources and the parse threads that decode their lines
// and merge the records into the store (live objects with per-station views and tracks), runs the
// housekeeping, and answers the web service's queries.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/source_config.h"
#include "parse/record.h"
#include "parse/traffic_system.h"
#include "store/store_limits.h"
#include "store/traffic_queries.h"
#include "support/clock.h"

namespace tarvelo {

class LineRecorder;

struct StoreHooks;
const StoreHooks& defaultStoreHooks();

class TrafficStore;

class TrafficService final : public TrafficQueries {
  public:
    // Creates the sources and starts every thread.
    explicit TrafficService(const std::vector<SourceConfiguration>& configs,
                            const Clock& clock = SystemClock::instance())
        : TrafficService(configs, clock, defaultStoreHooks()) {}
    // The same with the decoder and popup builder given (tests feed lines of their own making).
    // With a recorder, every line the sources receive is also written to it. With a state folder,
    // the state saved there is loaded before the sources start, saved every 30 seconds and once
    // more when the service ends (state_keeper.h).
    TrafficService(const std::vector<SourceConfiguration>& configs, const Clock& clock,
                   const StoreHooks& hooks, StoreLimits limits = {},
                   std::shared_ptr<LineRecorder> recorder = nullptr,
                   std::optional<std::filesystem::path> stateFolder = std::nullopt);
    ~TrafficService() override;  // stops and joins what is still running, then saves the state
    TrafficService(const TrafficService&) = delete;
    TrafficService& operator=(const TrafficService&) = delete;

    void stop() override;

    std::vector<ConnectionStatus> connectionStatus() const override;
    std::vector<AircraftEntry> aircraft(const std::string& station = "",
                                        const std::vector<std::string>& popupIds = {}) override;
    std::vector<std::string> search(const std::string& text, const std::string& station = "") override;
    std::vector<ObjectRow> objects(const std::string& station = "") override;
    TablePage objectPage(const TableQuery& query) override;
    TrackAnswer track(const std::string& key, const std::string& station = "", double since = 0.0) override;
    StoreMetrics metrics() const override;
    std::vector<std::string> coverageStations() const override;
    std::optional<CoverageAnswer> coverage(const std::string& station) const override;
    // New objects refused since the start because the store was full.
    std::uint64_t refusedObjects() const override;

    // The table behind the queries, for tests that inspect what the threads merged.
    TrafficStore& store();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvelo
