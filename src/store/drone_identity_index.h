#pragma once
// Finds the object of a drone from any of its ids or MACs. A drone's Remote ID frames name it in
// several ways (serial number, registration, session id, ... and the MAC of its radio), not all
// in every frame; the drone object lists every id and MAC it was seen with (`drone_ids`,
// `drone_macs`), and this index maps each of them back to the objects that list it, so a frame
// finds its drone without walking the store.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "parse/record.h"
#include "store/string_map.h"

namespace tarvelo {

struct StoredObject;

class DroneIdentityIndex {
  public:
    // The key of the drone a frame with these ids and MAC belongs to: the strongest id that a
    // drone lists decides, the MAC only when no id does.
    std::optional<std::string> findDrone(const TextList& ids, const std::string* mac) const;
    // The key a drone not seen before gets: its strongest id, or its MAC.
    static std::optional<std::string> newDroneKey(const TextList& ids, const std::string* mac);
    // Adds the frame's ids and MAC to the drone's lists; another drone that listed an id (or, for
    // a frame that names the drone, the MAC) lets it go.
    void rememberDrone(StoredObject& drone, const TextList& ids, const std::string* mac);

    // Every object, drone or not, is listed under each value of its drone lists; whether a
    // holder is a drone is asked at look-up time, as it can change with any merge. Call add after
    // the object's lists were set, remove before they are replaced wholesale or the object goes.
    void add(StoredObject& obj);
    void remove(StoredObject& obj);

    // The index's bucket arrays; its entries are counted with the objects that list the values.
    std::size_t bucketBytes() const;

  private:
    using ListIndex = StringMap<std::vector<StoredObject*>>;
    ListIndex& indexFor(Key listName);
    StoredObject* firstListing(const ListIndex& index, const std::string& value) const;
    // Calls fn(index, value) for every value of the object's drone lists.
    template <typename Fn>
    void forEachListed(const StoredObject& obj, Fn&& fn);
    void releaseFromOtherDrones(const StoredObject& drone, Key listName, const std::string& value);

    ListIndex ids_;
    ListIndex macs_;
};

}  // namespace tarvelo
