// The store's queries: the map's listing, the search, the traffic table and the tracks. Each
// runs an expiry pass first, so nothing that ran out is answered.

#include <algorithm>
#include <unordered_set>

#include "store/html_text.h"
#include "store/object_row.h"
#include "store/record_merge.h"
#include "store/traffic_store.h"

namespace tarvelo {

namespace {

std::string scaleOf(TrafficSystem system) {
    if (system == TrafficSystem::RemoteId) return "drone";
    if (system == TrafficSystem::Flarm) return "flarm";
    return "aircraft";
}

}  // namespace

const std::string* TrafficStore::popupOf(StoredObject& obj, StationView* view) {
    if (!view) {
        if (!obj.popup) obj.popup = hooks_.popup(obj.rec, obj.stats.get());
        return &*obj.popup;
    }
    if (!view->cache)
        view->cache = std::make_unique<PopupCache>(
            hooks_.popup(viewRecord(obj, *view, stationNames_[view->station]), obj.stats.get()));
    return &view->cache->popup;
}

template <typename Fn>
void TrafficStore::forEachView(const std::string& filter, Fn&& fn) {
    // Whether a station matches the filter, worked out once per station and query.
    std::vector<signed char> matches;
    auto stationMatches = [&](std::uint32_t id) {
        if (matches.size() <= id) matches.resize(stationNames_.size(), -1);
        if (matches[id] < 0) matches[id] = stationLower_[id].find(filter) != std::string::npos ? 1 : 0;
        return matches[id] == 1;
    };
    std::vector<Value> scratch;  // the chosen view's own values, while `fn` reads them
    for (const auto& slot : order_) {
        if (!slot) continue;
        StoredObject& obj = *slot;
        StationView* chosen = nullptr;
        Picked p;
        std::optional<std::string_view> source;
        if (!filter.empty() && obj.hasStationMap) {
            // Filtered through stations: the object's own record plays no part.
            for (auto& v : obj.views)
                if (stationMatches(v.station) && (!chosen || v.heard > chosen->heard)) chosen = &v;
            if (!chosen) continue;
            p = pickView(obj, *chosen, stationNames_[chosen->station], scratch);
            source = stationNames_[chosen->station];
        } else {
            p = pick(obj.rec);
            if (const std::string* s = textOf(p.srcStation); s && !s->empty())
                source = *s;
            else if (const std::string* self = textOf(p.selfId))
                source = *self;
            if (!filter.empty() && (!source || lowerText(*source).find(filter) == std::string::npos))
                continue;
        }
        if (!p.lat || !p.lon) continue;
        fn(obj, chosen, p, source);
    }
}

std::vector<AircraftEntry> TrafficStore::getAircraft(std::string_view sourceFilter,
                                                     const std::vector<std::string>& popupIds) {
    const std::string filter = normaliseFilter(sourceFilter);
    std::unordered_set<std::string_view> wanted(popupIds.begin(), popupIds.end());
    std::vector<AircraftEntry> out;
    std::lock_guard lk(lock_);
    expireLocked(clock_.wallNow());
    out.reserve(index_.size());
    forEachView(filter, [&](StoredObject& obj, StationView* view, const Picked& p,
                            std::optional<std::string_view> source) {
        AircraftEntry& e = out.emplace_back();
        e.uniqueId = obj.key;
        e.lat = *p.lat;
        e.lon = *p.lon;
        if (p.track) e.track = *p.track;
        if (const std::string* icon = textOf(p.icon)) e.icon = *icon;
        if (source) e.source = std::string(*source);
        if (!wanted.empty() && wanted.contains(obj.key)) e.popup = *popupOf(obj, view);
    });
    return out;
}

std::vector<std::string> TrafficStore::search(std::string_view text, std::string_view sourceFilter) {
    const std::string needle = searchNeedle(text);
    if (needle.empty()) return {};
    const std::string filter = normaliseFilter(sourceFilter);
    std::vector<std::string> out;
    std::lock_guard lk(lock_);
    expireLocked(clock_.wallNow());
    forEachView(filter,
                [&](StoredObject& obj, StationView* view, const Picked&, std::optional<std::string_view>) {
                    const std::string* popup = popupOf(obj, view);
                    auto& plain = view ? view->cache->plain : obj.plain;
                    if (!plain) plain = popupPlainText(*popup);
                    if (plain->find(needle) != std::string::npos) out.push_back(obj.key);
                });
    return out;
}

std::vector<ObjectRow> TrafficStore::getObjects(std::string_view sourceFilter) {
    const std::string filter = normaliseFilter(sourceFilter);
    std::vector<ObjectRow> out;
    std::lock_guard lk(lock_);
    const double now = clock_.wallNow();
    expireLocked(now);
    out.reserve(index_.size());
    forEachView(filter, [&](StoredObject& obj, StationView* view, const Picked&,
                            std::optional<std::string_view> source) {
        ObjectRow& row = out.emplace_back();
        row.uniqueId = obj.key;
        readObjectFigures(view ? viewRecord(obj, *view, stationNames_[view->station]) : obj.rec, row);
        // Every station that hears it, or under a filter every matching one (the shown view first).
        if (view) row.sources.push_back(stationNames_[view->station]);
        for (const auto& v : obj.views) {
            if (&v == view) continue;
            if (filter.empty() || stationLower_[v.station].find(filter) != std::string::npos)
                row.sources.push_back(stationNames_[v.station]);
        }
        if (row.sources.empty() && source) row.sources.emplace_back(*source);
        row.seen = std::max(0.0, now - (view ? view->heard : obj.updated));
    });
    return out;
}

TrackAnswer TrafficStore::getTrack(std::string_view key, std::string_view sourceFilter, double since) {
    const std::string filter = normaliseFilter(sourceFilter);
    TrackAnswer answer;
    std::vector<Track::Point> points;
    std::lock_guard lk(lock_);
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
        std::stable_sort(points.begin(), points.end(),
                         [](const Track::Point& a, const Track::Point& b) { return a.time < b.time; });
        answer.max = static_cast<int>(kStationTrackMaxPoints);
    }
    const StoredObject* obj = findObject(key);
    answer.unit = obj ? altitudeOf(obj->rec).second : std::nullopt;
    answer.scale = scaleOf(obj ? obj->rec.system() : TrafficSystem::Adsb);
    answer.last = points.empty() ? since : points.back().time;
    answer.points.reserve(points.size());
    for (const auto& pt : points) answer.points.push_back({pt.lat, pt.lon, pt.alt});
    return answer;
}

PerSystem<std::uint64_t> TrafficStore::decodedCounts() const {
    PerSystem<std::uint64_t> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = decoded_[i].load(std::memory_order_relaxed);
    return out;
}

PerSystem<std::size_t> TrafficStore::objectCounts() const {
    PerSystem<std::size_t> out{};
    std::lock_guard lk(lock_);
    for (const auto& obj : order_)
        if (obj) ++out[figureIndex(obj->rec.system())];
    return out;
}

}  // namespace tarvelo
