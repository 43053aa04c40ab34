#pragma once
// One live object of the store: its merged record, its views per station and links to its tracks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parse/plane_statistics.h"
#include "parse/record.h"
#include "store/station_view.h"

namespace tarvelo {

struct TrackSlot;
struct StationTracks;

struct StoredObject {
    std::string key;
    Record rec;
    std::shared_ptr<PlaneStatistics> stats;
    std::optional<std::string> popup;
    std::optional<std::string> plain;
    double updated = 0.0;
    std::uint64_t seq = 0;
    // Changes with everything the traffic table shows of it (its record, its views); unique across
    // the store, so a row made for another object never passes for this one's.
    std::uint64_t revision = 0;
    // The revision at which a station's view last came or went: the table's list of sources
    // holds while this stays, without reading the views again.
    std::uint64_t viewsRevision = 0;
    bool isDrone = false;
    bool droneListed = false;        // has entries in the drone list index
    bool hasStationMap = false;      // it stays once made, even when every view has expired
    std::vector<StationView> views;  // in first-heard order
    TrackSlot* track = nullptr;
    StationTracks* stationTracks = nullptr;

    StationView* view(std::uint32_t station) {
        for (auto& v : views)
            if (v.station == station) return &v;
        return nullptr;
    }
    const StationView* view(std::uint32_t station) const {
        for (const auto& v : views)
            if (v.station == station) return &v;
        return nullptr;
    }
};

}  // namespace tarvelo
