#include "store/object_tracks.h"

#include <algorithm>
#include <limits>

#include "store/held_bytes.h"

namespace tarvelo {

namespace {

using StationTrack = std::pair<std::uint32_t, Track>;

constexpr std::size_t kSlotEntryBytes = mapEntryBytes<std::string, TrackSlot>();
constexpr std::size_t kStationListEntryBytes = mapEntryBytes<std::string, StationTracks>();

// A station track's share of an object track's limit, rounded up.
std::size_t stationShare(std::size_t limit) {
    return (limit * kStationTrackMaxPoints + kTrackMaxPoints - 1) / kTrackMaxPoints;
}

// The points each track of one kind may take under a limit, counted for every limit at once: a
// track that may still grow within its capacity counts the points it holds, one that is at its
// capacity (or beyond) counts whatever the limit lets it reach.
class ReachTable {
  public:
    explicit ReachTable(std::size_t fullCapacity) : largest_(Track::largestSize(fullCapacity)) {
        counts_.assign(largest_ + 1, 0);
    }

    void add(const Track& t) {
        const std::size_t points = t.storedPoints();
        ++total_;
        if (points >= t.capacity())
            ++unbounded_;
        else
            ++counts_[std::min(points, largest_)];
    }

    // Makes the sums that `reach` reads; call once, after the last add.
    void sum() {
        below_.assign(largest_ + 2, 0);
        pointsBelow_.assign(largest_ + 2, 0);
        for (std::size_t p = 0; p <= largest_; ++p) {
            below_[p + 1] = below_[p] + counts_[p];
            pointsBelow_[p + 1] = pointsBelow_[p] + counts_[p] * p;
        }
    }

    // Points the tracks reach in all when none may store more than `size`.
    std::size_t reach(std::size_t size) const {
        const std::size_t k = std::min(size, largest_) + 1;  // tracks of at most `size` points
        return pointsBelow_[k] + (total_ - below_[k]) * size;
    }

  private:
    std::size_t largest_;
    std::vector<std::size_t> counts_;  // by points held, of the tracks that may still grow
    std::size_t unbounded_ = 0;
    std::size_t total_ = 0;
    std::vector<std::size_t> below_;        // tracks of fewer points than the index
    std::vector<std::size_t> pointsBelow_;  // their points in all
};

}  // namespace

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
    auto [it, inserted] = tracks_.try_emplace(key);
    if (inserted) bytes_ += kSlotEntryBytes + textHeapBytes(it->first);
    it->second.live = true;
    return it->second;
}

Track& ObjectTracks::stationTrackOf(StationTracks*& slot, const std::string& key, std::uint32_t station) {
    if (!slot) {
        auto [it, inserted] = stationTracks_.try_emplace(key);
        if (inserted) bytes_ += kStationListEntryBytes + textHeapBytes(it->first);
        slot = &it->second;
    }
    if (Track* t = slot->find(station)) return *t;
    // One place more at a time: twenty stations' tracks of each object, without spare places.
    auto& list = slot->tracks;
    const std::size_t placesBefore = list.capacity();
    list.reserve(list.size() + 1);
    bytes_ += (list.capacity() - placesBefore) * sizeof(StationTrack);
    return list.emplace_back(station, Track(kStationTrackMaxPoints)).second;
}

// A point added to a track of at most `limit` points (fewer than `fullLimit` while the budget
// holds the store back): the bytes it takes or frees counted, the points it cost counted as given up.
void ObjectTracks::addLimited(Track& t, std::size_t limit, std::size_t fullLimit, double time, double lat,
                              double lon, std::optional<double> alt) {
    const std::size_t before = t.reservedBytes();
    std::size_t dropped = t.capacity() == limit ? 0 : t.limitTo(limit);
    dropped += t.add(time, lat, lon, alt);
    if (limit < fullLimit) trimmed_ += dropped;
    bytes_ += t.reservedBytes();
    bytes_ -= before;
}

void ObjectTracks::addPoint(TrackSlot& slot, double time, double lat, double lon, std::optional<double> alt) {
    addLimited(slot.track, limit_, kTrackMaxPoints, time, lat, lon, alt);
}

void ObjectTracks::addStationPoint(Track& t, double time, double lat, double lon, std::optional<double> alt) {
    addLimited(t, stationLimit(), kStationTrackMaxPoints, time, lat, lon, alt);
}

std::size_t ObjectTracks::heldBytes() const {
    return bytes_ + bucketBytes(tracks_) + bucketBytes(stationTracks_);
}

std::size_t ObjectTracks::stationLimit() const {
    return limit_ >= kTrackMaxPoints ? kStationTrackMaxPoints : stationShare(limit_);
}

std::size_t ObjectTracks::largestLimitWithin(std::size_t bytes, std::size_t lowest) const {
    ReachTable own(kTrackMaxPoints), station(kStationTrackMaxPoints);
    std::size_t fixed = heldBytes();  // what no limit changes: the maps and the tracks' headers
    std::size_t pointBytes = 0, points = 0;
    auto count = [&](ReachTable& table, const Track& t) {
        table.add(t);
        pointBytes += t.reservedBytes();
        points += t.storedPoints();
    };
    for (const auto& [key, slot] : tracks_) count(own, slot.track);
    for (const auto& [key, list] : stationTracks_)
        for (const auto& [s, t] : list.tracks) count(station, t);
    fixed -= pointBytes;
    own.sum();
    station.sum();
    // Points cost what they cost on average now, packed and with their blocks' room to spare.
    const double perPoint = points ? static_cast<double>(pointBytes) / static_cast<double>(points)
                                   : double{Track::kMaxPointBytes};
    auto reached = [&](std::size_t limit) {
        const std::size_t stationTrackLimit =
            limit >= kTrackMaxPoints ? kStationTrackMaxPoints : stationShare(limit);
        const auto reach = static_cast<double>(own.reach(Track::largestSize(limit)) +
                                               station.reach(Track::largestSize(stationTrackLimit)));
        return fixed + static_cast<std::size_t>(perPoint * reach);
    };
    // What the tracks reach only grows with the limit: the largest that fits, by halving.
    std::size_t lo = lowest, hi = kTrackMaxPoints;
    if (reached(lo) > bytes) return lowest;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (reached(mid) <= bytes)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

void ObjectTracks::shrinkTo(std::size_t bytes) {
    if (limit_ <= kTrackMinPoints) return;
    const std::size_t next = largestLimitWithin(bytes, kTrackMinPoints);
    if (next >= limit_) return;
    limit_ = next;
    const std::size_t stationTrackLimit = stationLimit();
    auto cut = [this](Track& t, std::size_t limit) {
        const std::size_t before = t.reservedBytes();
        trimmed_ += t.limitTo(limit);
        bytes_ += t.reservedBytes();
        bytes_ -= before;
    };
    for (auto& [key, slot] : tracks_) cut(slot.track, limit_);
    for (auto& [key, list] : stationTracks_)
        for (auto& [s, t] : list.tracks) cut(t, stationTrackLimit);
}

void ObjectTracks::growTo(std::size_t bytes) {
    if (limit_ >= kTrackMaxPoints) return;
    limit_ = std::max(limit_, largestLimitWithin(bytes, limit_));
}

double ObjectTracks::expire(double now,
                            const std::function<void(const std::string& key)>& stationTracksGone) {
    double next = std::numeric_limits<double>::infinity();
    for (auto it = tracks_.begin(); it != tracks_.end();) {
        if (it->second.live) {
            ++it;
            continue;
        }
        const double last = it->second.track.lastTime();
        if (now - last > kTrackKeepAfterLost) {
            bytes_ -= kSlotEntryBytes + textHeapBytes(it->first) + it->second.track.reservedBytes();
            it = tracks_.erase(it);
        } else {
            next = std::min(next, last + kTrackKeepAfterLost);
            ++it;
        }
    }
    for (auto it = stationTracks_.begin(); it != stationTracks_.end();) {
        auto& list = it->second.tracks;
        std::erase_if(list, [&](const auto& st) {
            if (now - st.second.lastTime() <= kTrackKeepAfterLost) return false;
            bytes_ -= st.second.reservedBytes();
            return true;
        });
        for (const auto& st : list) next = std::min(next, st.second.lastTime() + kTrackKeepAfterLost);
        if (list.empty()) {
            stationTracksGone(it->first);
            bytes_ -=
                kStationListEntryBytes + textHeapBytes(it->first) + list.capacity() * sizeof(StationTrack);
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
