// The store's side of a restart: its objects copied out for the state file, and taken back in.

#include <cmath>
#include <mutex>
#include <utility>

#include "parse/numbers.h"
#include "store/traffic_store.h"

namespace tarvelo {

// Copies the store into a SavedState and rebuilds it from one. exportState takes the unexpired
// objects with their track points and station views under lock_, then the coverage after releasing
// it. importState creates each object, restores its record, track and views in that order, and
// sets expiry times from the saved times, so time spent stopped counts towards expiry. Coverage is
// restored last.
SavedState TrafficStore::exportState() const {
    SavedState out;
    {
        std::lock_guard lk(lock_);
        const double now = clock_.wallNow();
        const double wholeNow = std::floor(now);
        out.savedAt = now;
        out.objects.reserve(objectCountLocked());
        for (const auto& slot : order_) {
            // Objects are aged in whole seconds, views with the fraction: at 0.9 s past kExpiry,
            // an object updated at second 100 is still saved while a view heard at 100 is not.
            if (!slot || wholeNow - slot->updated > kExpiry) continue;
            const StoredObject& obj = *slot;
            SavedObject& o = out.objects.emplace_back();
            o.key = obj.key;
            o.heard = obj.updated;
            o.record = obj.rec;
            if (obj.track)
                for (const Track::Point& p : obj.track->track.points())
                    o.track.push_back(SavedPoint{p.time, p.lat, p.lon, p.alt});
            for (const StationView& v : obj.views) {
                if (now - v.heard > kExpiry) continue;
                // The name is saved because the station number is just an index into this store's
                // list; importState turns the name back into a number with stationId.
                const std::string& name = stationNames_[v.station];
                o.views.push_back(SavedView{name, v.heard, viewRecord(obj, v, name)});
            }
        }
    }
    out.coverage = coverage_.saved();
    return out;
}

void TrafficStore::importState(const SavedState& state) {
    {
        std::lock_guard lk(lock_);
        const double now = clock_.wallNow();
        const double wholeNow = std::floor(now);
        for (const SavedObject& o : state.objects) {
            // An object already present wins over the saved one, which also makes a repeated key
            // in the state harmless.
            if (wholeNow - o.heard > kExpiry || findObject(o.key)) continue;
            // A refused object is counted and skipped; the ones after it are still tried.
            if (roomForNewObject(o.key) != Room::Free) {
                refused_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            StoredObject& obj = createObject(o.key);
            obj.rec = o.record;
            obj.updated = o.heard;
            obj.isDrone = obj.rec.system() == TrafficSystem::RemoteId;
            // Must follow the record's assignment, as the picked values are read from it.
            const Picked p = pick(obj.rec);
            // The drone lists came back with the record: a drone's next frame finds it by them.
            if (p.droneLists) drones_.add(obj);
            if (!o.track.empty()) {
                if (!obj.track) obj.track = &tracks_.trackOf(obj.key);
                for (const SavedPoint& pt : o.track)
                    tracks_.addPoint(*obj.track, pt.time, pt.lat, pt.lon, pt.altitude);
                dueBy(obj.track->track.lastTime() + kTrackKeepAfterLost);
            }
            for (const SavedView& v : o.views) {
                if (now - v.heard > kExpiry) continue;
                // Copied because the state is const and the merge takes the record over.
                Record rec = v.record;
                mergeStationView(obj, stationId(v.station), v.station, std::move(rec), false, v.heard);
                dueBy(v.heard + kExpiry);
            }
            // For key "gs12" the station placed is "12". Both coordinates must be readable within
            // 90 and 180 degrees, and 0/0 is refused, though 0/10 is accepted.
            if (obj.rec.system() == TrafficSystem::Station && obj.key.starts_with("gs") && p.lat && p.lon) {
                const std::optional<double> lat = readCoordinate(*p.lat, 90.0);
                const std::optional<double> lon = readCoordinate(*p.lon, 180.0);
                if (lat && lon && (*lat != 0.0 || *lon != 0.0))
                    coverage_.placeStation(std::string_view(obj.key).substr(2), {*lat, *lon});
            }
            changed(obj);
            // Taken after changed(), so table rows see a new views revision and rebuild their
            // source lists.
            obj.viewsRevision = obj.revision;
            account(obj);
            dueBy(obj.updated + kExpiry);
        }
        // Runs once after the loop, when all restored objects have been accounted.
        keepWithinBudgetLocked();
    }
    coverage_.restore(state.coverage);
}

}  // namespace tarvelo
