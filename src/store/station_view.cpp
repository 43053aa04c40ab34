#include "store/station_view.h"

#include <array>
#include <bit>

#include "store/stored_object.h"
#include "store/track.h"

namespace tarvelo {

namespace {

constexpr std::size_t kMaxKeys = 64;

std::uint64_t bit(std::size_t i) {
    return std::uint64_t{1} << i;
}

// Position of `key` in `rec`, looked for from `cursor` on first: records of one kind list their
// keys in the same order, so the next key is almost always there. The cursor moves past the find.
std::optional<std::size_t> positionOf(const Record& rec, Key key, std::size_t& cursor) {
    const auto& entries = rec.entries();
    if (cursor < entries.size() && entries[cursor].first == key) return cursor++;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].first == key) {
            cursor = i + 1;
            return i;
        }
    return std::nullopt;
}

// Whether the view answers the station's name for `src_station` without storing it.
bool namedHere(const StationView& view, Key key) {
    return view.namedByStation && key == "src_station"_k;
}

// From now on the view keeps its whole record (its keys came in another order than the object's).
void makeWhole(const StoredObject& obj, StationView& view, const std::string& stationName) {
    const Record whole = viewRecord(obj, view, stationName);
    PackedValues own;
    std::size_t bytes = 0;
    for (const auto& [key, value] : whole) bytes += PackedValues::packedSize(value);
    own.reserve(bytes);
    for (const auto& [key, value] : whole) own.append(key, value);
    view.own = std::move(own);
    view.whole = true;
    view.keys = 0;
    view.ownKeys = 0;
    view.namedByStation = false;
}

// The view shares the object's value of the key at position i from now on.
void dropOwn(StationView& view, Key key, std::size_t i) {
    if (!(view.ownKeys & bit(i))) return;
    view.own.erase(key);
    view.ownKeys &= ~bit(i);
}

// The view holds `key` with `value`: shared with the object when they are the same.
void setViewValue(const StoredObject& obj, StationView& view, const std::string& stationName, Key key,
                  const Value& value, std::size_t& cursor) {
    const std::optional<std::size_t> at = positionOf(obj.rec, key, cursor);
    if (!view.whole) {
        const bool fits = at && *at < kMaxKeys;
        // A key new to the view goes to its end: it must come after every key it holds.
        const bool inOrder = fits && ((view.keys & bit(*at)) || (view.keys >> *at) == 0);
        if (!inOrder) makeWhole(obj, view, stationName);
    }
    if (view.whole) {
        view.own.set(key, value);
        return;
    }
    view.keys |= bit(*at);
    if (key == "src_station"_k) {
        const std::string* name = std::get_if<std::string>(&value);
        view.namedByStation = name && *name == stationName;
        if (view.namedByStation) {
            dropOwn(view, key, *at);
            return;
        }
    }
    if (sameValue(obj.rec.entries()[*at].second, value)) {
        dropOwn(view, key, *at);
    } else {
        view.own.set(key, value);
        view.ownKeys |= bit(*at);
    }
}

// Whether the view shares the object's value at position i (holds the key, no value of its own).
bool sharesValue(const StationView& view, Key key, std::size_t i) {
    return !view.whole && (view.keys & ~view.ownKeys & bit(i)) && !namedHere(view, key);
}

}  // namespace

StationView& mergeStationView(StoredObject& obj, std::uint32_t station, const std::string& stationName,
                              Record&& rec, bool skipIcon, double now) {
    obj.hasStationMap = true;
    StationView* view = obj.view(station);
    if (!view) {
        obj.views.reserve(obj.views.size() + 1);  // as few spare places as spare views
        obj.views.push_back(StationView{});
        view = &obj.views.back();
        view->station = station;
    }
    if (rec.find("icon"_k) && !skipIcon) view->system = rec.system();
    std::size_t cursor = 0;
    for (const auto& entry : rec) {
        if (!mergedKey(entry.first, entry.second, skipIcon)) continue;
        setViewValue(obj, *view, stationName, entry.first, entry.second, cursor);
    }
    bool hasIcon = false;
    if (view->whole) {
        hasIcon = view->own.contains("icon"_k);
    } else {
        std::size_t from = 0;
        const std::optional<std::size_t> at = positionOf(obj.rec, "icon"_k, from);
        hasIcon = at && *at < kMaxKeys && (view->keys & bit(*at));
    }
    if (!hasIcon) {
        if (const Value* objIcon = obj.rec.find("icon"_k))
            setViewValue(obj, *view, stationName, "icon"_k, *objIcon, cursor);
        view->system = obj.rec.system();
    }
    view->heard = now;
    obj.forgetViewPopup(station);
    return *view;
}

void keepViewValuesBeforeMerge(StoredObject& obj, const Record& incoming, bool skipIcon) {
    if (obj.views.empty()) return;
    // The object's values the merge is about to change, with their positions.
    struct Change {
        const Record::Entry* current;
        std::size_t position;
        std::size_t bytes;  // packed
    };
    std::array<Change, kMaxKeys> changes;
    std::size_t count = 0;
    std::size_t cursor = 0;
    for (const auto& entry : incoming) {
        if (!mergedKey(entry.first, entry.second, skipIcon)) continue;
        const std::optional<std::size_t> at = positionOf(obj.rec, entry.first, cursor);
        if (!at || *at >= kMaxKeys) continue;
        const Record::Entry& current = obj.rec.entries()[*at];
        if (sameValue(current.second, entry.second)) continue;
        bool listed = false;  // a record may carry a key twice
        for (std::size_t c = 0; c < count; ++c) listed = listed || changes[c].position == *at;
        if (!listed) changes[count++] = Change{&current, *at, 0};
    }
    if (count == 0) return;
    for (std::size_t c = 0; c < count; ++c)
        changes[c].bytes = PackedValues::packedSize(changes[c].current->second);
    // Each view that shares some of them takes copies, with one allocation at most.
    for (auto& view : obj.views) {
        if (view.whole) continue;
        std::uint64_t taken = 0;
        std::size_t bytes = 0;
        for (std::size_t c = 0; c < count; ++c)
            if (sharesValue(view, changes[c].current->first, changes[c].position)) {
                taken |= bit(c);
                bytes += changes[c].bytes;
            }
        if (!taken) continue;
        view.own.reserve(bytes);
        for (std::size_t c = 0; c < count; ++c)
            if (taken & bit(c)) {
                view.own.append(changes[c].current->first, changes[c].current->second);
                view.ownKeys |= bit(changes[c].position);
            }
    }
}

void keepViewValuesBeforeChange(StoredObject& obj, Key key) {
    if (obj.views.empty()) return;
    std::size_t cursor = 0;
    const std::optional<std::size_t> at = positionOf(obj.rec, key, cursor);
    if (!at || *at >= kMaxKeys) return;
    const Record::Entry& current = obj.rec.entries()[*at];
    for (auto& view : obj.views)
        if (sharesValue(view, key, *at)) {
            view.own.append(key, current.second);
            view.ownKeys |= bit(*at);
        }
}

Record viewRecord(const StoredObject& obj, const StationView& view, const std::string& stationName) {
    Record out;
    out.setSystem(view.system);
    if (view.whole) {
        view.own.forEach([&](Key key, Value&& value) { out.append(key, std::move(value)); });
        return out;
    }
    out.reserve(static_cast<std::size_t>(std::popcount(view.keys)));
    std::size_t i = 0;
    for (const auto& [key, value] : obj.rec) {
        if (i >= kMaxKeys) break;
        if (view.keys & bit(i)) {
            if (namedHere(view, key))
                out.append(key, stationName);
            else if (view.ownKeys & bit(i))
                out.append(key, *view.own.find(key));
            else
                out.append(key, value);
        }
        ++i;
    }
    return out;
}

std::optional<double> viewAltitude(const StoredObject& obj, const StationView& view) {
    // Only the keys the altitude depends on, in the view's order.
    auto wanted = [](Key key) {
        return key == "icao24"_k || key == "alt_geo"_k || key == "alt_baro"_k || key == "alt"_k ||
               key == "height"_k || key == "icon"_k;
    };
    Record out;
    out.setSystem(view.system);
    if (view.whole) {
        view.own.forEach([&](Key key, Value&& value) {
            if (wanted(key)) out.append(key, std::move(value));
        });
        return altitudeOf(out).first;
    }
    std::size_t i = 0;
    for (const auto& [key, value] : obj.rec) {
        if (i >= kMaxKeys) break;
        if (wanted(key) && (view.keys & bit(i))) {
            if (view.ownKeys & bit(i))
                out.append(key, *view.own.find(key));
            else
                out.append(key, value);
        }
        ++i;
    }
    return altitudeOf(out).first;
}

Picked pickView(const StoredObject& obj, const StationView& view, const std::string& stationName,
                std::vector<Value>& scratch) {
    Picked p;
    scratch.clear();
    if (view.whole) {
        std::vector<Key> keys;
        view.own.forEach([&](Key key, Value&& value) {
            keys.push_back(key);
            scratch.push_back(std::move(value));
        });
        for (std::size_t k = 0; k < keys.size(); ++k) pickEntry(p, keys[k], scratch[k]);
        return p;
    }
    // Reserved up front: `p` points into it.
    scratch.reserve(static_cast<std::size_t>(std::popcount(view.keys)));
    std::size_t i = 0;
    for (const auto& [key, value] : obj.rec) {
        if (i >= kMaxKeys) break;
        if (view.keys & bit(i)) {
            if (namedHere(view, key)) {
                pickEntry(p, key, scratch.emplace_back(stationName));
            } else if (view.ownKeys & bit(i)) {
                pickEntry(p, key, scratch.emplace_back(*view.own.find(key)));
            } else {
                pickEntry(p, key, value);
            }
        }
        ++i;
    }
    return p;
}

}  // namespace tarvelo
