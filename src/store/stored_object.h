#pragma once
// One live object of the store: its merged record, its views per station and links to its tracks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parse/object_statistics.h"
#include "parse/record.h"
#include "store/station_view.h"

namespace tarvelo {

struct TrackSlot;
struct StationTracks;

// A popup made for the map and, on the first search, its searchable text.
struct PopupCache {
    std::string popup;
    std::optional<std::string> plain;
};

// The popups made of an object, kept until what they show changes. Made when one is asked for:
// most objects are never opened nor searched, and a place kept in each view would count twenty
// times in an object heard by twenty stations.
struct PopupCaches {
    std::optional<PopupCache> own;                            // of the object's own record
    std::vector<std::pair<std::uint32_t, PopupCache>> views;  // of a station's view
};

struct StoredObject {
    std::string key;
    Record rec;
    std::shared_ptr<ObjectStatistics> stats;  // null until a frame with a prefix came
    std::unique_ptr<PopupCaches> popups;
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
    std::size_t heldBytes = 0;  // what the store's memory count holds for it (held_bytes.h)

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

    // The kept popup of the object's own record (no view) or of a view, made when there is none.
    // The reference holds until the next call.
    template <typename Make>
    PopupCache& popupCache(const StationView* v, Make&& make) {
        if (!popups) popups = std::make_unique<PopupCaches>();
        if (!v) {
            if (!popups->own) popups->own.emplace(PopupCache{make(), std::nullopt});
            return *popups->own;
        }
        for (auto& [station, cache] : popups->views)
            if (station == v->station) return cache;
        return popups->views.emplace_back(v->station, PopupCache{make(), std::nullopt}).second;
    }
    void forgetOwnPopup() {
        if (!popups) return;
        popups->own.reset();
        dropEmptyPopups();
    }
    void forgetViewPopup(std::uint32_t station) {
        if (!popups) return;
        std::erase_if(popups->views, [&](const auto& entry) { return entry.first == station; });
        dropEmptyPopups();
    }
    // After views went: a station heard again later must not find the popup of its old view.
    void forgetPopupsOfGoneViews() {
        if (!popups) return;
        std::erase_if(popups->views, [&](const auto& entry) { return view(entry.first) == nullptr; });
        dropEmptyPopups();
    }

  private:
    void dropEmptyPopups() {
        if (!popups->own && popups->views.empty()) popups.reset();
    }
};

}  // namespace tarvelo
