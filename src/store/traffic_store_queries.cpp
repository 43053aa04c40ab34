// The store's queries: the map's listing, the search and the tracks. Each
// runs an expiry pass first, so nothing that ran out is answered.

#include <algorithm>
#include <unordered_set>

#include "store/html_text.h"
#include "store/record_merge.h"
#include "store/traffic_store.h"

namespace tarvelo {

namespace {

// Answers the map, search and track queries from the objects in order_ while holding lock_.
// aircraft and search expire old objects, then walk the rest through forEachView, where listedView
// decides which record and source stand for an object under the filter. Popups come from popupOf,
// built on demand and cached in the object. track reads tracks_ instead and uses the object just
// for unit and scale. decodedCounts reads atomics and takes no lock.
std::string scaleOf(TrafficSystem system) {
    if (system == TrafficSystem::RemoteId) return "drone";
    if (system == TrafficSystem::Flarm) return "flarm";
    return "aircraft";
}

}  // namespace

// A null view means the popup of the object's own record; otherwise the record is rebuilt as that
// station gave it. The lambda runs when the cache has no usable popup, and `made` then has the
// object accounted again.
PopupCache& TrafficStore::popupOf(StoredObject& obj, StationView* view) {
    bool made = false;
    PopupCache& cache = obj.popupCache(view, [&] {
        made = true;
        if (!view) return hooks_.popup(obj.rec, obj.stats.get());
        return hooks_.popup(viewRecord(obj, *view, stationNames_[view->station]), obj.stats.get());
    });
    if (made) account(obj);
    return cache;
}

// Under a filter, an object with a station map is shown by its most recently heard matching view:
// of matches heard at 100 and 105 the second wins, and a tie keeps the earlier in the list. The
// filter must already be normalised, since it is compared with lower-cased names.
std::optional<TrafficStore::Listed> TrafficStore::listedView(StoredObject& obj, const std::string& filter,
                                                             StationMatch& match,
                                                             std::vector<Value>& scratch) {
    Listed l;
    if (!filter.empty() && obj.hasStationMap) {
        // Filtered through stations: the object's own record plays no part.
        for (auto& v : obj.views)
            if (match(v.station) && (!l.view || v.heard > l.view->heard)) l.view = &v;
        if (!l.view) return std::nullopt;
        l.picked = pickView(obj, *l.view, stationNames_[l.view->station], scratch);
        l.source = stationNames_[l.view->station];
    } else {
        l.picked = pick(obj.rec);
        if (const std::string* s = ownSource(l.picked.srcStation, l.picked.selfId)) l.source = *s;
        // An empty filter lets an object without a source through; any other filter drops it.
        if (!filter.empty() && (!l.source || lowerText(*l.source).find(filter) == std::string::npos))
            return std::nullopt;
    }
    // Applies to both branches, so search also passes over objects that have no position.
    if (!l.picked.lat || !l.picked.lon) return std::nullopt;
    return l;
}

// The picked values may point into `scratch`, which the next object reuses, so `fn` must copy what
// it wants to keep. Emptied slots in order_ are skipped.
template <typename Fn>
void TrafficStore::forEachView(const std::string& filter, Fn&& fn) {
    StationMatch match(stationLower_, filter);
    std::vector<Value> scratch;  // the chosen view's own values, while `fn` reads them
    for (const auto& slot : order_) {
        if (!slot) continue;
        if (auto l = listedView(*slot, filter, match, scratch)) fn(*slot, l->view, l->picked, l->source);
    }
}

std::vector<AircraftEntry> TrafficStore::aircraft(std::string_view sourceFilter,
                                                  const std::vector<std::string>& popupIds) {
    const std::string filter = normaliseFilter(sourceFilter);
    // Holds views into popupIds, which outlives the call, so no id is copied.
    std::unordered_set<std::string_view> wanted(popupIds.begin(), popupIds.end());
    std::vector<AircraftEntry> out;
    std::lock_guard lk(lock_);
    expireLocked(clock_.wallNow());
    out.reserve(objectCountLocked());
    forEachView(filter, [&](StoredObject& obj, StationView* view, const Picked& p,
                            std::optional<std::string_view> source) {
        AircraftEntry& e = out.emplace_back();
        e.uniqueId = obj.key;
        e.lat = *p.lat;
        e.lon = *p.lon;
        if (p.track) e.track = *p.track;
        if (const std::string* icon = textOf(p.icon)) e.icon = *icon;
        if (source) e.source = std::string(*source);
        // Popups are built for the requested ids alone, which keeps a plain map poll cheap.
        if (!wanted.empty() && wanted.contains(obj.key)) e.popup = popupOf(obj, view).popup;
    });
    return out;
}

std::vector<std::string> TrafficStore::search(std::string_view text, std::string_view sourceFilter) {
    const std::string needle = searchNeedle(text);
    // An empty needle would be found in every text and list every object, so it is answered before
    // the lock is taken.
    if (needle.empty()) return {};
    const std::string filter = normaliseFilter(sourceFilter);
    std::vector<std::string> out;
    std::lock_guard lk(lock_);
    expireLocked(clock_.wallNow());
    forEachView(filter,
                [&](StoredObject& obj, StationView* view, const Picked&, std::optional<std::string_view>) {
                    PopupCache& cache = popupOf(obj, view);
                    auto& plain = cache.plain;
                    // The plain text is derived once and kept beside its popup, so later searches
                    // reuse it. The object is accounted again because it now holds this text too.
                    if (!plain) {
                        plain = popupPlainText(cache.popup);
                        account(obj);
                    }
                    if (plain->find(needle) != std::string::npos) out.push_back(obj.key);
                });
    return out;
}

TrackAnswer TrafficStore::track(std::string_view key, std::string_view sourceFilter, double since) {
    const std::string filter = normaliseFilter(sourceFilter);
    TrackAnswer answer;
    std::vector<Track::Point> points;
    std::lock_guard lk(lock_);
    // Without a filter the object's single track answers; an unknown key leaves the points empty.
    if (filter.empty()) {
        if (const Track* t = tracks_.track(key)) points = t->points(since);
        answer.max = static_cast<int>(kTrackMaxPoints);
    } else {
        if (const StationTracks* list = tracks_.stationTracks(key))
            for (const auto& [station, track] : list->tracks)
                if (stationLower_[station].find(filter) != std::string::npos) {
                    auto more = track.points(since);
                    points.insert(points.end(), more.begin(), more.end());
                }
        // Each station's points were appended as a run, so they are merged by time here. Times 10,
        // 20 from one station and 15, 20 from the next become 10, 15, 20, 20, the first station's
        // 20 staying ahead.
        std::stable_sort(points.begin(), points.end(),
                         [](const Track::Point& a, const Track::Point& b) { return a.time < b.time; });
        answer.max = static_cast<int>(kStationTrackMaxPoints);
    }
    const StoredObject* obj = findObject(key);
    // A track can be found without its object; the answer then has no unit and the scale
    // "aircraft".
    answer.unit = obj ? altitudeOf(obj->rec).second : std::nullopt;
    answer.scale = scaleOf(obj ? obj->rec.system() : TrafficSystem::Adsb);
    // With no points the caller's own `since` comes back, so it can be passed in again unchanged.
    answer.last = points.empty() ? since : points.back().time;
    answer.points.reserve(points.size());
    for (const auto& pt : points) answer.points.push_back({pt.lat, pt.lon, pt.alt});
    return answer;
}

PerSystem<std::uint64_t> TrafficStore::decodedCounts() const {
    PerSystem<std::uint64_t> out{};
    // Each counter is loaded on its own, so the array is not one consistent snapshot across
    // systems.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = decoded_[i].load(std::memory_order_relaxed);
    return out;
}

PerSystem<std::size_t> TrafficStore::objectCounts() const {
    PerSystem<std::size_t> out{};
    std::lock_guard lk(lock_);
    // The system is read from the record at this moment, and each filled slot counts once, so the
    // figures add up to the objects held.
    for (const auto& obj : order_)
        if (obj) ++out[figureIndex(obj->rec.system())];
    return out;
}

}  // namespace tarvelo
