#include "store/traffic_store.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "parse/numbers.h"
#include "store/held_bytes.h"
#include "store/html_text.h"
#include "store/record_merge.h"

namespace tarvelo {

using namespace std::string_view_literals;

namespace {

// Once over its budget the store gives up enough to hold this share of it, and tracks that were
// cut grow again only when it holds less than the lower share: between the two, neither pass over
// the tracks runs again and again.
constexpr double kBudgetRefill = 0.85;
constexpr double kBudgetRelaxed = 0.70;

}  // namespace

TrafficStore::TrafficStore(const Clock& clock, StoreHooks hooks, StoreLimits limits)
    : clock_(clock), hooks_(std::move(hooks)), limits_(limits) {}
TrafficStore::~TrafficStore() = default;

// ---------------------------------------------------------------------------------------------
// Objects, stations

StoredObject* TrafficStore::findObject(std::string_view key) const {
    const auto& index = shardOf(key).index;
    auto it = index.find(key);
    return it == index.end() ? nullptr : order_[it->second].get();
}

std::size_t TrafficStore::objectCountLocked() const {
    std::size_t n = 0;
    for (const Shard& shard : shards_) n += shard.index.size();
    return n;
}

std::size_t TrafficStore::objectBytesInAll() const {
    std::size_t n = 0;
    for (const Shard& shard : shards_) n += shard.objectBytes.load(std::memory_order_relaxed);
    return n;
}

TrafficStore::Room TrafficStore::roomForNewObject(const std::string& key) const {
    if (objectCountLocked() >= limits_.maxObjects || !tracks_.roomFor(key, limits_.maxTracks))
        return Room::AtBound;
    // Over the budget with tracks that could not give up enough: what is held stays served.
    if (budgetSpent_ && heldBytesLocked() > limits_.memoryBytes) return Room::AtBudget;
    return Room::Free;
}

void TrafficStore::account(StoredObject& obj) {
    account(obj, shardOf(obj.key));
}

void TrafficStore::account(StoredObject& obj, Shard& shard) {
    const std::size_t now = objectBytes(obj);
    // Only the shard's merges change its count, one at a time: no other writer comes between.
    shard.objectBytes.store(shard.objectBytes.load(std::memory_order_relaxed) + now - obj.heldBytes,
                            std::memory_order_relaxed);
    obj.heldBytes = now;
}

std::size_t TrafficStore::heldBytesBeside(std::size_t trackBytes) const {
    std::size_t buckets = drones_.bucketBytes();
    for (const Shard& shard : shards_) buckets += bucketBytes(shard.index);
    return objectBytesInAll() + tableBytes_ + trackBytes +
           order_.capacity() * sizeof(std::unique_ptr<StoredObject>) + buckets;
}

std::size_t TrafficStore::trackBytesFor(double share) const {
    const double want = static_cast<double>(limits_.memoryBytes) * share;
    const std::size_t others = heldBytesLocked() - tracks_.heldBytes();
    return want > static_cast<double>(others) ? static_cast<std::size_t>(want) - others : 0;
}

void TrafficStore::keepWithinBudgetLocked() {
    if (heldBytesLocked() <= limits_.memoryBytes) {
        budgetSpent_ = false;
        return;
    }
    // The objects themselves hold most of the budget: another pass over the tracks is worth it only
    // once they have grown by a fair share of it again.
    if (budgetSpent_ && tracks_.heldBytes() <= spentTrackBytes_ + limits_.memoryBytes / 16) return;
    tracks_.shrinkTo(trackBytesFor(kBudgetRefill));
    budgetSpent_ = heldBytesLocked() > limits_.memoryBytes;
    spentTrackBytes_ = tracks_.heldBytes();
}

void TrafficStore::relaxBudgetLocked() {
    if (tracks_.limit() >= kTrackMaxPoints) return;
    if (static_cast<double>(heldBytesLocked()) >= static_cast<double>(limits_.memoryBytes) * kBudgetRelaxed)
        return;
    tracks_.growTo(trackBytesFor(kBudgetRefill));
}

TrafficStore::Memory TrafficStore::memory() const {
    std::lock_guard lk(lock_);
    return Memory{heldBytesLocked(), limits_.memoryBytes, tracks_.trimmedPoints(), tracks_.limit()};
}

StoredObject& TrafficStore::createObject(const std::string& key) {
    auto obj = std::make_unique<StoredObject>();
    obj->key = key;
    obj->seq = nextSeq_++;
    // An object that comes back under the same key continues its tracks.
    obj->track = tracks_.reviveTrack(key);
    obj->stationTracks = tracks_.keptStationTracks(key);
    shardOf(obj->key).index.emplace(obj->key, order_.size());
    order_.push_back(std::move(obj));
    return *order_.back();
}

void TrafficStore::deleteObject(std::string_view key) {
    Shard& shard = shardOf(key);
    auto it = shard.index.find(key);
    if (it == shard.index.end()) return;
    auto& slot = order_[it->second];
    if (hooks_.observer) hooks_.observer->gone(slot->key, clock_.wallNow());
    drones_.remove(*slot);
    shard.objectBytes.fetch_sub(slot->heldBytes, std::memory_order_relaxed);
    if (slot->track) {
        slot->track->live = false;
        dueBy(slot->track->track.lastTime() + kTrackKeepAfterLost);
    }
    shard.index.erase(it);
    slot.reset();
    ++holes_;
}

void TrafficStore::compactOrder() {
    if (holes_ < 64 || holes_ * 2 < order_.size()) return;
    std::size_t w = 0;
    for (std::size_t r = 0; r < order_.size(); ++r) {
        if (!order_[r]) continue;
        if (w != r) order_[w] = std::move(order_[r]);
        shardOf(order_[w]->key).index.find(order_[w]->key)->second = w;
        ++w;
    }
    order_.resize(w);
    holes_ = 0;
}

// The id is the station's position in stationNames_ and stationLower_, so the two must grow
// together and entries must keep their places.
std::uint32_t TrafficStore::stationId(std::string_view name) {
    if (auto it = stationIds_.find(name); it != stationIds_.end()) return it->second;
    auto id = static_cast<std::uint32_t>(stationNames_.size());
    stationNames_.emplace_back(name);
    stationLower_.push_back(lowerText(name));
    stationIds_.emplace(std::string(name), id);
    return id;
}

// ---------------------------------------------------------------------------------------------
// Merge

void TrafficStore::parseLineAndUpdateStore(std::string_view line) {
    DecodedLines batch;
    decodeLine(line, batch);
    std::exception_ptr failure;
    mergeDecoded(batch, [&](std::uint32_t, std::exception_ptr e) {
        if (!failure) failure = e;
    });
    if (failure) std::rethrow_exception(failure);
}

void TrafficStore::updateStore(Record record) {
    {
        std::lock_guard lk(lock_);
        updateLocked(std::move(record));
        keepWithinBudgetLocked();
    }
    settleObserver();
}

// The callers here release lock_ first, so whatever the observer does while settling does not hold
// up merges and queries.
void TrafficStore::settleObserver() {
    if (hooks_.observer) hooks_.observer->settle(clock_);
}

TrafficStore::Cleaned TrafficStore::cleanForMerge(Record& rec) {
    // The clean record is the record without nulls, `drone_identity` and `icon_guessed`. Rather
    // than rebuilding every record, the merge skips those entries; only a new object's record
    // is built clean. What later steps need from the record is read in one pass, before its
    // values move into the object.
    Cleaned c;
    c.picked = pick(rec);
    // The statistics read the record as it is; the one key they count must not be a null.
    if (c.picked.nullFramePrefix) {
        rec.erase("frame_prefix"_k);
        c.picked = pick(rec);
    }
    // A position the map cannot place is no position: the object keeps none from this record and
    // its track gets no point. The decoders leave such records out already; this holds for any.
    if (c.picked.lat && c.picked.lon) {
        c.lat = readCoordinate(*c.picked.lat, 90.0);
        c.lon = readCoordinate(*c.picked.lon, 180.0);
    }
    if (!(c.lat && c.lon)) {
        c.lat.reset();
        c.lon.reset();
        if (c.picked.lat || c.picked.lon) {
            rec.erase("lat"_k);
            rec.erase("lon"_k);
            c.picked = pick(rec);
        }
    }
    c.guessed = c.picked.iconGuessed && truthy(*c.picked.iconGuessed);
    return c;
}

std::string TrafficStore::stationNameOf(const Value& srcStation) {
    const std::string* station = textOf(&srcStation);
    return station ? *station : displayText(srcStation);
}

void TrafficStore::updateLocked(Record&& rec) {
    std::optional<std::string> key = uniqueIdLocked(rec);
    if (!key) return;
    Shard& shard = shardOf(*key);

    Cleaned c = cleanForMerge(rec);
    const Picked& p = c.picked;
    const bool hasPosition = c.lat && c.lon;
    const std::optional<double>& lat = c.lat;
    const std::optional<double>& lon = c.lon;
    const bool guessed = c.guessed;
    std::optional<std::uint32_t> stationNo;
    if (p.srcStation) stationNo = stationId(stationNameOf(*p.srcStation));

    StoredObject* obj = findObject(*key);
    if (!obj) {
        const Room room = roomForNewObject(*key);
        if (room != Room::Free) {
            if (room == Room::AtBudget) refusedForMemory_.fetch_add(1, std::memory_order_relaxed);
            refused_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    const double now = clock_.wallNow();
    // A record heard through a station goes on to its view, so the object takes a copy of it.
    const bool keepForView = stationNo.has_value();
    obj = &mergeObjectRecord(shard, obj, *key, rec, p, keepForView, now);
    std::optional<TrackWork> w;
    if (hasPosition) w = trackWorkOf(*obj, now, *lat, *lon);
    if (stationNo) {
        const StationView& view = mergeViewOf(shard, *obj, *stationNo, std::move(rec), guessed, now);
        if (w) {
            w->station = stationNo;
            w->stationAltitude = viewAltitude(*obj, view);
        }
    }
    if (w) addTrackWork(shard, *w);
    account(*obj, shard);
}

StoredObject& TrafficStore::mergeObjectRecord(Shard& shard, StoredObject* obj, const std::string& key,
                                              Record& rec, const Picked& p, bool keepForView, double now) {
    TextList identity;
    if (p.droneIdentity)
        if (auto* l = std::get_if<TextList>(p.droneIdentity)) identity = *l;
    const bool guessed = p.iconGuessed && truthy(*p.iconGuessed);
    const bool droneFrame = rec.system() == TrafficSystem::RemoteId;
    std::optional<std::string> droneMac;
    if (droneFrame) droneMac = keyText(rec.find("drone_mac"_k));
    // A guessed icon stays out of an object that has one, and so does the record's system.
    const bool iconApplies = p.icon && !guessed;
    std::optional<double> recUpdated;
    if (p.updated) recUpdated = asNumber(*p.updated);

    if (p.droneLists && obj) drones_.remove(*obj);
    if (!obj) {
        obj = &createObject(key);
        if (p.framePrefix) countFrame(*obj, rec);  // the only key the statistics count
        // The first record becomes the object as it is, a guessed icon included.
        if (keepForView)
            obj->rec = cleanRecord(rec);
        else
            obj->rec = cleanRecord(std::move(rec));
        obj->isDrone = droneFrame;
        obj->updated = recUpdated ? *recUpdated : std::floor(now);
    } else {
        if (p.framePrefix) countFrame(*obj, rec);
        keepViewValuesBeforeMerge(*obj, rec, guessed);
        if (keepForView)
            mergeRecord(obj->rec, rec, guessed);
        else
            mergeRecord(obj->rec, std::move(rec), guessed);
        if (iconApplies) {
            obj->isDrone = droneFrame;
            obj->rec.setSystem(rec.system());
        }
        if (recUpdated) obj->updated = *recUpdated;
    }
    shard.dueBy(obj->updated + kExpiry);

    if (p.droneLists) drones_.add(*obj);
    if (droneFrame) {
        keepViewValuesBeforeChange(*obj, "drone_ids"_k);
        keepViewValuesBeforeChange(*obj, "drone_macs"_k);
    }
    if (droneFrame) drones_.rememberDrone(*obj, identity, droneMac ? &*droneMac : nullptr);
    obj->forgetOwnPopup();
    changed(*obj, shard);
    return *obj;
}

void TrafficStore::countFrame(StoredObject& obj, const Record& rec) {
    // Made on the first frame that carries a prefix: most objects never count one.
    if (!obj.stats) obj.stats = std::make_shared<ObjectStatistics>();
    obj.stats->count(rec);
}

// ---------------------------------------------------------------------------------------------
// Keys: a drone's from its ids and MAC, its operator's from the drone's

std::optional<std::string> TrafficStore::uniqueIdLocked(Record& rec) {
    if (rec.system() == TrafficSystem::RemoteId) {
        TextList ids;
        if (const Value* v = rec.find("drone_identity"_k))
            if (auto* l = std::get_if<TextList>(v)) ids = *l;
        std::optional<std::string> mac = keyText(rec.find("drone_mac"_k));
        const std::string* macp = mac ? &*mac : nullptr;
        std::optional<std::string> key = drones_.findDrone(ids, macp);
        if (!key) key = DroneIdentityIndex::newDroneKey(ids, macp);
        if (key)
            rec.set("unique_id"_k, *key);
        else
            rec.set("unique_id"_k, Value{});
        return key;
    }
    if (rec.system() == TrafficSystem::Operator) {
        std::optional<std::string> own = keyText(rec.find("unique_id"_k));
        const std::string* of = rec.text("operator_of"_k);
        std::optional<std::string> ofText = of ? std::optional(*of) : keyText(rec.find("operator_of"_k));
        if (own && ofText && !ofText->empty()) {
            if (std::optional<std::string> drone = drones_.findDrone({}, &*ofText)) {
                std::string key = "operator" + *drone;
                rec.set("unique_id"_k, key);
                const std::string macKey = "operator" + *ofText;
                if (macKey != key && findObject(macKey)) {
                    deleteObject(macKey);
                    compactOrder();
                }
                return key;
            }
        }
        return own;
    }
    return keyText(rec.find("unique_id"_k));
}

// ---------------------------------------------------------------------------------------------
// Expiry

void TrafficStore::expire() {
    {
        std::lock_guard lk(lock_);
        expireLocked(clock_.wallNow());
        keepWithinBudgetLocked();
        relaxBudgetLocked();
    }
    settleObserver();
}

void TrafficStore::expireLocked(double now) {
    double due = nextDeadline_;
    for (const Shard& shard : shards_) due = std::min(due, shard.nextDeadline);
    if (now <= due) return;
    double next = std::numeric_limits<double>::infinity();
    const double wholeNow = std::floor(now);
    for (auto& slot : order_) {
        if (!slot) continue;
        if (!(wholeNow - slot->updated > kExpiry)) {
            next = std::min(next, slot->updated + kExpiry);
            continue;
        }
        if (slot->track) slot->track->live = false;
        if (hooks_.observer) hooks_.observer->gone(slot->key, now);
        drones_.remove(*slot);
        Shard& shard = shardOf(slot->key);
        shard.objectBytes.fetch_sub(slot->heldBytes, std::memory_order_relaxed);
        shard.index.erase(slot->key);
        slot.reset();
        ++holes_;
    }
    next = std::min(next, tracks_.expire(now, [this](const std::string& key) {
        if (StoredObject* o = findObject(key)) o->stationTracks = nullptr;
    }));
    for (auto& slot : order_) {
        if (!slot || slot->views.empty()) continue;
        if (std::erase_if(slot->views, [&](const StationView& v) { return now - v.heard > kExpiry; }) > 0) {
            changed(*slot);
            slot->viewsRevision = slot->revision;
            slot->forgetPopupsOfGoneViews();
            account(*slot);
        }
        for (const auto& v : slot->views) next = std::min(next, v.heard + kExpiry);
    }
    nextDeadline_ = next;
    for (Shard& shard : shards_) shard.nextDeadline = std::numeric_limits<double>::infinity();
    compactOrder();
}

}  // namespace tarvelo
