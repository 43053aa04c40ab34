/*
 * Answers questions about a live store, mostly by copying what it finds while the lock is held, so
 * those answers stay as they were when the store moves on. Objects and tracks are found by key; a
 * station's name is first turned into the number its views and tracks are filed under. An unknown
 * key or station gives an empty answer (nullopt, null, false or an empty list), not an error.
 * Statistics are not copied: the caller gets a shared pointer to the object the store itself uses.
 */
#include "store/store_inspection.h"

#include <mutex>

#include "store/traffic_store.h"

namespace tarvelo {

namespace {

// Looks up without inserting, so asking about an unknown station does not number it. The optional
// keeps a station numbered 0 apart from none.
std::optional<std::uint32_t> stationNumber(const StringMap<std::uint32_t>& ids, std::string_view station) {
    auto it = ids.find(station);
    return it == ids.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace

std::vector<std::string> StoreInspection::keys() const {
    std::lock_guard lk(store_.lock_);
    std::vector<std::string> out;
    // A slot in the order can be empty and is skipped: slots A, empty, B give two keys.
    for (const auto& o : store_.order_)
        if (o) out.push_back(o->key);
    return out;
}

std::size_t StoreInspection::objectCount() const {
    std::lock_guard lk(store_.lock_);
    return store_.objectCountLocked();
}

std::optional<Record> StoreInspection::objectRecord(std::string_view key) const {
    std::lock_guard lk(store_.lock_);
    if (const StoredObject* o = store_.findObject(key)) return o->rec;
    return std::nullopt;
}

// Takes no lock: the caller must hold it for as long as it uses the pointer, which leads into the
// object's own views. A null object is accepted, so findObject's result can be passed unchecked.
const StationView* StoreInspection::viewOf(const StoredObject* obj, std::string_view station) const {
    auto id = stationNumber(store_.stationIds_, station);
    return obj && id ? obj->view(*id) : nullptr;
}

std::optional<Record> StoreInspection::stationView(std::string_view key, std::string_view station) const {
    std::lock_guard lk(store_.lock_);
    const StoredObject* o = store_.findObject(key);
    const StationView* v = viewOf(o, station);
    // A view implies an object, so `*o` needs no check of its own. The record is built before the
    // lock is released.
    return v ? std::optional(viewRecord(*o, *v, store_.stationNames_[v->station])) : std::nullopt;
}

std::optional<double> StoreInspection::heardAt(std::string_view key, std::string_view station) const {
    std::lock_guard lk(store_.lock_);
    const StationView* v = viewOf(store_.findObject(key), station);
    return v ? std::optional(v->heard) : std::nullopt;
}

std::vector<std::string> StoreInspection::stationsOf(std::string_view key) const {
    std::lock_guard lk(store_.lock_);
    std::vector<std::string> out;
    if (const StoredObject* o = store_.findObject(key))
        for (const auto& v : o->views) out.push_back(store_.stationNames_[v.station]);
    return out;
}

bool StoreInspection::hasStationMap(std::string_view key) const {
    std::lock_guard lk(store_.lock_);
    const StoredObject* o = store_.findObject(key);
    return o && o->hasStationMap;
}

std::shared_ptr<ObjectStatistics> StoreInspection::statisticsOf(std::string_view key) const {
    std::lock_guard lk(store_.lock_);
    const StoredObject* o = store_.findObject(key);
    // Null can also mean a known object that has no statistics yet.
    return o ? o->stats : nullptr;
}

std::shared_ptr<ObjectStatistics> StoreInspection::viewStatisticsOf(std::string_view key,
                                                                    std::string_view station) const {
    // Views do not hold a statistics object of their own: every view shows its object's.
    std::lock_guard lk(store_.lock_);
    const StoredObject* o = store_.findObject(key);
    // The view only decides whether there is an answer.
    return viewOf(o, station) ? o->stats : nullptr;
}

bool StoreInspection::hasTrack(std::string_view key) const {
    std::lock_guard lk(store_.lock_);
    // Asks the tracks by key, not through the object, so a track that outlived its object is still
    // found.
    return store_.tracks_.track(key) != nullptr;
}

std::vector<Track::Point> StoreInspection::trackPoints(std::string_view key) const {
    std::lock_guard lk(store_.lock_);
    const Track* t = store_.tracks_.track(key);
    return t ? t->points() : std::vector<Track::Point>{};
}

bool StoreInspection::hasStationTrack(std::string_view key, std::string_view station) const {
    std::lock_guard lk(store_.lock_);
    const StationTracks* list = store_.tracks_.stationTracks(key);
    auto id = stationNumber(store_.stationIds_, station);
    return list && id && list->find(*id) != nullptr;
}

std::vector<Track::Point> StoreInspection::stationTrackPoints(std::string_view key,
                                                              std::string_view station) const {
    std::lock_guard lk(store_.lock_);
    const StationTracks* list = store_.tracks_.stationTracks(key);
    auto id = stationNumber(store_.stationIds_, station);
    const Track* t = list && id ? list->find(*id) : nullptr;
    return t ? t->points() : std::vector<Track::Point>{};
}

TrackMemory StoreInspection::trackMemory() const {
    std::lock_guard lk(store_.lock_);
    return store_.tracks_.memory();
}

std::optional<std::string> StoreInspection::cachedPopup(std::string_view key) const {
    std::lock_guard lk(store_.lock_);
    const StoredObject* o = store_.findObject(key);
    // Popups cached only for views do not count, and none is made here, so looking leaves the
    // cache unchanged.
    if (!o || !o->popups || !o->popups->own) return std::nullopt;
    return o->popups->own->popup;
}

}  // namespace tarvelo
