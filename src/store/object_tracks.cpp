/*
 * Keeps tracks by object key in two maps: one track for the object itself, and a list with one
 * track per station. trackOf and reviveTrack mark the object's track as live, and expire passes
 * over it while that flag is set; station tracks have no flag and run out by their own last time.
 * roomFor has to be asked before a new object is taken in, since the methods that make tracks
 * check no limit.
 */
#include "store/object_tracks.h"

#include <algorithm>
#include <limits>

namespace tarvelo {

bool ObjectTracks::roomFor(const std::string& key, std::size_t maxTracks) const {
    // An object that comes back finds its tracks kept; a new one may need a new track of each kind.
    if (tracks_.size() >= maxTracks && !tracks_.contains(key)) return false;
    if (stationTracks_.size() >= maxTracks && !stationTracks_.contains(key)) return false;
    return true;
}

TrackSlot* ObjectTracks::reviveTrack(std::string_view key) {
    auto it = tracks_.find(key);
    if (it == tracks_.end()) return nullptr;
    it->second.live = true;
    return &it->second;
}

StationTracks* ObjectTracks::keptStationTracks(std::string_view key) {
    auto it = stationTracks_.find(key);
    return it == stationTracks_.end() ? nullptr : &it->second;
}

TrackSlot& ObjectTracks::trackOf(const std::string& key) {
    // try_emplace leaves a kept track as it is, so a returning object goes on with its old points.
    auto [it, inserted] = tracks_.try_emplace(key);
    it->second.live = true;
    return it->second;
}

Track& ObjectTracks::stationTrackOf(StationTracks*& slot, const std::string& key, std::uint32_t station) {
    // The caller's pointer is filled on first use and saves the lookup afterwards.
    if (!slot) slot = &stationTracks_.try_emplace(key).first->second;
    if (Track* t = slot->find(station)) return *t;
    // One place more at a time: twenty stations' tracks of each object, without spare places.
    slot->tracks.reserve(slot->tracks.size() + 1);
    // The reference leads into a vector whose elements may move when another station is added, so
    // it must not be kept.
    return slot->tracks.emplace_back(station, Track(kStationTrackMaxPoints)).second;
}

double ObjectTracks::expire(double now,
                            const std::function<void(const std::string& key)>& stationTracksGone) {
    // Stays infinite when no kept track has an end in sight; live tracks do not count.
    double next = std::numeric_limits<double>::infinity();
    for (auto it = tracks_.begin(); it != tracks_.end();) {
        if (it->second.live) {
            ++it;
            continue;
        }
        const double last = it->second.track.lastTime();
        // With a last time of 1000 the track is kept up to and including 1300, and next is at most
        // 1300.
        if (now - last > kTrackKeepAfterLost) {
            it = tracks_.erase(it);
        } else {
            next = std::min(next, last + kTrackKeepAfterLost);
            ++it;
        }
    }
    for (auto it = stationTracks_.begin(); it != stationTracks_.end();) {
        auto& list = it->second.tracks;
        std::erase_if(list, [&](const auto& st) { return now - st.second.lastTime() > kTrackKeepAfterLost; });
        for (const auto& st : list) next = std::min(next, st.second.lastTime() + kTrackKeepAfterLost);
        if (list.empty()) {
            // Called before the erase because the key belongs to the entry; pointers to this list
            // must be dropped now.
            stationTracksGone(it->first);
            it = stationTracks_.erase(it);
        } else {
            ++it;
        }
    }
    return next;
}

const Track* ObjectTracks::track(std::string_view key) const {
    auto it = tracks_.find(key);
    return it == tracks_.end() ? nullptr : &it->second.track;
}

const StationTracks* ObjectTracks::stationTracks(std::string_view key) const {
    auto it = stationTracks_.find(key);
    return it == stationTracks_.end() ? nullptr : &it->second;
}

TrackMemory ObjectTracks::memory() const {
    TrackMemory m;
    auto count = [&m](const Track& t) {
        ++m.tracks;
        m.storedPoints += t.storedPoints();
        m.reservedBytes += t.reservedBytes();
    };
    for (const auto& [key, slot] : tracks_) count(slot.track);
    for (const auto& [key, list] : stationTracks_)
        for (const auto& [station, track] : list.tracks) count(track);
    return m;
}

}  // namespace tarvelo
