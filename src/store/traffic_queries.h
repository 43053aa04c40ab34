#pragma once
// What the web service asks of the live traffic. TrafficService answers it; the web layer's tests
// answer it with figures of their own making (a source connected to an outside address, a track
// that breaks), which no real receiver on this machine could produce.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/station_coverages.h"
#include "store/table_page.h"
#include "store/traffic_answers.h"

namespace tarvelo {

class TrafficQueries {
  public:
    virtual ~TrafficQueries() = default;
    virtual void stop() = 0;
    virtual std::vector<ConnectionStatus> connectionStatus() const = 0;
    // `station`, where a query takes one, keeps what that station heard; empty keeps everything.
    virtual std::vector<AircraftEntry> aircraft(const std::string& station,
                                                const std::vector<std::string>& popupIds) = 0;
    virtual std::vector<std::string> search(const std::string& text, const std::string& station) = 0;
    virtual std::vector<ObjectRow> objects(const std::string& station) = 0;
    // The traffic table's rows on screen. This one sorts and cuts what objects() answers; the store
    // answers it from rows it keeps.
    virtual TablePage objectPage(const TableQuery& query);
    virtual TrackAnswer track(const std::string& key, const std::string& station, double since) = 0;
    // Figures for /metrics; answers that have none give none.
    virtual StoreMetrics metrics() const { return {}; }
    // New objects refused because the store was full.
    virtual std::uint64_t refusedObjects() const { return 0; }
    // The stations whose coverage is known, and one station's; answers that keep none have none.
    virtual std::vector<std::string> coverageStations() const { return {}; }
    virtual std::optional<CoverageAnswer> coverage(const std::string&) const { return std::nullopt; }
};

}  // namespace tarvelo
