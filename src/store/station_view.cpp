#include "store/station_view.h"

#include "store/stored_object.h"
#include "store/track.h"

namespace tarvelo {

namespace {

constexpr std::size_t kMaxKeys = 64;

std::optional<std::size_t> positionOf(const Record& rec, Key key) {
    std::size_t i = 0;
    for (const auto& entry : rec) {
        if (entry.first == key) return i;
        ++i;
    }
    return std::nullopt;
}

// Sets a value in the view's own record, which grows by one entry at a time: a view holds a few
// values of its own, and twenty views of each object add up.
void setOwn(StationView& view, Key key, Value value) {
    if (!view.own.contains(key)) view.own.reserve(view.own.size() + 1);
    view.own.set(key, std::move(value));
}

std::uint64_t bit(std::size_t i) {
    return std::uint64_t{1} << i;
}

// The view takes the object's current value of the key at position i, unless it has its own.
void keepValue(StationView& view, const Record::Entry& entry, std::size_t i) {
    if (view.whole || !(view.keys & bit(i)) || view.own.contains(entry.first)) return;
    setOwn(view, entry.first, entry.second);
}

// From now on the view keeps its whole record (its keys came in another order than the object's).
void makeWhole(const StoredObject& obj, StationView& view) {
    view.own = viewRecord(obj, view);
    view.whole = true;
    view.keys = 0;
}

// The view holds `key` with `value`: shared with the object when they are equal.
void setViewValue(const StoredObject& obj, StationView& view, Key key, Value value) {
    const std::optional<std::size_t> at = positionOf(obj.rec, key);
    if (!view.whole) {
        const bool fits = at && *at < kMaxKeys;
        // A key new to the view goes to its end: it must come after every key it holds.
        const bool inOrder = fits && ((view.keys & bit(*at)) || (view.keys >> *at) == 0);
        if (!inOrder) makeWhole(obj, view);
    }
    if (view.whole) {
        setOwn(view, key, std::move(value));
        return;
    }
    view.keys |= bit(*at);
    if ((obj.rec.begin() + static_cast<std::ptrdiff_t>(*at))->second == value)
        view.own.erase(key);
    else
        setOwn(view, key, std::move(value));
}

}  // namespace

StationView& mergeStationView(StoredObject& obj, std::uint32_t station, Record&& rec, bool skipIcon,
                              double now) {
    obj.hasStationMap = true;
    StationView* view = obj.view(station);
    if (!view) {
        obj.views.reserve(obj.views.size() + 1);  // as few spare places as spare views
        obj.views.push_back(StationView{});
        view = &obj.views.back();
        view->station = station;
    }
    if (rec.find("icon"_k) && !skipIcon) view->system = rec.system();
    for (auto& entry : rec) {
        if (!mergedKey(entry.first, entry.second, skipIcon)) continue;
        setViewValue(obj, *view, entry.first, std::move(entry.second));
    }
    bool hasIcon = false;
    if (view->whole) {
        hasIcon = view->own.contains("icon"_k);
    } else {
        const std::optional<std::size_t> at = positionOf(obj.rec, "icon"_k);
        hasIcon = at && *at < kMaxKeys && (view->keys & bit(*at));
    }
    if (!hasIcon) {
        if (const Value* objIcon = obj.rec.find("icon"_k)) setViewValue(obj, *view, "icon"_k, *objIcon);
        view->system = obj.rec.system();
    }
    view->heard = now;
    view->cache.reset();
    return *view;
}

void keepViewValuesBeforeMerge(StoredObject& obj, const Record& incoming, bool skipIcon) {
    if (obj.views.empty()) return;
    for (const auto& entry : incoming) {
        if (!mergedKey(entry.first, entry.second, skipIcon)) continue;
        std::size_t i = 0;
        for (const auto& current : obj.rec) {
            if (current.first == entry.first) {
                if (i < kMaxKeys && !(current.second == entry.second))
                    for (auto& view : obj.views) keepValue(view, current, i);
                break;
            }
            ++i;
        }
    }
}

void keepViewValuesBeforeChange(StoredObject& obj, Key key) {
    if (obj.views.empty()) return;
    std::size_t i = 0;
    for (const auto& current : obj.rec) {
        if (current.first == key) {
            if (i < kMaxKeys)
                for (auto& view : obj.views) keepValue(view, current, i);
            return;
        }
        ++i;
    }
}

Record viewRecord(const StoredObject& obj, const StationView& view) {
    Record out;
    if (view.whole) {
        out = view.own;
        out.setSystem(view.system);
        return out;
    }
    out.setSystem(view.system);
    std::size_t i = 0;
    for (const auto& [key, value] : obj.rec) {
        if (i >= kMaxKeys) break;
        if (view.keys & bit(i)) {
            const Value* own = view.own.find(key);
            out.append(key, own ? *own : value);
        }
        ++i;
    }
    return out;
}

std::optional<double> viewAltitude(const StoredObject& obj, const StationView& view) {
    if (view.whole) return altitudeOf(viewRecord(obj, view)).first;
    // Only the keys the altitude depends on, in the view's order.
    Record out;
    out.setSystem(view.system);
    std::size_t i = 0;
    for (const auto& [key, value] : obj.rec) {
        if (i >= kMaxKeys) break;
        const bool wanted = key == "icao24"_k || key == "alt_geo"_k || key == "alt_baro"_k ||
                            key == "alt"_k || key == "height"_k || key == "icon"_k;
        if (wanted && (view.keys & bit(i))) {
            const Value* own = view.own.find(key);
            out.append(key, own ? *own : value);
        }
        ++i;
    }
    return altitudeOf(out).first;
}

Picked pickView(const StoredObject& obj, const StationView& view) {
    if (view.whole) return pick(view.own);
    Picked p;
    std::size_t i = 0;
    for (const auto& [key, value] : obj.rec) {
        if (i >= kMaxKeys) break;
        if (view.keys & bit(i)) {
            const Value* own = view.own.find(key);
            pickEntry(p, key, own ? *own : value);
        }
        ++i;
    }
    return p;
}

}  // namespace tarvelo
