#pragma once
// What the web service asks of the traffic store. The routes and the live stream talk to this
// interface so that the HTTP layer can be exercised with a store whose answers a test controls
// (including a store that fails), while the program itself always runs the real TrafficService.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/source_config.h"
#include "store/object_observer.h"
#include "store/traffic_service.h"

namespace tarvelo {

class TrafficProvider {
  public:
    virtual ~TrafficProvider() = default;
    virtual void stop() = 0;
    virtual std::vector<ConnectionStatus> getConnectionStatus() const = 0;
    virtual std::vector<AircraftEntry> getAircraft(const std::string& sourceFilter,
                                                    const std::vector<std::string>& popupIds) = 0;
    virtual std::vector<std::string> search(const std::string& text, const std::string& sourceFilter) = 0;
    virtual std::vector<ObjectRow> getObjects(const std::string& sourceFilter) = 0;
    virtual TrackAnswer getTrack(const std::string& key, const std::string& sourceFilter, double since) = 0;
    // Figures for /metrics; a store without any answers none.
    virtual StoreMetrics getMetrics() const { return {}; }
    // New objects the store refused because it was full.
    virtual std::uint64_t refusedObjects() const { return 0; }
};

// The real store behind the interface: constructs a TrafficService from the configurations,
// which starts its sources and threads; with a recorder, every received line is also written to it,
// and with an observer, the store reports its objects to it.
std::shared_ptr<TrafficProvider> makeStoreProvider(const std::vector<SourceConfiguration>& configs,
                                                   std::shared_ptr<LineRecorder> recorder = nullptr,
                                                   std::shared_ptr<ObjectObserver> observer = nullptr);

}  // namespace tarvelo
