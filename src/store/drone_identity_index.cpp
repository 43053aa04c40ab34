/*
 * Keeps two maps, from drone id and from MAC, to the stored objects whose records list that value.
 * A frame is first resolved with findDrone(), or given a new key by newDroneKey(), and
 * rememberDrone() then writes its values into both the record and the maps. The two must change
 * together, because remove() finds the entries to erase by reading the record's lists. The maps
 * hold plain pointers and own no objects, so an object must be removed before it is destroyed.
 */
#include "store/drone_identity_index.h"

#include <algorithm>
#include <string_view>

#include "store/held_bytes.h"
#include "store/stored_object.h"

namespace tarvelo {

namespace {

// Drone ids from the strongest to the weakest.
constexpr std::string_view kIdStrength[] = {"serial:", "caa:", "uuid:", "session:", "other:"};

bool listHolds(const TextList* l, std::string_view value) {
    return l && std::find(l->begin(), l->end(), value) != l->end();
}

}  // namespace

std::optional<std::string> DroneIdentityIndex::findDrone(const TextList& ids, const std::string* mac) const {
    // Strength is the outer loop, so a serial listed last in the frame still beats a session id
    // listed first. An id that no drone lists is passed over and the next is tried.
    for (std::string_view prefix : kIdStrength)
        for (const std::string& id : ids) {
            if (!id.starts_with(prefix)) continue;
            if (const StoredObject* o = firstListing(ids_, id)) return o->key;
        }
    if (mac)
        if (const StoredObject* o = firstListing(macs_, *mac)) return o->key;
    return std::nullopt;
}

std::optional<std::string> DroneIdentityIndex::newDroneKey(const TextList& ids, const std::string* mac) {
    for (std::string_view prefix : kIdStrength)
        for (const std::string& id : ids)
            if (id.starts_with(prefix)) return prefix == "serial:" ? id.substr(prefix.size()) : id;
    if (mac) return "mac:" + *mac;
    return std::nullopt;
}

void DroneIdentityIndex::rememberDrone(StoredObject& drone, const TextList& ids, const std::string* mac) {
    for (Key name : {"drone_ids"_k, "drone_macs"_k}) {
        const Value* v = drone.rec.find(name);
        // Both lists are made to exist here, even if they stay empty, so the std::get calls below
        // can dereference find() without a check.
        if (!v || !std::holds_alternative<TextList>(*v)) drone.rec.set(name, TextList{});
    }
    for (const std::string& id : ids) {
        auto& list = std::get<TextList>(*drone.rec.find("drone_ids"_k));
        if (listHolds(&list, id)) continue;
        list.push_back(id);
        ids_[id].push_back(&drone);
        drone.droneListed = true;
        // The drone is already among the holders at this point, so the release leaves the map
        // entry in place with this drone in it.
        releaseFromOtherDrones(drone, "drone_ids"_k, id);
    }
    if (mac) {
        auto& list = std::get<TextList>(*drone.rec.find("drone_macs"_k));
        if (!listHolds(&list, *mac)) {
            list.push_back(*mac);
            macs_[*mac].push_back(&drone);
            drone.droneListed = true;
            // Only a frame that names the drone may take a MAC from another one.
            if (!ids.empty()) releaseFromOtherDrones(drone, "drone_macs"_k, *mac);
        }
    }
}

void DroneIdentityIndex::releaseFromOtherDrones(const StoredObject& drone, Key listName,
                                                const std::string& value) {
    ListIndex& index = indexFor(listName);
    auto it = index.find(value);
    if (it == index.end()) return;
    // Objects that are not drones at the moment keep the value, in their lists and here.
    std::erase_if(it->second, [&](StoredObject* o) {
        // The predicate also does the work: for each other drone it removes the value from the
        // record before its pointer is dropped from the holders.
        if (o == &drone || !o->isDrone) return false;
        // Has to run before the list is edited, while the object still has its former value.
        keepViewValuesBeforeChange(*o, listName);
        Value* v = o->rec.find(listName);
        if (auto* list = v ? std::get_if<TextList>(v) : nullptr)
            list->erase(std::remove(list->begin(), list->end(), value), list->end());
        return true;
    });
    if (it->second.empty()) index.erase(it);
}

std::size_t DroneIdentityIndex::bucketBytes() const {
    return tarvelo::bucketBytes(ids_) + tarvelo::bucketBytes(macs_);
}

DroneIdentityIndex::ListIndex& DroneIdentityIndex::indexFor(Key listName) {
    return listName == "drone_ids"_k ? ids_ : macs_;
}

// The drone stored first among those whose list holds the value: what a walk over the store in
// its order would meet first.
StoredObject* DroneIdentityIndex::firstListing(const ListIndex& index, const std::string& value) const {
    auto it = index.find(value);
    if (it == index.end()) return nullptr;
    StoredObject* first = nullptr;
    // Several objects can share a value, since add() takes it from nobody. Holders that are not
    // drones now are ignored, and the lowest seq wins whatever the order of the vector.
    for (StoredObject* o : it->second)
        if (o->isDrone && (!first || o->seq < first->seq)) first = o;
    return first;
}

template <typename Fn>
void DroneIdentityIndex::forEachListed(const StoredObject& obj, Fn&& fn) {
    for (Key name : {"drone_ids"_k, "drone_macs"_k}) {
        const Value* v = obj.rec.find(name);
        const TextList* list = v ? std::get_if<TextList>(v) : nullptr;
        if (!list) continue;
        ListIndex& index = indexFor(name);
        for (const std::string& value : *list) fn(index, value);
    }
}

void DroneIdentityIndex::add(StoredObject& obj) {
    forEachListed(obj, [&](ListIndex& index, const std::string& value) {
        auto& holders = index[value];
        // A list may contain the same value twice, or the object may be added again; one pointer
        // per value is enough.
        if (std::find(holders.begin(), holders.end(), &obj) == holders.end()) holders.push_back(&obj);
        obj.droneListed = true;
    });
}

void DroneIdentityIndex::remove(StoredObject& obj) {
    // The flag is set wherever a pointer is entered, so an object without it has nothing to erase.
    if (!obj.droneListed) return;
    forEachListed(obj, [&](ListIndex& index, const std::string& value) {
        auto it = index.find(value);
        // The value may have no entry any more, which is no error here.
        if (it == index.end()) return;
        std::erase(it->second, &obj);
        if (it->second.empty()) index.erase(it);
    });
    obj.droneListed = false;
}

}  // namespace tarvelo
