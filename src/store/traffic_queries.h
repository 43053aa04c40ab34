#pragma once
// What the web service asks of the live traffic. TrafficService answers it; the web layer's tests
// answer it with figures of their own making (a source connected to an outside address, a track
// that breaks), which no real receiver on this machine could produce.

#include <cstdint>
#include <string>
#include <vector>

#include "store/table_page.h"
#include "store/traffic_answers.h"

namespace tarvelo {

class TrafficQueries {
  public:
    virtual ~TrafficQueries() = default;
    virtual void stop() = 0;
    virtual std::vector<ConnectionStatus> getConnectionStatus() const = 0;
    virtual std::vector<AircraftEntry> getAircraft(const std::string& sourceFilter,
                                                   const std::vector<std::string>& popupIds) = 0;
    virtual std::vector<std::string> search(const std::string& text, const std::string& sourceFilter) = 0;
    virtual std::vector<ObjectRow> getObjects(const std::string& sourceFilter) = 0;
    // The traffic table's rows in view. This one sorts and cuts what getObjects answers; the store
    // answers it from rows it keeps.
    virtual TablePage getObjectPage(const TableQuery& query);
    virtual TrackAnswer getTrack(const std::string& key, const std::string& sourceFilter, double since) = 0;
    // Figures for /metrics; answers that have none give none.
    virtual StoreMetrics getMetrics() const { return {}; }
    // New objects refused because the store was full.
    virtual std::uint64_t refusedObjects() const { return 0; }
};

}  // namespace tarvelo
