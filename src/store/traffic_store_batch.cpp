// The store's merge of a batch of decoded lines. The records of objects it holds already are
// merged shard by shard beside other writers (the table lock shared); the rest, in batch order,
// with the table lock exclusive: records of objects not held yet, of stations not known yet, those
// with drone lists, and from the first drone or operator record on, the rest of the batch.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "store/traffic_store.h"

namespace tarvelo {

namespace {

// A drone's key comes from the drone identity index, and an operator's from its drone's.
bool findsItsKeyAcrossObjects(const Record& rec) {
    return rec.system() == TrafficSystem::RemoteId || rec.system() == TrafficSystem::Operator;
}

// Where this thread's merges start going through the shards: apart from other threads'.
std::size_t sweepStart() {
    static std::atomic<std::size_t> threads{0};
    thread_local const std::size_t start = threads.fetch_add(7, std::memory_order_relaxed);
    return start;
}

}  // namespace

void TrafficStore::countDecoded(const DecodedLines& batch) {
    for (std::size_t i = 0; i < batch.made.size(); ++i)
        if (batch.made[i] > 0) decoded_[i].fetch_add(batch.made[i], std::memory_order_relaxed);
}

void TrafficStore::decodeLine(std::string_view line, DecodedLines& batch) {
    const auto now = static_cast<std::int64_t>(std::floor(clock_.wallNow()));
    const std::uint32_t lineNo = batch.lines++;
    DecodeResult records = hooks_.decode(line, now);
    if (!records || records->empty()) return;
    for (auto& r : *records) {
        ++batch.made[figureIndex(r.system())];
        batch.records.push_back(std::move(r));
        batch.lineOf.push_back(lineNo);
    }
}

bool TrafficStore::mergeInShard(Shard& shard, const std::string& key, Record& rec,
                                std::vector<TrackWork>& work) {
    auto found = shard.index.find(key);
    if (found == shard.index.end()) return false;
    StoredObject& obj = *order_[found->second];
    Cleaned c = cleanForMerge(rec);
    const Picked& p = c.picked;
    if (p.droneLists) return false;
    std::optional<std::uint32_t> stationNo;
    if (p.srcStation) {
        const std::string* text = textOf(p.srcStation);
        auto it = text ? stationIds_.find(*text) : stationIds_.find(displayText(*p.srcStation));
        if (it == stationIds_.end()) return false;
        stationNo = it->second;
    }
    const double now = clock_.wallNow();
    mergeObjectRecord(shard, &obj, key, rec, p, stationNo.has_value(), now);
    TrackWork* w = nullptr;
    if (c.lat && c.lon) w = &work.emplace_back(trackWorkOf(obj, now, *c.lat, *c.lon));
    if (stationNo) {
        const StationView& view = mergeViewOf(shard, obj, *stationNo, std::move(rec), c.guessed, now);
        if (w) {
            w->station = stationNo;
            w->stationAltitude = viewAltitude(obj, view);
        }
    }
    account(obj, shard);
    return true;
}

TrafficStore::TrackWork TrafficStore::trackWorkOf(const StoredObject& obj, double now, double lat,
                                                  double lon) {
    TrackWork w;
    w.obj = const_cast<StoredObject*>(&obj);
    w.time = now;
    w.lat = lat;
    w.lon = lon;
    const auto [altitude, unit] = altitudeOf(obj.rec);
    w.altitude = altitude;
    const bool feet = altitude && unit && *unit == "ft";
    w.moveAltitude = feet ? std::optional(*altitude * 0.3048) : altitude;
    return w;
}

const StationView& TrafficStore::mergeViewOf(Shard& shard, StoredObject& obj, std::uint32_t station,
                                             Record&& rec, bool guessed, double now) {
    const std::size_t viewsBefore = obj.views.size();
    const StationView& view =
        mergeStationView(obj, station, stationNames_[station], std::move(rec), guessed, now);
    if (obj.views.size() != viewsBefore) obj.viewsRevision = obj.revision;
    shard.dueBy(now + kExpiry);
    return view;
}

void TrafficStore::addTrackWork(Shard& shard, const TrackWork& w) {
    StoredObject& obj = *w.obj;
    if (!obj.track) obj.track = &tracks_.trackOf(obj.key);
    const double previous = obj.track->track.lastTime();
    tracks_.addPoint(*obj.track, w.time, w.lat, w.lon, w.altitude);
    if (hooks_.observer)
        hooks_.observer->moved(ObjectMove{obj.key, obj.rec, w.lat, w.lon, w.moveAltitude, w.time, previous});
    // A station's report about itself places it (a station without a fix reports 0,0, which
    // places nothing); what it reports of others draws its coverage.
    if (obj.rec.system() == TrafficSystem::Station && obj.key.starts_with("gs") &&
        (w.lat != 0.0 || w.lon != 0.0))
        coverage_.placeStation(std::string_view(obj.key).substr(2), {w.lat, w.lon});
    if (w.station) {
        coverage_.add(stationNames_[*w.station], {w.lat, w.lon}, w.moveAltitude);
        Track& t = tracks_.stationTrackOf(obj.stationTracks, obj.key, *w.station);
        tracks_.addStationPoint(t, w.time, w.lat, w.lon, w.stationAltitude);
        shard.dueBy(t.lastTime() + kTrackKeepAfterLost);
    }
}

bool TrafficStore::budgetPassDue(std::size_t trackBytes) const {
    const std::size_t held = heldBytesBeside(trackBytes);
    // What keepWithinBudgetLocked would do: clear the spent mark, or cut the tracks.
    if (held <= limits_.memoryBytes) return budgetSpent_;
    return !(budgetSpent_ && trackBytes <= spentTrackBytes_ + limits_.memoryBytes / 16);
}

void TrafficStore::mergeDecoded(DecodedLines& batch, const MergeFailure& failed) {
    countDecoded(batch);
    if (batch.empty()) {
        batch.clear();
        return;
    }
    std::vector<Record>& records = batch.records;
    const std::size_t n = records.size();
    std::vector<std::pair<std::uint32_t, std::exception_ptr>> failures;
    auto merge = [&](std::size_t i, auto&& step) {
        try {
            return step();
        } catch (...) {
            failures.emplace_back(batch.lineOf[i], std::current_exception());
            return true;
        }
    };

    std::size_t sharedEnd = 0;
    while (sharedEnd < n && !findsItsKeyAcrossObjects(records[sharedEnd])) ++sharedEnd;
    // Records left to the merge with the whole table, in batch order.
    std::vector<std::size_t> left;
    bool budgetDue = false;
    if (sharedEnd > 0) {
        // The records by shard, each shard's in batch order.
        std::vector<std::optional<std::string>> keys(sharedEnd);
        std::vector<std::uint32_t> shardOfRecord(sharedEnd);
        std::array<std::uint32_t, kShards + 1> starts{};
        for (std::size_t i = 0; i < sharedEnd; ++i) {
            keys[i] = keyText(records[i].find("unique_id"_k));
            if (!keys[i]) continue;  // no key, no object: nothing to merge
            shardOfRecord[i] = static_cast<std::uint32_t>(StringHash{}(*keys[i]) % kShards);
            ++starts[shardOfRecord[i] + 1];
        }
        for (std::size_t s = 0; s < kShards; ++s) starts[s + 1] += starts[s];
        std::vector<std::uint32_t> byShard(starts[kShards]);
        std::array<std::uint32_t, kShards> fill{};
        for (std::size_t i = 0; i < sharedEnd; ++i)
            if (keys[i])
                byShard[starts[shardOfRecord[i]] + fill[shardOfRecord[i]]++] = static_cast<std::uint32_t>(i);

        std::vector<TrackWork> work;
        std::shared_lock table(lock_);
        // Writers that all went through the shards from the first would queue behind each other at
        // every shard; each starts at a shard of its own instead.
        const std::size_t first = sweepStart();
        for (std::size_t turn = 0; turn < kShards; ++turn) {
            const std::size_t s = (first + turn) % kShards;
            if (starts[s] == starts[s + 1]) continue;
            Shard& shard = shards_[s];
            std::lock_guard shardLock(shard.lock);
            // Once one record of the shard waits for the whole table, so do the shard's next ones:
            // an object's records stay in order.
            bool waiting = false;
            for (std::uint32_t k = starts[s]; k < starts[s + 1]; ++k) {
                const std::uint32_t i = byShard[k];
                if (!waiting)
                    waiting = !merge(i, [&] { return mergeInShard(shard, *keys[i], records[i], work); });
                if (waiting) left.push_back(i);
            }
            if (work.empty()) continue;
            std::lock_guard tracksLock(tracksLock_);
            for (const TrackWork& w : work) addTrackWork(shard, w);
            work.clear();
        }
        std::size_t trackBytes = 0;
        {
            std::lock_guard tracksLock(tracksLock_);
            trackBytes = tracks_.heldBytes();
        }
        budgetDue = budgetPassDue(trackBytes);
    }
    if (!left.empty() || sharedEnd < n || budgetDue) {
        std::sort(left.begin(), left.end());
        for (std::size_t i = sharedEnd; i < n; ++i) left.push_back(i);
        std::lock_guard table(lock_);
        for (std::size_t i : left)
            merge(i, [&] {
                updateLocked(std::move(records[i]));
                return true;
            });
        keepWithinBudgetLocked();
    }
    batch.clear();
    settleObserver();
    if (!failed) return;
    // Each failed line once, in order.
    std::stable_sort(failures.begin(), failures.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t f = 0; f < failures.size(); ++f)
        if (f == 0 || failures[f].first != failures[f - 1].first)
            failed(failures[f].first, failures[f].second);
}

}  // namespace tarvelo
