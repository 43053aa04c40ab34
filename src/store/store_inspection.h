#pragma once
// Read-only looks into a traffic store for the tests and the benchmarks: what an object, a view
// or a track holds right now. The program itself asks the store only through its queries. Each
// look takes the store's lock.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/object_statistics.h"
#include "parse/record.h"
#include "store/object_tracks.h"
#include "store/track.h"

namespace tarvelo {

class TrafficStore;
struct StoredObject;
struct StationView;

class StoreInspection {
  public:
    explicit StoreInspection(const TrafficStore& store) : store_(store) {}

    std::vector<std::string> keys() const;  // in first-stored order
    std::size_t objectCount() const;
    std::optional<Record> objectRecord(std::string_view key) const;
    // The record the station's reports made of the object.
    std::optional<Record> stationView(std::string_view key, std::string_view station) const;
    std::optional<double> heardAt(std::string_view key, std::string_view station) const;
    std::vector<std::string> stationsOf(std::string_view key) const;  // views, in first-heard order
    bool hasStationMap(std::string_view key) const;
    std::shared_ptr<ObjectStatistics> statisticsOf(std::string_view key) const;
    std::shared_ptr<ObjectStatistics> viewStatisticsOf(std::string_view key, std::string_view station) const;
    bool hasTrack(std::string_view key) const;
    std::vector<Track::Point> trackPoints(std::string_view key) const;
    bool hasStationTrack(std::string_view key, std::string_view station) const;
    std::vector<Track::Point> stationTrackPoints(std::string_view key, std::string_view station) const;
    TrackMemory trackMemory() const;
    std::optional<std::string> cachedPopup(std::string_view key) const;

  private:
    const StationView* viewOf(const StoredObject* obj, std::string_view station) const;

    const TrafficStore& store_;
};

inline StoreInspection inspect(const TrafficStore& store) {
    return StoreInspection(store);
}

}  // namespace tarvelo
