#include "store/traffic_store.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "parse/numbers.h"
#include "store/html_text.h"
#include "store/object_row.h"

namespace tarvelo {

using namespace std::string_view_literals;

struct TrafficStore::StationView {
    std::uint32_t station;
    Record rec;
    double heard = 0.0;
    std::optional<std::string> popup;
    std::optional<std::string> plain;  // the popup as searchable text, cached with it
};

struct TrafficStore::StationTracks {
    // In the order the tracks were started: the order stations were first heard.
    std::vector<std::pair<std::uint32_t, Track>> tracks;
    Track* find(std::uint32_t station) {
        for (auto& [s, t] : tracks)
            if (s == station) return &t;
        return nullptr;
    }
};

struct TrafficStore::TrackSlot {
    Track track{TRACK_MAX_POINTS};
    bool live = false;  // an object with this key is in the store
};

struct TrafficStore::StoredObject {
    std::string key;
    Record rec;
    std::shared_ptr<PlaneStatistics> stats;
    std::optional<std::string> popup;
    std::optional<std::string> plain;
    double updated = 0.0;
    std::uint64_t seq = 0;
    bool isDrone = false;
    bool droneListed = false;        // has entries in the drone list index
    bool hasStationMap = false;      // it stays once made, even when every view has expired
    std::vector<StationView> views;  // in first-heard order
    TrackSlot* track = nullptr;
    StationTracks* stationTracks = nullptr;

    StationView* view(std::uint32_t station) {
        for (auto& v : views)
            if (v.station == station) return &v;
        return nullptr;
    }
};

namespace {

constexpr std::string_view kIdStrength[] = {"serial:", "caa:", "uuid:", "session:", "other:"};

bool truthy(const Value& v) {
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
    if (auto* d = std::get_if<double>(&v)) return *d != 0.0;
    if (auto* s = std::get_if<std::string>(&v)) return !s->empty();
    if (auto* l = std::get_if<TextList>(&v)) return !l->empty();
    return false;
}

std::optional<double> asNumber(const Value& v) {
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    return std::nullopt;
}

// A key or MAC as the store compares it: text as it is, other scalars in their display form.
std::optional<std::string> keyText(const Value* v) {
    if (!v || isNull(*v) || std::holds_alternative<TextList>(*v)) return std::nullopt;
    if (auto* s = std::get_if<std::string>(v)) return *s;
    return displayText(*v);
}

bool listHolds(const TextList* l, std::string_view value) {
    return l && std::find(l->begin(), l->end(), value) != l->end();
}

// Keys of a decoded record that never reach an object or a view.
bool notStored(Key k) {
    return k == "drone_identity"_k || k == "icon_guessed"_k;
}

// Same-kind assignment without the generic variant machinery: most merged values are numbers
// replacing numbers.
template <typename V>
void assignValue(Value& dst, V&& src) {
    if (dst.index() == src.index()) {
        if (auto* d = std::get_if<double>(&dst)) {
            *d = *std::get_if<double>(&src);
            return;
        }
        if (auto* i = std::get_if<std::int64_t>(&dst)) {
            *i = *std::get_if<std::int64_t>(&src);
            return;
        }
        if (auto* t = std::get_if<std::string>(&dst)) {
            *t = std::get<std::string>(std::forward<V>(src));
            return;
        }
    }
    dst = std::forward<V>(src);
}

// Overwrites dst's keys with src's non-null values, keeping dst's key order; new keys go to the
// end. Records of one kind list their keys in the same order, so the next key is almost always
// at the cursor.
template <bool Move, typename Src>
void mergeInto(Record& dst, Src&& src, bool skipIcon) {
    auto db = dst.begin();
    std::size_t dn = dst.size();
    std::size_t cursor = 0;
    for (auto& entry : src) {
        const Key k = entry.first;
        if (isNull(entry.second) || notStored(k) || (skipIcon && k == "icon"_k)) continue;
        Value* slot = nullptr;
        if (cursor < dn && db[static_cast<std::ptrdiff_t>(cursor)].first == k) {
            slot = &db[static_cast<std::ptrdiff_t>(cursor)].second;
            ++cursor;
        } else {
            for (std::size_t j = 0; j < dn; ++j)
                if (db[static_cast<std::ptrdiff_t>(j)].first == k) {
                    slot = &db[static_cast<std::ptrdiff_t>(j)].second;
                    cursor = j + 1;
                    break;
                }
        }
        if (slot) {
            if constexpr (Move)
                assignValue(*slot, std::move(entry.second));
            else
                assignValue(*slot, std::as_const(entry.second));
        } else {
            if constexpr (Move)
                dst.set(k, std::move(entry.second));
            else
                dst.set(k, entry.second);
            db = dst.begin();
            dn = dst.size();
            cursor = dn;
        }
    }
}

// The record as an object starts from it: without nulls and without the keys never stored.
template <typename Src>
Record cleanRecord(Src&& src) {
    Record out;
    out.setSystem(src.system());
    out.reserve(src.size());
    for (auto& entry : src) {
        if (isNull(entry.second) || notStored(entry.first)) continue;
        if constexpr (std::is_rvalue_reference_v<Src&&>)
            out.set(entry.first, std::move(entry.second));
        else
            out.set(entry.first, entry.second);
    }
    return out;
}

// The few keys a listing needs, found in one pass over the record.
struct Picked {
    const Value* lat = nullptr;
    const Value* lon = nullptr;
    const Value* track = nullptr;
    const Value* icon = nullptr;
    const Value* srcStation = nullptr;
    const Value* selfId = nullptr;
    const Value* updated = nullptr;
    const Value* droneIdentity = nullptr;
    const Value* iconGuessed = nullptr;
    const Value* framePrefix = nullptr;  // only when not null
    bool nullFramePrefix = false;
    bool droneLists = false;  // the record brings drone lists of its own, which replace the object's
};

Picked pick(const Record& r) {
    Picked p;
    for (const auto& [k, v] : r) {
        if (isNull(v)) {
            if (k == "frame_prefix"_k) p.nullFramePrefix = true;
            continue;
        }
        switch (k.id()) {
            case ("drone_identity"_k).id():
                p.droneIdentity = &v;
                break;
            case ("icon_guessed"_k).id():
                p.iconGuessed = &v;
                break;
            case ("frame_prefix"_k).id():
                p.framePrefix = &v;
                break;
            case ("lat"_k).id():
                p.lat = &v;
                break;
            case ("lon"_k).id():
                p.lon = &v;
                break;
            case ("icon"_k).id():
                p.icon = &v;
                break;
            case ("track"_k).id():
                p.track = &v;
                break;
            case ("self_id"_k).id():
                p.selfId = &v;
                break;
            case ("updated"_k).id():
                p.updated = &v;
                break;
            case ("src_station"_k).id():
                p.srcStation = &v;
                break;
            case ("drone_ids"_k).id():
            case ("drone_macs"_k).id():
                p.droneLists = true;
                break;
            default:
                break;
        }
    }
    return p;
}

const std::string* textOf(const Value* v) {
    return v ? std::get_if<std::string>(v) : nullptr;
}

std::string scaleOf(TrafficSystem system) {
    if (system == TrafficSystem::RemoteId) return "drone";
    if (system == TrafficSystem::Flarm) return "flarm";
    return "aircraft";
}

}  // namespace

TrafficStore::TrafficStore(const Clock& clock, StoreHooks hooks, StoreLimits limits)
    : clock_(clock), hooks_(std::move(hooks)), limits_(limits) {}
TrafficStore::~TrafficStore() = default;

// ---------------------------------------------------------------------------------------------
// Objects, stations

TrafficStore::StoredObject* TrafficStore::findObject(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : order_[it->second].get();
}

bool TrafficStore::roomForNewObject(const std::string& key) const {
    if (index_.size() >= limits_.maxObjects) return false;
    // An object that comes back finds its tracks kept; a new one may need a new track of each kind.
    if (tracks_.size() >= limits_.maxTracks && !tracks_.contains(key)) return false;
    if (stationTracks_.size() >= limits_.maxTracks && !stationTracks_.contains(key)) return false;
    return true;
}

TrafficStore::StoredObject& TrafficStore::createObject(const std::string& key) {
    auto obj = std::make_unique<StoredObject>();
    obj->key = key;
    obj->seq = nextSeq_++;
    obj->stats = std::make_shared<PlaneStatistics>();
    // An object that comes back under the same key continues its tracks.
    if (auto t = tracks_.find(key); t != tracks_.end()) {
        t->second.live = true;
        obj->track = &t->second;
    }
    if (auto s = stationTracks_.find(key); s != stationTracks_.end()) obj->stationTracks = &s->second;
    index_.emplace(key, order_.size());
    order_.push_back(std::move(obj));
    return *order_.back();
}

void TrafficStore::deleteObject(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    auto& slot = order_[it->second];
    if (hooks_.observer) hooks_.observer->gone(slot->key, clock_.wallNow());
    unindexDroneLists(*slot);
    if (slot->track) {
        slot->track->live = false;
        dueBy(slot->track->track.lastTime() + TRACK_KEEP_AFTER_LOST);
    }
    slot.reset();
    ++holes_;
    index_.erase(it);
}

void TrafficStore::compactOrder() {
    if (holes_ < 64 || holes_ * 2 < order_.size()) return;
    std::size_t w = 0;
    for (std::size_t r = 0; r < order_.size(); ++r) {
        if (!order_[r]) continue;
        if (w != r) order_[w] = std::move(order_[r]);
        index_.find(order_[w]->key)->second = w;
        ++w;
    }
    order_.resize(w);
    holes_ = 0;
}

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
    const auto now = static_cast<std::int64_t>(std::floor(clock_.wallNow()));
    DecodeResult records = hooks_.decode(line, now);
    if (!records || records->empty()) return;
    for (const auto& r : *records) decoded_[figureIndex(r.system())].fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard lk(lock_);
        for (auto& r : *records) updateLocked(std::move(r));
    }
    settleObserver();
}

void TrafficStore::updateStore(Record record) {
    {
        std::lock_guard lk(lock_);
        updateLocked(std::move(record));
    }
    settleObserver();
}

void TrafficStore::settleObserver() {
    if (hooks_.observer) hooks_.observer->settle(clock_);
}

void TrafficStore::updateLocked(Record&& rec) {
    std::optional<std::string> key = getUniqueIdLocked(rec);
    if (!key) return;

    // The clean record is the record without nulls, `drone_identity` and `icon_guessed`. Rather
    // than rebuilding every record, the merge skips those entries; only a new object's record
    // is built clean. What later steps need from the record is read in one pass, before its
    // values move into the object.
    Picked p = pick(rec);
    // The statistics read the record as it is; the one key they count must not be a null.
    if (p.nullFramePrefix) {
        rec.erase("frame_prefix"_k);
        p = pick(rec);
    }
    // A position the map cannot place is no position: the object keeps none from this record and
    // its track gets no point. The decoders leave such records out already; this holds for any.
    std::optional<double> lat, lon;
    if (p.lat && p.lon) {
        lat = readCoordinate(*p.lat, 90.0);
        lon = readCoordinate(*p.lon, 180.0);
    }
    const bool hasPosition = lat && lon;
    if (!hasPosition && (p.lat || p.lon)) {
        rec.erase("lat"_k);
        rec.erase("lon"_k);
        p = pick(rec);
    }
    TextList identity;
    if (p.droneIdentity)
        if (auto* l = std::get_if<TextList>(p.droneIdentity)) identity = *l;
    const bool guessed = p.iconGuessed && truthy(*p.iconGuessed);
    const bool droneFrame = rec.system() == TrafficSystem::RemoteId;
    std::optional<std::string> droneMac;
    if (droneFrame) droneMac = keyText(rec.find("drone_mac"_k));
    const std::string* station = textOf(p.srcStation);
    std::optional<std::uint32_t> stationNo;
    if (p.srcStation)
        stationNo = stationId(station ? std::string_view(*station) : displayText(*p.srcStation));
    std::optional<double> recUpdated;
    if (p.updated) recUpdated = asNumber(*p.updated);
    // A guessed icon stays out of an object that has one, and so does the record's system.
    const bool iconApplies = p.icon && !guessed;

    StoredObject* obj = findObject(*key);
    if (!obj && !roomForNewObject(*key)) {
        refused_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (p.droneLists && obj) unindexDroneLists(*obj);
    const double now = clock_.wallNow();
    const bool keepForView = stationNo.has_value();
    if (!obj) {
        obj = &createObject(*key);
        if (p.framePrefix) obj->stats->statUpdate(rec);  // the only key the statistics count
        // The first record becomes the object as it is, a guessed icon included.
        if (keepForView)
            obj->rec = cleanRecord(rec);
        else
            obj->rec = cleanRecord(std::move(rec));
        obj->isDrone = droneFrame;
        obj->updated = recUpdated ? *recUpdated : std::floor(now);
    } else {
        if (p.framePrefix) obj->stats->statUpdate(rec);
        if (keepForView)
            mergeInto<false>(obj->rec, rec, guessed);
        else
            mergeInto<true>(obj->rec, rec, guessed);
        if (iconApplies) {
            obj->isDrone = droneFrame;
            obj->rec.setSystem(rec.system());
        }
        if (recUpdated) obj->updated = *recUpdated;
    }

    dueBy(obj->updated + EXPIRY);

    if (p.droneLists) indexDroneLists(*obj);
    if (droneFrame) rememberDrone(*obj, identity, droneMac ? &*droneMac : nullptr);
    obj->popup.reset();
    obj->plain.reset();

    if (hasPosition) {
        if (!obj->track) {
            auto [it, inserted] = tracks_.try_emplace(*key);
            it->second.live = true;
            obj->track = &it->second;
        }
        const auto [altitude, unit] = altitudeOf(obj->rec);
        obj->track->track.add(now, *lat, *lon, altitude);
        if (hooks_.observer) {
            const bool feet = altitude && unit && *unit == "ft";
            hooks_.observer->moved(ObjectMove{obj->key, obj->rec, *lat, *lon,
                                              feet ? std::optional(*altitude * 0.3048) : altitude, now});
        }
    }

    if (!stationNo) return;

    obj->hasStationMap = true;
    StationView* view = obj->view(*stationNo);
    if (!view) {
        obj->views.push_back(StationView{*stationNo, {}, 0.0, std::nullopt, std::nullopt});
        view = &obj->views.back();
    }
    mergeInto<true>(view->rec, rec, guessed);
    if (iconApplies) view->rec.setSystem(rec.system());
    if (!view->rec.contains("icon"_k)) {
        if (const Value* objIcon = obj->rec.find("icon"_k)) view->rec.set("icon"_k, *objIcon);
        view->rec.setSystem(obj->rec.system());
    }
    view->heard = now;
    dueBy(now + EXPIRY);
    view->popup.reset();
    view->plain.reset();

    if (hasPosition) {
        if (!obj->stationTracks) {
            auto [it, inserted] = stationTracks_.try_emplace(*key);
            obj->stationTracks = &it->second;
        }
        Track* t = obj->stationTracks->find(*stationNo);
        if (!t)
            t = &obj->stationTracks->tracks.emplace_back(*stationNo, Track(STATION_TRACK_MAX_POINTS)).second;
        t->add(now, *lat, *lon, altitudeOf(view->rec).first);
        dueBy(t->lastTime() + TRACK_KEEP_AFTER_LOST);
    }
}

// ---------------------------------------------------------------------------------------------
// Drone identity

std::optional<std::string> TrafficStore::getUniqueIdLocked(Record& rec) {
    if (rec.system() == TrafficSystem::RemoteId) {
        TextList ids;
        if (const Value* v = rec.find("drone_identity"_k))
            if (auto* l = std::get_if<TextList>(v)) ids = *l;
        std::optional<std::string> mac = keyText(rec.find("drone_mac"_k));
        const std::string* macp = mac ? &*mac : nullptr;
        std::optional<std::string> key = findDrone(ids, macp);
        if (!key) key = newDroneKey(ids, macp);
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
            if (std::optional<std::string> drone = findDrone({}, &*ofText)) {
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

std::optional<std::string> TrafficStore::findDrone(const TextList& ids, const std::string* mac) const {
    for (std::string_view prefix : kIdStrength)
        for (const std::string& id : ids) {
            if (!id.starts_with(prefix)) continue;
            if (const StoredObject* o = firstDroneListing(droneIds_, id)) return o->key;
        }
    if (mac)
        if (const StoredObject* o = firstDroneListing(droneMacs_, *mac)) return o->key;
    return std::nullopt;
}

std::optional<std::string> TrafficStore::newDroneKey(const TextList& ids, const std::string* mac) {
    for (std::string_view prefix : kIdStrength)
        for (const std::string& id : ids)
            if (id.starts_with(prefix)) return prefix == "serial:" ? id.substr(prefix.size()) : id;
    if (mac) return "mac:" + *mac;
    return std::nullopt;
}

void TrafficStore::rememberDrone(StoredObject& drone, const TextList& ids, const std::string* mac) {
    for (Key name : {"drone_ids"_k, "drone_macs"_k}) {
        const Value* v = drone.rec.find(name);
        if (!v || !std::holds_alternative<TextList>(*v)) drone.rec.set(name, TextList{});
    }
    for (const std::string& id : ids) {
        auto& list = std::get<TextList>(*drone.rec.find("drone_ids"_k));
        if (listHolds(&list, id)) continue;
        list.push_back(id);
        droneIds_[id].push_back(&drone);
        drone.droneListed = true;
        releaseFromOtherDrones(drone, "drone_ids"_k, id);
    }
    if (mac) {
        auto& list = std::get<TextList>(*drone.rec.find("drone_macs"_k));
        if (!listHolds(&list, *mac)) {
            list.push_back(*mac);
            droneMacs_[*mac].push_back(&drone);
            drone.droneListed = true;
            // Only a frame that names the drone may take a MAC from another one.
            if (!ids.empty()) releaseFromOtherDrones(drone, "drone_macs"_k, *mac);
        }
    }
}

void TrafficStore::releaseFromOtherDrones(const StoredObject& drone, Key listName, const std::string& value) {
    DroneListIndex& index = droneListIndex(listName);
    auto it = index.find(value);
    if (it == index.end()) return;
    // Objects that are not drones at the moment keep the value, in their lists and here.
    std::erase_if(it->second, [&](StoredObject* o) {
        if (o == &drone || !o->isDrone) return false;
        Value* v = o->rec.find(listName);
        if (auto* list = v ? std::get_if<TextList>(v) : nullptr)
            list->erase(std::remove(list->begin(), list->end(), value), list->end());
        return true;
    });
    if (it->second.empty()) index.erase(it);
}

TrafficStore::DroneListIndex& TrafficStore::droneListIndex(Key listName) {
    return listName == "drone_ids"_k ? droneIds_ : droneMacs_;
}

// The drone stored first among those whose list holds the value: what a walk over the store in
// its order would meet first.
TrafficStore::StoredObject* TrafficStore::firstDroneListing(const DroneListIndex& index,
                                                            const std::string& value) const {
    auto it = index.find(value);
    if (it == index.end()) return nullptr;
    StoredObject* first = nullptr;
    for (StoredObject* o : it->second)
        if (o->isDrone && (!first || o->seq < first->seq)) first = o;
    return first;
}

void TrafficStore::indexDroneLists(StoredObject& obj) {
    for (Key name : {"drone_ids"_k, "drone_macs"_k}) {
        const Value* v = obj.rec.find(name);
        const TextList* list = v ? std::get_if<TextList>(v) : nullptr;
        if (!list) continue;
        DroneListIndex& index = droneListIndex(name);
        for (const std::string& value : *list) {
            auto& holders = index[value];
            if (std::find(holders.begin(), holders.end(), &obj) == holders.end()) holders.push_back(&obj);
            obj.droneListed = true;
        }
    }
}

// Before the object goes, or before its lists are replaced wholesale.
void TrafficStore::unindexDroneLists(StoredObject& obj) {
    if (!obj.droneListed) return;
    for (Key name : {"drone_ids"_k, "drone_macs"_k}) {
        const Value* v = obj.rec.find(name);
        const TextList* list = v ? std::get_if<TextList>(v) : nullptr;
        if (!list) continue;
        DroneListIndex& index = droneListIndex(name);
        for (const std::string& value : *list) {
            auto it = index.find(value);
            if (it == index.end()) continue;
            std::erase(it->second, &obj);
            if (it->second.empty()) index.erase(it);
        }
    }
    obj.droneListed = false;
}

// ---------------------------------------------------------------------------------------------
// Expiry

void TrafficStore::expire() {
    {
        std::lock_guard lk(lock_);
        expireLocked(clock_.wallNow());
    }
    settleObserver();
}

void TrafficStore::expireLocked(double now) {
    if (now <= nextDeadline_) return;
    double next = std::numeric_limits<double>::infinity();
    const double wholeNow = std::floor(now);
    for (auto& slot : order_) {
        if (!slot) continue;
        if (!(wholeNow - slot->updated > EXPIRY)) {
            next = std::min(next, slot->updated + EXPIRY);
            continue;
        }
        if (slot->track) slot->track->live = false;
        if (hooks_.observer) hooks_.observer->gone(slot->key, now);
        unindexDroneLists(*slot);
        index_.erase(slot->key);
        slot.reset();
        ++holes_;
    }
    for (auto it = tracks_.begin(); it != tracks_.end();) {
        if (it->second.live) {
            ++it;
            continue;
        }
        const double last = it->second.track.lastTime();
        if (now - last > TRACK_KEEP_AFTER_LOST) {
            it = tracks_.erase(it);
        } else {
            next = std::min(next, last + TRACK_KEEP_AFTER_LOST);
            ++it;
        }
    }
    for (auto it = stationTracks_.begin(); it != stationTracks_.end();) {
        auto& list = it->second.tracks;
        std::erase_if(list,
                      [&](const auto& st) { return now - st.second.lastTime() > TRACK_KEEP_AFTER_LOST; });
        for (const auto& st : list) next = std::min(next, st.second.lastTime() + TRACK_KEEP_AFTER_LOST);
        if (list.empty()) {
            if (StoredObject* o = findObject(it->first)) o->stationTracks = nullptr;
            it = stationTracks_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& slot : order_) {
        if (!slot || slot->views.empty()) continue;
        std::erase_if(slot->views, [&](const StationView& v) { return now - v.heard > EXPIRY; });
        for (const auto& v : slot->views) next = std::min(next, v.heard + EXPIRY);
    }
    nextDeadline_ = next;
    compactOrder();
}

// ---------------------------------------------------------------------------------------------
// Queries

const std::string* TrafficStore::popupOf(StoredObject& obj, StationView* view) {
    auto& cache = view ? view->popup : obj.popup;
    if (!cache) cache = hooks_.popup(view ? view->rec : obj.rec, obj.stats.get());
    return &*cache;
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
    for (const auto& slot : order_) {
        if (!slot) continue;
        StoredObject& obj = *slot;
        const Record* rec = &obj.rec;
        StationView* chosen = nullptr;
        Picked p;
        std::optional<std::string_view> source;
        if (!filter.empty() && obj.hasStationMap) {
            // Filtered through stations: the object's own record plays no part.
            for (auto& v : obj.views)
                if (stationMatches(v.station) && (!chosen || v.heard > chosen->heard)) chosen = &v;
            if (!chosen) continue;
            rec = &chosen->rec;
            p = pick(chosen->rec);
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
        fn(obj, chosen, *rec, p, source);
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
    forEachView(filter, [&](StoredObject& obj, StationView* view, const Record&, const Picked& p,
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
    forEachView(filter, [&](StoredObject& obj, StationView* view, const Record&, const Picked&,
                            std::optional<std::string_view>) {
        auto& plain = view ? view->plain : obj.plain;
        if (!plain) plain = popupPlainText(*popupOf(obj, view));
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
    forEachView(filter, [&](StoredObject& obj, StationView* view, const Record& rec, const Picked&,
                            std::optional<std::string_view> source) {
        ObjectRow& row = out.emplace_back();
        row.uniqueId = obj.key;
        readObjectFigures(rec, row);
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
        if (auto it = tracks_.find(key); it != tracks_.end()) points = it->second.track.points(since);
        answer.max = static_cast<int>(TRACK_MAX_POINTS);
    } else {
        if (auto it = stationTracks_.find(key); it != stationTracks_.end())
            for (const auto& [station, track] : it->second.tracks)
                if (stationLower_[station].find(filter) != std::string::npos) {
                    auto more = track.points(since);
                    points.insert(points.end(), more.begin(), more.end());
                }
        std::stable_sort(points.begin(), points.end(),
                         [](const Track::Point& a, const Track::Point& b) { return a.time < b.time; });
        answer.max = static_cast<int>(STATION_TRACK_MAX_POINTS);
    }
    const StoredObject* obj = findObject(key);
    answer.unit = obj ? altitudeOf(obj->rec).second : std::nullopt;
    answer.scale = scaleOf(obj ? obj->rec.system() : TrafficSystem::Adsb);
    answer.last = points.empty() ? since : points.back().time;
    answer.points.reserve(points.size());
    for (const auto& pt : points) answer.points.push_back({pt.lat, pt.lon, pt.alt});
    return answer;
}

// ---------------------------------------------------------------------------------------------
// Looks for tests

std::vector<std::string> TrafficStore::keys() const {
    std::lock_guard lk(lock_);
    std::vector<std::string> out;
    for (const auto& o : order_)
        if (o) out.push_back(o->key);
    return out;
}

std::optional<Record> TrafficStore::objectRecord(std::string_view key) const {
    std::lock_guard lk(lock_);
    if (const StoredObject* o = findObject(key)) return o->rec;
    return std::nullopt;
}

std::optional<Record> TrafficStore::stationView(std::string_view key, std::string_view station) const {
    std::lock_guard lk(lock_);
    StoredObject* o = findObject(key);
    auto id = stationIds_.find(station);
    if (!o || id == stationIds_.end()) return std::nullopt;
    if (const StationView* v = o->view(id->second)) return v->rec;
    return std::nullopt;
}

std::optional<double> TrafficStore::heardAt(std::string_view key, std::string_view station) const {
    std::lock_guard lk(lock_);
    StoredObject* o = findObject(key);
    auto id = stationIds_.find(station);
    if (!o || id == stationIds_.end()) return std::nullopt;
    if (const StationView* v = o->view(id->second)) return v->heard;
    return std::nullopt;
}

std::vector<std::string> TrafficStore::stationsOf(std::string_view key) const {
    std::lock_guard lk(lock_);
    std::vector<std::string> out;
    if (const StoredObject* o = findObject(key))
        for (const auto& v : o->views) out.push_back(stationNames_[v.station]);
    return out;
}

bool TrafficStore::hasStationMap(std::string_view key) const {
    std::lock_guard lk(lock_);
    const StoredObject* o = findObject(key);
    return o && o->hasStationMap;
}

std::shared_ptr<PlaneStatistics> TrafficStore::statisticsOf(std::string_view key) const {
    std::lock_guard lk(lock_);
    const StoredObject* o = findObject(key);
    return o ? o->stats : nullptr;
}

std::shared_ptr<PlaneStatistics> TrafficStore::viewStatisticsOf(std::string_view key,
                                                                std::string_view station) const {
    // Views do not hold a statistics object of their own: every view shows its object's.
    std::lock_guard lk(lock_);
    StoredObject* o = findObject(key);
    auto id = stationIds_.find(station);
    if (!o || id == stationIds_.end() || !o->view(id->second)) return nullptr;
    return o->stats;
}

bool TrafficStore::hasTrack(std::string_view key) const {
    std::lock_guard lk(lock_);
    return tracks_.find(key) != tracks_.end();
}

std::vector<Track::Point> TrafficStore::trackPoints(std::string_view key) const {
    std::lock_guard lk(lock_);
    auto it = tracks_.find(key);
    return it == tracks_.end() ? std::vector<Track::Point>{} : it->second.track.points();
}

bool TrafficStore::hasStationTrack(std::string_view key, std::string_view station) const {
    std::lock_guard lk(lock_);
    auto it = stationTracks_.find(key);
    auto id = stationIds_.find(station);
    if (it == stationTracks_.end() || id == stationIds_.end()) return false;
    return const_cast<StationTracks&>(it->second).find(id->second) != nullptr;
}

std::vector<Track::Point> TrafficStore::stationTrackPoints(std::string_view key,
                                                           std::string_view station) const {
    std::lock_guard lk(lock_);
    auto it = stationTracks_.find(key);
    auto id = stationIds_.find(station);
    if (it == stationTracks_.end() || id == stationIds_.end()) return {};
    const Track* t = const_cast<StationTracks&>(it->second).find(id->second);
    return t ? t->points() : std::vector<Track::Point>{};
}

std::size_t TrafficStore::objectCount() const {
    std::lock_guard lk(lock_);
    return index_.size();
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

TrafficStore::TrackMemory TrafficStore::trackMemory() const {
    std::lock_guard lk(lock_);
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

std::optional<std::string> TrafficStore::cachedPopup(std::string_view key) const {
    std::lock_guard lk(lock_);
    const StoredObject* o = findObject(key);
    return o ? o->popup : std::nullopt;
}

}  // namespace tarvelo
