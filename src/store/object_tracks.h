#pragma once
// The tracks of the store: one per object and one per object and station. Tracks outlive their
// objects for a while, so an object that comes back under the same key continues them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/string_map.h"
#include "store/track.h"

namespace tarvelo {

inline constexpr double kTrackKeepAfterLost = 300.0;
inline constexpr std::size_t kTrackMaxPoints = 6000;
inline constexpr std::size_t kStationTrackMaxPoints = 1000;

struct TrackSlot {
    Track track{kTrackMaxPoints};
    bool live = false;  // an object with this key is in the store
};

struct StationTracks {
    // In the order the tracks were started: the order stations were first heard. 32 bytes a track.
    std::vector<std::pair<std::uint32_t, Track>> tracks;
    Track* find(std::uint32_t station) {
        for (auto& [s, t] : tracks)
            if (s == station) return &t;
        return nullptr;
    }
    const Track* find(std::uint32_t station) const {
        for (const auto& [s, t] : tracks)
            if (s == station) return &t;
        return nullptr;
    }
};

struct TrackMemory {
    std::size_t tracks = 0;         // object and station tracks
    std::size_t storedPoints = 0;   // points held, including those waiting for the next cut
    std::size_t reservedBytes = 0;  // what the point arrays hold reserved
};

// Node-based maps, so objects can keep pointers to their slots.
class ObjectTracks {
  public:
    // Whether a new object under this key would find room for a track of each kind.
    bool roomFor(const std::string& key, std::size_t maxTracks) const;
    // The kept tracks of an object that comes back (null where there are none); its track is live.
    TrackSlot* reviveTrack(std::string_view key);
    StationTracks* keptStationTracks(std::string_view key);
    // The object's track, made when it has none yet; live.
    TrackSlot& trackOf(const std::string& key);
    // The track of the object as one station hears it, made when there is none yet.
    Track& stationTrackOf(StationTracks*& slot, const std::string& key, std::uint32_t station);

    // Drops the tracks that were not added to for long enough; returns the earliest time a kept
    // one may run out. `stationTracksGone` hears of every key whose station tracks all went.
    double expire(double now, const std::function<void(const std::string& key)>& stationTracksGone);

    const Track* track(std::string_view key) const;
    const StationTracks* stationTracks(std::string_view key) const;
    TrackMemory memory() const;

  private:
    StringMap<TrackSlot> tracks_;
    StringMap<StationTracks> stationTracks_;
};

}  // namespace tarvelo
