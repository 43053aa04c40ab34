#pragma once
// The tracks of the store: one per object and one per object and station. Tracks outlive their
// objects for a while, so an object that comes back under the same key continues them.
//
// The tracks count the bytes they hold, and take a common limit when the store's memory budget
// runs short: every track keeps at most the same share of its full capacity (the newest points),
// so the longest tracks are cut first and each loses its oldest points.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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
// What an object's track keeps at the least however short memory runs; a station's track keeps
// the same share of its capacity (3 points).
inline constexpr std::size_t kTrackMinPoints = 16;

struct TrackSlot {
    Track track{kTrackMaxPoints};
    bool live = false;  // an object with this key is in the store
};

struct StationTracks {
    // In the order the tracks were started: the order stations were first heard. 24 bytes a track.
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

    // Appends a point to an object's track, or to a station's track, under the current limit.
    void addPoint(TrackSlot& slot, double time, double lat, double lon, std::optional<double> alt);
    void addStationPoint(Track& track, double time, double lat, double lon, std::optional<double> alt);

    // Drops the tracks that were not added to for long enough; returns the earliest time a kept
    // one may run out. `stationTracksGone` hears of every key whose station tracks all went.
    double expire(double now, const std::function<void(const std::string& key)>& stationTracksGone);

    const Track* track(std::string_view key) const;
    const StationTracks* stationTracks(std::string_view key) const;
    TrackMemory memory() const;

    // What the tracks hold: their point arrays, their headers and their entries in the maps.
    std::size_t heldBytes() const;
    // Points given up to the limit since the tracks were made.
    std::uint64_t trimmedPoints() const { return trimmed_; }
    // The points an object's track may keep now: kTrackMaxPoints when there is no limit.
    std::size_t limit() const { return limit_; }
    // Lowers the limit as far as it takes for the tracks to hold at most `bytes`, when they
    // reach the most they can with every track grown to it, and cuts every track to it at once;
    // never below kTrackMinPoints. A pass over every track.
    void shrinkTo(std::size_t bytes);
    // Raises the limit as far as the tracks stay within `bytes` once the tracks it cut have grown
    // to it again. The tracks take it up as they grow. A pass over every track.
    void growTo(std::size_t bytes);

  private:
    void addLimited(Track& t, std::size_t limit, std::size_t fullLimit, double time, double lat, double lon,
                    std::optional<double> alt);
    std::size_t stationLimit() const;
    // The largest limit from `lowest` up under which the tracks, each grown as far as it can,
    // hold at most `bytes`; `lowest` when none does.
    std::size_t largestLimitWithin(std::size_t bytes, std::size_t lowest) const;

    StringMap<TrackSlot> tracks_;
    StringMap<StationTracks> stationTracks_;
    std::size_t bytes_ = 0;  // all but the maps' bucket arrays
    std::uint64_t trimmed_ = 0;
    std::size_t limit_ = kTrackMaxPoints;
};

}  // namespace tarvelo
